#pragma once

// Writes the older header-line containers (".enc" in one piece or streamed,
// ".timeenc", ".geo_encrypted") for tests only: the program itself never
// writes them. Pieces are exposed so tests can build damaged files too.

#include "core/crypto/AESService.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillora::test::legacy {

struct DerivedKey {
    QByteArray salt;
    QByteArray key;
    QByteArray saltLine() const; // "SALT:" + base64, without LF
};
DerivedKey deriveKey(const AESService& aes, const QString& password);

// Each line followed by one LF.
QByteArray lines(const QList<QByteArray>& headerLines);

// 4-byte big-endian chunk length field.
QByteArray lengthField(quint32 length);
// One streamed chunk: length of MAC + ciphertext, nonce, MAC, ciphertext.
QByteArray streamChunk(const AESService& aes, const QByteArray& key, const QByteArray& plaintext);
// The plaintext cut into chunks of `chunkSize` bytes.
QByteArray streamChunks(const AESService& aes, const QByteArray& key, const QByteArray& plaintext, qint64 chunkSize);

// Where the streamed header puts its salt.
enum class StreamHeader {
    SaltLastThenBlankLine, // EXT, SIZE, STREAMED, SALT, empty line
    SaltBeforeStreamed,    // EXT, SIZE, SALT, STREAMED (no empty line)
};
QByteArray streamHeader(StreamHeader layout, const QString& extension, qint64 size, const QByteArray& saltLine);

QByteArray encOnePiece(const AESService& aes, const QString& password, const QByteArray& plaintext,
                       const QString& extension);
QByteArray encStreamed(const AESService& aes, const QString& password, const QByteArray& plaintext,
                       const QString& extension, qint64 chunkSize,
                       StreamHeader layout = StreamHeader::SaltLastThenBlankLine);

// ".timeenc": "EXT:" line, the given "T" lines, then the box. With a password
// a "SALT:" line follows the header and the box is sealed under its key;
// without one the box is sealed under a random key (no key can open it here)
// and made not to begin with "T".
QByteArray timeenc(const AESService& aes, const QString& extension, const QList<QByteArray>& tLines,
                   const QByteArray& plaintext, const std::optional<QString>& password = std::nullopt);
// ".geo_encrypted": "EXT:" line, an optional "SALT:" line, the box.
QByteArray geoEncrypted(const AESService& aes, const QString& extension, const QByteArray& plaintext,
                        const std::optional<QString>& password = std::nullopt);

// A streamed ".enc" of `size` bytes of patternByte(i) written chunk by chunk,
// for files too large to build in memory.
void writeStreamedEnc(const QString& path, const AESService& aes, const QString& password, qint64 size,
                      qint64 chunkSize, const QString& extension);
inline char patternByte(qint64 i)
{
    return char((i * 131 + (i >> 12)) & 0xFF);
}

} // namespace quillora::test::legacy
