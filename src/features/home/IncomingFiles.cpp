#include "features/home/IncomingFiles.h"

#include "core/formats/FileFormats.h"

#include <QVariantMap>

namespace quillora {
namespace {

QString routeForFormat(formats::FileFormat format)
{
    switch (format) {
    case formats::FileFormat::capsule:
        return QString::fromLatin1(routes::kOpenCapsule);
    case formats::FileFormat::combined:
        return QString::fromLatin1(routes::kCombinedDecryption);
    case formats::FileFormat::simple:
        return QString::fromLatin1(routes::kSimpleDecryption);
    case formats::FileFormat::enc:
        return QString::fromLatin1(routes::kFileDecryption);
    case formats::FileFormat::timeenc:
        return QString::fromLatin1(routes::kTimeDecryption);
    case formats::FileFormat::geoEncrypted:
        break;
    }
    return QString::fromLatin1(routes::kGeolocationDecryption);
}

} // namespace

IncomingFileKind incomingFileKind(const QString& path)
{
    // What the file's first bytes prove wins over its name: a capsule renamed
    // ".enc" still opens as a capsule.
    if (const auto format = formats::detectByMagic(formats::readHead(path)))
        return routeForFormat(*format);
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".qzcaps")))
        return IncomingFileKind::Capsule;
    if (lower.endsWith(QLatin1String(".simple")) || lower.endsWith(QLatin1String(".aes")))
        return IncomingFileKind::Simple;
    if (lower.endsWith(QLatin1String(".timeenc")))
        return IncomingFileKind::TimeLegacy;
    if (lower.endsWith(QLatin1String(".geo_encrypted")))
        return IncomingFileKind::GeolocationLegacy;
    if (lower.endsWith(QLatin1String(".enc")))
        return IncomingFileKind::FileLegacy;
    if (lower.contains(QLatin1String(".combined")))
        return IncomingFileKind::Combined;
    return IncomingFileKind::None;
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
