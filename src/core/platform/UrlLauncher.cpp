/*
 * Decides whether the desktop can open an address and hands valid ones to QDesktopServices. Web,
 * mail and file schemes pass at once. Any other scheme needs a .desktop file, found recursively
 * under some data folder's applications directory, whose MimeType line lists
 * x-scheme-handler/<scheme>.
 */
#include "core/platform/UrlLauncher.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

namespace quillora {
namespace {

// Web, mail and file addresses always have a handler through xdg-open.
bool isAlwaysHandled(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
        || scheme == QLatin1String("file");
}

bool declaresMimeType(const QString& desktopFile, const QByteArray& mime)
{
    QFile f(desktopFile);
    // Files over 1 MiB are skipped unread.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 1024 * 1024)
        return false;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.startsWith("MimeType="))
            continue;
        // mid(9) drops the 9-character "MimeType=" prefix; e.g.
        // "MimeType=text/html;x-scheme-handler/foo;" matches x-scheme-handler/foo.
        for (const QByteArray& m : line.mid(9).split(';'))
            if (m.trimmed() == mime)
                return true;
    }
    return false;
}

} // namespace

SystemUrlLauncher::SystemUrlLauncher(QStringList dataDirectories) : _dataDirectories(std::move(dataDirectories))
{
    if (_dataDirectories.isEmpty())
        _dataDirectories = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
}

bool SystemUrlLauncher::canOpen(const QUrl& url) const
{
    // The scheme is lowercased first, so "Foo:x" looks for x-scheme-handler/foo.
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty())
        return false;
    if (isAlwaysHandled(scheme))
        return true;
    const QByteArray mime = "x-scheme-handler/" + scheme.toUtf8();
    for (const QString& base : _dataDirectories) {
        QDirIterator it(base + QStringLiteral("/applications"), {QStringLiteral("*.desktop")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            if (declaresMimeType(it.next(), mime))
                return true;
    }
    return false;
}

bool SystemUrlLauncher::openUrl(const QUrl& url)
{
    // An invalid URL returns false without reaching the desktop handler.
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace quillora
