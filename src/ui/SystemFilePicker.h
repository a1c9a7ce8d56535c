#pragma once

#include "core/platform/FilePicker.h"

namespace quillora {

// QFileDialog over the active window.
class SystemFilePicker final : public FilePicker {
public:
    std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters = {}) override;
    std::optional<QStringList> pickFiles(const QString& title, const QStringList& nameFilters = {}) override;
};

} // namespace quillora
