/*
 * Reads the headers of the three legacy container kinds, opens their one box, and sends the
 * plaintext either to a file or to a hash. A reader returns a Parsed that gives the salt and the
 * body offset. A caller's DecryptFn passes these to openBox, which hands the plaintext to a Sink,
 * and then returns an OutputName. decryptToFile and decryptToDigest wrap such a function with a
 * PlaintextFile or a PlaintextDigest, and finish with the name only after the function returns.
 * describeLegacyFile reports what a header holds without decrypting, and for the line-header forms
 * it reads at most the first MiB.
 */
#include "features/legacy/LegacyFormat.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/Base64.h"
#include "core/codec/FileRead.h"
#include "core/codec/IsoTime.h"
#include "core/codec/TimeRange.h"
#include "core/codec/SafeFileName.h"
#include "core/formats/HeaderLimits.h"
#include "core/crypto/Primitives.h"
#include "core/streaming/StreamingEncryptionService.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quillora::legacy {
namespace {

// Everything these readers find wrong in a file is damage.
[[noreturn]] void fail(const char* key, L10nParams params = {})
{
    // Marked [[noreturn]], so a parser can call it where a value would otherwise have to be
    // returned.
    throw LocalizedError::damaged(QString::fromLatin1(key), std::move(params));
}

// Skips the key prefix and decodes the rest as UTF-8 with surrounding whitespace removed, so "EXT:
// pdf \r" with prefix length 4 gives "pdf".
QString lineValue(QByteArrayView line, qsizetype prefixLength)
{
    return QString::fromUtf8(line.sliced(prefixLength)).trimmed();
}

// A "SALT:" line that starts at `at` and ends in LF: its value and the offset
// after it.
std::optional<std::pair<QString, qsizetype>> saltLineAt(const QByteArray& file, qsizetype at)
{
    // A file with no salt line gets nothing here, and the caller keeps its earlier body offset.
    if (at >= file.size() || !QByteArrayView(file).sliced(at).startsWith("SALT:"))
        return std::nullopt;
    // The LF is searched for through the rest of the file, not only within the header cap.
    const qsizetype lf = file.indexOf('\n', at);
    if (lf < 0)
        return std::nullopt;
    // Example: "SALT:xyz\n" starting at 8 has its LF at 16, which gives "xyz" and next offset 17.
    return std::pair{lineValue(QByteArrayView(file).sliced(at, lf - at), 5), lf + 1};
}

// Line 1 "EXT:" and an optional "SALT:" line 2, shared by ".enc" and ".geo_encrypted".
// The first line feed within the header cap; a file without one there is
// refused as too large when it is longer than the cap.
qsizetype firstLineEnd(const QByteArray& file)
{
    // Only the first kMaxLineHeaderBytes bytes are searched, so a large file with no early LF is
    // not scanned in full.
    const qsizetype lf = QByteArrayView(file).first(std::min(file.size(), formats::kMaxLineHeaderBytes)).indexOf('\n');
    // A file shorter than the cap with no LF returns -1, and the caller reports a missing header
    // rather than an oversized one.
    if (lf < 0 && file.size() > formats::kMaxLineHeaderBytes)
        formats::refuseOversizedHeader(formats::kMaxLineHeaderBytes);
    return lf;
}

Parsed parseExtThenSalt(const QByteArray& file)
{
    const qsizetype lf = firstLineEnd(file);
    if (lf < 0)
        fail("svc_feat_file_invalid_format_header_missing");
    const QByteArrayView line1 = QByteArrayView(file).first(lf);
    if (!line1.startsWith("EXT:"))
        fail("svc_feat_file_invalid_format_header_ext_missing");
    Parsed parsed;
    parsed.extension = lineValue(line1, 4);
    parsed.hasExtension = true;
    parsed.bodyOffset = lf + 1;
    if (const auto salt = saltLineAt(file, lf + 1); salt && !salt->first.isEmpty()) {
        parsed.salt = salt->first;
        parsed.bodyOffset = salt->second;
    }
    return parsed;
}

} // namespace

std::optional<Kind> kindOf(const QString& path)
{
    // Lower-casing lets ".ENC" match. The size check refuses a name that is only the extension,
    // such as ".enc".
    const QString name = QFileInfo(path).fileName().toLower();
    for (const Kind kind : {Kind::enc, Kind::timeenc, Kind::geoEncrypted})
        if (name.endsWith(containerExtension(kind)) && name.size() > containerExtension(kind).size())
            return kind;
    return std::nullopt;
}

QString kindName(Kind kind)
{
    // geoEncrypted breaks out of the switch, so the return after it serves that value and any
    // value outside the enum.
    switch (kind) {
    case Kind::enc:
        return QStringLiteral("enc");
    case Kind::timeenc:
        return QStringLiteral("timeenc");
    case Kind::geoEncrypted:
        break;
    }
    return QStringLiteral("geo_encrypted");
}

QString containerExtension(Kind kind)
{
    return QLatin1Char('.') + kindName(kind);
}

Parsed parseEnc(const QByteArray& file)
{
    return parseExtThenSalt(file);
}

Parsed parseGeo(const QByteArray& file)
{
    return parseExtThenSalt(file);
}

Parsed parseTimeLock(const QByteArray& file, const char* missingHeaderKey)
{
    // The header's lines after the first all begin with "T", so the body must not.
    qsizetype end = -1;
    // Steps from one LF to the next. An LF on the very last byte ends the loop, because no byte
    // after it could start the body.
    for (qsizetype lf = firstLineEnd(file); lf >= 0 && lf + 1 < file.size(); lf = file.indexOf('\n', lf + 1)) {
        // Each LF is checked against the cap, so a header made of many "T" lines cannot grow past
        // it.
        if (lf >= formats::kMaxLineHeaderBytes)
            formats::refuseOversizedHeader(formats::kMaxLineHeaderBytes);
        if (file.at(lf + 1) != 'T') {
            end = lf;
            break;
        }
    }
    // Without an end, a file longer than the cap is refused as oversized, and a shorter one is
    // reported with the caller's key.
    if (end < 0 && file.size() > formats::kMaxLineHeaderBytes)
        formats::refuseOversizedHeader(formats::kMaxLineHeaderBytes);
    if (end < 0)
        fail(missingHeaderKey);

    Parsed parsed;
    parsed.bodyOffset = end + 1;
    // Only the header lines are split. The first "EXT:" line wins, while each "TIME:" line that
    // parses overwrites the one before, and a line that fails to parse is skipped.
    for (const QByteArray& line : file.first(end).split('\n')) {
        if (line.startsWith("EXT:") && !parsed.hasExtension) {
            parsed.extension = lineValue(line, 4);
            parsed.hasExtension = true;
        } else if (line.startsWith("TIME:")) {
            bool ok = false;
            const qint64 ms = lineValue(line, 5).toLongLong(&ok);
            if (ok)
                parsed.unlockMs = ms;
        }
    }
    // The salt line does not begin with "T", so it ends the header and is read from just past it.
    if (const auto salt = saltLineAt(file, end + 1); salt && !salt->first.isEmpty()) {
        parsed.salt = salt->first;
        parsed.bodyOffset = salt->second;
    }
    return parsed;
}

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        codec::throwReadFailed(path, file.errorString());
    // The buffer is sized from file.size() and then cut to the bytes actually read, so a file that
    // shrinks in between leaves no uninitialised tail.
    QByteArray bytes(file.size(), Qt::Uninitialized);
    bytes.resize(codec::readUpTo(file, bytes.data(), bytes.size()));
    return bytes;
}

OutputName outputNameFor(const QString& containerPath, const QString& rawExtension, Kind kind)
{
    QString base = QFileInfo(containerPath).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // Only the last extension is cut, so "report.pdf.enc" gives "report.pdf", and a name with no
    // dot is kept whole.
    if (dot >= 0)
        base.truncate(dot);
    if (kind == Kind::timeenc)
        base.remove(QStringLiteral(".timeenc"));
    return {codec::safeFileName(base), codec::safeExtension(rawExtension.trimmed())};
}

// ---- output -----------------------------------------------------------------

PlaintextFile::PlaintextFile(const QString& containerPath, const std::optional<QString>& directory, Random& random)
    : _containerPath(containerPath)
    , _directory(QDir::cleanPath(directory ? *directory : QFileInfo(containerPath).absolutePath()))
    , _random(random)
{
}

// Defined here, where AtomicFileWriter is complete, because the header only forward-declares it
// for the unique_ptr.
PlaintextFile::~PlaintextFile() = default;

// The directory and the writer are created only on the first write or commit, so a decrypt that
// throws before any plaintext creates neither.
void PlaintextFile::_open()
{
    if (_writer)
        return;
    ensureDirectory(_directory);
    _writer = std::make_unique<AtomicFileWriter>(_directory, FileAccess::Private);
    _writer->setWipeOnDiscard(_random);
}

void PlaintextFile::write(QByteArrayView plaintext)
{
    _open();
    _writer->write(plaintext);
}

QString PlaintextFile::commit(const OutputName& name)
{
    // Calling _open here means a box with no plaintext at all still commits an empty file.
    _open();
    const QString target = _directory + QLatin1Char('/') + name.baseName + name.extension;
    const QFileInfo container(_containerPath);
    const QFileInfo existing(target);
    // A header naming the container's own extension would otherwise replace
    // the encrypted file with its plaintext.
    if (existing.exists() && existing.canonicalFilePath() == container.canonicalFilePath())
        return _writer->commitToFreeName(name.baseName, name.extension);
    return _writer->commitReplacing(target);
}

nlohmann::ordered_json Digest::toJson() const
{
    nlohmann::ordered_json j;
    // The hash goes out as hex text, not raw bytes.
    j["sha256"] = sha256.toHex().toStdString();
    j["size"] = size;
    j["extension"] = fileExtension.toStdString();
    j["name"] = fileName.toStdString();
    return j;
}

// Kept out of the header behind a unique_ptr, so users of PlaintextDigest need no hasher type.
struct PlaintextDigest::State {
    crypto::Hasher hasher{crypto::Hash::Sha256};
    qint64 size = 0;
};

PlaintextDigest::PlaintextDigest() : _state(std::make_unique<State>()) {}
PlaintextDigest::~PlaintextDigest() = default;

Sink PlaintextDigest::sink()
{
    // The lambda holds a raw pointer to State, so the sink must not be used after this
    // PlaintextDigest is destroyed.
    return [state = _state.get()](QByteArrayView plaintext) {
        state->hasher.update(plaintext);
        state->size += plaintext.size();
    };
}

Digest PlaintextDigest::finish(const OutputName& name)
{
    // OutputName's baseName fills fileName and its extension fills fileExtension, in the aggregate
    // order of Digest.
    return {_state->hasher.finish(), _state->size, name.baseName, name.extension};
}

QString decryptToFile(const QString& containerPath, const std::optional<QString>& directory, Random& random,
                      const DecryptFn& decrypt)
{
    // The output is named only from what decrypt returns, so commit is never reached when decrypt
    // throws.
    PlaintextFile output(containerPath, directory, random);
    const OutputName name = decrypt(output.sink());
    return output.commit(name);
}

Digest decryptToDigest(const DecryptFn& decrypt)
{
    PlaintextDigest digest;
    const OutputName name = decrypt(digest.sink());
    return digest.finish(name);
}

void openBox(const AESService& aes, const QString& password, const std::optional<QString>& salt,
             QByteArray& file, qsizetype bodyOffset, Kind kind, const Sink& sink, const ProgressFn& progress)
{
    crypto::WipeOnExit wipeFile(file);
    // Checked before any key derivation, so a saltless file fails without the cost of deriving a
    // key.
    if (!salt)
        fail("svc_feat_legacy_key_unknown", {{QStringLiteral("format"), containerExtension(kind)}});
    const auto saltBytes = codec::base64DecodeStrict(*salt);
    if (!saltBytes)
        fail("svc_codec_base64_invalid");
    QByteArray key = aes.deriveKeyFromPassword(password, *saltBytes);
    crypto::WipeOnExit wipeKey(key);
    // The midpoint is reported once the key exists and the box is not yet opened.
    if (progress)
        progress(0.5);
    // The plaintext span points into `file` itself, so the sink must take the bytes before
    // wipeFile runs at scope exit. `bodyOffset` must not exceed the file size.
    const std::span<char> plaintext =
        aes.decryptFlatInPlace(std::span<char>(file.data() + bodyOffset, std::size_t(file.size() - bodyOffset)), key);
    sink(QByteArrayView(plaintext.data(), qsizetype(plaintext.size())));
    if (progress)
        progress(1.0);
}

// ---- info -------------------------------------------------------------------

namespace {

// A header is a few short lines; info reads this much from the front and
// never the body, whatever the file's size.
constexpr qint64 kInfoHeadBytes = 1024 * 1024;

QByteArray readHead(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        codec::throwReadFailed(path, file.errorString());
    // The size is clamped to between 0 and 1 MiB: a 5 MiB file gives a 1 MiB head and a 300-byte
    // file gives 300.
    QByteArray head(qsizetype(std::min(kInfoHeadBytes, std::max<qint64>(file.size(), 0))), Qt::Uninitialized);
    head.resize(codec::readUpTo(file, head.data(), head.size()));
    return head;
}

} // namespace

std::optional<QString> unlockTimeText(qint64 unlockMs)
{
    // Further out an ISO text has no room.
    if (!codec::millisInRange(unlockMs))
        return std::nullopt;
    // The milliseconds become microseconds only inside the accepted range.
    return codec::IsoTime::fromMicros(unlockMs * 1000, true).toIsoString();
}

nlohmann::ordered_json describeLegacyFile(const QString& path)
{
    const auto kind = kindOf(path);
    if (!kind)
        fail("svc_feat_legacy_not_legacy_file", {{QStringLiteral("file"), QFileInfo(path).fileName()}});
    nlohmann::ordered_json j;
    j["kind"] = kindName(*kind).toStdString();

    if (*kind == Kind::enc) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            codec::throwReadFailed(path, file.errorString());
        // If readHeader throws, the ".enc" is taken as not streamed and is parsed again from a
        // fresh read as a line-header file.
        StreamingHeader stream;
        try {
            stream = StreamingEncryptionService::readHeader(file);
        } catch (const LocalizedError&) {
            stream.streamed = false;
        }
        if (stream.streamed) {
            j["extension"] = codec::safeExtension(stream.extension).toStdString();
            j["streamed"] = true;
            j["size"] = stream.size;
            // An empty stored salt counts as none, just as Parsed.salt is set only for a non-empty
            // value.
            j["salt"] = stream.salt && !stream.salt->isEmpty();
            return j;
        }
        const Parsed parsed = parseEnc(readHead(path));
        j["extension"] = codec::safeExtension(parsed.extension).toStdString();
        j["streamed"] = false;
        j["salt"] = parsed.salt.has_value();
        return j;
    }

    if (*kind == Kind::timeenc) {
        const Parsed parsed = parseTimeLock(readHead(path), "svc_feat_file_invalid_format_header_missing");
        // A ".timeenc" may lack an "EXT:" line, which shows as null rather than an empty string.
        j["extension"] = parsed.hasExtension ? nlohmann::ordered_json(codec::safeExtension(parsed.extension).toStdString())
                                             : nlohmann::ordered_json(nullptr);
        j["streamed"] = false;
        if (parsed.unlockMs) {
            const auto text = unlockTimeText(*parsed.unlockMs);
            // An unlock time outside the ISO range still reports its raw milliseconds, with a null
            // text.
            j["unlockTime"] = text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
            j["unlockTimeMs"] = *parsed.unlockMs;
        } else {
            j["unlockTime"] = nullptr;
            j["unlockTimeMs"] = nullptr;
        }
        j["salt"] = parsed.salt.has_value();
        return j;
    }

    // Only geoEncrypted is left at this point.
    const Parsed parsed = parseGeo(readHead(path));
    j["extension"] = codec::safeExtension(parsed.extension).toStdString();
    j["streamed"] = false;
    // The target point and radius were never stored: the user states them.
    j["target"] = nullptr;
    j["salt"] = parsed.salt.has_value();
    return j;
}

} // namespace quillora::legacy
