#include "features/combined/CombinedDecryptionLogic.h"

#include "core/codec/FileRead.h"
#include "core/compression/CompressionService.h"
#include "core/crypto/MilitaryAESService.h"
#include "core/crypto/MilitarySignatureService.h"
#include "core/integrity/FileFacts.h"
#include "core/platform/Clock.h"
#include "core/storage/AtomicWriter.h"
#include "core/text/ErrorLogger.h"
#include "core/text/LocalizedError.h"
#include "core/unlock/ContainerNames.h"
#include "core/unlock/UnlockConditions.h"
#include "features/combined/CombinedFormat.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <span>

namespace quillora {
namespace {

[[noreturn]] void fail(const char* key, L10nParams params = {})
{
    throw LocalizedError::damaged(QString::fromLatin1(key), std::move(params));
}

[[noreturn]] void refuse(const char* key)
{
    throw LocalizedError::refused(QString::fromLatin1(key));
}

} // namespace

QString signatureVerdictName(SignatureVerdict verdict)
{
    switch (verdict) {
    case SignatureVerdict::notMilitary:
        return QStringLiteral("notMilitary");
    case SignatureVerdict::valid:
        return QStringLiteral("valid");
    case SignatureVerdict::invalid:
        return QStringLiteral("invalid");
    case SignatureVerdict::missing:
        break;
    }
    return QStringLiteral("missing");
}

// The conditions as this format reads them: the password as given with at
// least 8 characters, images by index and size, the place by its geodesic
// distance with the older position keys still accepted, the time strictly
// inside the window on the trusted clock.
struct CombinedDecryptionLogic::Collaborators {
    explicit Collaborators(const UnlockServices& s)
        : aes(s.random, s.argon2), military(s.random, s.argon2), signatures(s.random, s.clock),
          password(aes, unlock::PasswordRules{.trimmed = false, .minLength = 8}),
          images(aes, unlock::ImageRules{.scheme = unlock::ImageKeyScheme::indexedBytes}),
          place(aes, s,
                unlock::PlaceRules{.distance = unlock::PlaceRules::Distance::geodesic,
                                   .measure = unlock::PlaceRules::Measure::asEnvelopeSays,
                                   .legacyKeys = true}),
          time(aes, s, unlock::TimeRules{})
    {
    }
    AESService aes;
    MilitaryAESService military;
    MilitarySignatureService signatures;
    unlock::PasswordCondition password;
    unlock::ImagesCondition images;
    unlock::PlaceCondition place;
    unlock::TimeCondition time;
};

CombinedDecryptionLogic::CombinedDecryptionLogic(UnlockServices services)
    : _services(std::move(services)), _c(std::make_unique<Collaborators>(_services))
{
}

CombinedDecryptionLogic::~CombinedDecryptionLogic() = default;

DecryptedFileData CombinedDecryptionLogic::decryptFileCombined(const QString& path, const QStringList& imagePaths,
                                                               DecryptionMode mode,
                                                               const std::optional<QString>& password,
                                                               std::optional<double> latitude,
                                                               std::optional<double> longitude)
{
    CombinedDecryptionRequest request;
    request.imagePaths = imagePaths;
    request.mode = mode;
    request.password = password;
    request.latitude = latitude;
    request.longitude = longitude;
    return decryptFileCombined(path, request);
}

SignatureVerdict CombinedDecryptionLogic::verifySignature(QByteArray& file, const combined::Parts& parts) const
{
    return _verifySignature(file, parts, combined::CombinedHeader::fromJson(parts.header));
}

SignatureVerdict CombinedDecryptionLogic::_verifySignature(QByteArray& file, const combined::Parts& parts,
                                                           const combined::CombinedHeader& header) const
{
    if (!header.militaryGrade)
        return SignatureVerdict::notMilitary;
    if (!header.signature)
        return SignatureVerdict::missing;
    const combined::CombinedHeader::Signature& stored = *header.signature;
    if (!header.signatureReadable || stored.publicKey.size() != crypto::kEd25519PublicKeyLength)
        return SignatureVerdict::invalid;
    try {
        MilitarySignature record;
        record.signature = stored.signature;
        record.publicKey = stored.publicKey;
        record.signerId = stored.signerId;
        record.version = stored.version;
        record.algorithm = stored.algorithm.value_or(QStringLiteral("Ed25519"));
        record.fingerprint =
            stored.fingerprint.value_or(MilitarySignatureService::calculateKeyFingerprint(stored.publicKey));
        record.timestampMillis = stored.timestampMillis.value_or(_services.clock.nowMillis());
        record.contextHash = stored.contextHash.value_or(QByteArray());

        // The signed bytes are the unsigned header followed by the payload.
        // The header is laid down right before the payload inside the file's
        // own buffer (the header text there is no longer needed), and the
        // signature service puts the context text in front of it, so the
        // payload is never copied. Only a header that does not fit (never one
        // this program wrote) costs a copy.
        const QByteArray signedHeader = combined::signedHeaderBytes(parts.headerBytes, parts.header);
        const qsizetype payloadAt = parts.payload.constData() - file.constData();
        QByteArray copy;
        std::span<char> buffer(file.data(), std::size_t(file.size()));
        qsizetype at = payloadAt - signedHeader.size();
        if (at < 0) {
            const qsizetype room = signedHeader.size() + MilitarySignatureService::kContextRoom;
            copy = QByteArray(room + parts.payload.size(), Qt::Uninitialized);
            std::memcpy(copy.data() + room, parts.payload.constData(), std::size_t(parts.payload.size()));
            buffer = std::span<char>(copy.data(), std::size_t(copy.size()));
            at = room - signedHeader.size();
        }
        std::memcpy(buffer.data() + at, signedHeader.constData(), std::size_t(signedHeader.size()));
        return _c->signatures.verifyMilitarySignature(buffer, at, record, {stored.publicKey}).isValid
            ? SignatureVerdict::valid
            : SignatureVerdict::invalid;
    } catch (...) {
        return SignatureVerdict::invalid;
    }
}

DecryptedFileData CombinedDecryptionLogic::decryptFileCombined(const QString& path,
                                                               const CombinedDecryptionRequest& request)
{
    const auto report = [&](double f) {
        if (request.onProgress)
            request.onProgress(f);
    };
    // The whole container is held in memory; 500 MiB is the ceiling.
    const auto facts = readFileFacts(path);
    if (!facts || !facts->isRegular)
        codec::throwReadFailed(path, QStringLiteral("not a regular file"));
    if (facts->size > combined::kMaxSourceSize)
        refuse("error_file_too_large");
    QByteArray file;
    {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            codec::throwReadFailed(path, in.errorString());
        // Allocated at its exact size: growing from empty would reserve room
        // for twice the file, and wiping the whole allocation at the end would
        // then touch all of it.
        file = QByteArray(facts->size, Qt::Uninitialized);
        file.truncate(codec::readUpTo(in, file.data(), facts->size));
    }
    report(0.1);

    const combined::Parts parts = combined::split(file);
    const combined::CombinedHeader header = combined::CombinedHeader::fromJson(parts.header);
    if (!header.envelopes.is_object())
        fail("svc_codec_json_wrong_type", {{QStringLiteral("field"), QStringLiteral("envelopes")}});
    const bool military = header.militaryGrade;

    // 1. Signature: a military file must carry one, valid and younger than 30 days.
    if (military && _verifySignature(file, parts, header) != SignatureVerdict::valid)
        refuse("error_signature_invalid");
    report(0.2);

    // 2. Machine binding.
    std::optional<QByteArray> hwKey;
    if (header.hardware) {
        HardwareKeyGuard& hardware = *_services.hardware;
        hardware.initialize();
        if (!hardware.isHardwareAvailable())
            refuse("error_hardware_key_unavailable");
        if (!header.hardware->protectedKey.isEmpty())
            hwKey = hardware.decryptWithHardware(header.hardware->protectedKey, header.hardware->keyName);
        if (!hwKey)
            refuse("error_hardware_key_failed");
    }

    // 3. A standard payload shorter than one box fails before any key work.
    const QByteArrayView payload = parts.payload;
    if (!military && payload.size() < combined::kStandardMinPayload)
        fail("error_corrupted_file");

    // 4-9. The envelopes in their fixed order; "any" stops at the first that opens.
    unlock::Offer offer;
    offer.password = request.password;
    offer.imagePaths = request.imagePaths;
    if (request.latitude && request.longitude)
        offer.position = GeoPoint{*request.latitude, *request.longitude};
    const unlock::UnlockCondition* const conditions[] = {&_c->password, &_c->images, &_c->place, &_c->time};
    QByteArray opened = unlock::openContentKey(header.envelopes, conditions, offer,
                                               {.mode = request.mode, .anyStopsAtFirstOpened = true});
    crypto::WipeOnExit wipeOpened(opened);
    report(0.5);
    if (hwKey && request.mode == DecryptionMode::and_ && !crypto::constantTimeEquals(*hwKey, opened))
        refuse("capsule_key_mismatch");
    QByteArray contentKey = hwKey ? *hwKey : opened;
    crypto::WipeOnExit wipeKey(contentKey);

    // 10. The payload, decrypted where it lies in the file buffer; that
    // buffer, trimmed to the plaintext, then becomes the result, so the
    // container and its plaintext are never held side by side.
    const std::span<char> sealed(file.data() + (payload.constData() - file.constData()), std::size_t(payload.size()));
    const std::span<char> inPlace = military ? _c->military.decryptCascadeInPlace(sealed, contentKey)
                                             : _c->aes.decryptFlatInPlace(sealed, contentKey);
    const qsizetype plainAt = inPlace.data() - file.data();
    file.truncate(plainAt + qsizetype(inPlace.size()));
    file.remove(0, plainAt);
    QByteArray plain = std::move(file);
    report(0.8);

    // 11. Decompression, never beyond the recorded size (or 500 MiB).
    const QString& algorithm = header.compressionAlgorithm;
    const qint64 originalSize = header.originalSize;
    if (header.compressionUsed && algorithm.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        try {
            QByteArray inflated = CompressionService::decompressData(plain, algorithm, std::max<qint64>(originalSize, 0));
            crypto::wipe(plain);
            plain = std::move(inflated);
        } catch (const std::exception&) {
            crypto::wipe(plain);
            ErrorLogger::instance().logError(QStringLiteral("combined_decrypt_decompress"),
                                             QStringLiteral("algorithm=") + algorithm);
            fail("error_corrupted_file");
        }
        if (originalSize > 0 && plain.size() != originalSize) {
            crypto::wipe(plain);
            fail("error_corrupted_file");
        }
    }
    report(1.0);

    // 12. The record: names from the container, the extension from the header.
    const unlock::DecryptedName name =
        unlock::decryptedNameFor(path, QString::fromLatin1(combined::kExtension), header.originalExtension);
    _writeWorkingCopy(path, header, plain);
    return DecryptedFileData::make(std::move(plain), name.extension, name.baseName, header.secureDecryption,
                                   header.attachmentsAccess == CapsuleAttachmentAccess::allowSave);
}

QString CombinedDecryptionLogic::workingCopyPath(const QString& containerPath)
{
    return containerPath + QStringLiteral(".temp_decrypted");
}

std::optional<codec::IsoTime> CombinedDecryptionLogic::windowEnd(const codec::Json& envelopes)
{
    if (!envelopes.is_object() || !envelopes.contains("time") || !envelopes["time"].is_object())
        return std::nullopt;
    const codec::Json& time = envelopes["time"];
    if (!time.contains("hasTimeFrames") || !time["hasTimeFrames"].is_string()
        || time["hasTimeFrames"].get<std::string>() != "true" || !time.contains("endTime")
        || !time["endTime"].is_string())
        return std::nullopt;
    return codec::IsoTime::parse(QString::fromStdString(time["endTime"].get<std::string>()));
}

void CombinedDecryptionLogic::_writeWorkingCopy(const QString& path, const combined::CombinedHeader& header,
                                                const QByteArray& plain)
{
    if (!_workingCopies || header.attachmentsAccess != CapsuleAttachmentAccess::allowSave)
        return;
    const std::optional<codec::IsoTime> end = windowEnd(header.envelopes);
    // A window already over gets no copy: there would be nothing left to protect it.
    if (!end || end->microsSinceEpoch() <= _services.clock.nowMicros())
        return;
    const QString copy = workingCopyPath(path);
    try {
        AtomicFileWriter writer(QFileInfo(copy).absolutePath(), FileAccess::Private);
        writer.setWipeOnDiscard(_services.random);
        writer.write(plain);
        writer.commitReplacing(copy);
        _workingCopies->watchFile(copy);
    } catch (const std::exception& e) {
        // The content is shown all the same; only the copy is missing.
        ErrorLogger::instance().logError(QStringLiteral("combined_working_copy"), QString::fromUtf8(e.what()));
    } catch (...) {
        ErrorLogger::instance().logError(QStringLiteral("combined_working_copy"), QStringLiteral("unknown"));
    }
}

} // namespace quillora
