// ".timeenc", one of the older formats: the header lines as decrypting and
// `legacy info` read them. Decryption itself needs the password.

#include "FuzzSupport.h"

#include "features/legacy/LegacyFormat.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size).toByteArray();
    fuzz::refusalsAreFine([&] {
        const legacy::Parsed parsed = legacy::parseTimeLock(input, "svc_feat_file_invalid_format_header_missing");
        (void)legacy::outputNameFor(QStringLiteral("/tmp/input.timeenc"), parsed.extension, legacy::Kind::timeenc);
        if (parsed.unlockMs)
            (void)legacy::unlockTimeText(*parsed.unlockMs);
    });
    fuzz::refusalsAreFine([&] {
        (void)legacy::describeLegacyFile(fuzz::scratchFile(QStringLiteral("input.timeenc"), input)).dump();
    });
    return 0;
}
