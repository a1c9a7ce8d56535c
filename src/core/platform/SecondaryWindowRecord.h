#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillora {

// The content record of a secondary window:
// {"mode":..., "data":[bytes as integers], "fileName":..., "fileExtension":..., "originalEncryptedPath":...}
struct SecondaryWindowRecord {
    std::optional<QString> mode;  // absent, or not a text
    QByteArray data;
    QString fileName;
    QString fileExtension;
    std::optional<QString> originalEncryptedPath;
    bool dataValid = true;        // false when "data" held something other than bytes
};

// Streams through the JSON without building a tree, so a record of hundreds
// of megabytes costs about its own size. Returns nullopt for text that is not
// a JSON object.
std::optional<SecondaryWindowRecord> parseSecondaryWindowRecord(QByteArrayView json);

QByteArray buildSecondaryWindowRecord(const SecondaryWindowRecord& record);

} // namespace quillora
