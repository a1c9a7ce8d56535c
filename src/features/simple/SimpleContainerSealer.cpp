/*
 * Re-encrypts an edited plaintext into a ".simple" container with the settings read once from the
 * original container's metadata at construction: attachment access, secure decryption and the
 * recipient note. The password is kept until destruction, when its characters are overwritten with
 * zeros. seal either writes over the container itself or writes a new "<name>_text.simple" beside
 * it.
 */
#include "features/simple/SimpleContainerSealer.h"

#include "core/unlock/AttachmentsAccess.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleEncryptionLogic.h"

#include <QDir>
#include <QFileInfo>

namespace quillora {

SimpleContainerSealer::SimpleContainerSealer(SimpleDecryptionLogic& reader,
                                             std::shared_ptr<SimpleEncryptionLogic> writer, QString containerPath,
                                             QString password)
    : _writer(std::move(writer)), _container(QFileInfo(containerPath).absoluteFilePath()), _password(std::move(password))
{
    // Read once here, so later changes to the container's metadata are not picked up by seal.
    const codec::Json meta = reader.readMetadata(_container);
    _allowSave = readAttachmentsAccess(meta) == CapsuleAttachmentAccess::allowSave;
    const auto secure = meta.find("secureDecryption");
    // Only a JSON boolean true turns it on; absent or any other type counts as false.
    _secureDecryption = secure != meta.end() && secure->is_boolean() && secure->get<bool>();
    const auto note = meta.find("recipientInstruction");
    // A note of any other type leaves the instruction empty.
    if (note != meta.end() && note->is_string())
        _instruction = QString::fromStdString(note->get<std::string>());
}

SimpleContainerSealer::~SimpleContainerSealer()
{
    _password.fill(QChar(u'\0'));
}

QString SimpleContainerSealer::seal(const QString& plaintextPath, bool replaceOriginal)
{
    if (replaceOriginal)
        return _writer->encryptFileSimpleTo(plaintextPath, _password, {}, _allowSave, _secureDecryption, _instruction,
                                            _container, true);
    // The text of an office document: a new container beside the original.
    const QFileInfo original(_container);
    QString base = original.fileName();
    // Case-insensitive, so "Report.SIMPLE" gives "Report_text.simple"; a name without the suffix,
    // such as "notes", gives "notes_text.simple". The 7 is the length of ".simple".
    if (base.endsWith(QLatin1String(".simple"), Qt::CaseInsensitive))
        base.chop(7);
    return _writer->encryptFileSimpleTo(plaintextPath, _password, {}, _allowSave, _secureDecryption, _instruction,
                                        original.dir().filePath(base + QStringLiteral("_text.simple")), false);
}

} // namespace quillora
