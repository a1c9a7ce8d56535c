#pragma once

// The header-line containers (".enc", ".timeenc", ".geo_encrypted"): KEY:value
// text lines ending in LF, then one secret box in flat form (nonce 12 | MAC
// 16 | ciphertext). The program only reads them.

#include "core/crypto/AESService.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillora {
class AtomicFileWriter;
}

namespace quillora::legacy {

enum class Kind { enc, timeenc, geoEncrypted };

// By the end of the file name, in any case; nothing for other files.
std::optional<Kind> kindOf(const QString& path);
// "enc", "timeenc", "geo_encrypted".
QString kindName(Kind kind);
// ".enc", ".timeenc", ".geo_encrypted".
QString containerExtension(Kind kind);

inline constexpr qsizetype kBoxOverhead = 28;

// A container split at its header. Values are trimmed text; the extension is
// still raw (made safe only when it names a file).
struct Parsed {
    QString extension;
    std::optional<QString> salt; // a non-empty "SALT:" value
    qsizetype bodyOffset = 0;
    std::optional<qint64> unlockMs; // ".timeenc" only
    bool hasExtension = false;      // ".timeenc" only: an "EXT:" line was found
};

// ".enc" in one piece: line 1 "EXT:", line 2 "SALT:". A missing salt is left
// to the caller. Throws "svc_feat_file_invalid_format_header_missing" or
// "svc_feat_file_invalid_format_header_ext_missing".
Parsed parseEnc(const QByteArray& file);
// ".geo_encrypted": line 1 "EXT:", and a "SALT:" line 2 when present. Same keys.
Parsed parseGeo(const QByteArray& file);
// ".timeenc": the header ends at the first LF not followed by "T"; the last
// "TIME:" line that parses counts. A "SALT:" line right after the header is
// taken as the salt. Throws `missingHeaderKey` when the header does not end
// before the last byte.
Parsed parseTimeLock(const QByteArray& file, const char* missingHeaderKey);

// Reads a whole container ("svc_io_read_failed").
QByteArray readWholeFile(const QString& path);

// Where a container decrypts to: its name without the last extension (for
// ".timeenc" every ".timeenc" removed as well), then the header's extension
// reduced to a safe one.
struct OutputName {
    QString baseName;
    QString extension;
};
OutputName outputNameFor(const QString& containerPath, const QString& rawExtension, Kind kind);

using Sink = std::function<void(QByteArrayView plaintext)>;
using ProgressFn = std::function<void(double)>;

// Plaintext to a file in the container's folder (or a chosen one). The file
// gets its name only when complete, replacing a file of that name; it never
// replaces the container itself (a free name "_1", "_2"... is taken then).
class PlaintextFile {
public:
    PlaintextFile(const QString& containerPath, const std::optional<QString>& directory, Random& random);
    ~PlaintextFile();
    void write(QByteArrayView plaintext);
    QString commit(const OutputName& name);
    Sink sink()
    {
        return [this](QByteArrayView plaintext) { write(plaintext); };
    }

private:
    void _open();
    QString _containerPath;
    QString _directory;
    Random& _random;
    std::unique_ptr<AtomicFileWriter> _writer;
};

// What --digest reports: the plaintext is hashed, never written.
struct Digest {
    QByteArray sha256;
    qint64 size = 0;
    QString fileName;
    QString fileExtension;
    nlohmann::ordered_json toJson() const;
};

class PlaintextDigest {
public:
    PlaintextDigest();
    ~PlaintextDigest();
    Sink sink();
    Digest finish(const OutputName& name);

private:
    struct State;
    std::unique_ptr<State> _state;
};

// A reader's body: decrypts into the sink and names the output.
using DecryptFn = std::function<OutputName(const Sink& sink)>;
// Runs it into a file of the container's folder (or `directory`), named
// only once complete, and returns the path.
QString decryptToFile(const QString& containerPath, const std::optional<QString>& directory, Random& random,
                      const DecryptFn& decrypt);
Digest decryptToDigest(const DecryptFn& decrypt);

// Opens the flat box that fills `file` from `bodyOffset` on, where it lies,
// with a key derived from the password and the base64 salt, and hands the
// plaintext to `sink`; `file` is wiped and emptied afterwards, so the whole
// file is never held twice. Without a salt the key of these older files is
// unknown here: "svc_feat_legacy_key_unknown" with {format}.
void openBox(const AESService& aes, const QString& password, const std::optional<QString>& salt,
             QByteArray& file, qsizetype bodyOffset, Kind kind, const Sink& sink, const ProgressFn& progress);

// ISO-8601 UTC text of an unlock time; nothing outside the years 1 to 9999.
std::optional<QString> unlockTimeText(qint64 unlockMs);

// What `quillora-cli legacy info` shows: kind, extension, streamed or not,
// declared size, unlock time or target, and whether a salt is stored. Reads
// headers only.
nlohmann::ordered_json describeLegacyFile(const QString& path);

} // namespace quillora::legacy
