/*
 * Chooses and applies compression for plaintext before encryption and undoes it afterwards, using
 * zlib for gzip and zlib-format deflate and libbzip2 for bzip2. compressIfUseful passes
 * detectDataType's verdict through analyzeData to pick an algorithm and level, compresses with
 * compressData, and keeps the result only when it shrinks enough. decompressData maps the name to
 * a codec and streams the input through a 64 KiB buffer into a result whose growth is checked
 * against a limit and whose old copies are wiped. wrapFailures rethrows every codec failure under
 * one key per operation.
 */
#include "core/compression/CompressionService.h"

#include "core/crypto/Primitives.h"
#include "core/text/LocalizedError.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace quillora {
namespace {

// Size of the stack buffer each codec call writes into, and the least room appendLimited grows to.
constexpr qsizetype kChunk = 64 * 1024;
// zlib and bzip2 count input in unsigned int; feed large inputs in pieces.
constexpr qsizetype kMaxFeed = qsizetype{1} << 30;

enum class Codec { gzip, deflate, bzip2 };

Codec codecFor(const QString& algorithm)
{
    const QString name = algorithm.toLower();
    if (name == QLatin1String("gzip"))
        return Codec::gzip;
    if (name == QLatin1String("deflate"))
        return Codec::deflate;
    if (name == QLatin1String("bzip2"))
        return Codec::bzip2;
    // An unknown name is reported as damaged data, with the name exactly as it was given.
    throw LocalizedError::damaged(QStringLiteral("svc_compression_unsupported_algorithm"),
                                  {{QStringLiteral("algorithm"), algorithm}});
}

[[noreturn]] void zlibFailure(int rc, const z_stream& s)
{
    // zlib's own message for the stream is preferred; zError gives a generic text for the code.
    const QString text = s.msg ? QString::fromLatin1(s.msg) : QString::fromLatin1(zError(rc));
    throw LocalizedError::damaged(QStringLiteral("svc_compression_codec_error"), {{QStringLiteral("error"), text}});
}

[[noreturn]] void bzipFailure(const QString& key, int rc)
{
    throw LocalizedError::damaged(key, {{QStringLiteral("error"), QStringLiteral("bzip2 error %1").arg(rc)}});
}

// Appends one piece of output, refusing to grow past the limit. The output is
// plaintext: when it outgrows its room it moves into a larger buffer by hand,
// so the old one is wiped instead of being freed with a copy in it.
void appendLimited(QByteArray& out, const char* data, qsizetype length, qint64 limit)
{
    const qint64 needed = static_cast<qint64>(out.size()) + length;
    if (needed > limit)
        throw LocalizedError::damaged(QStringLiteral("svc_compression_output_limit_exceeded"),
                                      {{QStringLiteral("limit"), QString::number(limit)}});
    if (needed > out.capacity()) {
        // Room doubles the capacity, starting at one chunk, never passes the limit, and is never
        // below what is needed: capacity 65536 needing 70000 under a 500 MiB limit gives 131072.
        const qint64 room = std::max(needed, std::min(limit, std::max<qint64>(2 * out.capacity(), kChunk)));
        QByteArray larger;
        larger.reserve(static_cast<qsizetype>(room));
        larger.append(out);
        // The old contents are wiped after the copy, so the only plaintext left is in the new
        // buffer.
        crypto::wipe(out);
        out = std::move(larger);
    }
    out.append(data, length);
}

// Room for the whole expected output at once (the limit already bounds it).
QByteArray outputBuffer(qint64 expected, qint64 limit)
{
    QByteArray out;
    if (expected > 0)
        out.reserve(static_cast<qsizetype>(std::min(expected, limit)));
    return out;
}

QByteArray zlibCompress(QByteArrayView data, int windowBits, int level)
{
    z_stream s{};
    // Callers pass windowBits 15 for the zlib format or 31 for gzip; 8 is the memory level.
    int rc = deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK)
        zlibFailure(rc, s);
    QByteArray out;
    std::array<char, kChunk> buffer;
    qsizetype fed = 0;
    try {
        do {
            // Input is fed at most 1 GiB at a time. Empty input still makes one Z_FINISH call,
            // which writes a complete empty stream.
            const qsizetype piece = std::min(data.size() - fed, kMaxFeed);
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
            s.avail_in = static_cast<uInt>(piece);
            fed += piece;
            const int flush = fed == data.size() ? Z_FINISH : Z_NO_FLUSH;
            // A full output buffer may mean more output is pending, so deflate is called again
            // until it leaves room.
            do {
                s.next_out = reinterpret_cast<Bytef*>(buffer.data());
                s.avail_out = static_cast<uInt>(buffer.size());
                rc = deflate(&s, flush);
                if (rc == Z_STREAM_ERROR)
                    zlibFailure(rc, s);
                out.append(buffer.data(), static_cast<qsizetype>(buffer.size() - s.avail_out));
            } while (s.avail_out == 0);
        } while (fed < data.size());
        // After the last piece was fed with Z_FINISH, anything other than Z_STREAM_END means the
        // stream was not finished.
        if (rc != Z_STREAM_END)
            zlibFailure(rc, s);
    } catch (...) {
        // deflateEnd frees zlib's state before the error continues.
        deflateEnd(&s);
        throw;
    }
    deflateEnd(&s);
    return out;
}

// gzip: every member is read, as gzip(1) does; zlib: exactly one stream.
QByteArray zlibDecompress(QByteArrayView data, bool gzip, qint64 limit, qint64 expected)
{
    z_stream s{};
    // 31 makes inflate expect a gzip header and trailer; 15 expects the zlib wrapper.
    int rc = inflateInit2(&s, gzip ? 15 + 16 : 15);
    if (rc != Z_OK)
        zlibFailure(rc, s);
    QByteArray out = outputBuffer(expected, limit);
    std::array<char, kChunk> buffer;
    qsizetype fed = 0;
    bool streamEnded = false;
    bool pendingOutput = false;  // the last call filled the buffer: more may come without input
    try {
        s.avail_in = 0;
        for (;;) {
            // A new piece is fed only once zlib has consumed the previous one.
            if (s.avail_in == 0 && fed < data.size()) {
                const qsizetype piece = std::min(data.size() - fed, kMaxFeed);
                s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
                s.avail_in = static_cast<uInt>(piece);
                fed += piece;
            }
            if (streamEnded) {
                if (s.avail_in == 0)
                    break;
                // Bytes after a finished zlib stream are refused; gzip treats them as the next
                // member.
                if (!gzip)
                    throw LocalizedError::damaged(QStringLiteral("svc_compression_trailing_data"));
                // Another gzip member follows.
                rc = inflateReset(&s);
                if (rc != Z_OK)
                    zlibFailure(rc, s);
                streamEnded = false;
            }
            // No input left and no buffered output possible means the stream stopped before its
            // end. Empty input lands here on the first pass.
            if (s.avail_in == 0 && !pendingOutput)
                throw LocalizedError::damaged(QStringLiteral("svc_compression_truncated_stream"));
            s.next_out = reinterpret_cast<Bytef*>(buffer.data());
            s.avail_out = static_cast<uInt>(buffer.size());
            rc = inflate(&s, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was made on this call; below it is treated as
            // fatal only when nothing was produced.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                zlibFailure(rc, s);
            const qsizetype produced = static_cast<qsizetype>(buffer.size() - s.avail_out);
            appendLimited(out, buffer.data(), produced, limit);
            pendingOutput = s.avail_out == 0;
            // Z_STREAM_END only marks the stream as ended; the top of the loop decides between
            // finishing and starting another member.
            if (rc == Z_STREAM_END)
                streamEnded = true;
            else if (rc == Z_BUF_ERROR && produced == 0)
                throw LocalizedError::damaged(QStringLiteral("svc_compression_truncated_stream"));
        }
    } catch (...) {
        inflateEnd(&s);
        // Partial plaintext is wiped before the error leaves.
        crypto::wipe(out);
        throw;
    }
    inflateEnd(&s);
    return out;
}

QByteArray bzipCompress(QByteArrayView data)
{
    const QString key = QStringLiteral("svc_compression_bzip2_compress_failed");
    bz_stream s{};
    // Block size 9, no verbosity, and work factor 0, which selects the library default.
    int rc = BZ2_bzCompressInit(&s, 9, 0, 0);
    if (rc != BZ_OK)
        bzipFailure(key, rc);
    QByteArray out;
    std::array<char, kChunk> buffer;
    qsizetype fed = 0;
    try {
        for (;;) {
            if (s.avail_in == 0 && fed < data.size()) {
                const qsizetype piece = std::min(data.size() - fed, kMaxFeed);
                s.next_in = const_cast<char*>(data.data() + fed);
                s.avail_in = static_cast<unsigned>(piece);
                fed += piece;
            }
            // BZ_FINISH is requested once all input has been handed over, and the loop runs until
            // BZ_STREAM_END; empty input finishes at once.
            const int action = (fed == data.size()) ? BZ_FINISH : BZ_RUN;
            s.next_out = buffer.data();
            s.avail_out = static_cast<unsigned>(buffer.size());
            rc = BZ2_bzCompress(&s, action);
            if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END)
                bzipFailure(key, rc);
            out.append(buffer.data(), static_cast<qsizetype>(buffer.size() - s.avail_out));
            if (rc == BZ_STREAM_END)
                break;
        }
    } catch (...) {
        BZ2_bzCompressEnd(&s);
        throw;
    }
    BZ2_bzCompressEnd(&s);
    return out;
}

// Concatenated bzip2 streams are one file, as bzip2(1) reads them.
QByteArray bzipDecompress(QByteArrayView data, qint64 limit, qint64 expected)
{
    const QString key = QStringLiteral("svc_compression_bzip2_decompress_failed");
    QByteArray out = outputBuffer(expected, limit);
    std::array<char, kChunk> buffer;
    qsizetype fed = 0;
    bz_stream s{};
    bool open = false;
    try {
        do {
            // Each concatenated stream gets a fresh state; open records whether one must be ended
            // if an error is thrown.
            s = bz_stream{};
            int rc = BZ2_bzDecompressInit(&s, 0, 0);
            if (rc != BZ_OK)
                bzipFailure(key, rc);
            open = true;
            bool pendingOutput = false;
            for (;;) {
                if (s.avail_in == 0 && fed < data.size()) {
                    const qsizetype piece = std::min(data.size() - fed, kMaxFeed);
                    s.next_in = const_cast<char*>(data.data() + fed);
                    s.avail_in = static_cast<unsigned>(piece);
                    fed += piece;
                }
                if (s.avail_in == 0 && !pendingOutput)
                    throw LocalizedError::damaged(QStringLiteral("svc_compression_truncated_stream"));
                s.next_out = buffer.data();
                s.avail_out = static_cast<unsigned>(buffer.size());
                rc = BZ2_bzDecompress(&s);
                if (rc != BZ_OK && rc != BZ_STREAM_END)
                    bzipFailure(key, rc);
                appendLimited(out, buffer.data(), static_cast<qsizetype>(buffer.size() - s.avail_out), limit);
                pendingOutput = s.avail_out == 0;
                if (rc == BZ_STREAM_END)
                    break;
            }
            // Input the finished stream did not use belongs to the next one.
            const qsizetype unused = s.avail_in;
            BZ2_bzDecompressEnd(&s);
            open = false;
            // Giving the unused bytes back moves fed to the first byte of the next stream, and the
            // next pass feeds from there.
            fed -= unused;
        } while (fed < data.size());
    } catch (...) {
        if (open)
            BZ2_bzDecompressEnd(&s);
        crypto::wipe(out);
        throw;
    }
    return out;
}

// Every failure of one operation reaches the caller under that operation's
// key. Compressing our own bytes cannot meet damage, so any failure there is ours.
template <typename Work>
QByteArray wrapFailures(const char* key, std::optional<ErrorCategory> category, const Work& work)
{
    try {
        // Any exception from the work, localized or not, is replaced by one error under key; the
        // compress side also names the Internal category.
        return work();
    } catch (...) {
        throw category ? LocalizedError::wrapping(*category, QString::fromLatin1(key))
                       : LocalizedError::wrapping(QString::fromLatin1(key));
    }
}

} // namespace

CompressionResult CompressionResult::uncompressed(const QByteArray& data)
{
    // Equal sizes, ratio 1.0 and algorithm "none" mark data that is stored as it is.
    CompressionResult r;
    r.data = data;
    r.originalSize = data.size();
    r.compressedSize = data.size();
    return r;
}

DataType CompressionService::detectDataType(QByteArrayView data)
{
    // Fewer than 16 bytes are too few to judge and count as binary.
    if (data.size() < 16)
        return DataType::binary;
    const auto b = [&](qsizetype i) { return static_cast<unsigned char>(data[i]); };
    // The leading bytes are first compared with fixed signatures, and a match decides the type
    // without sampling.
    if (b(0) == 0x50 && b(1) == 0x4B)
        return DataType::archive;
    if ((b(0) == 0x89 && b(1) == 0x50 && b(2) == 0x4E && b(3) == 0x47) || (b(0) == 0xFF && b(1) == 0xD8))
        return DataType::image;
    if (b(0) == 0x25 && b(1) == 0x50 && b(2) == 0x44 && b(3) == 0x46)
        return DataType::binary;

    const qsizetype sampleLength = std::min<qsizetype>(data.size(), 1000);
    std::array<int, 256> counts{};
    qsizetype printable = 0;
    // At most the first 1000 bytes are counted, both for the printable share and for the byte
    // histogram.
    for (qsizetype i = 0; i < sampleLength; ++i) {
        const unsigned char c = b(i);
        ++counts[c];
        if ((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r')
            ++printable;
    }
    // More than 80 % printable means text; exactly 800 printable bytes out of 1000 is not enough.
    if (static_cast<double>(printable) / static_cast<double>(sampleLength) > 0.8)
        return DataType::text;
    double entropy = 0.0;
    for (int count : counts) {
        if (count == 0)
            continue;
        const double p = static_cast<double>(count) / static_cast<double>(sampleLength);
        // This is Shannon entropy in bits per byte; a value above 7.5, out of a possible 8, looks
        // random and is taken as encrypted.
        entropy -= p * std::log2(p);
    }
    return entropy > 7.5 ? DataType::encrypted : DataType::binary;
}

CompressionAnalysis CompressionService::analyzeData(QByteArrayView data)
{
    CompressionAnalysis a;
    switch (detectDataType(data)) {
    case DataType::text:
        a = {QStringLiteral("gzip"), 9, false, 0.3};
        break;
    case DataType::binary:
        a = {QStringLiteral("deflate"), 6, false, 0.7};
        break;
    case DataType::image:
        a = {QStringLiteral("deflate"), 3, false, 0.95};
        break;
    case DataType::archive:
    case DataType::encrypted:
        a = {QStringLiteral("none"), 0, false, 1.0};
        break;
    }
    // Every listed ratio is at least 0.3, so this is true exactly when an algorithm other than
    // "none" was chosen.
    a.shouldCompress = a.expectedRatio > 0.1 && a.algorithm != QLatin1String("none");
    return a;
}

QByteArray CompressionService::compressData(QByteArrayView data, const QString& algorithm, int level)
{
    return wrapFailures("svc_compression_compress_failed", ErrorCategory::Internal, [&] {
        switch (codecFor(algorithm)) {
        case Codec::gzip:
            return zlibCompress(data, 15 + 16, level);
        case Codec::deflate:
            return zlibCompress(data, 15, level);
        case Codec::bzip2:
            return bzipCompress(data);
        }
        Q_UNREACHABLE();
        return QByteArray();
    });
}

QByteArray CompressionService::decompressData(QByteArrayView data, const QString& algorithm, qint64 expectedSize)
{
    return decompressData(data, algorithm, expectedSize, kMaxDecompressedSize);
}

QByteArray CompressionService::decompressData(QByteArrayView data, const QString& algorithm, qint64 expectedSize,
                                              qint64 cap)
{
    // With expectedSize 1000 and the default cap, the limit is 1000, so a 1001st output byte
    // throws.
    const qint64 limit = expectedSize > 0 ? std::min(expectedSize, cap) : cap;
    return wrapFailures("svc_compression_decompress_failed", std::nullopt, [&] {
        switch (codecFor(algorithm)) {
        case Codec::gzip:
            return zlibDecompress(data, true, limit, expectedSize);
        case Codec::deflate:
            return zlibDecompress(data, false, limit, expectedSize);
        case Codec::bzip2:
            return bzipDecompress(data, limit, expectedSize);
        }
        Q_UNREACHABLE();
        return QByteArray();
    });
}

CompressionResult CompressionService::compressIfUseful(const QByteArray& data)
{
    if (data.isEmpty() || data.size() > kMaxCompressibleSize)
        return CompressionResult::uncompressed(data);
    const CompressionAnalysis analysis = analyzeData(data);
    if (!analysis.shouldCompress)
        return CompressionResult::uncompressed(data);
    QByteArray packed = compressData(data, analysis.algorithm, analysis.level);
    const double ratio = static_cast<double>(packed.size()) / static_cast<double>(data.size());
    // 1000 bytes packed to 900 give a ratio of 0.9 and are kept unpacked; 899 bytes would be kept
    // packed.
    if (ratio >= 0.9)
        return CompressionResult::uncompressed(data);
    CompressionResult r;
    r.originalSize = data.size();
    r.compressedSize = packed.size();
    r.ratio = ratio;
    r.algorithm = analysis.algorithm;
    r.level = analysis.level;
    r.data = std::move(packed);
    return r;
}

} // namespace quillora
