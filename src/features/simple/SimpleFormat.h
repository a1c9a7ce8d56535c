#pragma once

#include "core/codec/CompactJson.h"
#include "core/formats/HeaderLimits.h"
#include "core/streaming/ChunkStream.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>

namespace quillora::simple {

inline constexpr char kMagic[] = "SIMPLE_V2";
inline constexpr char kMagicStreaming[] = "SIMPLE_V2_STREAMING";
inline constexpr char kLegacyMagic[] = "SIMPLE";
inline constexpr char kContainerExtension[] = ".simple";
inline constexpr qint64 kChunkSize = 65536;
inline constexpr qint64 kStreamingThreshold = 10485760;
inline constexpr qint64 kBoxOverhead = 28; // nonce 12 + MAC 16
inline constexpr char kAllowSave[] = "allowSave";
inline constexpr char kInAppOnly[] = "inAppOnly";

using ProgressFn = std::function<void(double)>;
// Resolves a target folder when it is needed (the program's folders are
// looked up, and created, at every write).
using FolderFn = std::function<QString()>;

// Which reader is asking: each one reports the same fault under its own key.
enum class Reader { ToFile, ToData, Metadata };

// The translation keys of one reader's refusals.
struct ReaderKeys {
    const char* passwordEmpty;
    const char* headerMissing;
    const char* legacyFormat;
    const char* unsupportedFormat; // ToFile adds {format}
    const char* saltLineMissing;
    const char* metadataLineMissing;
    const char* dataTooShort;
    const char* chunkSize;
    const char* chunkTooShort;
};
const ReaderKeys& keysFor(Reader reader);

// The three header lines, split but not yet decoded beyond the magic.
struct Header {
    QString magic;
    QByteArray saltLine;     // trimmed
    QByteArray metadataLine; // raw, without its line feed
    qint64 bodyOffset = 0;   // first byte after the third line feed
    bool streaming() const { return magic == QLatin1String(kMagicStreaming); }
};

// Reads the header lines from the start of `in` without reading the body.
// Three lines that do not end within the cap are refused as too large
// ("svc_header_too_large") without reading further.
Header readHeader(QIODevice& in, Reader reader, qint64 maxHeaderBytes = formats::kMaxHeaderBytes);

// Strict base64 of the salt line; "svc_codec_base64_invalid" otherwise.
QByteArray decodeSalt(const QByteArray& saltLine);
codec::Json decodeMetadata(const QByteArray& metadataLine);

// The metadata in the order of the format: "recipientInstruction" only when it
// is not blank, "chunkSize" only for streamed containers.
codec::Json buildMetadata(const QString& magic, const QString& originalExtension, qint64 originalSize,
                          bool secureDecryption, bool allowSave, const QString& recipientInstruction,
                          const QString& timestamp);

// The extension of a source file name as the writer records it: from the last
// dot of the name, unless the name starts with its only dot ("" then).
QString sourceExtension(const QString& path);

struct OutputName {
    QString baseName;  // safe path component
    QString extension; // safe extension or ""
};
// The name a container decrypts to: the container's name without ".simple"
// and without any further extension; the extension from the metadata, else
// the one that was left in the name. Both reduced to safe forms.
OutputName outputNameFor(const QString& containerPath, const QString& originalExtension);

// The body as chunks: boxes of `boxLength` bytes (nonce, MAC, ciphertext,
// nothing between them) until the body ends, the last one shorter. A plain
// container's body is one box as long as the body.
class BodyFraming final : public streaming::ChunkFraming {
public:
    explicit BodyFraming(qint64 boxLength, const char* tooShortKey = keysFor(Reader::ToFile).chunkTooShort) : _boxLength(boxLength), _tooShortKey(tooShortKey) {}
    std::optional<qint64> nextBox(QFile& in, qint64 left) const override;

private:
    qint64 _boxLength;
    const char* _tooShortKey;
};

// A container that is not what its format says.
[[noreturn]] void fail(const char* key);
// A missing password.
[[noreturn]] void refuse(const char* key);

} // namespace quillora::simple
