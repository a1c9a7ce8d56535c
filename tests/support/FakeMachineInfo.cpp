#include "FakeMachineInfo.h"
