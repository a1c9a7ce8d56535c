#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// The desktop's "open file" chooser. The GUI implementation lives beside the
// screens (ui/SystemFilePicker); tests hand in a fake.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // One existing file, or nothing when the user cancels. `nameFilters` as
    // in "Containers (*.simple)"; empty means any file. May throw.
    virtual std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters = {}) = 0;
};

} // namespace quillora
