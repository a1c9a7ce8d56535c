/*
 * Writes and reads capsule files. A file is a plain header line naming its unlock conditions,
 * followed by one AES-256-GCM box holding a payload of JSON metadata and attachments. Encoding
 * makes one envelope per condition, each wrapping the same random content key. It then writes the
 * header, the nonce and a zeroed MAC through a Sink, seals the body piece by piece, and writes the
 * real MAC back over the zeros. Opening checks every envelope, gets the content key back through
 * the condition readers, decrypts the body in place and walks its length-prefixed fields.
 * readPublicHeader reads only the header line and returns nothing on any error instead of
 * throwing.
 */
#include "features/capsule/CapsuleFileCodec.h"

#include "core/formats/HeaderLimits.h"
#include "core/codec/Base64.h"
#include "core/codec/DoubleText.h"
#include "core/codec/FileRead.h"
#include "core/platform/Clock.h"
#include "core/storage/AtomicWriter.h"
#include "core/text/MojibakeRepair.h"
#include "core/unlock/ContentKeyEnvelopes.h"
#include "core/unlock/ImageFingerprint.h"
#include "core/unlock/UnlockConditions.h"

#include <QFile>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillora {
namespace {

using codec::Json;

using capsule::kMagicLength;
// What the box adds around the sealed body: the nonce in front, then the MAC.
constexpr qsizetype kBoxOverhead = crypto::kNonceLength + crypto::kMacLength;

// fail marks the input as damaged, while refuse below marks a request that is turned down; the two
// error kinds differ.
[[noreturn]] void fail(const char* key)
{
    throw LocalizedError::damaged(QString::fromLatin1(key));
}

[[noreturn]] void refuse(const char* key)
{
    throw LocalizedError::refused(QString::fromLatin1(key));
}

[[noreturn]] void failField(const QString& field)
{
    throw LocalizedError::damaged(QStringLiteral("capsule_envelope_field_invalid"), {{QStringLiteral("field"), field}});
}

// Big-endian into `bytes` bytes, with the higher bits dropped: putBe(out, 0x1234, 2) gives 0x12
// 0x34.
void putBe(char* out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = char(value & 0xFF);
        value >>= 8;
    }
}

// The reverse of putBe: reads `bytes` big-endian bytes into one value.
quint64 getBe(const char* in, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | uchar(in[i]);
    return value;
}

// A view over the array's bytes with no copy; it is valid only while `bytes` lives.
std::string_view jsonText(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

// A member that must be strict base64 of exactly `length` bytes (any length when 0).
QByteArray fixedField(const Json& envelope, const char* envelopeName, const char* field, qsizetype length)
{
    // The name given in errors, such as "password.salt".
    const QString name = QString::fromLatin1(envelopeName) + u'.' + QString::fromLatin1(field);
    const auto it = envelope.find(field);
    if (it == envelope.end() || !it->is_string())
        failField(name);
    const auto bytes = codec::base64DecodeStrict(QByteArrayView(it->get_ref<const std::string&>()));
    // A length of 0 accepts any size except empty.
    if (!bytes || (length > 0 && bytes->size() != length) || (length == 0 && bytes->isEmpty()))
        failField(name);
    return *bytes;
}

std::optional<codec::IsoTime> timeMember(const Json& object, const char* key)
{
    const auto text = codec::optString(object, key);
    // Absent or unparsable both give nothing; the caller chooses which one is an error.
    return text ? codec::IsoTime::parse(*text) : std::nullopt;
}

// The parts every envelope shares: a nonce, a MAC and a wrapped key exactly one key long.
void checkWrap(const Json& envelope, const char* name)
{
    if (!envelope.is_object())
        failField(QString::fromLatin1(name));
    fixedField(envelope, name, "nonce", crypto::kNonceLength);
    fixedField(envelope, name, "mac", crypto::kMacLength);
    fixedField(envelope, name, "cipherText", crypto::kKeyLength);
}

// Every known envelope is checked before any of it is used, so a damaged
// header is refused the same way whatever the inputs and the mode.
void checkEnvelopes(const Json& envelopes)
{
    if (const auto it = envelopes.find("password"); it != envelopes.end()) {
        checkWrap(*it, "password");
        fixedField(*it, "password", "salt", 0);
    }
    if (const auto it = envelopes.find("time"); it != envelopes.end()) {
        checkWrap(*it, "time");
        fixedField(*it, "time", "timeSalt", 0);
        // A missing start is a format error, and one that cannot be parsed is a field error.
        if (!it->contains("notBefore"))
            fail("invalid_capsule_format");
        if (!timeMember(*it, "notBefore"))
            failField(QStringLiteral("time.notBefore"));
        // The end bound may be absent or null; only a value that is present and cannot be parsed
        // is refused.
        if (it->contains("notAfter") && !(*it)["notAfter"].is_null() && !timeMember(*it, "notAfter"))
            failField(QStringLiteral("time.notAfter"));
        codec::optString(*it, "timeTrustMode");
    }
    if (const auto it = envelopes.find("image"); it != envelopes.end()) {
        checkWrap(*it, "image");
        fixedField(*it, "image", "imageSalt", 0);
        codec::optString(*it, "imageHashMode");
    }
    if (const auto it = envelopes.find("geolocation"); it != envelopes.end()) {
        checkWrap(*it, "geolocation");
        for (const char* key : {"targetLatitude", "targetLongitude", "radiusMeters"}) {
            const auto value = codec::optDecimal(*it, key);
            if (!value || !std::isfinite(*value))
                failField(QStringLiteral("geolocation.") + QString::fromLatin1(key));
        }
        const auto blobIt = it->find("encryptedGeoKey");
        const auto blob = blobIt != it->end() && blobIt->is_string()
                              ? codec::base64DecodeStrict(QByteArrayView(blobIt->get_ref<const std::string&>()))
                              : std::nullopt;
        // A blob shorter than the box overhead is a format error; any other wrong length is a
        // field error.
        if (blob && blob->size() < kBoxOverhead)
            fail("invalid_capsule_format");
        if (!blob || blob->size() != envelopes::kGeoKeyBlobLength)
            failField(QStringLiteral("geolocation.encryptedGeoKey"));
    }
}

} // namespace

namespace capsule {

// Twelve symbols from a 36-symbol alphabet, then an underscore and the given milliseconds.
// Example: with nowMillis 1000 the result is twelve symbols followed by "_1000".
QString makeCapsuleId(Random& random, qint64 nowMillis)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    while (id.size() < 12) {
        // Draws 16 bytes at a time until 12 symbols are kept, since bytes from 252 to 255 are
        // thrown away.
        const QByteArray draw = random.bytes(16);
        for (char c : draw) {
            const uchar b = uchar(c);
            if (b < 252 && id.size() < 12)  // 252 = 7 * 36: no bias
                id.append(QLatin1Char(kAlphabet[b % 36]));
        }
    }
    return id + u'_' + QString::number(nowMillis);
}

} // namespace capsule

// The conditions as the capsule reads them: the password without surrounding
// blanks, images by their fingerprints, the place on the great circle from a
// position that passes the trust profile, the time with both bounds included.
struct CapsuleFileCodec::Readers {
    // One AES service, built from the shared services, is used by all four readers.
    explicit Readers(const UnlockServices& s)
        : aes(s.random, s.argon2),
          password(aes, unlock::PasswordRules{.trimmed = true,
                                              .minLength = 0,
                                              .requiredKey = "capsule_password_required",
                                              .tooShortKey = nullptr,
                                              .wrongKey = "capsule_password_invalid"}),
          images(aes, unlock::ImageRules{.scheme = unlock::ImageKeyScheme::fingerprints,
                                         .requiredKey = "capsule_images_required",
                                         .wrongKey = "capsule_images_invalid"}),
          place(aes, s,
                unlock::PlaceRules{.distance = unlock::PlaceRules::Distance::greatCircle,
                                   .measure = unlock::PlaceRules::Measure::trustThresholds,
                                   .legacyKeys = false,
                                   .notMetKey = "capsule_geo_not_met",
                                   .legacyWrongKey = "capsule_geo_not_met",
                                   .damagedKey = "capsule_envelope_field_invalid"}),
          time(aes, s,
               unlock::TimeRules{.startMember = "notBefore",
                                 .endMember = "notAfter",
                                 .framedFlag = nullptr,
                                 .inclusiveBounds = true,
                                 .clock = unlock::TimeRules::ClockChoice::localWithoutMode,
                                 .keyTextAsStored = false,
                                 .noReliableTimeKey = "capsule_time_not_met",
                                 .notMetKey = "capsule_time_not_met"})
    {
    }
    AESService aes;
    unlock::PasswordCondition password;
    unlock::ImagesCondition images;
    unlock::PlaceCondition place;
    unlock::TimeCondition time;
};

// The readers are built from the member that holds the moved-in services.
CapsuleFileCodec::CapsuleFileCodec(UnlockServices services)
    : _services(std::move(services)), _r(std::make_unique<Readers>(_services))
{
}

CapsuleFileCodec::~CapsuleFileCodec() = default;

// Where the encoded capsule goes, in order; the MAC, which stands in front
// of the body it covers, is filled in once the body is through.
struct CapsuleFileCodec::Sink {
    virtual ~Sink() = default;
    virtual void begin(qint64 /*total*/) {}
    virtual void write(QByteArrayView bytes) = 0;
    virtual void writeAt(qint64 offset, QByteArrayView bytes) = 0;
};

namespace {

struct MemorySink final : CapsuleFileCodec::Sink {
    QByteArray bytes;
    void begin(qint64 total) override { bytes.reserve(qsizetype(total)); }
    void write(QByteArrayView b) override { bytes.append(b); }
    // Overwrites bytes already written, which is how the MAC placeholder is filled in.
    void writeAt(qint64 offset, QByteArrayView b) override { std::memcpy(bytes.data() + offset, b.data(), b.size()); }
};

struct WriterSink final : CapsuleFileCodec::Sink {
    // start records where this capsule begins in the writer, so writeAt offsets are relative to
    // the capsule and not to the file.
    explicit WriterSink(AtomicFileWriter& w) : writer(w), start(w.bytesWritten()) {}
    AtomicFileWriter& writer;
    const qint64 start;
    void write(QByteArrayView b) override { writer.write(b); }
    void writeAt(qint64 offset, QByteArrayView b) override { writer.writeAt(start + offset, b); }
};

// Attachments pass through in pieces of this size: large enough that the
// cipher and the system calls run at full speed, small enough to stay in cache.
constexpr qsizetype kPieceSize = 1 << 20;

} // namespace

QByteArray CapsuleFileCodec::buildEncryptedFileBytes(const QList<CapsuleAttachment>& attachments, const QString& id,
                                                     const QString& title, const codec::IsoTime& createdAt,
                                                     const QString& message, const CapsuleProtection& protection,
                                                     const QString& recipientInstruction, bool showUnlockTimer,
                                                     const CapsuleVisualIdentity& visualIdentity) const
{
    // An in-memory build has no size cap of its own.
    MemorySink sink;
    _encode(sink, std::numeric_limits<qint64>::max(), attachments, id, title, createdAt, message, protection,
            recipientInstruction, showUnlockTimer, visualIdentity);
    return std::move(sink.bytes);
}

qint64 CapsuleFileCodec::writeEncryptedFile(AtomicFileWriter& writer, qint64 maxBytes,
                                            const QList<CapsuleAttachment>& attachments, const QString& id,
                                            const QString& title, const codec::IsoTime& createdAt,
                                            const QString& message, const CapsuleProtection& protection,
                                            const QString& recipientInstruction, bool showUnlockTimer,
                                            const CapsuleVisualIdentity& visualIdentity) const
{
    WriterSink sink(writer);
    _encode(sink, maxBytes, attachments, id, title, createdAt, message, protection, recipientInstruction,
            showUnlockTimer, visualIdentity);
    // Returns only the bytes this capsule added to the writer.
    return writer.bytesWritten() - sink.start;
}

void CapsuleFileCodec::_encode(Sink& sink, qint64 maxBytes, const QList<CapsuleAttachment>& attachments,
                               const QString& id, const QString& title, const codec::IsoTime& createdAt,
                               const QString& message, const CapsuleProtection& protection,
                               const QString& recipientInstruction, bool showUnlockTimer,
                               const CapsuleVisualIdentity& visualIdentity) const
{
    // A capsule with no condition is refused before any work is done.
    if (!protection.hasAnyCondition())
        refuse("capsule_no_conditions");
    if (attachments.size() > capsule::kMaxAttachmentCount)
        refuse("capsule_too_many_attachments");

    // Payload JSON and the sizes of the entries that follow it.
    capsule::CapsulePayloadRecord record;
    QList<QByteArray> names;
    // 2 bytes for the attachment count, then for each entry 2 for the name length, the name, 4 for
    // the content length and the content. Example: one 100-byte attachment named with 5 bytes
    // gives 2 + 2 + 5 + 4 + 100 = 113.
    qsizetype entriesSize = 2;
    for (const CapsuleAttachment& a : attachments) {
        QByteArray name = a.name.toUtf8();
        if (name.size() > capsule::kMaxNameBytes)
            refuse("capsule_attachment_name_too_long");
        if (a.contentSize() > capsule::kMaxAttachmentBytes)
            refuse("capsule_too_large");
        record.attachments.append({name, a.contentSize()});
        entriesSize += 2 + name.size() + 4 + a.contentSize();
        names.append(std::move(name));
    }
    record.id = id;
    record.title = title;
    record.createdAt = createdAt;
    record.message = message;
    record.attachmentsAccess = protection.attachmentsAccess;
    record.recipientInstruction = recipientInstruction;
    record.visualType = visualIdentity.visualType;
    record.visualLabel = visualIdentity.visualLabel;
    record.visualCover = visualIdentity.visualCover;
    record.visualCoverName = visualIdentity.visualCoverName;
    record.visualEmoji = visualIdentity.visualEmoji;
    const QByteArray payloadJson = codec::dumpCompactBytes(record.toJson());
    // The JSON length is stored in 4 bytes, so it must fit in 32 bits.
    if (quint64(payloadJson.size()) > 0xFFFFFFFFULL)
        refuse("capsule_too_large");

    // The envelopes, each wrapping the same content key.
    Random& random = _services.random;
    const AESService& aes = _r->aes;
    // One random content key sits behind every envelope, and it is wiped when the function exits.
    QByteArray contentKey = crypto::randomBytes(random, crypto::kKeyLength);
    crypto::WipeOnExit wipeContent(contentKey);
    Json envs = Json::object();
    if (protection.usesPassword())
        envs["password"] = envelopes::sealPassword(aes, random, contentKey, protection.password->trimmed());
    if (protection.usesTime()) {
        const TimeTrustProfile profile = _services.readTimeTrustProfile();
        // The bounds are stored in UTC. The key text is derived from both bounds, and they are
        // also written in clear for the reader and the public header.
        const codec::IsoTime start = protection.notBefore->toUtc();
        const std::optional<codec::IsoTime> end =
            protection.notAfter ? std::optional(protection.notAfter->toUtc()) : std::nullopt;
        envelopes::TimeSeal seal = envelopes::sealTime(aes, random, contentKey, envelopes::timeText(start, end));
        Json& e = seal.envelope;
        e["timeSalt"] = codec::toUtf8(codec::base64Encode(seal.salt));
        e["notBefore"] = codec::toUtf8(start.toIsoString());
        // Any profile other than balanced is recorded as strict.
        e["timeTrustMode"] = profile == TimeTrustProfile::balanced ? "balanced" : "strict";
        if (end)
            e["notAfter"] = codec::toUtf8(end->toIsoString());
        envs["time"] = std::move(e);
    }
    if (protection.usesVisual()) {
        const QByteArray s = crypto::randomBytes(random, envelopes::kSaltLength);
        QByteArray key =
            envelopes::visualConditionKey(QString::fromLatin1(envelopes::kVisualHashMode), protection.imagePaths, s);
        crypto::WipeOnExit wipe(key);
        Json e = envelopes::wrapContentKey(aes, contentKey, key);
        e["imageSalt"] = codec::toUtf8(codec::base64Encode(s));
        // The recorded count never goes above kMaxImages.
        e["imageCount"] = std::to_string(std::min<qsizetype>(capsule::kMaxImages, protection.imagePaths.size()));
        e["imageHashMode"] = envelopes::kVisualHashMode;
        envs["image"] = std::move(e);
    }
    if (protection.usesGeo()) {
        envelopes::PlaceSeal seal = envelopes::sealPlace(aes, random, contentKey, protection.target->latitude,
                                                         protection.target->longitude);
        Json& e = seal.envelope;
        e["targetLatitude"] = codec::formatDouble(seal.latitude);
        e["targetLongitude"] = codec::formatDouble(seal.longitude);
        e["radiusMeters"] = codec::formatDouble(*protection.radiusMeters);
        e["encryptedGeoKey"] = codec::toUtf8(codec::base64Encode(seal.sealedGeoKey));
        envs["geolocation"] = std::move(e);
    }

    capsule::CapsuleHeader header;
    header.mode = protection.mode;
    header.envelopes = std::move(envs);
    header.createdAt = createdAt;
    header.title = title;
    header.showUnlockTimer = showUnlockTimer;
    const QByteArray headerJson = codec::dumpCompactBytes(header.toJson());
    // The header size is checked before anything is written.
    formats::checkHeaderToWrite(headerJson.size());

    // Layout: magic, space, header, line feed, then the box: nonce, MAC, and
    // the sealed body (payload magic, JSON length and JSON, the entries).
    const qsizetype prefix = kMagicLength + 1 + headerJson.size() + 1;
    const qint64 payloadSize = kMagicLength + 4 + payloadJson.size() + entriesSize;
    // The total is known before the first write, so a capsule that is too large is refused with
    // nothing written, and the memory sink reserves exactly once.
    const qint64 total = prefix + kBoxOverhead + payloadSize;
    if (total > maxBytes)
        refuse("capsule_too_large");
    sink.begin(total);

    QByteArray line(prefix, Qt::Uninitialized);
    std::memcpy(line.data(), capsule::kMagic, kMagicLength);
    line[kMagicLength] = ' ';
    std::memcpy(line.data() + kMagicLength + 1, headerJson.constData(), headerJson.size());
    line[prefix - 1] = '\n';
    sink.write(line);
    const QByteArray nonce = crypto::randomBytes(random, crypto::kNonceLength);
    sink.write(nonce);
    // Zeros stand in the MAC's place at prefix + nonce length until finish produces the real
    // value.
    sink.write(QByteArray(crypto::kMacLength, '\0'));  // the MAC, once the body is sealed

    // Every plaintext piece goes through this one buffer, sealed where it lies.
    QByteArray piece;
    crypto::WipeOnExit wipePiece(piece);
    crypto::AeadEncryptor box(crypto::Aead::Aes256Gcm, contentKey, nonce);
    // Encrypts the first `length` bytes of piece in place and writes them; an encryption error is
    // reported as damage with its cause attached.
    const auto seal = [&](qsizetype length) {
        try {
            box.update(QByteArrayView(piece.constData(), length), piece.data());
        } catch (const LocalizedError& e) {
            throw LocalizedError::damaged(QStringLiteral("svc_aes_data_encryption_failed"),
                                          {{QStringLiteral("error"), e.message()}});
        }
        sink.write(QByteArrayView(piece.constData(), length));
    };

    // The payload's head and each entry's name carry plaintext too.
    const qsizetype headSize = kMagicLength + 4 + payloadJson.size() + 2;
    // The buffer holds at least the whole payload head; beyond that it is 1 MiB, or the whole
    // payload when that is smaller.
    piece = QByteArray(std::max(headSize, std::min<qsizetype>(kPieceSize, qsizetype(payloadSize))), Qt::Uninitialized);
    char* p = piece.data();
    std::memcpy(p, capsule::kPayloadMagic, kMagicLength);
    p += kMagicLength;
    putBe(p, quint64(payloadJson.size()), 4);
    p += 4;
    std::memcpy(p, payloadJson.constData(), payloadJson.size());
    p += payloadJson.size();
    // The attachment count is stored in 2 bytes.
    putBe(p, quint64(attachments.size()), 2);
    seal(headSize);
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        const CapsuleAttachment& a = attachments[i];
        p = piece.data();
        putBe(p, quint64(names[i].size()), 2);
        p += 2;
        std::memcpy(p, names[i].constData(), names[i].size());
        p += names[i].size();
        putBe(p, quint64(a.contentSize()), 4);
        // Each entry's name and length are sealed before its contents, in the same order in which
        // _decryptBody reads them.
        seal(2 + names[i].size() + 4);
        // An attachment with no source path is held in memory and copied into the buffer one piece
        // at a time.
        if (a.sourcePath.isEmpty()) {
            for (qsizetype done = 0; done < a.bytes.size();) {
                const qsizetype n = std::min(piece.size(), a.bytes.size() - done);
                std::memcpy(piece.data(), a.bytes.constData() + done, n);
                seal(n);
                done += n;
            }
            continue;
        }
        // Read by path a piece at a time; a file that is no longer the size it
        // had when it was given is refused.
        QFile in(a.sourcePath);
        if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            codec::throwReadFailed(a.sourcePath, in.errorString());
        // The file is read against the size recorded when it was given.
        if (!codec::readInPieces(in, a.sourceSize, piece, seal))
            codec::throwReadFailed(a.sourcePath, QStringLiteral("the file changed while it was read"));
    }
    char mac[crypto::kMacLength];
    // The MAC covers the whole body, so it can only be written once the last piece is sealed.
    box.finish(mac);
    sink.writeAt(prefix + crypto::kNonceLength, QByteArrayView(mac, crypto::kMacLength));
}

// Errors from JSON parsing or invalid arguments become a format error; localized errors pass
// through unchanged.
CapsuleOpenResult CapsuleFileCodec::openEncryptedFileBytes(QByteArray bytes, const CapsuleOpenInputs& inputs) const
{
    try {
        return _open(bytes, inputs);
    } catch (const LocalizedError&) {
        throw;
    } catch (const nlohmann::json::exception&) {
        fail("invalid_capsule_format");
    } catch (const std::invalid_argument&) {
        fail("invalid_capsule_format");
    }
}

CapsuleOpenResult CapsuleFileCodec::_open(QByteArray& bytes, const CapsuleOpenInputs& inputs) const
{
    // Splits off the header line; bodyOffset is where the nonce begins.
    const auto line = capsule::splitHeaderLine(bytes);
    if (!line)
        fail("invalid_capsule_format");
    const capsule::CapsuleHeader header = capsule::CapsuleHeader::fromJson(codec::parseJsonObject(jsonText(line->json)));
    const qsizetype bodyOffset = line->bodyOffset;

    // The older form has a single salt, and the key comes from the password exactly as given,
    // untrimmed; a password that is all blanks is still rejected.
    if (header.olderForm) {
        // The older password-only form: the password exactly as given.
        if (!header.salt || !inputs.password || inputs.password->trimmed().isEmpty()
            || bytes.size() - bodyOffset < kBoxOverhead)
            fail("invalid_capsule_format");
        const auto salt = codec::base64DecodeStrict(*header.salt);
        if (!salt || salt->isEmpty())
            failField(QStringLiteral("salt"));
        QByteArray key = envelopes::passwordKey(_r->aes, *inputs.password, *salt);
        crypto::WipeOnExit wipe(key);
        // The older form reports the password bit alone, with op 0.
        return _decryptBody(bytes, bodyOffset, key, capsule_bits::kPassword, 0);
    }

    const Json& envs = header.envelopes;
    if (!envs.is_object() || envs.empty())
        fail("invalid_capsule_format");
    checkEnvelopes(envs);

    // One bit for each envelope the header holds.
    int mask = 0;
    if (envs.contains("password"))
        mask |= capsule_bits::kPassword;
    if (envs.contains("time"))
        mask |= capsule_bits::kTime;
    if (envs.contains("geolocation"))
        mask |= capsule_bits::kGeo;
    if (envs.contains("image"))
        mask |= capsule_bits::kImages;
    const int bits = std::popcount(unsigned(mask));
    // 0 when there is a single condition, 1 for "all", 2 otherwise. Example: a password and a time
    // envelope in and_ mode give 2 bits and op 1.
    const int op = bits < 2 ? 0 : (header.mode == DecryptionMode::and_ ? 1 : 2);

    unlock::Offer offer;
    offer.password = inputs.password;
    offer.imagePaths = inputs.imagePaths;
    if (inputs.location)
        offer.position = GeoPoint{inputs.location->latitude, inputs.location->longitude};
    // Every envelope is tried in "any" too, so damage further on still ends the opening.
    const unlock::UnlockCondition* const conditions[] = {&_r->password, &_r->time, &_r->images, &_r->place};
    // The readers check the offered inputs against their envelopes, and the content key comes back
    // from the one or ones that open.
    QByteArray key = unlock::openContentKey(envs, conditions, offer,
                                            {.mode = header.mode, .anyStopsAtFirstOpened = false});
    crypto::WipeOnExit wipe(key);
    return _decryptBody(bytes, bodyOffset, key, mask, op);
}

CapsuleOpenResult CapsuleFileCodec::_decryptBody(QByteArray& bytes, qsizetype bodyOffset,
                                                 const QByteArray& contentKey, int mask, int op) const
{
    // Too short to hold a nonce and a MAC.
    if (bytes.size() - bodyOffset < kBoxOverhead)
        fail("invalid_capsule_format");
    // Opened where it lies, and the largest attachment later takes the file's
    // buffer over: a capsule costs about its own size in memory, not twice.
    crypto::WipeOnExit wipeFile(bytes);
    char* const base = bytes.data();
    const qsizetype plainOffset = bodyOffset + kBoxOverhead;
    const qsizetype size = bytes.size() - plainOffset;
    const char* const data = base + plainOffset;
    try {
        // Decrypted over the ciphertext itself. A failed check is reported as refused rather than
        // damaged, since a wrong key and a changed body look the same here.
        crypto::aeadDecryptInto(crypto::Aead::Aes256Gcm, contentKey,
                                QByteArrayView(base + bodyOffset, crypto::kNonceLength), QByteArrayView(data, size),
                                QByteArrayView(base + bodyOffset + crypto::kNonceLength, crypto::kMacLength), {},
                                base + plainOffset);
    } catch (const LocalizedError& e) {
        throw LocalizedError::refused(QStringLiteral("svc_aes_data_decryption_failed"), {{QStringLiteral("error"), e.message()}});
    }

    // Every length is checked against what is left before it is used.
    qsizetype pos = 0;
    // Refuses a negative length or one longer than what is left. Example: size 10, pos 6 and
    // need(5) fail.
    const auto need = [&](qsizetype n) {
        if (n < 0 || size - pos < n)
            fail("invalid_capsule_payload");
    };
    need(kMagicLength);
    if (QByteArrayView(data, kMagicLength) != QByteArrayView(capsule::kPayloadMagic))
        fail("invalid_capsule_payload");
    pos += kMagicLength;
    need(4);
    // The length is read as an unsigned 4-byte value, so it is never negative and need only has to
    // check that it fits.
    const qsizetype jsonLength = qsizetype(getBe(data + pos, 4));
    pos += 4;
    need(jsonLength);
    const Json json = codec::parseJsonObject(std::string_view(data + pos, size_t(jsonLength)));
    pos += jsonLength;
    need(2);
    const int count = int(getBe(data + pos, 2));
    pos += 2;

    CapsuleOpenResult result;
    // Offsets are recorded rather than copies, so the largest attachment never has to be copied.
    QList<std::pair<qsizetype, qsizetype>> spans;  // offset and length in `data`
    for (int i = 0; i < count; ++i) {
        need(2);
        const qsizetype nameLength = qsizetype(getBe(data + pos, 2));
        pos += 2;
        need(nameLength);
        CapsuleAttachment attachment;
        if (!MojibakeRepair::decodeUtf8Strict(QByteArray(data + pos, nameLength), attachment.name))
            fail("invalid_capsule_payload");
        pos += nameLength;
        need(4);
        const qsizetype dataLength = qsizetype(getBe(data + pos, 4));
        pos += 4;
        need(dataLength);
        spans.append({pos, dataLength});
        pos += dataLength;
        result.attachments.append(std::move(attachment));
    }
    // A strict comparison, so on a tie the first largest attachment is the one that takes over the
    // buffer.
    qsizetype largest = -1;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        if (largest < 0 || spans[i].second > spans[largest].second)
            largest = i;
    }
    for (qsizetype i = 0; i < spans.size(); ++i) {
        if (i != largest)
            result.attachments[i].bytes = QByteArray(data + spans[i].first, spans[i].second);
    }

    // The metadata is parsed only after every entry has passed its length checks.
    const capsule::CapsulePayloadRecord record = capsule::CapsulePayloadRecord::fromJson(json);
    result.id = record.id;
    // The creation time is returned in local time.
    result.createdAt = record.createdAt.toLocal();
    result.message = record.message;
    result.attachmentsAccess = record.attachmentsAccess;
    result.visualType = record.visualType;
    result.visualLabel = record.visualLabel;
    result.visualCover = record.visualCover;
    result.visualCoverName = record.visualCoverName;
    result.visualEmoji = record.visualEmoji;
    result.policyMask = mask;
    result.policyOp = op;
    if (largest >= 0) {
        // Everything else has been copied out; slide the largest to the front
        // and clear what follows it before the buffer changes hands.
        const auto [offset, length] = spans[largest];
        // memmove, because the source and the front of the buffer may overlap.
        std::memmove(base, data + offset, size_t(length));
        // The tail is zeroed so that no other decrypted bytes remain in the buffer the attachment
        // now owns.
        std::memset(base + length, 0, size_t(bytes.size() - length));
        bytes.truncate(length);
        result.attachments[largest].bytes = std::move(bytes);
    }
    return result;
}

// Never throws: an unreadable header line or JSON gives nothing, and a bad optional detail gives
// an answer without that detail.
std::optional<CapsulePublicHeader> CapsuleFileCodec::readPublicHeader(QByteArrayView bytes)
{
    std::optional<capsule::HeaderLine> line;
    try {
        line = capsule::splitHeaderLine(bytes);
    } catch (const LocalizedError&) {
    }
    if (!line)
        return std::nullopt;
    capsule::CapsuleHeader header;
    try {
        header = capsule::CapsuleHeader::fromJson(codec::parseJsonObject(jsonText(line->json)));
    } catch (...) {
        return std::nullopt;
    }
    CapsulePublicHeader out;
    out.createdAt = header.createdAt;
    // A title that is blank after trimming is left out.
    if (header.title && !header.title->trimmed().isEmpty())
        out.title = header.title->trimmed();
    out.showUnlockTimer = header.showUnlockTimer;
    out.mode = header.mode;
    // The older form counts as password-protected; when an envelopes object is present, its
    // members decide instead.
    if (header.olderForm)
        out.hasPassword = true;
    const Json& envs = header.envelopes;
    if (envs.is_object()) {
        out.hasPassword = envs.contains("password");
        out.hasTime = envs.contains("time");
        out.hasGeo = envs.contains("geolocation");
        out.hasImage = envs.contains("image");
        try {
            if (out.hasTime && envs.at("time").is_object()) {
                out.notBefore = timeMember(envs.at("time"), "notBefore");
                out.notAfter = timeMember(envs.at("time"), "notAfter");
            }
            if (out.hasGeo && envs.at("geolocation").is_object()) {
                const Json& geo = envs.at("geolocation");
                out.targetLatitude = codec::optDecimal(geo, "targetLatitude");
                out.targetLongitude = codec::optDecimal(geo, "targetLongitude");
                out.radiusMeters = codec::optDecimal(geo, "radiusMeters");
            }
        } catch (...) {
            out.notBefore.reset();
            out.notAfter.reset();
            out.targetLatitude.reset();
            out.targetLongitude.reset();
            out.radiusMeters.reset();
        }
    }
    return out;
}

} // namespace quillora
