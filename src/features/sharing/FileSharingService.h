#pragma once

#include "features/sharing/ShareAddresses.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QMimeData;

namespace quillora {

class Clipboard;
class UrlLauncher;

// Hands a file to another program: the file goes on the clipboard (as a
// file list the file managers and messengers paste, plus an optional text)
// and the chosen messenger is opened, where the user pastes it. Nothing here
// runs a shell: addresses go to the URL launcher whole.
//
// Every operation answers true or false through its callback and never
// throws. Use on the GUI thread.
class FileSharingService : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool)>;

    FileSharingService(Clipboard& clipboard, UrlLauncher& launcher, ShareAddresses addresses = {},
                       QObject* parent = nullptr);

    // text/uri-list and x-special/gnome-copied-files with the files, and
    // text/plain (UTF-8) with the text when it is not blank.
    static std::unique_ptr<QMimeData> buildClipboardData(const QStringList& paths, const QString& text);

    bool copyFileAndNotify(const QString& path, const QString& text = {});
    bool copyFilesAndNotify(const QStringList& paths, const QString& text = {});

    void share(Messenger messenger, const QString& path, const QString& text, Done done);
    void shareViaTelegram(const QString& path, const QString& text, Done done);
    void shareViaWhatsApp(const QString& path, const QString& text, Done done);
    void shareViaSlack(const QString& path, const QString& text, Done done);
    void shareViaTeams(const QString& path, const QString& text, Done done);
    void shareViaSkype(const QString& path, const QString& text, Done done);
    void shareViaViber(const QString& path, const QString& text, Done done);
    void shareViaSignal(const QString& path, const QString& text, Done done);
    void shareViaDiscord(const QString& path, const QString& text, Done done);

    bool openTelegram(const QString& text);
    bool openWhatsApp(const QString& text);

    // The pause between opening Telegram or WhatsApp with a message and
    // filling the clipboard, so the messenger has taken its text first.
    void setClipboardDelayMs(int ms) { _clipboardDelayMs = ms; }

private:
    bool _openAppOrWeb(const QList<QUrl>& candidates);

    Clipboard& _clipboard;
    UrlLauncher& _launcher;
    ShareAddresses _addresses;
    int _clipboardDelayMs = 300;
};

} // namespace quillora
