#pragma once

#include "core/crypto/AESService.h"
#include "core/streaming/ChunkStream.h"

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <functional>
#include <optional>

namespace quillora {

namespace streaming {
inline constexpr qint64 kHeaderScanBytes = 4096;
// A chunk's length field counts MAC and ciphertext: at least the MAC, at
// most 8 MiB of ciphertext plus 100.
inline constexpr qint64 kMinChunkLength = 16;
inline constexpr qint64 kMaxChunkLength = 8388708;

// The chunks of a streamed ".enc": before every box a 4-byte big-endian
// length of its MAC and ciphertext; the file's end after a whole chunk ends
// the stream.
class EncChunkFraming final : public ChunkFraming {
public:
    qsizetype prefixLength() const override { return 4; }
    void writePrefix(char* prefix, qint64 boxLength) const override;
    std::optional<qint64> nextBox(QFile& in, qint64 left) const override;
    void failShortBox(QFile& in, qint64 got) const override;
};
} // namespace streaming

// The header of a streamed ".enc" file as read, values trimmed.
struct StreamingHeader {
    bool streamed = false;
    qint64 size = 0;            // 0: not declared, read to the end
    QString extension;          // raw "EXT:" value, not yet safe for a path
    std::optional<QString> salt; // raw base64 text of "SALT:"
};

// Reads the streamed ".enc" layout (text header, then independently sealed
// chunks) from disk chunk by chunk: at most one chunk of ciphertext and its
// plaintext are in memory at a time. The program never writes this layout.
class StreamingEncryptionService {
public:
    using ProgressFn = std::function<void(double)>;
    // Receives every chunk's plaintext in order; what it throws passes through.
    using Sink = std::function<void(QByteArrayView plaintext)>;

    explicit StreamingEncryptionService(Random& random, const crypto::Argon2Params& params = crypto::Argon2Params{});

    // False when the file is missing or its header does not read.
    bool isStreamingEncryptedFile(const QString& path) const;

    // Writes the plaintext to `outputPath`, which appears (or is replaced)
    // only once every chunk opened; a failure leaves nothing behind.
    void decryptFileStreaming(const QString& inputPath, const QString& outputPath, const QString& password,
                              const ProgressFn& progress = {}) const;

    // The decryption itself, with the plaintext handed to `sink`. A file that
    // ends before its declared size fails after the last whole chunk, so a
    // sink that writes must not publish anything before this returns.
    StreamingHeader decryptInto(const QString& inputPath, const QString& password, const Sink& sink,
                                const ProgressFn& progress = {}) const;

    // Reads the header from the device's position and leaves it just after
    // the last header line. Throws "svc_streaming_missing_header".
    static StreamingHeader readHeader(QIODevice& file);
    // Big-endian unsigned; "svc_streaming_byte_array_must_contain_4_bytes"
    // for any other length.
    static quint32 bytesToUint32(QByteArrayView bytes);

    Random& random() const { return _aes.random(); }

private:
    AESService _aes;
};

} // namespace quillora
