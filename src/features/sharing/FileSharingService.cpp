/*
 * Puts one or more files, plus optional text, on the clipboard and opens a messenger through the
 * URL launcher, reporting the result as a bool or through a callback. For messengers where
 * share::opensFirst holds, share opens the messenger with the text first and fills the clipboard
 * afterwards, after _clipboardDelayMs when there is text. For the other messengers it copies first
 * and then opens the messenger without text. _openAppOrWeb walks the candidate addresses from
 * share::messengerAddresses in order. Exceptions are caught and reported as false.
 */
#include "features/sharing/FileSharingService.h"

#include "core/platform/Clipboard.h"
#include "core/platform/UrlLauncher.h"

#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace quillora {

FileSharingService::FileSharingService(Clipboard& clipboard, UrlLauncher& launcher, ShareAddresses addresses,
                                       QObject* parent)
    : QObject(parent), _clipboard(clipboard), _launcher(launcher), _addresses(std::move(addresses))
{
}

std::unique_ptr<QMimeData> FileSharingService::buildClipboardData(const QStringList& paths, const QString& text)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    QByteArray gnome = "copy";
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
        urls.append(url);
        gnome += '\n' + url.toEncoded();
    }
    data->setUrls(urls);
    data->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    // Blank or whitespace-only text adds no text formats, so only the file formats go on the
    // clipboard.
    if (!text.trimmed().isEmpty()) {
        data->setText(text);
        data->setData(QStringLiteral("text/plain;charset=utf-8"), text.toUtf8());
    }
    return data;
}

bool FileSharingService::copyFileAndNotify(const QString& path, const QString& text)
{
    return copyFilesAndNotify(QStringList{path}, text);
}

bool FileSharingService::copyFilesAndNotify(const QStringList& paths, const QString& text)
{
    try {
        if (paths.isEmpty())
            return false;
        // Any empty path, or one that is missing or not a regular file, such as a directory, fails
        // the whole call before the clipboard is touched.
        for (const QString& p : paths)
            if (p.isEmpty() || !QFileInfo(p).isFile())
                return false;
        return _clipboard.setMimeData(buildClipboardData(paths, text));
    } catch (...) {
        return false;
    }
}

bool FileSharingService::_openAppOrWeb(const QList<QUrl>& candidates)
{
    try {
        // Every candidate but the last is used only if canOpen accepts it; the last one is opened
        // regardless, as the fallback. Once a candidate is chosen, openUrl's answer is returned
        // and no later candidate is tried. An empty list gives false.
        for (int i = 0; i < candidates.size(); ++i) {
            const bool last = i == candidates.size() - 1;
            if (last || _launcher.canOpen(candidates[i]))
                return _launcher.openUrl(candidates[i]);
        }
    } catch (...) {
    }
    return false;
}

bool FileSharingService::openTelegram(const QString& text)
{
    return _openAppOrWeb(share::messengerAddresses(Messenger::Telegram, text, _addresses));
}

bool FileSharingService::openWhatsApp(const QString& text)
{
    return _openAppOrWeb(share::messengerAddresses(Messenger::WhatsApp, text, _addresses));
}

void FileSharingService::share(Messenger messenger, const QString& path, const QString& text, Done done)
{
    const auto finish = [done](bool ok) {
        if (done)
            done(ok);
    };
    if (share::opensFirst(messenger)) {
        if (!_openAppOrWeb(share::messengerAddresses(messenger, text, _addresses)))
            return finish(false);
        if (text.trimmed().isEmpty())
            return finish(copyFileAndNotify(path, text));
        // Because this object is the timer's context, destroying the service before the timer
        // fires drops the lambda, so done is never called.
        QTimer::singleShot(_clipboardDelayMs, this, [this, path, text, finish] {
            finish(copyFileAndNotify(path, text));
        });
        return;
    }
    const bool copied = copyFileAndNotify(path, text);
    // The text is left out of the address here, since it travels on the clipboard with the file.
    const bool opened = _openAppOrWeb(share::messengerAddresses(messenger, {}, _addresses));
    // Teams and Discord count as shared once the file is on the clipboard.
    const bool openingCounts = messenger != Messenger::Teams && messenger != Messenger::Discord;
    // For example, if the copy succeeds but opening fails, Teams reports true while Slack reports
    // false.
    finish(copied && (opened || !openingCounts));
}

void FileSharingService::shareViaTelegram(const QString& p, const QString& t, Done d) { share(Messenger::Telegram, p, t, std::move(d)); }
void FileSharingService::shareViaWhatsApp(const QString& p, const QString& t, Done d) { share(Messenger::WhatsApp, p, t, std::move(d)); }
void FileSharingService::shareViaSlack(const QString& p, const QString& t, Done d) { share(Messenger::Slack, p, t, std::move(d)); }
void FileSharingService::shareViaTeams(const QString& p, const QString& t, Done d) { share(Messenger::Teams, p, t, std::move(d)); }
void FileSharingService::shareViaSkype(const QString& p, const QString& t, Done d) { share(Messenger::Skype, p, t, std::move(d)); }
void FileSharingService::shareViaViber(const QString& p, const QString& t, Done d) { share(Messenger::Viber, p, t, std::move(d)); }
void FileSharingService::shareViaSignal(const QString& p, const QString& t, Done d) { share(Messenger::Signal, p, t, std::move(d)); }
void FileSharingService::shareViaDiscord(const QString& p, const QString& t, Done d) { share(Messenger::Discord, p, t, std::move(d)); }

} // namespace quillora
