#pragma once

#include "core/codec/SafeFileName.h"
#include "core/crypto/Primitives.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace quillora {

// Plaintext handed to the viewer: the bytes, a display name without
// extension and a normalised extension (empty, or a dot and 1-12 of [a-z0-9]).
// Copies share the bytes; whichever copy goes last wipes them, on whatever
// thread. Copy the record (or `data`), not a QByteArray taken from it, to
// keep the bytes covered.
struct DecryptedFileData {
    crypto::SecretBytes data;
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
