/*
 * Prints one compact JSON line about decrypted content, without writing the content anywhere: its
 * lowercase hex SHA-256, its byte size, its extension and name as UTF-8, and the two export flags,
 * followed by a line feed.
 */
#include "cli/DigestOutput.h"

#include "cli/CliSupport.h"
#include "core/codec/CompactJson.h"

namespace quillora::cli {

void printDigest(const QByteArray& sha256, qint64 size, const QString& extension, const QString& name,
                 bool secureDecryption, bool allowExport)
{
    codec::Json j = codec::Json::object();
    j["sha256"] = sha256.toHex().toStdString();
    j["size"] = size;
    j["extension"] = codec::toUtf8(extension);
    j["name"] = codec::toUtf8(name);
    j["secureDecryption"] = secureDecryption;
    j["allowExport"] = allowExport;
    out() << QString::fromStdString(codec::dumpCompact(j)) << '\n';
}

} // namespace quillora::cli
