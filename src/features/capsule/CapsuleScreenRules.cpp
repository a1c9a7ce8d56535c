#include "features/capsule/CapsuleScreenRules.h"

#include "core/codec/SafeFileName.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/capsule/CapsuleService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace quillora::capsule_ui {
namespace {

QString tr(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

bool russian(const QString& language)
{
    return language.startsWith(QLatin1String("ru"));
}

QString pick(const QString& language, const char* english, const char* russianText)
{
    return russian(language) ? QString::fromUtf8(russianText) : QString::fromUtf8(english);
}

} // namespace

Requirements requirementsFromPolicy(int mask, int op)
{
    Requirements r;
    r.password = mask & capsule_bits::kPassword;
    r.time = mask & capsule_bits::kTime;
    r.geo = mask & capsule_bits::kGeo;
    r.images = mask & capsule_bits::kImages;
    r.mode = op == 1 ? DecryptionMode::and_ : DecryptionMode::or_;
    return r;
}

Requirements requirementsFromHeader(const CapsulePublicHeader& header)
{
    Requirements r;
    r.password = header.hasPassword;
    r.time = header.hasTime;
    r.geo = header.hasGeo;
    r.images = header.hasImage;
    r.mode = header.mode;
    return r;
}

bool geoNeedsConfirmation(const Requirements& r)
{
    return r.geo && (r.mode == DecryptionMode::and_ || !(r.password || r.images || r.time));
}

QString errorCodeInText(const QString& text)
{
    static const QRegularExpression code(QStringLiteral("capsule_[a-z_]+"));
    return code.match(text).captured(0);
}

QString errorCode(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LocalizedError& e) {
        for (const LocalizedError* link : e.chain()) {
            const QString found = errorCodeInText(link->key());
            if (found == link->key())
                return found;
        }
        return errorCodeInText(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        return errorCodeInText(QString::fromUtf8(e.what()));
    } catch (...) {
        return {};
    }
}

QString lineStatusKey(Line line, const QString& lastError, DecryptionMode mode)
{
    if (lastError.isEmpty())
        return QStringLiteral("capsule_status_ok");
    if (lastError == QLatin1String("capsule_no_conditions_met")
        || lastError == QLatin1String("capsule_all_conditions_required")
        || lastError == QLatin1String("capsule_key_mismatch"))
        return QStringLiteral("capsule_status_not_met");
    switch (line) {
    case Line::password:
        if (lastError == QLatin1String("capsule_password_required"))
            return QStringLiteral("capsule_status_required");
        if (lastError == QLatin1String("capsule_password_invalid"))
            return QStringLiteral("capsule_status_wrong");
        break;
    case Line::time:
        if (lastError == QLatin1String("capsule_time_not_met"))
            return QStringLiteral("capsule_status_not_met");
        break;
    case Line::geo:
        if (lastError == QLatin1String("capsule_geo_not_met"))
            return QStringLiteral("capsule_status_not_met");
        break;
    case Line::images:
        if (lastError == QLatin1String("capsule_images_required"))
            return QStringLiteral("capsule_status_required");
        if (lastError == QLatin1String("capsule_images_invalid"))
            return QStringLiteral("capsule_status_wrong");
        break;
    }
    return mode == DecryptionMode::or_ ? QStringLiteral("capsule_status_required")
                                       : QStringLiteral("capsule_status_not_met");
}

QStringList deniedLines(const Requirements& r, const QString& lastError)
{
    if (!r.any())
        return {tr("capsule_no_conditions_met")};
    QStringList lines;
    const auto add = [&](bool on, const char* label, Line line) {
        if (on)
            lines << tr(label) + QStringLiteral(": ") + L::get(lineStatusKey(line, lastError, r.mode));
    };
    add(r.password, "capsule_condition_password", Line::password);
    add(r.time, "capsule_condition_time", Line::time);
    add(r.geo, "capsule_condition_geo", Line::geo);
    add(r.images, "capsule_condition_visual", Line::images);
    return lines;
}

QString attachmentFileName(const QString& name)
{
    QString n = name.trimmed();
    n = n.mid(std::max(n.lastIndexOf(QLatin1Char('/')), n.lastIndexOf(QLatin1Char('\\'))) + 1);
    for (QChar& c : n)
        if (QStringLiteral("<>:/\\|?*\"").contains(c))
            c = QLatin1Char('_');
    const QString fallback = tr("capsule_attachment_default_name");
    if (n.trimmed().isEmpty())
        return codec::safeFileName(fallback, QStringLiteral("attachment"));
    return codec::safeFileName(n, codec::safeFileName(fallback, QStringLiteral("attachment")));
}

QString saveAttachment(const QString& folder, const QString& name, const QByteArray& bytes)
{
    if (!QDir().mkpath(folder))
        throw LocalizedError::io(QStringLiteral("capsule_save_failed"), {{QStringLiteral("error"), folder}});
    const QString fileName = attachmentFileName(name);
    const QString extension = codec::safeExtensionOf(fileName);
    const QString stem = extension.isEmpty() ? fileName : fileName.chopped(extension.size());
    for (int n = 0; n < 100000; ++n) {
        const QString candidate =
            QDir(folder).filePath(n == 0 ? fileName : stem + QLatin1Char('_') + QString::number(n) + extension);
        QFile out(candidate);
        // NewOnly: the name is ours or taken, never an existing file rewritten.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
                continue;
            throw LocalizedError::io(QStringLiteral("capsule_save_failed"), {{QStringLiteral("error"), out.errorString()}});
        }
        if (out.write(bytes) != bytes.size() || !out.flush()) {
            const QString reason = out.errorString();
            out.close();
            QFile::remove(candidate);
            throw LocalizedError::io(QStringLiteral("capsule_save_failed"), {{QStringLiteral("error"), reason}});
        }
        out.close();
        return candidate;
    }
    throw LocalizedError::io(QStringLiteral("capsule_save_failed"), {{QStringLiteral("error"), fileName}});
}

QString formatSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes <= 1048575)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString countdownText(qint64 millisLeft)
{
    const qint64 s = millisLeft < 0 ? 0 : millisLeft / 1000;
    if (s == 0)
        return QStringLiteral("00:00:00");
    const qint64 days = s / 86400;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const QString clock = two((s / 3600) % 24) + QLatin1Char(':') + two((s / 60) % 60) + QLatin1Char(':') + two(s % 60);
    return days > 0 ? QString::number(days) + QStringLiteral("d ") + clock : clock;
}

QStringList policyChipKeys(int mask, int op)
{
    QStringList keys;
    int bits = 0;
    const auto add = [&](int bit, const char* key) {
        if (mask & bit) {
            keys << QString::fromLatin1(key);
            ++bits;
        }
    };
    add(capsule_bits::kPassword, "capsule_policy_password");
    add(capsule_bits::kTime, "capsule_policy_time");
    add(capsule_bits::kGeo, "capsule_policy_geo");
    add(capsule_bits::kImages, "capsule_policy_visual");
    if (bits > 1 && op != 0)
        keys << (op == 1 ? QStringLiteral("capsule_policy_and") : QStringLiteral("capsule_policy_or"));
    return keys;
}

QString emojiForType(CapsuleVisualType type)
{
    switch (type) {
    case CapsuleVisualType::document:
    case CapsuleVisualType::secret: return QStringLiteral("\U0001F512");
    case CapsuleVisualType::photo: return QStringLiteral("\U0001F4F7");
    case CapsuleVisualType::ticket: return QStringLiteral("\U0001F3AB");
    case CapsuleVisualType::time: return QStringLiteral("\U0001F552");
    case CapsuleVisualType::geo: return QStringLiteral("\U0001F4CD");
    case CapsuleVisualType::proof: return QStringLiteral("\u2705");
    case CapsuleVisualType::message: return QStringLiteral("\U0001F4AC");
    case CapsuleVisualType::custom: return QStringLiteral("\u2728");
    }
    return QStringLiteral("\U0001F512");
}

QString defaultTitle(const QDateTime& now, const QString& language)
{
    return pick(language, "Capsule ", "Капсула ") + now.toString(QStringLiteral("yyyy-MM-dd HH-mm"));
}

int snapRadius(double meters)
{
    if (!std::isfinite(meters))
        return kDefaultRadius;
    const double snapped = std::round(meters / kRadiusStep) * kRadiusStep;
    return int(std::clamp(snapped, double(kRadiusMin), double(kRadiusMax)));
}

bool templateTurnsChainOn(const QString& templateId)
{
    return templateId == QLatin1String("social_tiktok_quest_drop")
        || templateId == QLatin1String("social_youtube_quest_drop");
}

QString applyTemplate(WizardDraft& draft, const CapsuleScenarioTemplate& t, const QDateTime& now,
                      const QString& language)
{
    draft.message = capsule_templates::templateMessage(t);
    draft.mode = t.mode;
    draft.access = t.attachmentsAccess;
    if (t.requiresTime) {
        const QDateTime start = now.addSecs(t.defaultStartDelayMinutes * 60);
        draft.start = start;
        draft.end = t.defaultWindowMinutes >= 1 ? std::optional(start.addSecs(t.defaultWindowMinutes * 60))
                                                : std::nullopt;
        draft.countdown = true;
    } else {
        draft.start.reset();
        draft.end.reset();
        draft.countdown = false;
    }
    if (t.recommendedRadiusMeters > 0)
        draft.radius = snapRadius(t.recommendedRadiusMeters);
    if (!t.requiresGeo)
        draft.target.reset();
    if (templateTurnsChainOn(t.id)) {
        draft.chainMode = true;
        if (draft.theme.trimmed().isEmpty())
            draft.theme = pick(language, "Checkpoint hunt", "Охота по чекпоинтам");
    }
    QStringList missing;
    if (t.requiresPassword && draft.password.trimmed().isEmpty())
        missing << pick(language, "set a password", "задайте пароль");
    if (t.requiresGeo && !draft.target)
        missing << pick(language, "set geolocation", "задайте геолокацию");
    if (missing.isEmpty())
        return pick(language, "Template applied. Review before sharing.",
                    "Шаблон применён. Проверьте перед отправкой.");
    return pick(language, "Template applied. Also ", "Шаблон применён. Также ") + missing.join(QStringLiteral(", "))
         + QLatin1Char('.');
}

QString chainPlanText(int steps, const QString& theme, const QString& language)
{
    QStringList lines{QString()};
    lines << pick(language, "--- Chain Plan ---", "--- План цепочки ---");
    lines << pick(language, "Theme", "Тема") + QStringLiteral(": ")
                 + (theme.trimmed().isEmpty() ? pick(language, "Chain Mission", "Цепная миссия") : theme.trimmed());
    lines << pick(language, "Steps", "Шаги") + QStringLiteral(": ") + QString::number(steps);
    for (int i = 1; i <= steps; ++i)
        lines << pick(language, "Step", "Шаг") + QLatin1Char(' ') + QString::number(i) + QStringLiteral(": ")
                     + pick(language, "unlock next clue", "откройте следующую подсказку");
    return lines.join(QLatin1Char('\n'));
}

QString chainStepMessage(int step, int total, const QString& theme, const QString& message, const QString& language)
{
    const QString label = pick(language, "Chain step ", "Шаг цепочки ") + QString::number(step) + QLatin1Char('/')
                        + QString::number(total);
    const QString themeLine = theme.trimmed().isEmpty()
                                ? QString()
                                : pick(language, "Mission theme", "Тема миссии") + QStringLiteral(": ")
                                      + theme.trimmed() + QLatin1Char('\n');
    if (step == total)
        return pick(language, "Final step", "Финальный шаг") + QStringLiteral(": ") + label + QLatin1Char('\n')
             + themeLine + QLatin1Char('\n') + message;
    return (step == 1 ? pick(language, "Entry capsule", "Входная капсула")
                      : pick(language, "Intermediate capsule", "Промежуточная капсула"))
         + QStringLiteral(": ") + label + QLatin1Char('\n') + themeLine
         + pick(language, "Open the attached next capsule to continue the mission.",
                "Откройте вложенную следующую капсулу, чтобы продолжить миссию.")
         + QStringLiteral("\n\n") + message;
}

QList<CapsuleRecord> createChain(CapsuleService& service, const CreateRequest& request, int steps,
                                 const QString& theme, const QString& language,
                                 const std::function<void(int, int)>& onStep)
{
    const int total = std::max(2, steps);
    QList<CapsuleRecord> records;
    QList<CapsuleAttachment> carried = request.attachments;
    for (int i = total; i >= 1; --i) {
        const CapsuleRecord record =
            service.createCapsule(carried, request.title, chainStepMessage(i, total, theme, request.message, language),
                                  request.protection, request.instruction, request.countdown, request.identity,
                                  i == 1);
        records.prepend(record);
        if (onStep)
            onStep(total - i + 1, total);
        if (i > 1) {
            QFile next(record.filePath);
            if (!next.open(QIODevice::ReadOnly))
                throw LocalizedError::io(QStringLiteral("capsule_chain_failed"));
            carried = {CapsuleAttachment{QFileInfo(record.filePath).fileName(), next.readAll()}};
        }
    }
    if (records.isEmpty() || records.first().filePath.isEmpty())
        throw LocalizedError::internal(QStringLiteral("capsule_chain_failed"));
    return records;
}

} // namespace quillora::capsule_ui
