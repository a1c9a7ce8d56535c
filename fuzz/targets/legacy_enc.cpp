// ".enc", one of the older formats: the header lines as decrypting and
// `legacy info` read them. Decryption itself needs the password.

#include "FuzzSupport.h"

#include "core/streaming/StreamingEncryptionService.h"
#include "features/legacy/LegacyFormat.h"

#include <QBuffer>

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size).toByteArray();
    fuzz::refusalsAreFine([&] {
        const legacy::Parsed parsed = legacy::parseEnc(input);
        (void)legacy::outputNameFor(QStringLiteral("/tmp/input.enc"), parsed.extension, legacy::Kind::enc);
        if (parsed.unlockMs)
            (void)legacy::unlockTimeText(*parsed.unlockMs);
    });
    fuzz::refusalsAreFine([&] {
        QBuffer buffer;
        buffer.setData(input);
        buffer.open(QIODevice::ReadOnly);
        (void)StreamingEncryptionService::readHeader(buffer);
    });
    fuzz::refusalsAreFine([&] {
        (void)legacy::describeLegacyFile(fuzz::scratchFile(QStringLiteral("input.enc"), input)).dump();
    });
    return 0;
}
