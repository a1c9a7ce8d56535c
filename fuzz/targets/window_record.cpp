// The record a secondary window is started with, in the shared form and as
// the viewer window reads it.

#include "FuzzSupport.h"

#include "core/platform/SecondaryWindowRecord.h"
#include "features/viewer/ViewerWindowRecord.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input = fuzz::bytes(data, size);
    fuzz::refusalsAreFine([&] {
        if (const auto record = parseSecondaryWindowRecord(input))
            (void)buildSecondaryWindowRecord(*record);
    });
    fuzz::refusalsAreFine([&] { (void)parseViewerWindowRecord(input); });
    return 0;
}
