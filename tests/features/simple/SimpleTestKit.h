#pragma once

// Builds ".simple" containers piece by piece, so tests can make the damaged
// and unusual ones no writer produces.

#include "core/codec/Base64.h"
#include "core/codec/CompactJson.h"
#include "core/crypto/AESService.h"
#include "core/text/LocalizedError.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace quillora::test {

// Cheap Argon2 for tests about logic rather than the format.
inline crypto::Argon2Params cheapArgon2()
{
    crypto::Argon2Params p;
    p.iterations = 1;
    p.memoryKiB = 64;
    p.lanes = 4;
    p.threads = 1;
    return p;
}

inline QByteArray patternBytes(qint64 size, int seed = 7)
{
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed + (i >> 16)) & 0xFF);
    return out;
}

struct ContainerParts {
    QByteArray magicLine = "SIMPLE_V2"; // without its line feed
    QByteArray saltLine;
    QByteArray metadataLine;
    QByteArray body;

    QByteArray bytes() const { return magicLine + '\n' + saltLine + '\n' + metadataLine + '\n' + body; }
};

// A container of `plaintext`, streamed in `chunk`-byte pieces when chunk > 0.
inline ContainerParts makeContainer(const AESService& aes, const QString& password, const QByteArray& plaintext,
                                    const QString& extension, qint64 chunk = 0, const QString& access = "allowSave")
{
    ContainerParts parts;
    const QByteArray salt = aes.generateSecureSalt();
    const QByteArray key = aes.deriveKeyFromPassword(password, salt);
    parts.magicLine = chunk > 0 ? "SIMPLE_V2_STREAMING" : "SIMPLE_V2";
    parts.saltLine = codec::base64EncodeBytes(salt);
    codec::Json meta = codec::Json::object();
    meta["originalExtension"] = extension.toStdString();
    meta["originalSize"] = plaintext.size();
    meta["secureDecryption"] = true;
    meta["attachmentsAccess"] = access.toStdString();
    meta["wm"] = "Quillora";
    meta["wmv"] = 1;
    meta["version"] = parts.magicLine.toStdString();
    meta["timestamp"] = "2026-12-14T08:30:15.000";
    if (chunk > 0) {
        meta["chunkSize"] = chunk;
        for (qint64 at = 0; at < plaintext.size(); at += chunk)
            parts.body += aes.encryptToFlat(plaintext.mid(at, chunk), key);
    } else {
        parts.body = aes.encryptToFlat(plaintext, key);
    }
    parts.metadataLine = codec::dumpCompactBytes(meta);
    return parts;
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The key of the LocalizedError that `f` throws; empty when it succeeds.
template <typename F>
QString errorKey(F&& f)
{
    try {
        f();
    } catch (const LocalizedError& e) {
        return e.key();
    }
    return QString();
}

// Every entry of a folder, hidden temporary files included.
inline QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace quillora::test
