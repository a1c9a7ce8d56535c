/*
 * Program entry; runs the whole program with no test hooks.
 */
#include "app/Startup.h"

int main(int argc, char** argv)
{
    return quillora::runProgram(argc, argv);
}
