#pragma once

#include <QByteArray>
#include <QString>

namespace quillora {

enum class DataType { text, binary, image, archive, encrypted };

struct CompressionAnalysis {
    QString algorithm;       // "gzip", "deflate", "none"
    int level = 0;
    bool shouldCompress = false;
    double expectedRatio = 1.0;
};

struct CompressionResult {
    QByteArray data;         // the bytes to encrypt
    qint64 originalSize = 0;
    qint64 compressedSize = 0;
    double ratio = 1.0;      // compressed / original
    QString algorithm = QStringLiteral("none");
    int level = 0;

    static CompressionResult uncompressed(const QByteArray& data);
};

// Whether and how a plaintext is compressed before encryption, and undoing it
// afterwards. Algorithm names: "gzip" (RFC 1952), "deflate" (the zlib format
// of RFC 1950, not raw deflate), "bzip2", "none"; compared without case.
class CompressionService {
public:
    // Inputs above this size are not analysed (and so never compressed).
    static constexpr qint64 kMaxCompressibleSize = 20LL * 1024 * 1024;
    // No decompression ever produces more than this.
    static constexpr qint64 kMaxDecompressedSize = 500LL * 1024 * 1024;

    static DataType detectDataType(QByteArrayView data);
    static CompressionAnalysis analyzeData(QByteArrayView data);

    // Throws "svc_compression_compress_failed" with {error}.
    static QByteArray compressData(QByteArrayView data, const QString& algorithm, int level);
    // Throws "svc_compression_decompress_failed" with {error}. Stops as soon
    // as the output would pass `expectedSize` (when above 0) or the 500 MiB
    // cap, so a bomb never costs more memory than the limit. Multi-member
    // gzip and multi-stream bzip2 are read whole.
    static QByteArray decompressData(QByteArrayView data, const QString& algorithm, qint64 expectedSize = 0);
    // The same with an explicit cap, for tests of the limit.
    static QByteArray decompressData(QByteArrayView data, const QString& algorithm, qint64 expectedSize,
                                     qint64 cap);

    // What a container does before encrypting: analyse inputs up to 20 MiB,
    // compress when the analysis says so, keep the result only below 90 %.
    static CompressionResult compressIfUseful(const QByteArray& data);
};

} // namespace quillora
