#pragma once

#include "features/editor/DocumentSealer.h"

#include <QString>

#include <memory>

namespace quillora {

class SimpleDecryptionLogic;
class SimpleEncryptionLogic;

// Encrypts an edited file back into the ".simple" container it came from:
// the same password, access and secure-decryption flag and recipient note.
// The password lives in this object, in memory only, until it goes.
class SimpleContainerSealer final : public DocumentSealer {
public:
    // Reads the container's settings; throws what the reader throws.
    SimpleContainerSealer(SimpleDecryptionLogic& reader, std::shared_ptr<SimpleEncryptionLogic> writer,
                          QString containerPath, QString password);
    ~SimpleContainerSealer() override;

    QString seal(const QString& plaintextPath, bool replaceOriginal) override;
    QString originalPath() const override { return _container; }

    bool allowSave() const { return _allowSave; }
    bool secureDecryption() const { return _secureDecryption; }
    QString recipientInstruction() const { return _instruction; }

private:
    std::shared_ptr<SimpleEncryptionLogic> _writer;
    QString _container;
    QString _password;
    bool _allowSave = true;
    bool _secureDecryption = false;
    QString _instruction;
};

} // namespace quillora
