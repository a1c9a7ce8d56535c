// The picture behind an image condition: the decoder picked from the first
// bytes, and the fingerprint made from what it decodes.

#include "FuzzSupport.h"

#include "core/unlock/ImageFingerprint.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::refusalsAreFine([&] { (void)envelopes::imageFingerprint(fuzz::bytes(data, size)); });
    return 0;
}
