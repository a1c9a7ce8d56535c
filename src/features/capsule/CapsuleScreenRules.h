#pragma once

#include "features/capsule/CapsuleTemplates.h"
#include "features/capsule/CapsuleTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillora {

class CapsuleService;

// The rules behind the capsule screens that do not need a widget: what the
// status card says, how attachments are named on disk, how sizes and
// countdowns read, what a template changes and how a chain is built.
namespace capsule_ui {

// ---- open screen ----

struct Requirements {
    bool password = false;
    bool images = false;
    bool time = false;
    bool geo = false;
    DecryptionMode mode = DecryptionMode::or_;
    bool any() const { return password || images || time || geo; }
};

// Flags from a list entry's mask and op (op 1 is "all").
Requirements requirementsFromPolicy(int mask, int op);
Requirements requirementsFromHeader(const CapsulePublicHeader& header);
// The geographic condition cannot be tried without a confirmed position.
bool geoNeedsConfirmation(const Requirements& r);

// The first "capsule_[a-z_]+" among the error's keys, then in its text; empty
// when there is none.
QString errorCode(const std::exception_ptr& error);
QString errorCodeInText(const QString& text);

enum class Line { password, time, geo, images };
// The translation key of one condition's status for the last error.
QString lineStatusKey(Line line, const QString& lastError, DecryptionMode mode);
// The denied card's lines, translated, in password, time, geo, images order;
// "capsule_no_conditions_met" alone when no flag is set.
QStringList deniedLines(const Requirements& r, const QString& lastError);

// ---- attachments ----

// Trimmed, its last path part, <>:/\|?*" made "_", then one safe path
// component; the default name's translation when nothing is left.
QString attachmentFileName(const QString& name);
// Writes `bytes` as a new file in `folder` under the attachment's name,
// adding "_1", "_2" … before the extension when the name is taken. The file
// is created exclusively, so nothing existing is ever overwritten; a failed
// write removes what it made. Returns the path; throws LocalizedError.
QString saveAttachment(const QString& folder, const QString& name, const QByteArray& bytes);

// Below 1024 "n B", then KiB and MiB with one decimal ("KB", "MB").
QString formatSize(qint64 bytes);
// "00:00:00" when nothing is left, "2d 03:04:05" with whole days.
QString countdownText(qint64 millisLeft);
// The policy chips' keys in password, time, geo, visual order, then the
// all/any badge when more than one bit is set and op is not 0.
QStringList policyChipKeys(int mask, int op);
QString emojiForType(CapsuleVisualType type);

// ---- create wizard ----

// "Capsule 2026-01-02 09-05" ("Капсула …" in Russian).
QString defaultTitle(const QDateTime& now, const QString& language);

struct WizardDraft {
    QString message;
    DecryptionMode mode = DecryptionMode::or_;
    CapsuleAttachmentAccess access = CapsuleAttachmentAccess::inAppOnly;
    QString password;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    bool countdown = false;
    std::optional<CapsuleGeoPoint> target;
    int radius = 250;
    bool chainMode = false;
    QString theme;
};

inline constexpr int kRadiusMin = 25;
inline constexpr int kRadiusMax = 2000;
inline constexpr int kRadiusStep = 25;
inline constexpr int kDefaultRadius = 250;
inline constexpr int kMaxImages = 5;

// Rounds to the slider's steps inside its range.
int snapRadius(double meters);
// Applies a template to the draft at `now` and returns the notice to show.
QString applyTemplate(WizardDraft& draft, const CapsuleScenarioTemplate& t, const QDateTime& now,
                      const QString& language);
bool templateTurnsChainOn(const QString& templateId);

struct TemplateGuidance {
    QStringList tips;
    QStringList sender;     // at most six
    QStringList recipient;  // at most six
};
// The template's own tips and steps, else ones made from its settings.
TemplateGuidance templateGuidance(const CapsuleScenarioTemplate& t, const QString& language);
// The line under the category list.
QString categoryHint(const QString& categoryId, const QString& language);

QString chainPlanText(int steps, const QString& theme, const QString& language);
QString chainStepMessage(int step, int total, const QString& theme, const QString& message,
                         const QString& language);

// What the open screen hands the wizard for an edited copy.
struct CapsuleEditSeed {
    QString title;
    QString message;
    QList<CapsuleAttachment> attachments;
    DecryptionMode mode = DecryptionMode::or_;
    CapsuleAttachmentAccess access = CapsuleAttachmentAccess::inAppOnly;
    std::optional<QString> password;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    QStringList images;
    std::optional<CapsuleGeoPoint> target;
    int radius = kDefaultRadius;
    bool countdown = false;
    bool passwordFlag = false;
    bool imagesFlag = false;
    bool timeFlag = false;
    bool geoFlag = false;
};

struct CreateRequest {
    QList<CapsuleAttachment> attachments;
    QString title;
    QString message;
    CapsuleProtection protection;
    QString instruction;
    bool countdown = false;
    CapsuleVisualIdentity identity;
};

// Builds N linked capsules from the last step down: step N carries the
// attachments, every earlier step the file of the next. Returns all records,
// the entry capsule first; throws "capsule_chain_failed" when none results.
QList<CapsuleRecord> createChain(CapsuleService& service, const CreateRequest& request, int steps,
                                 const QString& theme, const QString& language,
                                 const std::function<void(int done, int total)>& onStep = {});

} // namespace capsule_ui
} // namespace quillora

Q_DECLARE_METATYPE(std::shared_ptr<quillora::capsule_ui::CapsuleEditSeed>)
