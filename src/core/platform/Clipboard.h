#pragma once

#include <QString>

#include <memory>

class QMimeData;

namespace quillora {

// The desktop clipboard. Called on the GUI thread only.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Takes ownership of `data`; false when the clipboard refused it.
    virtual bool setMimeData(std::unique_ptr<QMimeData> data) = 0;
    virtual bool setText(const QString& text) = 0;
};

// QGuiApplication's clipboard.
class SystemClipboard final : public Clipboard {
public:
    bool setMimeData(std::unique_ptr<QMimeData> data) override;
    bool setText(const QString& text) override;
};

} // namespace quillora
