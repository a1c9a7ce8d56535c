#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

namespace quillora {

// Puts edited plaintext back into the container it was decrypted from, under
// the same conditions, through the writer of that container's kind. Called
// off the GUI thread; failures throw LocalizedError.
class DocumentSealer {
public:
    virtual ~DocumentSealer() = default;

    // `replaceOriginal`: the new container takes the original's place
    // atomically (the old one stays until the new one is complete). Otherwise
    // it is a new container beside the original (the text of an office
    // document, which must not replace the document). Returns its path.
    virtual QString seal(const QString& plaintextPath, bool replaceOriginal) = 0;
    virtual QString originalPath() const = 0;
};

} // namespace quillora

Q_DECLARE_METATYPE(std::shared_ptr<quillora::DocumentSealer>)
