#pragma once

#include "core/platform/FilePicker.h"
#include "core/platform/KnownFolders.h"

namespace quillora {

class Preferences;

// QFileDialog over the active window, opening where `startFolder` says.
class SystemFilePicker final : public FilePicker {
public:
    SystemFilePicker(Preferences& preferences, KnownFolders folders);

    std::optional<QString> pickFile(const QString& title, const QStringList& nameFilters = {},
                                    PickFrom from = PickFrom::documents) override;
    std::optional<QStringList> pickFiles(const QString& title, const QStringList& nameFilters = {},
                                         PickFrom from = PickFrom::documents) override;

    // The folder last chosen from for this kind while it still exists, else
    // the user's Documents or Downloads.
    QString startFolder(PickFrom from) const;
    void remember(PickFrom from, const QString& chosenFile);

    static constexpr const char* kDocumentsFolderKey = "file_dialog_folder_files";
    static constexpr const char* kDownloadsFolderKey = "file_dialog_folder_containers";

private:
    Preferences& _preferences;
    KnownFolders _folders;
};

} // namespace quillora
