/*
 * Holds helpers that decide whether a received file carries a beacon and turn beacon fields into
 * display text, plus BeaconIntentHandler, which answers channel calls about incoming files.
 * examineReceivedFile rejects files cheaply by size and by the markers in their first bytes before
 * asking EncryptedFileBeacon to extract the beacon, which it returns as a variant map.
 * handleMethodCall routes a call to a capsule open, a direct beaconFound, or a queued examination.
 * examine runs the check later through the event loop and reports every result on examined.
 */
#include "features/received/ReceivedFiles.h"

#include "core/beacon/EncryptedFileBeacon.h"
#include "core/text/Localization.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace quillora::received {

std::optional<QVariantMap> examineReceivedFile(const QString& path)
{
    // Any exception from reading the file, extracting the beacon or parsing it becomes "no
    // beacon".
    try {
        const QFileInfo info(path);
        if (!info.isFile() || info.size() < kMinimumSize)
            return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray head = file.read(kSniffBytes);
        // Both byte sequences must appear in the first kSniffBytes bytes; only then is the full
        // extraction paid for.
        if (!head.contains(EncryptedFileBeacon::kStartMarker) || !head.contains(EncryptedFileBeacon::kSignature))
            return std::nullopt;
        const auto beacon = EncryptedFileBeacon::extractBeaconFromFile(path);
        if (!beacon)
            return std::nullopt;
        // The beacon is serialised with dump() and parsed back as JSON to get a QVariantMap; a
        // result that is not an object counts as no beacon.
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(beacon->dump()));
        if (!doc.isObject())
            return std::nullopt;
        return doc.object().toVariantMap();
    } catch (...) {
        return std::nullopt;
    }
}

bool isCapsulePath(const QString& path)
{
    // The check ignores case, so "Notes.QZCAPS" counts as a capsule.
    return path.endsWith(QLatin1String(".qzcaps"), Qt::CaseInsensitive);
}

QString typeLabelKey(const QString& encryptionType)
{
    if (encryptionType == QLatin1String("military"))
        return QStringLiteral("cascading_encryption");
    if (encryptionType == QLatin1String("combined") || encryptionType == QLatin1String("simple"))
        return encryptionType;
    return QStringLiteral("unknown");
}

QString formatFileSize(qint64 bytes)
{
    constexpr double kKiB = 1024.0;
    // Steps are 1024: 1536 bytes gives "1.5 KB", and 1073741824 bytes is the first value shown in
    // GB ("1.0 GB"). Negative values fall into this first branch.
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(bytes / kKiB, 'f', 1) + QStringLiteral(" KB");
    // GB is tested before MB, so the last line handles only 1 MiB up to 1 GiB minus one byte.
    if (bytes > 1024LL * 1024 * 1024 - 1)
        return QString::number(bytes / (kKiB * kKiB * kKiB), 'f', 1) + QStringLiteral(" GB");
    return QString::number(bytes / (kKiB * kKiB), 'f', 1) + QStringLiteral(" MB");
}

QString formatDate(const std::optional<QString>& isoText)
{
    if (!isoText || isoText->isEmpty())
        return L::get(QStringLiteral("unknown"));
    // The form with milliseconds is tried first, then plain ISO; in either, a trailing zone or
    // offset gives a spec other than local time.
    QDateTime when = QDateTime::fromString(*isoText, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(*isoText, Qt::ISODate);
    if (!when.isValid())
        return L::get(QStringLiteral("invalid_date"));
    // Times with a zone are shown in local time; local ones as written.
    if (when.timeSpec() != Qt::LocalTime)
        when = when.toLocalTime();
    return when.toString(QStringLiteral("d.MM.yyyy HH:mm"));
}

QString displayName(const QString& path, const QVariantMap& beacon)
{
    // A missing metadata map or name gives an empty string, which falls through to the path.
    const QString named = beacon.value(QStringLiteral("metadata")).toMap().value(QStringLiteral("original_filename")).toString();
    if (!named.isEmpty())
        return named;
    // Whichever separator comes last wins, so mixed separators work. With neither, cut is -1 and
    // the whole path is returned.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

Restrictions restrictionsOf(const QVariantMap& beacon)
{
    const QVariantMap metadata = beacon.value(QStringLiteral("metadata")).toMap();
    const auto flag = [&metadata](const char* name) {
        const QVariant v = metadata.value(QString::fromLatin1(name));
        // Only real booleans count: a string "true" or a number 1 leaves the flag false.
        return v.typeId() == QMetaType::Bool && v.toBool();
    };
    return {flag("has_temporal_constraints"), flag("has_geo_constraints"), flag("has_visual_password")};
}

} // namespace quillora::received

namespace quillora {

bool BeaconIntentHandler::isChannelMethod(const QString& method)
{
    static const QStringList methods{QStringLiteral("handleEncryptedFile"), QStringLiteral("fileReceived"),
                                     QStringLiteral("capsuleReceived"), QStringLiteral("beaconDetected")};
    return methods.contains(method);
}

ChannelReply BeaconIntentHandler::handleMethodCall(const QString& method, const QVariantMap& arguments)
{
    // Unknown methods get the only error reply; every other call answers success, even without a
    // usable path.
    if (!isChannelMethod(method))
        return {false, QStringLiteral("UNIMPLEMENTED"), QStringLiteral("Method %1 not implemented").arg(method)};
    const QVariant pathValue = arguments.value(QStringLiteral("filePath"));
    // A filePath that is not a string is treated as missing, and the call is accepted without any
    // action.
    const QString path = pathValue.typeId() == QMetaType::QString ? pathValue.toString() : QString();
    if (path.isEmpty())
        return {};
    const auto text = [&arguments](const char* name, const char* fallback) {
        const QString value = arguments.value(QString::fromLatin1(name)).toString();
        return value.isEmpty() ? QString::fromLatin1(fallback) : value;
    };
    // beaconDetected is handled before the capsule check, so a capsule reported this way is
    // announced or examined rather than opened.
    if (method == QLatin1String("beaconDetected")) {
        const QVariantMap beacon = arguments.value(QStringLiteral("beaconData")).toMap();
        if (!beacon.isEmpty())
            emit beaconFound(path, beacon, QStringLiteral("direct_detection"));
        else
            examine(path, QStringLiteral("direct_detection"));
        return {};
    }
    if (received::isCapsulePath(path)) {
        emit capsuleOpenRequested(path);
        return {};
    }
    // handleEncryptedFile is examined on the next event-loop turn with its action as the source.
    // The other two methods wait kReceivedDelayMs and are labelled by their source argument.
    if (method == QLatin1String("handleEncryptedFile"))
        examine(path, text("action", "intent"));
    else
        examine(path, text("source", "unknown"), kReceivedDelayMs);
    return {};
}

void BeaconIntentHandler::examine(const QString& path, const QString& source, int delayMs)
{
    // self is checked again after beaconFound because a receiver of that signal may delete the
    // handler before examined is emitted.
    QTimer::singleShot(delayMs, this, [self = QPointer<BeaconIntentHandler>(this), path, source] {
        if (!self)
            return;
        const std::optional<QVariantMap> beacon = received::examineReceivedFile(path);
        if (beacon)
            emit self->beaconFound(path, *beacon, source);
        if (self)
            emit self->examined(path, beacon.has_value());
    });
}

} // namespace quillora
