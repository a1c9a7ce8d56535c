/*
 * Names containers on write and works out the name a container decrypts to. commitUnderDrawnName
 * keeps drawing names through drawnContainerName until the writer commits without replacing a
 * file. decryptedNameFor uses sourceExtension to split what is left of a container's file name.
 */
#include "core/unlock/ContainerNames.h"

#include "core/storage/AtomicWriter.h"
#include "core/codec/IsoTime.h"
#include "core/codec/SafeFileName.h"
#include "core/platform/Clock.h"
#include "core/platform/Random.h"
#include "core/text/LocalizedError.h"

#include <QDateTime>
#include <QFileInfo>

namespace quillora::unlock {

QString drawnContainerName(const Clock& clock, Random& random, const QString& extension)
{
    const QDateTime now = clock.isoNowLocal().toDateTime();
    const QByteArray r = random.bytes(4);
    // Reads four random bytes big-endian: 01 02 03 04 gives 0x01020304, which is written as
    // "01020304" at the end of the name.
    const quint32 number = (quint32(quint8(r[0])) << 24) | (quint32(quint8(r[1])) << 16)
        | (quint32(quint8(r[2])) << 8) | quint32(quint8(r[3]));
    return QStringLiteral("Quillora_Capsule_%1_%2_%3")
               .arg(now.toString(QStringLiteral("yyyyMMdd")), now.toString(QStringLiteral("HHmmss")))
               .arg(number, 8, 16, QLatin1Char('0'))
        + extension;
}

QString commitUnderDrawnName(AtomicFileWriter& writer, const QString& directory, const QString& extension,
                             const Clock& clock, Random& random, QString firstName)
{
    // Another container may already carry the drawn name; never replace it.
    QString name = firstName.isEmpty() ? drawnContainerName(clock, random, extension) : std::move(firstName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Later tries draw afresh; names drawn within the same second differ only in their random
        // part.
        if (attempt > 0)
            name = drawnContainerName(clock, random, extension);
        const QString path = directory + u'/' + name;
        if (writer.commitIfAbsent(path))
            return path;
    }
    throw LocalizedError::io(QStringLiteral("svc_io_no_free_name"), {{QStringLiteral("path"), directory}});
}

QString sourceExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // An index of -1 means no dot and 0 means a leading dot: "a.tar.gz" gives ".gz", while
    // ".profile" and "notes" give "".
    if (dot <= 0)
        return {};
    return name.mid(dot);
}

DecryptedName decryptedNameFor(const QString& containerPath, const QString& containerExtension,
                               const QString& storedExtension)
{
    QString name = QFileInfo(containerPath).fileName();
    // For example, "photo.jpg.simple" with ".simple" leaves "photo.jpg", so the base is "photo"
    // and, with no stored extension, the extension is ".jpg".
    if (!containerExtension.isEmpty() && name.endsWith(containerExtension))
        name.chop(containerExtension.size());
    const QString leftExtension = sourceExtension(name);
    const QString base = name.left(name.size() - leftExtension.size());
    DecryptedName out;
    out.baseName = codec::safeFileName(base, QStringLiteral("decrypted"));
    out.extension = codec::safeExtension(storedExtension);
    if (out.extension.isEmpty())
        out.extension = codec::safeExtension(leftExtension);
    return out;
}

} // namespace quillora::unlock
