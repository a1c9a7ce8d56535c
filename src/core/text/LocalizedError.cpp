#include "core/text/LocalizedError.h"

#include "core/text/Localization.h"

#include <QSet>

#include <new>

namespace quillora {
namespace {

// The refusals among the keys of the code that does not name its categories
// yet (see the transitional constructor). Goes once that code names them.
ErrorCategory transitionalCategory(const QString& key)
{
    static const QSet<QString> refusals{
        QStringLiteral("capsule_all_conditions_required"), QStringLiteral("capsule_attachment_name_too_long"),
        QStringLiteral("capsule_geo_not_met"),             QStringLiteral("capsule_images_invalid"),
        QStringLiteral("capsule_images_required"),         QStringLiteral("capsule_key_mismatch"),
        QStringLiteral("capsule_no_conditions"),           QStringLiteral("capsule_no_conditions_met"),
        QStringLiteral("capsule_password_invalid"),        QStringLiteral("capsule_password_required"),
        QStringLiteral("capsule_time_not_met"),            QStringLiteral("capsule_too_large"),
        QStringLiteral("capsule_too_many_attachments"),    QStringLiteral("error_file_too_large"),
        QStringLiteral("error_geo_reencrypt_required"),    QStringLiteral("error_hardware_key_failed"),
        QStringLiteral("error_hardware_key_unavailable"),  QStringLiteral("error_image_count_mismatch"),
        QStringLiteral("error_location"),                  QStringLiteral("error_password_required"),
        QStringLiteral("error_password_too_short"),        QStringLiteral("error_signature_invalid"),
        QStringLiteral("error_wrong_password"),            QStringLiteral("svc_aes_data_decryption_failed"),
        QStringLiteral("svc_feat_combined_end_not_after_start"),
        QStringLiteral("svc_feat_combined_file_too_large_for_encryption"),
        QStringLiteral("svc_feat_combined_password_format_invalid"),
        QStringLiteral("time_policy_low_reliability"),     QStringLiteral("time_policy_sync_failed"),
        QStringLiteral("time_policy_sync_required"),
    };
    return refusals.contains(key) ? ErrorCategory::Refused : ErrorCategory::Damaged;
}

} // namespace

LocalizedError::LocalizedError(ErrorCategory category, bool inherited, QString key, L10nParams params,
                               std::shared_ptr<const LocalizedError> cause)
    : _category(category)
    , _inherited(inherited)
    , _key(std::move(key))
    , _params(std::move(params))
    , _cause(std::move(cause))
    , _what(_key.toUtf8())
{
}

LocalizedError::LocalizedError(ErrorCategory category, QString key, L10nParams params)
    : LocalizedError(category, false, std::move(key), std::move(params), nullptr)
{
}

LocalizedError::LocalizedError(QString key, L10nParams params)
    // The key is copied, not moved: the category is read from it in the same call.
    : LocalizedError(transitionalCategory(key), false, key, std::move(params), nullptr)
{
}

LocalizedError LocalizedError::refused(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Refused, std::move(key), std::move(params));
}

LocalizedError LocalizedError::damaged(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Damaged, std::move(key), std::move(params));
}

LocalizedError LocalizedError::io(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Io, std::move(key), std::move(params));
}

LocalizedError LocalizedError::usage(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Usage, std::move(key), std::move(params));
}

LocalizedError LocalizedError::internal(QString key, L10nParams params)
{
    return LocalizedError(ErrorCategory::Internal, std::move(key), std::move(params));
}

LocalizedError LocalizedError::wrapping(QString key, L10nParams params)
{
    return _wrap(std::nullopt, std::move(key), std::move(params));
}

LocalizedError LocalizedError::wrapping(ErrorCategory category, QString key, L10nParams params)
{
    return _wrap(category, std::move(key), std::move(params));
}

LocalizedError LocalizedError::_wrap(std::optional<ErrorCategory> category, QString key, L10nParams params)
{
    std::shared_ptr<const LocalizedError> cause;
    try {
        throw;
    } catch (const LocalizedError& e) {
        cause = std::make_shared<LocalizedError>(e);
    } catch (const std::bad_alloc&) {
        cause = std::make_shared<LocalizedError>(internal(QStringLiteral("error_memory")));
    } catch (...) {
        cause = std::make_shared<LocalizedError>(internal(QStringLiteral("error_unexpected")));
    }
    const ErrorCategory effective = category.value_or(cause->category());
    return LocalizedError(effective, !category, std::move(key), std::move(params), std::move(cause));
}

QList<const LocalizedError*> LocalizedError::chain() const
{
    QList<const LocalizedError*> all;
    for (const LocalizedError* e = this; e; e = e->cause())
        all.append(e);
    return all;
}

const LocalizedError& LocalizedError::reason() const noexcept
{
    const LocalizedError* e = this;
    while (e->_inherited && e->_cause)
        e = e->_cause.get();
    return *e;
}

QString LocalizedError::message() const
{
    L10nParams values = _params;
    if (_cause)
        values.append({QStringLiteral("error"), _cause->message()});
    return values.isEmpty() ? L::get(_key) : L::fmt(_key, values);
}

} // namespace quillora
