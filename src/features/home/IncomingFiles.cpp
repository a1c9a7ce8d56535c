/*
 * Decides how a file handed to the program should be opened, first by the format its leading bytes
 * prove and then by its extension. AppEvents::deliver accepts only the "openFile" call and turns a
 * text, or a map with a text "path", into openFileRequested.
 */
#include "features/home/IncomingFiles.h"

#include "core/formats/FileFormats.h"

#include <QVariantMap>

namespace quillora {
namespace {

IncomingFileKind kindOfFormat(formats::FileFormat format)
{
    switch (format) {
    case formats::FileFormat::capsule:
        return IncomingFileKind::Capsule;
    case formats::FileFormat::combined:
        return IncomingFileKind::Combined;
    case formats::FileFormat::simple:
        return IncomingFileKind::Simple;
    case formats::FileFormat::enc:
        return IncomingFileKind::FileLegacy;
    case formats::FileFormat::timeenc:
        return IncomingFileKind::TimeLegacy;
    case formats::FileFormat::geoEncrypted:
        // geoEncrypted leaves the switch and lands on the GeolocationLegacy return below.
        break;
    }
    return IncomingFileKind::GeolocationLegacy;
}

} // namespace

IncomingFileKind incomingFileKind(const QString& path)
{
    // What the file's first bytes prove wins over its name: a capsule renamed
    // ".enc" still opens as a capsule.
    if (const auto format = formats::detectByMagic(formats::readHead(path)))
        return kindOfFormat(*format);
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".qzcaps")))
        return IncomingFileKind::Capsule;
    if (lower.endsWith(QLatin1String(".simple")) || lower.endsWith(QLatin1String(".aes")))
        return IncomingFileKind::Simple;
    if (lower.endsWith(QLatin1String(".timeenc")))
        return IncomingFileKind::TimeLegacy;
    if (lower.endsWith(QLatin1String(".geo_encrypted")))
        return IncomingFileKind::GeolocationLegacy;
    // ".combined" is matched anywhere in the path but checked last, so "notes.combined.enc" gives
    // FileLegacy and "notes.combined.zip" gives Combined.
    if (lower.endsWith(QLatin1String(".enc")))
        return IncomingFileKind::FileLegacy;
    if (lower.contains(QLatin1String(".combined")))
        return IncomingFileKind::Combined;
    return IncomingFileKind::None;
}

bool AppEvents::deliver(const QString& method, const QVariant& argument)
{
    // Any other method returns false, telling the caller the call was not taken.
    if (method != QLatin1String("openFile"))
        return false;
    QString path;
    if (argument.typeId() == QMetaType::QString) {
        path = argument.toString();
    } else if (argument.typeId() == QMetaType::QVariantMap) {
        const QVariant p = argument.toMap().value(QStringLiteral("path"));
        // A map whose "path" is not a text, a number for example, is refused rather than
        // converted.
        if (p.typeId() != QMetaType::QString)
            return false;
        path = p.toString();
    } else {
        return false;
    }
    path = path.trimmed();
    // A path made only of whitespace is refused as well.
    if (path.isEmpty())
        return false;
    emit openFileRequested(path);
    return true;
}

} // namespace quillora
