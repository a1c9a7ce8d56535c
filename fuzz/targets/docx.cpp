// A word-processing package, as the viewer turns it into text.

#include "FuzzSupport.h"

#include "features/viewer/TextExtraction.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input = fuzz::bytes(data, size);
    fuzz::refusalsAreFine([&] { (void)text_extraction::docxText(input); });
    return 0;
}
