#include "features/home/IncomingFiles.h"

#include <QVariantMap>

namespace quillora {

QString incomingRouteForFile(const QString& path)
{
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".qzcaps")))
        return QString::fromLatin1(routes::kOpenCapsule);
    if (lower.endsWith(QLatin1String(".simple")) || lower.endsWith(QLatin1String(".aes")))
        return QString::fromLatin1(routes::kSimpleDecryption);
    if (lower.endsWith(QLatin1String(".timeenc")))
        return QString::fromLatin1(routes::kTimeDecryption);
    if (lower.endsWith(QLatin1String(".geo_encrypted")))
        return QString::fromLatin1(routes::kGeolocationDecryption);
    if (lower.endsWith(QLatin1String(".enc")))
        return QString::fromLatin1(routes::kFileDecryption);
    if (lower.contains(QLatin1String(".combined")))
        return QString::fromLatin1(routes::kCombinedDecryption);
    return {};
}

AppEvents& AppEvents::instance()
{
    static AppEvents events;
    return events;
}

bool AppEvents::deliver(const QString& method, const QVariant& argument)
{
    if (method != QLatin1String("openFile"))
        return false;
    QString path;
    if (argument.typeId() == QMetaType::QString) {
        path = argument.toString();
    } else if (argument.typeId() == QMetaType::QVariantMap) {
        const QVariant p = argument.toMap().value(QStringLiteral("path"));
        if (p.typeId() != QMetaType::QString)
            return false;
        path = p.toString();
    } else {
        return false;
    }
    path = path.trimmed();
    if (path.isEmpty())
        return false;
    emit openFileRequested(path);
    return true;
}

} // namespace quillora
