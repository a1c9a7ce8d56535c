// The line a later start hands to the running instance.

#include "FuzzSupport.h"

#include "app/SingleInstance.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size).toByteArray();
    if (input.size() > SingleInstance::kMaxMessageBytes)
        return 0;
    const qsizetype end = input.indexOf('\n');
    (void)SingleInstance::parseMessage(end < 0 ? input : input.left(end));
    return 0;
}
