#pragma once

#include "core/codec/SafeFileName.h"

#include <QByteArray>
#include <QString>

namespace quillora {

// Plaintext handed to the viewer: the bytes, a display name without
// extension and a normalised extension (empty, or a dot and 1-12 of [a-z0-9]).
struct DecryptedFileData {
    QByteArray data;
    QString fileName;
    QString fileExtension;
    bool secureDecryption = false;
    bool allowExport = true;

    static DecryptedFileData make(QByteArray data, const QString& rawExtension, const QString& fileName,
                                  bool secureDecryption = false, bool allowExport = true)
    {
        return {std::move(data), fileName, codec::safeExtension(rawExtension.trimmed()), secureDecryption,
                allowExport};
    }
};

} // namespace quillora
