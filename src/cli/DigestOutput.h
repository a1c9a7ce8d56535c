#pragma once

#include <QByteArray>
#include <QString>

namespace quillora::cli {

// The one-line JSON every decrypting command prints for --digest: what the
// plaintext is, without writing it anywhere.
void printDigest(const QByteArray& sha256, qint64 size, const QString& extension, const QString& name,
                 bool secureDecryption, bool allowExport);

} // namespace quillora::cli
