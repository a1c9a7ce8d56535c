// A workbook's first sheet as the viewer's table reads it.

#include "FuzzSupport.h"

#include "features/viewer/XlsxReader.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::refusalsAreFine([&] { (void)XlsxReader::readFirstSheet(fuzz::bytes(data, size)); });
    return 0;
}
