#pragma once

#include "core/codec/SafeFileName.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace quillora {

// Plaintext handed to the viewer: the bytes, a display name without
// extension and a normalised extension (empty, or a dot and 1-12 of [a-z0-9]).
// Copies share the bytes; whichever copy goes last wipes them (a plain
// QByteArray would free them unwiped once the last of several owners drops
// them). Copy the record, not `data`, to keep the bytes covered.
struct DecryptedFileData {
    DecryptedFileData() = default;
    DecryptedFileData(const DecryptedFileData&) = default;
    DecryptedFileData(DecryptedFileData&&) noexcept = default;
    DecryptedFileData& operator=(const DecryptedFileData& other);
    DecryptedFileData& operator=(DecryptedFileData&& other) noexcept;
    ~DecryptedFileData();

    QByteArray data;
    QString fileName;
    QString fileExtension;
    bool secureDecryption = false;
    bool allowExport = true;

    // `rawExtension` may be anything a producer has at hand: "PDF", ".pdf",
    // a whole path, or empty (then the name's own extension is used).
    static DecryptedFileData make(QByteArray data, const QString& rawExtension, const QString& fileName,
                                  bool secureDecryption = false, bool allowExport = true);

    // The extension as the record stores it: empty, or "." and 1-12 of [a-z0-9].
    static QString normalizeExtension(const QString& rawExtension, const QString& fileName);
    // The looser form the viewer picks its view by: the same clean-up without
    // the final pattern test (a leading dot, lower case).
    static QString matchingExtension(const QString& rawExtension, const QString& fileName);
};

} // namespace quillora

Q_DECLARE_METATYPE(quillora::DecryptedFileData)
