/*
 * Builds encrypted test files made of a text header of KEY:value lines, each ending in a newline,
 * followed by a body from AESService. One-piece files carry the extension and salt line before one
 * flat encryption; streamed files add SIZE and STREAMED lines in one of two orders and follow with
 * length-prefixed chunks, each sealed separately under one password-derived key. timeenc and
 * geoEncrypted take an optional password and timeenc adds caller lines; writeStreamedEnc writes a
 * streamed file of any size chunk by chunk.
 */
#include "support/LegacyTestWriter.h"

#include "core/codec/Base64.h"

#include <QFile>

namespace quillora::test::legacy {

QByteArray DerivedKey::saltLine() const
{
    return "SALT:" + codec::base64EncodeBytes(salt);
}

// Each call draws a new salt, and the key is derived from it and the password.
DerivedKey deriveKey(const AESService& aes, const QString& password)
{
    DerivedKey d;
    d.salt = aes.generateSecureSalt();
    d.key = aes.deriveKeyFromPassword(password, d.salt);
    return d;
}

// Every line, the last included, ends in a newline; an empty entry yields a blank line.
QByteArray lines(const QList<QByteArray>& headerLines)
{
    QByteArray out;
    for (const QByteArray& line : headerLines)
        out += line + '\n';
    return out;
}

// Big-endian: 300 becomes bytes 00 00 01 2C.
QByteArray lengthField(quint32 length)
{
    QByteArray out(4, Qt::Uninitialized);
    out[0] = char(length >> 24);
    out[1] = char(length >> 16);
    out[2] = char(length >> 8);
    out[3] = char(length);
    return out;
}

QByteArray streamChunk(const AESService& aes, const QByteArray& key, const QByteArray& plaintext)
{
    const SecretBox box = aes.encrypt(plaintext, key);
    // The length counts MAC and ciphertext but not the nonce written before them.
    return lengthField(quint32(box.mac.size() + box.cipherText.size())) + box.nonce + box.mac + box.cipherText;
}

QByteArray streamChunks(const AESService& aes, const QByteArray& key, const QByteArray& plaintext, qint64 chunkSize)
{
    QByteArray out;
    // 10 bytes with chunkSize 4 give chunks of 4, 4 and 2; an empty plaintext gives no chunks;
    // chunkSize is expected to be positive.
    for (qint64 at = 0; at < plaintext.size(); at += chunkSize)
        out += streamChunk(aes, key, plaintext.mid(at, chunkSize));
    return out;
}

QByteArray streamHeader(StreamHeader layout, const QString& extension, qint64 size, const QByteArray& saltLine)
{
    const QByteArray ext = "EXT:" + extension.toUtf8();
    const QByteArray sizeLine = "SIZE:" + QByteArray::number(size);
    // One layout puts the salt line before STREAMED with no blank line; the other puts it after
    // and ends with a blank line.
    if (layout == StreamHeader::SaltBeforeStreamed)
        return lines({ext, sizeLine, saltLine, "STREAMED:true"});
    return lines({ext, sizeLine, "STREAMED:true", saltLine, ""});
}

QByteArray encOnePiece(const AESService& aes, const QString& password, const QByteArray& plaintext,
                       const QString& extension)
{
    const DerivedKey k = deriveKey(aes, password);
    return lines({"EXT:" + extension.toUtf8(), k.saltLine()}) + aes.encryptToFlat(plaintext, k.key);
}

QByteArray encStreamed(const AESService& aes, const QString& password, const QByteArray& plaintext,
                       const QString& extension, qint64 chunkSize, StreamHeader layout)
{
    const DerivedKey k = deriveKey(aes, password);
    return streamHeader(layout, extension, plaintext.size(), k.saltLine())
           + streamChunks(aes, k.key, plaintext, chunkSize);
}

namespace {

// Sealed under the password's key when there is one; the salt line to go with it.
std::pair<QByteArray, QByteArray> sealedBody(const AESService& aes, const QByteArray& plaintext,
                                             const std::optional<QString>& password)
{
    if (password) {
        const DerivedKey k = deriveKey(aes, *password);
        return {k.saltLine(), aes.encryptToFlat(plaintext, k.key)};
    }
    // Without a password the key is a fresh salt that is not kept, and the empty salt line tells
    // callers to write none.
    QByteArray body = aes.encryptToFlat(plaintext, aes.generateSecureSalt());
    if (body.startsWith('T'))
        body[0] = 'N';
    return {QByteArray(), body};
}

} // namespace

QByteArray timeenc(const AESService& aes, const QString& extension, const QList<QByteArray>& tLines,
                   const QByteArray& plaintext, const std::optional<QString>& password)
{
    const auto [saltLine, body] = sealedBody(aes, plaintext, password);
    QList<QByteArray> header{"EXT:" + extension.toUtf8()};
    header += tLines;
    // Caller lines sit between EXT and the salt line, in the order given.
    if (!saltLine.isEmpty())
        header += saltLine;
    return lines(header) + body;
}

QByteArray geoEncrypted(const AESService& aes, const QString& extension, const QByteArray& plaintext,
                        const std::optional<QString>& password)
{
    const auto [saltLine, body] = sealedBody(aes, plaintext, password);
    QList<QByteArray> header{"EXT:" + extension.toUtf8()};
    if (!saltLine.isEmpty())
        header += saltLine;
    return lines(header) + body;
}

void writeStreamedEnc(const QString& path, const AESService& aes, const QString& password, qint64 size,
                      qint64 chunkSize, const QString& extension)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const DerivedKey k = deriveKey(aes, password);
    out.write(streamHeader(StreamHeader::SaltLastThenBlankLine, extension, size, k.saltLine()));
    QByteArray chunk;
    for (qint64 at = 0; at < size; at += chunkSize) {
        // The last chunk takes only what is left: size 10 with chunkSize 4 writes 4, 4 and 2
        // bytes.
        const qint64 n = std::min(chunkSize, size - at);
        chunk.resize(n);
        // Bytes come from patternByte of their absolute offset in the file's plaintext, not their
        // offset within the chunk.
        for (qint64 i = 0; i < n; ++i)
            chunk[i] = patternByte(at + i);
        // Any open or write failure stops the test run through qFatal.
        if (out.write(streamChunk(aes, k.key, chunk)) < 0)
            qFatal("cannot write %s", qPrintable(path));
    }
}

} // namespace quillora::test::legacy
