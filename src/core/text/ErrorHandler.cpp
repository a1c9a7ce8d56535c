#include "core/text/ErrorHandler.h"

#include "core/text/Localization.h"

#include <QHash>
#include <QSet>

#include <new>

namespace quillora {
namespace {

Sentence fixed(const char* key)
{
    return {QString::fromLatin1(key), {}};
}

// Reasons that have a sentence of their own in the error list, whatever
// their category.
const QHash<QString, const char*>& reasonSentences()
{
    static const QHash<QString, const char*> table{
        // A box that does not open under a key made from a password.
        {QStringLiteral("svc_aes_data_decryption_failed"), "error_wrong_password"},
        {QStringLiteral("svc_crypto_authentication_failed"), "error_wrong_password"},
        {QStringLiteral("svc_io_file_not_found"), "error_file_not_found"},
        {QStringLiteral("svc_integrity_file_not_found"), "error_file_not_found"},
        {QStringLiteral("svc_metadata_file_not_found"), "error_file_not_found"},
        {QStringLiteral("svc_image_file_not_found"), "error_file_not_found"},
        {QStringLiteral("svc_beacon_file_not_exists"), "error_file_not_found"},
        {QStringLiteral("svc_streaming_encrypted_file_not_found"), "error_file_not_found"},
        {QStringLiteral("svc_feat_batch_file_not_found"), "error_file_not_found"},
        {QStringLiteral("svc_io_access_denied"), "error_permission_denied"},
        {QStringLiteral("svc_io_disk_full"), "error_disk_full"},
        {QStringLiteral("svc_http_timeout"), "error_timeout"},
        {QStringLiteral("svc_location_timeout"), "error_timeout"},
        {QStringLiteral("svc_http_failed"), "error_network"},
        {QStringLiteral("svc_location_unavailable"), "error_location"},
        {QStringLiteral("svc_location_service_disabled"), "error_location"},
        {QStringLiteral("svc_location_permission_denied"), "error_permission_required"},
        {QStringLiteral("error_memory"), "error_memory"},
    };
    return table;
}

// Damage that says "this is not a file of that kind" rather than "this file
// is broken".
bool isForeignFormat(const QString& key)
{
    static const QSet<QString> keys{
        QStringLiteral("svc_feat_simple_unsupported_format"),
        QStringLiteral("svc_feat_simple_invalid_file_format"),
        QStringLiteral("svc_feat_simple_legacy_simple_unsupported"),
        QStringLiteral("svc_feat_simple_invalid_format_header_missing"),
        QStringLiteral("svc_feat_simple_corrupted_header_missing"),
        QStringLiteral("svc_feat_file_invalid_format_header_missing"),
        QStringLiteral("svc_feat_file_invalid_format_header_ext_missing"),
        QStringLiteral("svc_feat_legacy_not_legacy_file"),
        QStringLiteral("svc_streaming_file_not_streaming_encrypted"),
        QStringLiteral("svc_compression_unsupported_algorithm"),
        QStringLiteral("invalid_capsule_format"),
        QStringLiteral("cli_inspect_unknown_format"),
    };
    return keys.contains(key);
}

} // namespace

QString Sentence::text() const
{
    return params.isEmpty() ? L::get(key) : L::fmt(key, params);
}

Sentence ErrorHandler::sentenceFor(const LocalizedError& error)
{
    const LocalizedError& reason = error.reason();
    // The innermost error below the reason says it most plainly ("the
    // password must not be empty" rather than "deriving the key failed").
    const LocalizedError& root = *reason.chain().constLast();
    for (const LocalizedError* e : {&reason, &root}) {
        const auto it = reasonSentences().constFind(e->key());
        if (it == reasonSentences().constEnd())
            continue;
        // A box that does not open is a wrong password only where the thrower
        // called it a refusal; after a key that was already proven it is damage.
        const bool boxRefused = QLatin1String(it.value()) == QLatin1String("error_wrong_password");
        if (!boxRefused || error.category() == ErrorCategory::Refused)
            return fixed(it.value());
    }
    switch (error.category()) {
    case ErrorCategory::Refused:
    case ErrorCategory::Usage:
    case ErrorCategory::Io:
        return {root.key(), root.params()};
    case ErrorCategory::Damaged:
        return fixed(isForeignFormat(reason.key()) || isForeignFormat(root.key()) ? "error_invalid_format"
                                                                                    : "error_corrupted_file");
    case ErrorCategory::Internal:
        break;
    }
    return fixed("error_unexpected");
}

QString ErrorHandler::getUserFriendlyError(const std::exception& error)
{
    try {
        if (const auto* localized = dynamic_cast<const LocalizedError*>(&error))
            return sentenceFor(*localized).text();
        // Its text was resolved from the built-in table already.
        if (const auto* bootstrap = dynamic_cast<const LocalizationBootstrapError*>(&error))
            return QString::fromStdString(bootstrap->what());
        if (dynamic_cast<const std::bad_alloc*>(&error))
            return L::get(QStringLiteral("error_memory"));
        return L::get(QStringLiteral("error_unexpected"));
    } catch (...) {
        return QStringLiteral("error_unexpected");
    }
}

} // namespace quillora
