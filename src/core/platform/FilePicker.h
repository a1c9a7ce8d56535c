#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillora {

// Where the chooser opens the first time: files to protect usually sit in
// Documents, containers someone sent in Downloads. Later it opens where the
// user last chose a file of that kind.
enum class PickFrom { documents, downloads };

// The desktop's "open file" chooser. The GUI implementation lives beside the
// screens (ui/SystemFilePicker); tests hand in a fake.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // One existing file, or nothing when the user cancels. `nameFilters` as
    // in "Containers (*.simple)"; empty means any file. May throw.
    virtual std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters = {},
                                            PickFrom from = PickFrom::documents) = 0;
    // Several existing files in the order chosen, or nothing on cancel.
    virtual std::optional<QStringList> pickFiles(const QString& title, const QStringList& nameFilters = {},
                                                 PickFrom from = PickFrom::documents)
    {
        const std::optional<QString> one = pickFile(title, nameFilters, from);
        return one ? std::optional<QStringList>(QStringList{*one}) : std::nullopt;
    }
};

} // namespace quillora
