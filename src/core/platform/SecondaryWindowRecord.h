#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>

namespace quillora {

// The content record of a secondary window:
// {"mode":..., "data":[bytes as integers], "fileName":..., "fileExtension":..., "originalEncryptedPath":...,
//  "allowExport":bool, "endTime":ISO-8601}
// The bytes are wiped when the record goes (unless another array still
// shares them); the caller wipes what buildSecondaryWindowRecord returns.
struct SecondaryWindowRecord {
    SecondaryWindowRecord() = default;
    SecondaryWindowRecord(const SecondaryWindowRecord&) = default;
    SecondaryWindowRecord(SecondaryWindowRecord&&) noexcept = default;
    // Moving swaps the byte arrays, so the bytes this record held go to the
    // source and are wiped when it goes; copying goes through a move for the
    // same reason (a plain copy would drop them unwiped).
    SecondaryWindowRecord& operator=(const SecondaryWindowRecord& other)
    {
        SecondaryWindowRecord copy(other);
        return *this = std::move(copy);
    }
    SecondaryWindowRecord& operator=(SecondaryWindowRecord&&) noexcept = default;
    ~SecondaryWindowRecord();

    std::optional<QString> mode;  // absent, or not a text
    QByteArray data;
    QString fileName;
    QString fileExtension;
    std::optional<QString> originalEncryptedPath;
    // The viewer window's: absent or null when not given.
    std::optional<bool> allowExport;
    std::optional<QString> endTime;
    bool dataValid = true;        // false when "data" held something other than bytes
    bool accessValid = true;      // false when "allowExport" or "endTime" held a value of another kind
};

// Streams through the JSON without building a tree, so a record of hundreds
// of megabytes costs about its own size. Returns nullopt for text that is not
// a JSON object.
std::optional<SecondaryWindowRecord> parseSecondaryWindowRecord(QByteArrayView json);

QByteArray buildSecondaryWindowRecord(const SecondaryWindowRecord& record);

} // namespace quillora
