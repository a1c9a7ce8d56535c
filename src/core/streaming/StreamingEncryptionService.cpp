/*
 * Decrypts the streamed ".enc" layout. readHeader parses the text header and leaves the file at
 * the first chunk. decryptInto derives the key from the password and salt, then pulls plaintext
 * chunk by chunk from a ChunkReader driven by EncChunkFraming. EncChunkFraming turns each 4-byte
 * big-endian length into a box length and names the part of a short box that was cut.
 * decryptFileStreaming feeds the plaintext to an atomic writer, which it commits only after
 * decryptInto returns.
 */
#include "core/streaming/StreamingEncryptionService.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/Base64.h"
#include "core/codec/FileRead.h"
#include "core/text/LocalizedError.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace quillora {

using namespace streaming;

namespace {

// Only a QFile has a name to report; any other device gives an empty name in read errors.
QString deviceName(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFile*>(&device);
    return file ? file->fileName() : QString();
}

// Everything this reader finds wrong in a file is damage.
[[noreturn]] void fail(const char* key, L10nParams params = {})
{
    throw LocalizedError::damaged(QString::fromLatin1(key), std::move(params));
}

QString valueAfter(const QString& line, qsizetype prefixLength)
{
    return line.mid(prefixLength).trimmed();
}

} // namespace

void streaming::EncChunkFraming::writePrefix(char* prefix, qint64 boxLength) const
{
    // The prefix counts MAC and ciphertext but not the nonce: a box of kNonceLength + 1040 bytes
    // writes 1040 as 00 00 04 10, most significant byte first.
    const auto length = quint32(boxLength - crypto::kNonceLength);
    for (int i = 0; i < 4; ++i)
        prefix[i] = char(length >> (24 - 8 * i));
}

std::optional<qint64> streaming::EncChunkFraming::nextBox(QFile& in, qint64) const
{
    char lengthBytes[4];
    const qint64 got = codec::readUpTo(in, lengthBytes, 4);
    // Only an end exactly after a whole chunk is clean; 1 to 3 bytes fall through to
    // bytesToUint32, which throws for any size but 4.
    if (got == 0)
        return std::nullopt;
    // A partial length field is a cut file, not a clean end.
    const qint64 length = StreamingEncryptionService::bytesToUint32(QByteArrayView(lengthBytes, got));
    if (length < kMinChunkLength || length > kMaxChunkLength)
        fail("svc_streaming_invalid_chunk_size", {{QStringLiteral("size"), QString::number(length)}});
    // Adds the nonce back, so the result equals the boxLength that writePrefix was given.
    return crypto::kNonceLength + length;
}

void streaming::EncChunkFraming::failShortBox(QFile&, qint64 got) const
{
    // Names the first part of the flat nonce | MAC | ciphertext box that was cut, checked in that
    // order.
    if (got < crypto::kNonceLength)
        fail("svc_streaming_incomplete_nonce");
    if (got < crypto::kNonceLength + crypto::kMacLength)
        fail("svc_streaming_incomplete_mac");
    fail("svc_streaming_incomplete_encrypted_payload");
}

StreamingEncryptionService::StreamingEncryptionService(Random& random, const crypto::Argon2Params& params)
    : _aes(random, params)
{
}

StreamingHeader StreamingEncryptionService::readHeader(QIODevice& file)
{
    const qint64 start = file.pos();
    // Scans at most kHeaderScanBytes from the start position; if the first line has no newline
    // within that range, anyLine stays false.
    QByteArray head(kHeaderScanBytes, Qt::Uninitialized);
    qint64 filled = 0;
    // Loops because read may return fewer bytes than asked; 0 means the device ended, and the scan
    // works with what was filled.
    while (filled < head.size()) {
        const qint64 n = file.read(head.data() + filled, head.size() - filled);
        if (n < 0)
            codec::throwReadFailed(deviceName(file), file.errorString());
        if (n == 0)
            break;
        filled += n;
    }
    const QByteArrayView bytes(head.constData(), filled);

    StreamingHeader header;
    bool anyLine = false;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lf = bytes.indexOf('\n', at);
        // A trailing line with no newline is never parsed, and the position stays before it.
        if (lf < 0)
            break;
        const QString line = QString::fromUtf8(bytes.sliced(at, lf - at));
        anyLine = true;
        at = lf + 1;
        if (line.trimmed().isEmpty())
            break;
        if (line.startsWith(QLatin1String("EXT:"))) {
            header.extension = valueAfter(line, 4);
        } else if (line.startsWith(QLatin1String("SIZE:"))) {
            bool ok = false;
            const qint64 size = valueAfter(line, 5).toLongLong(&ok);
            // A missing, unparsable, zero or negative size all become 0, which decryptInto reads
            // as "read to the end".
            header.size = ok && size > 0 ? size : 0;
        } else if (line.startsWith(QLatin1String("SALT:"))) {
            header.salt = valueAfter(line, 5);
        } else if (line.startsWith(QLatin1String("STREAMED:"))) {
            header.streamed = valueAfter(line, 9).toLower() == QLatin1String("true");
            // Without an empty line the chunks follow directly, unless the
            // salt comes after this line.
            if (!header.extension.isEmpty() && header.size != 0 && !bytes.sliced(at).startsWith("SALT:"))
                break;
        }
    }
    if (!anyLine)
        fail("svc_streaming_missing_header");
    // The scan read past the header into chunk data, so this seeks back to just after the last
    // consumed line.
    if (!file.seek(start + at))
        codec::throwReadFailed(deviceName(file), file.errorString());
    return header;
}

quint32 StreamingEncryptionService::bytesToUint32(QByteArrayView bytes)
{
    if (bytes.size() != 4)
        fail("svc_streaming_byte_array_must_contain_4_bytes");
    const auto* b = reinterpret_cast<const uchar*>(bytes.data());
    // Example: bytes 00 00 04 10 give 1040.
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

bool StreamingEncryptionService::isStreamingEncryptedFile(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Any std::exception from reading the header, such as a missing header or a read error, counts
    // as not streamed instead of reaching the caller.
    try {
        return readHeader(file).streamed;
    } catch (const std::exception&) {
        return false;
    }
}

StreamingHeader StreamingEncryptionService::decryptInto(const QString& inputPath, const QString& password,
                                                        const Sink& sink, const ProgressFn& progress) const
{
    if (!QFileInfo::exists(inputPath))
        throw LocalizedError::io(QStringLiteral("svc_streaming_encrypted_file_not_found"),
                                 {{QStringLiteral("path"), inputPath}});
    QFile in(inputPath);
    if (!in.open(QIODevice::ReadOnly))
        codec::throwReadFailed(inputPath, in.errorString());
    const StreamingHeader header = readHeader(in);
    if (!header.streamed)
        fail("svc_streaming_file_not_streaming_encrypted");
    if (!header.salt || header.salt->isEmpty())
        fail("svc_streaming_salt_for_decryption_not_found");
    const auto salt = codec::base64DecodeStrict(*header.salt);
    if (!salt)
        fail("svc_codec_base64_invalid");

    QByteArray key = _aes.deriveKeyFromPassword(password, *salt);
    crypto::WipeOnExit wipeKey(key);
    // Clamped to 1 so an empty file causes no division by zero in the progress below.
    const double total = double(std::max<qint64>(in.size(), 1));
    // 0.1 marks key derivation as done; the remaining 0.9 follows the reader's file position.
    if (progress)
        progress(0.1);

    const EncChunkFraming framing;
    // Reads from the header's end to the file's end; the reader holds `in` until it is destroyed
    // at return.
    ChunkReader chunks(in, in.size(), framing, _aes, key);
    qint64 written = 0;
    // With a declared size, the loop stops once that many plaintext bytes were handed on and
    // leaves any later chunks unread; with size 0 it runs until the framing reports the clean end.
    while (header.size == 0 || written < header.size) {
        std::optional<QByteArrayView> plaintext;
        try {
            plaintext = chunks.next();
        } catch (...) {
            // chunksRead counts the chunks returned before the failure, so it is the failing
            // chunk's zero-based index.
            throw LocalizedError::wrapping(QStringLiteral("svc_streaming_failed_to_decrypt_chunk"),
                                           {{QStringLiteral("index"), QString::number(chunks.chunksRead())}});
        }
        if (!plaintext)
            break;
        sink(*plaintext);
        written += plaintext->size();
        if (progress)
            progress(0.1 + 0.9 * double(chunks.position()) / total);
    }
    // A last chunk that carries written past the declared size is accepted; only a stream that
    // ended short fails, and the sink has already taken every whole chunk by then.
    if (header.size > 0 && written < header.size)
        fail("svc_streaming_truncated",
             {{QStringLiteral("written"), QString::number(written)}, {QStringLiteral("size"), QString::number(header.size)}});
    return header;
}

void StreamingEncryptionService::decryptFileStreaming(const QString& inputPath, const QString& outputPath,
                                                      const QString& password, const ProgressFn& progress) const
{
    const QFileInfo target(outputPath);
    std::unique_ptr<AtomicFileWriter> writer;
    // The writer is built on the first chunk, so a file that fails before any plaintext constructs
    // no writer; the open() after decryptInto covers a stream that produced no chunks.
    const auto open = [&] {
        if (!writer) {
            writer = std::make_unique<AtomicFileWriter>(target.absolutePath(), FileAccess::Private);
            writer->setWipeOnDiscard(_aes.random());
        }
    };
    decryptInto(
        inputPath, password,
        [&](QByteArrayView plaintext) {
            open();
            writer->write(plaintext);
        },
        progress);
    open();
    // Reached only when decryptInto returned, so an exception from any chunk or from the size
    // check means commitReplacing is never called.
    writer->commitReplacing(target.absoluteFilePath());
}

} // namespace quillora
