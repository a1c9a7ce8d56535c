// ".combined": the beacon, the header and its typed form, the envelopes that
// open without a password (time, place), the military signature check and
// the payload, as decrypting and inspecting read them.

#include "FuzzSupport.h"

#include "core/beacon/EncryptedFileBeacon.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedFormat.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CombinedDecryptionLogic logic(fuzz::fixedServices());
    const QByteArray input = fuzz::bytes(data, size).toByteArray();

    fuzz::refusalsAreFine([&] {
        // A buffer of its own, as the readers have: the check writes into it.
        QByteArray file = fuzz::bytes(data, size).toByteArray();
        const combined::Parts parts = combined::split(file);
        if (parts.hasBeacon)
            (void)EncryptedFileBeacon::extractBeacon(parts.beacon);
        const combined::CombinedHeader header = combined::CombinedHeader::fromJson(parts.header);
        (void)header.toJson().dump();
        (void)parts.header.dump();
        (void)combined::signedHeaderBytes(parts.headerBytes, parts.header);
        (void)CombinedDecryptionLogic::windowEnd(header.envelopes);
        (void)logic.verifySignature(file, parts);
    });

    fuzz::refusalsAreFine([&] {
        const QString path = fuzz::scratchFile(QStringLiteral("input.txt.combined"), input);
        CombinedDecryptionRequest request;
        request.mode = DecryptionMode::or_;
        (void)logic.decryptFileCombined(path, request);
    });
    return 0;
}
