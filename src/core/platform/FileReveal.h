#pragma once

#include <QString>

namespace quillora {

class UrlLauncher;

// Shows a file in the desktop's file manager.
class FileReveal {
public:
    virtual ~FileReveal() = default;
    virtual bool reveal(const QString& path) = 0;
};

// Asks the file manager over the session bus (org.freedesktop.FileManager1
// ShowItems) to open the folder with the file selected; when nothing answers
// there, opens the folder itself through the URL launcher.
class SystemFileReveal final : public FileReveal {
public:
    explicit SystemFileReveal(UrlLauncher& launcher, int busTimeoutMs = 3000);
    bool reveal(const QString& path) override;

private:
    UrlLauncher& _launcher;
    int _busTimeoutMs;
};

} // namespace quillora
