/*
 * Runs quick read-only checks on a header-line encrypted file before it is decrypted, and checks a
 * chosen password against fixed rules. validateForDecryption goes from cheap file-system checks to
 * reading the file up to its first line feed. Every failure comes back as a result whose category
 * separates I/O, damage, refusal and internal faults, and no exception escapes. The small helpers
 * below build those results, and StructureError carries a read failure out of checkStructure so
 * that it becomes an I/O result.
 */
#include "core/integrity/FileValidationService.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <exception>

namespace quillora {
namespace {

// The name's last extension, lowercased and with its dot, must equal one of these entries: "a.ENC"
// passes, while "a.enc.bak" does not.
const QStringList kEncryptedExtensions = {
    QStringLiteral(".enc"),      QStringLiteral(".encrypted"), QStringLiteral(".simple"),
    QStringLiteral(".combined"), QStringLiteral(".imgenc"),    QStringLiteral(".timeenc"),
    QStringLiteral(".geoenc"),
};

// Leaked passwords that satisfy every rule above them, so only this list stops them.
const QStringList kCommonPasswords = {
    QStringLiteral("P@ssw0rd"),   QStringLiteral("Password1!"), QStringLiteral("Passw0rd!"),
    QStringLiteral("Welcome@123"), QStringLiteral("Admin@123"), QStringLiteral("Qwerty@123"),
    QStringLiteral("Abcd@1234"),
};

FileValidationResult damaged(const QString& message)
{
    return FileValidationResult::error(ErrorCategory::Damaged, message);
}

FileValidationResult ioFailure(const QString& message)
{
    return FileValidationResult::error(ErrorCategory::Io, message);
}

FileValidationResult refused(const QString& message)
{
    return FileValidationResult::error(ErrorCategory::Refused, message);
}

FileValidationResult internalFailure(const QString& message)
{
    return FileValidationResult::error(ErrorCategory::Internal, message);
}

class StructureError : public std::exception {
public:
    explicit StructureError(QString text) : text(std::move(text)) {}
    QString text;
};

QString baseName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString extensionOf(const QString& path)
{
    const QString name = baseName(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A name with no dot, or whose only dot leads (".enc"), gives an empty extension, which no
    // entry matches.
    return dot <= 0 ? QString() : name.mid(dot);
}

// Header text before the first line feed and the number of bytes after it.
FileValidationResult checkStructure(QFile& file, qint64 size)
{
    // Bytes are collected across reads, so a line whose first bytes arrive in two separate reads
    // still yields the four bytes checked below.
    QByteArray head;  // the first bytes of the header line, enough to see "EXT:"
    qint64 consumed = 0;
    qint64 lineFeedAt = -1;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    while (lineFeedAt < 0) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            throw StructureError(file.errorString());
        if (n == 0)
            break;
        // Only the first line feed matters, and the loop ends after the read that holds it; at end
        // of file without one, n is 0 and the loop breaks.
        const qsizetype at = QByteArrayView(buffer.constData(), n).indexOf('\n');
        const qsizetype lineBytes = at >= 0 ? at : static_cast<qsizetype>(n);
        if (head.size() < 4)
            head.append(buffer.constData(), std::min<qsizetype>(lineBytes, 4 - head.size()));
        if (at >= 0)
            lineFeedAt = consumed + at;
        consumed += n;
    }
    if (lineFeedAt < 0)
        return damaged(QStringLiteral("Corrupted encrypted file: missing header"));
    if (!QString::fromLatin1(head).startsWith(QLatin1String("EXT:")))
        return damaged(QStringLiteral("Invalid encrypted file format: bad header"));
    // In a 50-byte file with the line feed at offset 10, 39 bytes follow and the check passes; a
    // line feed at offset 30 leaves 19 bytes and fails.
    if (size - (lineFeedAt + 1) < 28)
        return damaged(QStringLiteral("Corrupted encrypted file: insufficient data"));
    return FileValidationResult::success();
}

} // namespace

FileValidationResult FileValidationService::validateForDecryption(const QString& path)
{
    try {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.exists() || !info.isFile())
            return ioFailure(QStringLiteral("Encrypted file not found at the specified path:\n") + path);
        const QString name = baseName(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return ioFailure(QStringLiteral("No access to encrypted file:\n") + name);
        const qint64 size = file.size();
        // Size is checked before the extension and the structure, so a tiny file reports its size
        // whatever its name.
        if (size < 50)
            return damaged(QStringLiteral("File is too small to be a valid encrypted file:\n") + name);
        const QString extension = extensionOf(path).toLower();
        if (!kEncryptedExtensions.contains(extension))
            return damaged(QStringLiteral("Unsupported encrypted file format:\nExtension: ") + extension
                           + QStringLiteral("\nSupported: ") + kEncryptedExtensions.join(QStringLiteral(", "))
                           + QStringLiteral("\nFile: ") + name);
        // Read errors inside checkStructure become I/O results here; the outer catch turns any
        // other std::exception, such as a failed allocation, into an internal result.
        try {
            return checkStructure(file, size);
        } catch (const StructureError& e) {
            return ioFailure(QStringLiteral("Encrypted file structure validation error: ") + e.text);
        }
    } catch (const std::exception& e) {
        return internalFailure(QStringLiteral("Encrypted file validation error:\n")
                               + QString::fromLocal8Bit(e.what()));
    }
}

FileValidationResult FileValidationService::validatePassword(const QString& password)
{
    if (password.isEmpty())
        return refused(QStringLiteral("Password cannot be empty"));
    // Length counts UTF-16 code units, so a character outside the Basic Multilingual Plane counts
    // as two.
    if (password.size() < 8)
        return refused(QStringLiteral("Password is too short. Minimum 8 characters."));
    if (password.size() > 128)
        return refused(QStringLiteral("Password is too long. Maximum 128 characters."));
    bool lower = false, upper = false, digit = false, special = false;
    // Only ASCII letters and digits count toward a class, and only the seven listed marks count as
    // special; other characters are allowed but fill no class.
    for (QChar c : password) {
        const char16_t u = c.unicode();
        lower |= u >= u'a' && u <= u'z';
        upper |= u >= u'A' && u <= u'Z';
        digit |= u >= u'0' && u <= u'9';
        special |= QStringView(u"@$!%*?&").contains(c);
    }
    if (!(lower && upper && digit && special))
        return refused(QStringLiteral(
            "Password must contain:\n\u2022 Lowercase letters (a-z)\n\u2022 Uppercase letters (A-Z)\n\u2022 Digits "
            "(0-9)\n\u2022 Special characters (@$!%*?&)"));
    // The comparison ignores case, so "p@SSW0RD" is refused just like "P@ssw0rd". Any password
    // that differs in more than case passes this check.
    for (const QString& common : kCommonPasswords)
        if (password.compare(common, Qt::CaseInsensitive) == 0)
            return refused(QStringLiteral("Password is too common. Use a stronger one."));
    return FileValidationResult::success();
}

} // namespace quillora
