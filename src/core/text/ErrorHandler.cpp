#include "core/text/ErrorHandler.h"

#include "core/text/Localization.h"

#include <array>

namespace quillora {
namespace {

struct PhraseRow {
    std::initializer_list<const char*> phrases;
    const char* key;
};

// First matching row wins, so the order matters.
const std::array<PhraseRow, 14> kPhraseTable = {{
    {{"file not found", "no such file"}, "error_file_not_found"},
    {{"permission denied", "access denied"}, "error_permission_denied"},
    {{"no space left", "not enough space", "disk full"}, "error_disk_full"},
    {{"file too large", "size limit", "too large"}, "error_file_too_large"},
    {{"wrong password", "invalid password", "authentication failed", "mac verification failed"}, "error_wrong_password"},
    {{"security check failed"}, "security_warn_integrity_failed"},
    {{"corrupted", "damaged"}, "error_corrupted_file"},
    {{"key not found"}, "error_key_not_found"},
    {{"timeout", "timed out"}, "error_timeout"},
    {{"network", "connection"}, "error_network"},
    {{"location", "gps"}, "error_location"},
    {{"permission", "authorization"}, "error_permission_required"},
    {{"formatexception", "parsing", "invalid format"}, "error_invalid_format"},
    {{"memory", "out of memory"}, "error_memory"},
}};

} // namespace

QString ErrorHandler::keyForErrorText(const QString& errorText)
{
    const QString lower = errorText.toLower();
    for (const auto& row : kPhraseTable)
        for (const char* phrase : row.phrases)
            if (lower.contains(QLatin1String(phrase)))
                return QString::fromLatin1(row.key);
    return QStringLiteral("error_unexpected");
}

QString ErrorHandler::getUserFriendlyError(const QString& errorText)
{
    return L::get(keyForErrorText(errorText));
}

QString ErrorHandler::getUserFriendlyError(const std::exception& error)
{
    try {
        if (const auto* localized = dynamic_cast<const LocalizedError*>(&error))
            return localized->message();
        return getUserFriendlyError(QString::fromUtf8(error.what()));
    } catch (...) {
        return QStringLiteral("error_unexpected");
    }
}

} // namespace quillora
