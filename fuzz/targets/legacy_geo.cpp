// ".geo_encrypted", one of the older formats: the header lines as decrypting and
// `legacy info` read them. Decryption itself needs the password.

#include "FuzzSupport.h"

#include "features/legacy/LegacyFormat.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size).toByteArray();
    fuzz::refusalsAreFine([&] {
        const legacy::Parsed parsed = legacy::parseGeo(input);
        (void)legacy::outputNameFor(QStringLiteral("/tmp/input.geo_encrypted"), parsed.extension, legacy::Kind::geoEncrypted);
        if (parsed.unlockMs)
            (void)legacy::unlockTimeText(*parsed.unlockMs);
    });
    fuzz::refusalsAreFine([&] {
        (void)legacy::describeLegacyFile(fuzz::scratchFile(QStringLiteral("input.geo_encrypted"), input)).dump();
    });
    return 0;
}
