/*
 * Holds the screen-side rules for capsules, as free functions with no shared state apart from a
 * few static tables and regexes. One group turns a policy mask or a public header into
 * Requirements, then maps error codes to per-condition status lines. Another group saves
 * attachments under names that never overwrite a file, and formats sizes, countdowns, policy chips
 * and emoji. The wizard helpers apply a scenario template to a draft and build sender, recipient
 * and tip guidance in Russian or English. createChain nests capsules into a chain through
 * CapsuleService. Texts come either from L translation keys or from inline pairs chosen by pick.
 */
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
#include <tuple>

namespace quillora::capsule_ui {
namespace {

// Looks up a translation key through L::get.
QString tr(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Any language code starting with "ru", such as "ru_RU", counts as Russian.
bool russian(const QString& language)
{
    return language.startsWith(QLatin1String("ru"));
}

// Inline texts are UTF-8 literals, so the Russian ones need fromUtf8 and not fromLatin1. Every
// language that is not Russian gets the English text.
QString pick(const QString& language, const char* english, const char* russianText)
{
    return russian(language) ? QString::fromUtf8(russianText) : QString::fromUtf8(english);
}

} // namespace

// Each condition is on when its bit is set in the mask. An op of 1 means all conditions are
// required. Every other op, 0 included, means any one condition is enough.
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

// Example: geo alone in OR mode is true. Geo with a password in OR mode is false, because the
// password can open the capsule without a location. Any geo in AND mode is true.
bool geoNeedsConfirmation(const Requirements& r)
{
    return r.geo && (r.mode == DecryptionMode::and_ || !(r.password || r.images || r.time));
}

// Returns the first run of "capsule_" followed by lowercase letters and underscores, or an empty
// string when there is none.
QString errorCodeInText(const QString& text)
{
    static const QRegularExpression code(QStringLiteral("capsule_[a-z_]+"));
    return code.match(text).captured(0);
}

// A link in the error chain counts only when its whole key matches the pattern. For example
// "capsule_time_not_met" counts but "svc_database_failed" does not. If no link qualifies, the code
// is searched for inside what(). An exception that is not a std::exception gives an empty code.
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

// No error means the line is satisfied. The three global failures mark every line as not met. An
// error that belongs to another line falls through to the mode: OR shows "required" and AND shows
// "not met". Example: a password line with capsule_geo_not_met in OR mode reads "required".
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

// When no condition is set, a single line carries the no-conditions message. Otherwise lines come
// in the order password, time, geo, images, one for each active condition.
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

// Only the part after the last '/' or '\' is kept. When there is neither, the index is -1 and
// mid(0) keeps the whole name. Reserved characters then become '_', so "C:\docs\a?.txt" turns into
// "a_.txt". A blank result falls back to the translated default name, and to "attachment" if that
// is unusable too.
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

// The first try uses the plain name, and later tries use stem, '_' and a number, then the
// extension. With an extension of ".pdf", "report.pdf" becomes "report_1.pdf". The loop gives up
// after 100000 names.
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
            // The name is taken, even by a dangling symlink, so the next number is tried. Any
            // other open failure is a real error.
            if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
                continue;
            throw LocalizedError::io(QStringLiteral("capsule_save_failed"), {{QStringLiteral("error"), out.errorString()}});
        }
        // A short write or a failed flush deletes the partial file, so no truncated attachment is
        // left behind under the returned name.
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

// 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". 1048575 still falls in the KB branch and rounds
// to "1024.0 KB".
QString formatSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes <= 1048575)
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// Negative time and anything under one second both show "00:00:00". Example: 90061000 ms is 90061
// s, which is 1 day plus 01:01:01, giving "1d 01:01:01". Hours wrap at 24 because whole days go
// into the prefix.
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

// The AND or OR chip is added only when more than one condition is set and op is nonzero. op 1
// gives AND and any other nonzero value gives OR. Unlike requirementsFromPolicy, op 0 adds no
// combiner chip.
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

// Document and secret share the lock. The return after the switch covers values outside the listed
// enumerators.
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

// The time uses hyphens, not colons, so the title can also serve as a file name.
QString defaultTitle(const QDateTime& now, const QString& language)
{
    return pick(language, "Capsule ", "Капсула ") + now.toString(QStringLiteral("yyyy-MM-dd HH-mm"));
}

// A non-finite input such as NaN returns the default radius. Any other value is rounded to the
// nearest multiple of kRadiusStep and then clamped to [kRadiusMin, kRadiusMax].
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

// Message, mode and access are always overwritten. Time fields are set when the template needs
// time and cleared when it does not, and the end is set only for a window of at least 1 minute.
// The radius changes only when a positive one is recommended. A chain theme is filled in only when
// the draft has none. The result lists what the user still has to set. Example: a template that
// needs a password, applied to a draft with none, returns "Template applied. Also set a
// password.".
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

// An unknown category id returns an empty hint.
QString categoryHint(const QString& id, const QString& language)
{
    static const QList<std::tuple<const char*, const char*, const char*>> hints{
        {"custom_user", "Saved templates with your own sender and recipient instructions.",
         "Сохранённые шаблоны с вашими инструкциями для отправителя и получателя."},
        {"social_challenges", "Best for viral reach and team engagement.",
         "Лучше всего для вирусного охвата и командной вовлечённости."},
        {"markets_signals", "Best for proof-first signals and paid reveal workflows.",
         "Оптимально для проверяемых сигналов и сценариев платного раскрытия."},
        {"media_embargo", "Best for timed embargo releases and source-safe distribution.",
         "Оптимально для релизов по эмбарго и безопасной передачи источников."},
        {"business_marketing", "Best for retention campaigns, check-based rewards, and geo coupons.",
         "Подходит для кампаний возврата клиентов, бонусов в чеках и гео-купонов."},
        {"proof_legal", "Best for timestamped evidence and controlled incident records.",
         "Лучше всего для доказательств с отметкой времени и контролируемой фиксации инцидентов."},
        {"personal_time", "Best for personal delayed messages and time capsules.",
         "Подходит для личных отложенных сообщений и капсул времени."},
    };
    for (const auto& [key, en, ru] : hints)
        if (id == QLatin1String(key))
            return pick(language, en, ru);
    return {};
}

namespace {

// A key's text without a leading "1) " style number; the fallback when the
// key has no translation.
QString stepText(const char* key, const QString& fallback, const L10nParams& params = {})
{
    // A translation counts as missing when L returns the key itself. The English fallback then
    // gets each {name} placeholder replaced by hand, since L::fmt did not apply it. A leading step
    // number is always stripped, so "2) Set time." becomes "Set time.".
    const QString k = QString::fromLatin1(key);
    QString out = params.isEmpty() ? L::get(k) : L::fmt(k, params);
    if (out == k) {
        out = fallback;
        for (const auto& [name, value] : params)
            out.replace(QLatin1Char('{') + name + QLatin1Char('}'), value);
    }
    static const QRegularExpression number(QStringLiteral("^\\s*\\d+\\)\\s*"));
    return out.remove(number);
}

} // namespace

// Lists written into the template for the chosen language take priority. Otherwise English and
// Russian get the inline text, and other languages get translated step keys. Sender and recipient
// lists are both cut to at most 6 lines, including lists that come from the template.
TemplateGuidance templateGuidance(const CapsuleScenarioTemplate& t, const QString& language)
{
    const bool ru = russian(language);
    const auto p = [&](const char* en, const char* rus) { return pick(language, en, rus); };
    const bool inApp = t.attachmentsAccess == CapsuleAttachmentAccess::inAppOnly;
    const bool all = t.mode == DecryptionMode::and_;
    const QString& c = t.categoryId;
    // Returns the text for the template's category, or an empty string so the caller adds no line.
    const auto byCategory = [&](const QList<std::tuple<const char*, const char*, const char*>>& lines) {
        for (const auto& [id, en, rus] : lines)
            if (c == QLatin1String(id))
                return p(en, rus);
        return QString();
    };
    TemplateGuidance g;

    g.tips = ru ? t.tipsRu : t.tipsEn;
    if (g.tips.isEmpty()) {
        g.tips << p("Send password in a separate channel from capsule file.",
                    "Отправляйте пароль по другому каналу, не вместе с файлом капсулы.");
        if (t.requiresTime)
            g.tips << p("Set opening time with safe buffer to avoid early reveal.",
                        "Задайте время открытия с запасом, чтобы избежать раннего раскрытия.");
        if (t.requiresGeo)
            g.tips << p("Use 80-150m radius outdoors and test geolocation before launch.",
                        "На улице используйте радиус 80–150 м и проверьте геолокацию заранее.");
        g.tips << (inApp ? p("For higher control keep attachments \"in app only\".",
                             "Для большего контроля оставьте вложения «только в приложении».")
                         : p("If recipients need files outside app, allow saving attachments.",
                             "Если получателям нужны файлы вне приложения, разрешите сохранение вложений."));
        const QString extra = byCategory({
            {"markets_signals", "Publish commitment timestamp before reveal for trust.",
             "Для доверия опубликуйте отметку времени до раскрытия."},
            {"media_embargo", "For embargo flows clearly communicate exact release timezone.",
             "Для эмбарго чётко укажите часовой пояс выхода."},
            {"business_marketing", "Use short expiry windows to increase return conversion.",
             "Короткие сроки действия повышают возврат клиентов."},
            {"proof_legal", "Keep original file names and context notes for verification.",
             "Сохраняйте исходные имена файлов и пояснения для проверки."},
            {"social_challenges", "Add one clear rule to avoid confusion during challenge.",
             "Добавьте одно чёткое правило, чтобы в челлендже не было путаницы."},
            {"personal_time", "For emotional capsules add one attachment and one short message.",
             "Для личных капсул добавьте одно вложение и короткое сообщение."}});
        if (!extra.isEmpty())
            g.tips << extra;
    }

    // Languages other than English and Russian skip the inline paragraphs and use the shorter
    // translated steps.
    const bool builtIn = language.startsWith(QLatin1String("en")) || ru;
    QStringList conditions;
    if (t.requiresTime)
        conditions << stepText("capsule_template_desc_condition_time", QStringLiteral("time"));
    if (t.requiresGeo)
        conditions << stepText("capsule_template_desc_condition_geo", QStringLiteral("location"));
    if (t.requiresPassword)
        conditions << stepText("capsule_template_desc_condition_password", QStringLiteral("password"));
    // Conditions are joined in the order time, location, password. Example with the fallbacks:
    // time and password give "time, password", and that text is used for {conditions}.
    const QString joined = conditions.isEmpty()
                             ? stepText("capsule_template_desc_conditions_none", QStringLiteral("no mandatory conditions"))
                             : conditions.join(stepText("capsule_template_desc_joiner", QStringLiteral(", ")));

    g.sender = ru ? t.senderFlowRu : t.senderFlowEn;
    if (g.sender.isEmpty() && builtIn) {
        g.sender << p("Prepare ", "Подготовьте сообщение «") + capsule_templates::templateTitle(t)
                        + p(" message and attach core files for this scenario.",
                            "» и приложите основные файлы для этого сценария.");
        g.sender << (all ? p("Template uses strict AND logic: all selected conditions must pass.",
                             "Шаблон использует строгую логику И: должны выполниться все условия.")
                         : p("Template uses OR logic: recipient can open with any allowed condition.",
                             "Шаблон использует логику ИЛИ: получатель откроет капсулу по любому условию."));
        if (t.requiresTime)
            g.sender << (t.defaultWindowMinutes == 0
                             ? p("Set exact unlock time and verify timezone before sending.",
                                 "Задайте точное время открытия и проверьте часовой пояс перед отправкой.")
                             : p("Set start and end time window (", "Задайте окно времени начала и конца (")
                                   + QString::number(t.defaultWindowMinutes)
                                   + p(" min by default).", " мин по умолчанию)."));
        // The recommended radius is rounded to whole meters, so 120.4 shows as "~120m".
        if (t.requiresGeo)
            g.sender << p("Select checkpoint on map and tune radius (~", "Выберите точку на карте и настройте радиус (~")
                            + QString::number(std::llround(t.recommendedRadiusMeters)) + p("m).", " м).");
        if (t.requiresPassword)
            g.sender << p("Set passphrase and send it separately (not in the same chat message as capsule file).",
                          "Задайте пароль и отправьте его отдельно (не в том же сообщении, что и файл капсулы).");
        g.sender << (inApp ? p("Keep attachment policy \"in app only\" for maximum control after sending.",
                               "Оставьте политику «только в приложении» для максимального контроля после отправки.")
                           : p("Attachment saving is enabled: recipient can keep files after successful open.",
                               "Сохранение вложений включено: получатель сможет оставить файлы после открытия."));
        const QString extra = byCategory({
            {"markets_signals", "Before posting results, share when capsule was created to prove pre-commitment.",
             "Перед публикацией результатов покажите, когда создана капсула, чтобы доказать предварительную фиксацию."},
            {"media_embargo", "Share embargo rules in plain text: exact time, publication channel, and escalation contact.",
             "Опишите правила эмбарго: точное время, канал публикации и контакт для вопросов."},
            {"business_marketing", "Add CTA in message: where to redeem gift/discount and expiry date.",
             "Добавьте призыв к действию: где получить подарок или скидку и до какого числа."},
            {"proof_legal", "Include short incident context (who/when/where) directly in capsule message.",
             "Кратко опишите контекст инцидента (кто, когда, где) прямо в сообщении капсулы."},
            {"personal_time", "For personal capsules, keep one clear reveal date and concise message.",
             "Для личных капсул задайте одну понятную дату открытия и короткое сообщение."},
            {"social_challenges", "Define one mission rule and one win condition before sharing challenge capsule.",
             "Перед отправкой задайте одно правило миссии и одно условие победы."}});
        if (!extra.isEmpty())
            g.sender << extra;
        g.sender << p("Send capsule file via messenger/mail/link and keep password/geodata in separate channel if needed.",
                      "Отправьте файл капсулы через мессенджер, почту или ссылку, а пароль и геоданные — отдельно.");
    } else if (g.sender.isEmpty()) {
        g.sender << stepText("capsule_template_desc_step_sender_prepare", QStringLiteral("Add message and files."))
                 << stepText("capsule_template_desc_step_sender_set_conditions", QStringLiteral("Set {conditions}."),
                             {{QStringLiteral("conditions"), joined}})
                 << stepText("capsule_template_desc_step_sender_send_capsule",
                             QStringLiteral("Send capsule file via any messenger."));
    }

    g.recipient = ru ? t.recipientFlowRu : t.recipientFlowEn;
    if (g.recipient.isEmpty() && builtIn) {
        g.recipient << p("Recipient imports capsule file into Quillora and sees active lock conditions.",
                         "Получатель импортирует файл капсулы в Quillora и видит активные условия.");
        g.recipient << (all ? p("Unlock starts only after every required condition is satisfied.",
                                "Открытие начнётся только после выполнения всех условий.")
                            : p("Unlock starts when at least one allowed condition is satisfied.",
                                "Открытие начнётся, когда выполнено хотя бы одно условие."));
        if (t.requiresTime)
            g.recipient << p("Until open time, app shows waiting state and remaining time.",
                             "До времени открытия приложение показывает ожидание и оставшееся время.");
        if (t.requiresGeo)
            g.recipient << p("Recipient must be physically inside allowed radius for successful open.",
                             "Для открытия получатель должен находиться внутри заданного радиуса.");
        if (t.requiresPassword)
            g.recipient << p("Recipient enters passphrase received from sender via separate channel.",
                             "Получатель вводит пароль, полученный от отправителя по другому каналу.");
        g.recipient << (inApp ? p("Attachments open in Quillora viewer without direct save/export.",
                                  "Вложения открываются в просмотрщике Quillora без сохранения и экспорта.")
                              : p("Attachments can be saved after successful unlock according to sender policy.",
                                  "После открытия вложения можно сохранить по правилам отправителя."));
        const QString extra = byCategory({
            {"markets_signals", "For signal templates recipient gets verifiable reveal sequence and timing.",
             "В шаблонах сигналов получатель видит проверяемую последовательность и время раскрытия."},
            {"media_embargo", "For embargo templates early access remains blocked before release slot.",
             "В шаблонах эмбарго ранний доступ закрыт до времени выхода."},
            {"business_marketing", "For promo templates recipient sees validity window and redemption instruction.",
             "В промо-шаблонах получатель видит срок действия и инструкцию получения."},
            {"proof_legal", "For evidence templates recipient can review preserved files exactly as sent.",
             "В шаблонах доказательств получатель видит файлы точно такими, какими их отправили."},
            {"personal_time", "For personal templates recipient experiences delayed reveal on selected date/location.",
             "В личных шаблонах получатель открывает капсулу в выбранную дату или в выбранном месте."},
            {"social_challenges", "For challenge templates recipient gets mission clue and next action immediately after open.",
             "В шаблонах челленджей получатель сразу после открытия получает подсказку и следующее действие."}});
        if (!extra.isEmpty())
            g.recipient << extra;
    } else if (g.recipient.isEmpty()) {
        g.recipient << stepText("capsule_template_desc_step_recipient_open_app", QStringLiteral("Open capsule in Quillora."))
                    << stepText("capsule_template_desc_step_recipient_meet_conditions", QStringLiteral("Meet {conditions}."),
                                {{QStringLiteral("conditions"), joined}})
                    << stepText("capsule_template_desc_step_recipient_access",
                                QStringLiteral("Read message and attachments based on access mode."));
    }
    g.sender = g.sender.mid(0, 6);
    g.recipient = g.recipient.mid(0, 6);
    return g;
}

// The first entry is empty, so the text starts with a newline and can be appended to a message. A
// step count of 0 or less gives no step lines.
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

// The last step takes the final-step form even when it is also step 1. Example: step 2 of 3 reads
// "Intermediate capsule: Chain step 2/3" with the nested-capsule hint above the message.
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

// At least 2 steps are always built. Capsules are made from the last step backwards. Each new
// capsule file is read back and becomes the only attachment of the step before it, so only the
// last capsule holds the original attachments. The final argument is true only for step 1. Records
// are prepended, so index 0 is the entry capsule. onStep is called with 1 to total as each one
// finishes.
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
            // A capsule file that cannot be read back stops the chain, because the earlier step
            // would otherwise lose its nested capsule.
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
