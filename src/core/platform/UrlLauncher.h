#pragma once

#include <QStringList>
#include <QUrl>

namespace quillora {

// Opens addresses with the desktop's registered handlers. Addresses are
// handed over as URLs, never as command strings.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Whether some program on this desktop claims the address's scheme.
    virtual bool canOpen(const QUrl& url) const = 0;
    virtual bool openUrl(const QUrl& url) = 0;
};

// QDesktopServices; canOpen looks for an application entry that declares
// the scheme (x-scheme-handler/<scheme>) in the XDG data folders.
class SystemUrlLauncher final : public UrlLauncher {
public:
    // Empty: $XDG_DATA_HOME and $XDG_DATA_DIRS (with their defaults).
    explicit SystemUrlLauncher(QStringList dataDirectories = {});
    bool canOpen(const QUrl& url) const override;
    bool openUrl(const QUrl& url) override;

private:
    QStringList _dataDirectories;
};

} // namespace quillora
