#include "features/combined/CombinedEncryptionLogic.h"

#include "core/formats/HeaderLimits.h"
#include "core/beacon/EncryptedFileBeacon.h"
#include "core/storage/AtomicWriter.h"
#include "core/codec/Base64.h"
#include "core/codec/DoubleText.h"
#include "core/codec/FileRead.h"
#include "core/compression/CompressionService.h"
#include "core/crypto/MilitaryAESService.h"
#include "core/crypto/MilitarySignatureService.h"
#include "core/integrity/FileFacts.h"
#include "core/integrity/IntegrityVerificationService.h"
#include "core/integrity/MetadataProtectionService.h"
#include "core/platform/Clock.h"
#include "core/platform/PositionSource.h"
#include "core/text/LocalizedError.h"
#include "core/text/Validators.h"
#include "core/trust/GeoTrust.h"
#include "core/unlock/ContainerNames.h"
#include "core/unlock/ContentKeyEnvelopes.h"
#include "core/unlock/UnlockConditions.h"
#include "features/combined/CombinedFormat.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <span>

#include <sys/stat.h>

namespace quillora {
namespace {

void report(const UnlockProgressFn& progress, double fraction)
{
    if (progress)
        progress(fraction);
}

[[noreturn]] void failWithPath(ErrorCategory category, const char* key, const QString& path)
{
    throw LocalizedError(category, QString::fromLatin1(key), {{QStringLiteral("path"), path}});
}

std::string text(const QString& value)
{
    return codec::toUtf8(value);
}

std::string b64(QByteArrayView bytes)
{
    return codec::toUtf8(codec::base64Encode(bytes));
}

bool hasGeo(const CombinedEncryptionOptions& o)
{
    return o.targetLatitude && o.targetLongitude && o.radiusMeters;
}

bool hasPassword(const CombinedEncryptionOptions& o)
{
    return o.password && !o.password->isEmpty();
}

// Free bytes kept in front of a military payload for the signed text; a
// larger header makes more (see growRoom).
constexpr qsizetype kSigningRoom = 16 * 1024;

// Makes at least `needed` free bytes in front of the content by enlarging the
// buffer and moving the content back inside it. Large blocks are enlarged by
// remapping their pages, not by copying, so the payload is still held once.
void growRoom(QByteArray& buffer, qsizetype& room, qsizetype needed)
{
    if (room >= needed)
        return;
    const qsizetype content = buffer.size() - room;
    buffer.resize(buffer.size() + (needed - room));
    std::memmove(buffer.data() + needed, buffer.data() + room, std::size_t(content));
    room = needed;
}

// What shows that a file was written to: a source that changes between
// the pass that digests it and the pass that seals it is refused.
struct SourceIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    friend bool operator==(const SourceIdentity& a, const SourceIdentity& b)
    {
        return a.device == b.device && a.inode == b.inode && a.size == b.size
               && a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec
               && a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

SourceIdentity identityOf(const QFile& file, const QString& path)
{
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        codec::throwReadFailed(path, QString::fromLocal8Bit(std::strerror(errno)));
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Writes the flat box (nonce, MAC, ciphertext) of the open source's `size`
// bytes, a piece at a time; the MAC goes into its place once all is sealed.
void sealStream(QFile& in, qint64 size, const QString& path, QByteArrayView key, QByteArrayView nonce,
                AtomicFileWriter& writer)
{
    constexpr qint64 kPiece = qint64{4} << 20;
    const qint64 macAt = writer.bytesWritten() + crypto::kNonceLength;
    writer.write(nonce);
    writer.write(QByteArray(crypto::kMacLength, '\0'));
    if (!in.seek(0))
        codec::throwReadFailed(path, in.errorString());
    QByteArray piece(qsizetype(std::min(size, kPiece)), Qt::Uninitialized);
    crypto::WipeOnExit wipePiece(piece);
    crypto::AeadEncryptor box(crypto::Aead::Aes256Gcm, key, nonce);
    const bool whole = codec::readInPieces(in, size, piece, [&](qsizetype n) {
        box.update(QByteArrayView(piece.constData(), n), piece.data());
        writer.write(QByteArrayView(piece.constData(), n));
    });
    if (!whole)
        throw LocalizedError::damaged(QStringLiteral("svc_feat_combined_source_changed"));
    char mac[crypto::kMacLength];
    box.finish(mac);
    writer.writeAt(macAt, QByteArrayView(mac, crypto::kMacLength));
}

} // namespace

struct CombinedEncryptionLogic::Collaborators {
    explicit Collaborators(const UnlockServices& s)
        : aes(s.random, s.argon2),
          military(s.random, s.argon2),
          signatures(s.random, s.clock),
          metadata(s.random, s.clock),
          geo(s.clock)
    {
    }
    AESService aes;
    MilitaryAESService military;
    MilitarySignatureService signatures;
    MetadataProtectionService metadata;
    EnhancedGeoService geo;
};

CombinedEncryptionLogic::CombinedEncryptionLogic(UnlockServices services)
    : _services(std::move(services)), _c(std::make_unique<Collaborators>(_services))
{
}

CombinedEncryptionLogic::~CombinedEncryptionLogic() = default;

QString CombinedEncryptionLogic::encryptFileCombined(const QString& filePath, const CombinedEncryptionOptions& options)
{
    const UnlockProgressFn& progress = options.onProgress;
    if (!hasPassword(options) && options.imagePaths.isEmpty() && !hasGeo(options) && !options.scheduledTime)
        throw LocalizedError::refused(QStringLiteral("capsule_no_conditions"));
    if (options.scheduledTime && options.endTime
        && options.endTime->microsSinceEpoch() <= options.scheduledTime->microsSinceEpoch())
        throw LocalizedError::refused(QStringLiteral("svc_feat_combined_end_not_after_start"));
    report(progress, 0.05);

    // 1. The source, refused by its size before a byte is read.
    const auto facts = readFileFacts(filePath);
    if (!facts || !facts->isRegular)
        failWithPath(ErrorCategory::Io, "svc_integrity_file_not_found", filePath);
    if (facts->size > combined::kMaxSourceSize)
        throw LocalizedError::refused(QStringLiteral("svc_feat_combined_file_too_large_for_encryption"));
    // The source goes straight into the buffer its payload is built in:
    // room | head | plaintext | tail, sealed later where it lies, so the file
    // is never held twice. The head and tail take the nonces and tags; the
    // room (military grade) takes the signed text in front of the payload.
    const bool military = options.militaryGrade;
    const qsizetype head = military ? MilitaryAESService::kCascadeHead : AESService::kFlatHead;
    const qsizetype tail = military ? MilitaryAESService::kCascadeTail : 0;
    qsizetype room = military ? kSigningRoom : 0;
    // A source too large to be tried for compression is never held: its
    // digests are read on two threads, then it is sealed a piece at a time
    // straight into the output. The military grade signs the whole payload
    // and stays in memory.
    const bool streamed = !military && facts->size > CompressionService::kMaxCompressibleSize;
    QFile in(filePath);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        codec::throwReadFailed(filePath, in.errorString());
    const SourceIdentity before = streamed ? identityOf(in, filePath) : SourceIdentity{};
    QByteArray buffer;
    crypto::WipeOnExit wipeBuffer(buffer);
    if (!streamed) {
        // At its exact size: growing from empty would reserve twice as much.
        buffer = QByteArray(room + head + facts->size + tail, Qt::Uninitialized);
        codec::readExactly(in, buffer.data() + room + head, facts->size);
        char extra;
        if (codec::readUpTo(in, &extra, 1) != 0)
            throw LocalizedError::damaged(QStringLiteral("svc_feat_combined_source_changed"));
        in.close();
    }
    const qint64 originalSize = facts->size;
    qsizetype plainSize = facts->size;
    report(progress, 0.15);

    // 2. The integrity digests of the uncompressed source, from the bytes
    // just read, on the other threads while compression, metadata and the
    // envelopes' key derivation go on here. The source stays untouched in
    // `buffer` until they are done.
    QByteArray source;  // the uncompressed source, when compression takes its place
    crypto::WipeOnExit wipeSource(source);
    std::optional<ContentDigests> digests;
    if (streamed)
        digests.emplace(in.handle(), plainSize, filePath);
    else
        digests.emplace(QByteArrayView(buffer.constData() + room + head, plainSize));

    // 3. Compression, kept only when it pays (only sources up to 20 MiB are
    // tried, so the second buffer stays small).
    CompressionResult compression = streamed ? CompressionResult{}
        : CompressionService::compressIfUseful(QByteArray::fromRawData(buffer.constData() + room + head, plainSize));
    const bool compressed = compression.algorithm != QLatin1String("none");
    if (compressed) {
        QByteArray packed(room + head + compression.data.size() + tail, Qt::Uninitialized);
        std::memcpy(packed.data() + room + head, compression.data.constData(), std::size_t(compression.data.size()));
        plainSize = compression.data.size();
        crypto::wipe(compression.data);
        source = std::move(buffer);
        buffer = std::move(packed);
    }
    compression.data = QByteArray();
    report(progress, 0.25);

    // 4. The content key.
    QByteArray contentKey = crypto::randomBytes(_services.random, crypto::kKeyLength);
    crypto::WipeOnExit wipeKey(contentKey);

    // 5. The machine-bound copy (military grade only; absent hardware leaves it out).
    std::optional<QByteArray> hwKey;
    QString hwKeyName;
    QString hwLevel;
    if (options.militaryGrade) {
        HardwareKeyGuard& hardware = *_services.hardware;
        try {
            hardware.initialize();
            if (hardware.isHardwareAvailable()) {
                hwKeyName = QLatin1String(combined::kHardwareKeyPrefix) + QString::number(_services.clock.nowMillis());
                hwKey = hardware.encryptWithHardware(contentKey, hwKeyName);
                if (hwKey)
                    hwLevel = hardware.getSecurityLevel();
            }
        } catch (...) {
            hwKey.reset();
        }
    }

    // 6. Encrypted metadata.
    const QByteArray metadataKey = MetadataProtectionService::deriveMetadataKey(contentKey);
    const EncryptedMetadata metadata = _c->metadata.encryptFileMetadata(filePath, metadataKey);
    report(progress, 0.45);

    // 7. Envelopes.
    codec::Json envelopes = _buildEnvelopes(options, contentKey);

    // 7b. The integrity record, once the digests are in.
    const FileIntegrityData integrity =
        IntegrityVerificationService::createFileIntegrity(filePath, _services.clock, digests->result());
    digests.reset();
    crypto::wipe(source);

    // 8. Header.
    combined::CombinedHeader header;
    header.originalExtension = unlock::sourceExtension(filePath);
    header.envelopes = std::move(envelopes);
    header.secureDecryption = options.secureDecryption;
    header.militaryGrade = options.militaryGrade;
    header.attachmentsAccess = options.allowSave ? CapsuleAttachmentAccess::allowSave : CapsuleAttachmentAccess::inAppOnly;
    header.recipientInstruction = options.recipientInstruction;
    header.encryptedMetadata = metadata.toBytes();
    header.compressionUsed = compressed;
    header.compressionAlgorithm = compressed ? compression.algorithm : QStringLiteral("none");
    header.compressionLevel = compressed ? compression.level : 0;
    header.originalSize = originalSize;
    header.compressedSize = plainSize;
    header.compressionRatio = compressed && originalSize > 0 ? double(plainSize) / double(originalSize) : 1.0;
    header.integrityData = codec::dumpCompactBytes(integrity.toJson());
    if (hwKey)
        header.hardware = combined::CombinedHeader::HardwareKey{*hwKey, hwKeyName, hwLevel};
    QByteArray headerBytes = codec::dumpCompactBytes(header.toJson());
    report(progress, 0.8);

    // 9. Payload, sealed where it lies; from here on the buffer holds no
    // plaintext and needs no wiping. A streamed source is sealed while it is
    // written, below; its nonce is drawn here all the same.
    QByteArray streamNonce;
    if (streamed) {
        streamNonce = crypto::randomBytes(_services.random, crypto::kNonceLength);
    } else {
        const std::span<char> payload(buffer.data() + room, std::size_t(head + plainSize + tail));
        if (military)
            _c->military.encryptCascadeInPlace(payload, contentKey);
        else
            _c->aes.encryptFlatInPlace(payload, contentKey);
    }
    QByteArray sealed = std::move(buffer);
    report(progress, 0.9);

    // 11. Signature over the unsigned header followed by the payload. The
    // header goes into the room right before the payload (the signature
    // service puts the context text in front of it), so the signed bytes are
    // one piece without a copy of the payload.
    if (military) {
        MilitaryKeyPair pair = _c->signatures.generateMilitaryKeyPair();
        crypto::WipeOnExit wipeSeed(pair.privateSeed);
        growRoom(sealed, room, headerBytes.size() + MilitarySignatureService::kContextRoom);
        const qsizetype signedAt = room - headerBytes.size();
        std::memcpy(sealed.data() + signedAt, headerBytes.constData(), std::size_t(headerBytes.size()));
        const MilitarySignature signature =
            _c->signatures.signMilitaryContent({sealed.data(), std::size_t(sealed.size())}, signedAt, pair);
        header.signature = combined::CombinedHeader::Signature{
            signature.signature, signature.publicKey, signature.signerId,   signature.version,
            signature.algorithm, signature.fingerprint, signature.contextHash, signature.timestampMillis};
        headerBytes = codec::dumpCompactBytes(header.toJson());
    }

    formats::checkHeaderToWrite(headerBytes.size());

    // 12-14. Beacon, header, line feed and payload, written atomically into
    // the output folder under a free name.
    const bool hasTime = options.scheduledTime.has_value();
    const codec::Json beacon = EncryptedFileBeacon::createBeacon(
        _services.clock, _services.clock.isoNowLocal(),
        options.militaryGrade ? QStringLiteral("military") : QStringLiteral("combined"),
        options.targetLatitude && options.targetLongitude, hasTime, !options.imagePaths.isEmpty(),
        QFileInfo(filePath).fileName());
    const QString directory = _services.outputDirectory();
    ensureDirectory(directory);
    AtomicFileWriter writer(directory);
    writer.write(EncryptedFileBeacon::beaconBlock(beacon));
    writer.write(headerBytes);
    writer.write("\n");
    if (streamed) {
        sealStream(in, plainSize, filePath, contentKey, streamNonce, writer);
        if (identityOf(in, filePath) != before)
            throw LocalizedError::damaged(QStringLiteral("svc_feat_combined_source_changed"));
    } else {
        writer.write(QByteArrayView(sealed).sliced(room));
    }
    sealed = QByteArray();
    const QString finalPath = unlock::commitUnderDrawnName(writer, directory, QString::fromLatin1(combined::kExtension),
                                                           _services.clock, _services.random);
    report(progress, 0.95);

    // 15. A closing window brings the re-encryption of the working copy.
    if (options.scheduledTime && options.endTime && _services.scheduler) {
        try {
            ReencryptionParameters p;
            p.scheduledTime = *options.scheduledTime;
            p.endTime = *options.endTime;
            p.password = options.password;
            p.imagePaths = options.imagePaths;
            p.targetLatitude = options.targetLatitude;
            p.targetLongitude = options.targetLongitude;
            p.radiusMeters = options.radiusMeters;
            p.geoScreenshotPath = options.geoScreenshotPath;
            p.geoAddress = options.geoAddress;
            p.secureDecryption = options.secureDecryption;
            p.militaryGrade = options.militaryGrade;
            p.allowSave = options.allowSave;
            p.recipientInstruction = options.recipientInstruction;
            p.originalExtension = header.originalExtension;
            p.useEnhancedGPS = options.useEnhancedGPS;
            _services.scheduler->scheduleAutoReencrypt(finalPath, finalPath + QStringLiteral(".temp_decrypted"),
                                                       *options.endTime, p);
        } catch (...) {
            // Scheduling is best effort; the container is already complete.
        }
    }
    report(progress, 1.0);
    return finalPath;
}

codec::Json CombinedEncryptionLogic::_buildEnvelopes(const CombinedEncryptionOptions& options,
                                                     QByteArrayView contentKey)
{
    codec::Json envelopes = codec::Json::object();
    if (options.scheduledTime)
        envelopes["time"] = _timeEnvelope(options, contentKey);
    if (hasPassword(options)) {
        // The password is used as the caller passes it (the screen trims it).
        if (!Validators::isValidPassword(*options.password))
            throw LocalizedError::refused(QStringLiteral("svc_feat_combined_password_format_invalid"));
        envelopes["password"] = envelopes::sealPassword(_c->aes, _services.random, contentKey, *options.password);
    }
    if (!options.imagePaths.isEmpty())
        envelopes["image"] = _imageEnvelope(options.imagePaths, contentKey);
    if (hasGeo(options))
        envelopes["geolocation"] = _geoEnvelope(options, contentKey);
    return envelopes;
}

codec::Json CombinedEncryptionLogic::_timeEnvelope(const CombinedEncryptionOptions& options, QByteArrayView contentKey)
{
    const TimeTrustProfile profile = _services.readTimeTrustProfile();
    const TrustedTimeResult trusted =
        _services.trustedTime.getTrustedNow(profile, profile == TimeTrustProfile::strict);
    if (!trusted.isTrusted || !trusted.reliableTimeUsed)
        throw unlock::trustedTimeRefusal(trusted, "time_policy_sync_failed");

    const codec::IsoTime start = *options.scheduledTime;
    const std::optional<codec::IsoTime> end = options.endTime;
    envelopes::TimeSeal seal = envelopes::sealTime(_c->aes, _services.random, contentKey, envelopes::timeText(start, end));
    codec::Json& e = seal.envelope;
    e["timeSalt"] = b64(seal.salt);
    e["scheduledTime"] = text(start.toIsoString());
    e["reliableTimeUsed"] = text(codec::IsoTime::fromDateTime(*trusted.reliableTimeUsed).toIsoString());
    e["timeReliabilityScore"] = std::to_string(trusted.timeReliabilityScore);
    e["offlineMode"] = trusted.syncPerformed ? "false" : "true";
    e["offlineCapable"] = "true";
    e["timeTrustMode"] = profile == TimeTrustProfile::balanced ? "balanced" : "strict";
    if (end) {
        e["endTime"] = text(end->toIsoString());
        e["hasTimeFrames"] = "true";
        e["autoReencrypt"] = "true";
    }
    return std::move(seal.envelope);
}

codec::Json CombinedEncryptionLogic::_imageEnvelope(const QStringList& imagePaths, QByteArrayView contentKey)
{
    const QStringList taken = imagePaths.mid(0, envelopes::kMaxImages);
    // Every image is checked before any is hashed, so a bad fifth image costs
    // no reading of the first four.
    QList<envelopes::ImageKeyBuilder::Image> images;
    for (const QString& path : taken) {
        const auto image = envelopes::ImageKeyBuilder::probe(path);
        if (!image)
            failWithPath(ErrorCategory::Io, "svc_feat_combined_image_not_found", path);
        if (image->size < envelopes::kMinImageSize)
            failWithPath(ErrorCategory::Damaged, "svc_feat_combined_image_too_small", path);
        if (image->size > envelopes::kMaxImageSize)
            failWithPath(ErrorCategory::Damaged, "svc_feat_combined_image_too_large", path);
        if (image->format.isEmpty())
            failWithPath(ErrorCategory::Damaged, "svc_feat_combined_image_format_unsupported", path);
        images << *image;
    }
    envelopes::ImageKeyBuilder builder;
    QStringList items;
    qint64 total = 0;
    for (int i = 0; i < taken.size(); ++i) {
        const auto failure = builder.add(i, taken[i], images[i].size, true);
        if (failure == envelopes::ImageKeyBuilder::Failure::missing)
            failWithPath(ErrorCategory::Io, "svc_feat_combined_image_not_found", taken[i]);
        if (failure != envelopes::ImageKeyBuilder::Failure::none)
            codec::throwReadFailed(taken[i], QStringLiteral("changed while it was read"));
        items << envelopes::imageMetadataItem(images[i].format, images[i].size, _services.clock.nowMillis());
        total += 5 + images[i].size;
    }
    const QByteArray salt = crypto::randomBytes(_services.random, envelopes::kSaltLength);
    QByteArray key = builder.finish(salt);
    crypto::WipeOnExit wipeKey(key);
    codec::Json e = envelopes::wrapContentKey(_c->aes, contentKey, key);
    e["imageSalt"] = b64(salt);
    e["imageCount"] = std::to_string(taken.size());
    e["imageMetadata"] = text(items.join(u'|'));
    e["visualPasswordVersion"] = "3.0";
    e["totalImageSize"] = std::to_string(total);
    return e;
}

codec::Json CombinedEncryptionLogic::_geoEnvelope(const CombinedEncryptionOptions& options, QByteArrayView contentKey)
{
    envelopes::PlaceSeal seal = envelopes::sealPlace(_c->aes, _services.random, contentKey, *options.targetLatitude,
                                                     *options.targetLongitude);
    const double latitude = seal.latitude;
    const double longitude = seal.longitude;
    const QByteArray& sealedGeoKey = seal.sealedGeoKey;
    codec::Json& e = seal.envelope;
    e["targetLatitude"] = codec::formatDouble(latitude);
    e["targetLongitude"] = codec::formatDouble(longitude);
    e["radiusMeters"] = codec::formatDouble(*options.radiusMeters);
    e["useEnhancedGPS"] = options.useEnhancedGPS ? "true" : "false";
    e["encryptedGeoKey"] = b64(sealedGeoKey);
    e["geoKeyVersion"] = "2.0";
    if (options.useEnhancedGPS) {
        try {
            const PositionFix fix = _services.position.getCurrentPosition(PositionAccuracy::high, 15000);
            const LocationInfo info = _c->geo.getEnhancedLocationInfo(fix);
            codec::Json gps = codec::Json::object();
            gps["gpsQuality"] = std::to_string(info.qualityScore);
            gps["gpsAccuracy"] = codec::formatDouble(info.accuracy);
            gps["gpsMocked"] = info.isMocked ? "true" : "false";
            gps["enhancedGPSVersion"] = "1.0";
            gps["locationFingerprint"] = b64(EnhancedGeoService::createLocationFingerprint(info));
            for (auto& [key, value] : gps.items())
                e[key] = value;
        } catch (const LocalizedError& error) {
            e["enhancedGPSError"] = text(error.message());
        } catch (const std::exception& error) {
            e["enhancedGPSError"] = error.what();
        }
    }
    if (!options.geoScreenshotPath.isEmpty()) {
        QFile shot(options.geoScreenshotPath);
        if (!shot.open(QIODevice::ReadOnly))
            codec::throwReadFailed(options.geoScreenshotPath, shot.errorString());
        e["geoScreenshot"] = b64(shot.readAll());
    }
    if (!options.geoAddress.isEmpty())
        e["geoAddress"] = text(options.geoAddress);
    return std::move(seal.envelope);
}

} // namespace quillora
