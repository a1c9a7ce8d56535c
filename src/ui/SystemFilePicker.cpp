/*
 * Shows the platform's open-file dialog over the active window and remembers, for each kind of
 * pick, the folder the user last chose from. Each pick asks startFolder where to open. That is the
 * folder saved under that kind's preference key, then the known Documents or Downloads folder,
 * then the home directory. After a non-empty choice, remember stores the chosen file's folder
 * under the same key, and cancelling stores nothing.
 */
#include "ui/SystemFilePicker.h"

#include "core/platform/Preferences.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace quillora {
namespace {

QString keyOf(PickFrom from)
{
    // Downloads picks have a key of their own; every other value of PickFrom shares the documents
    // key.
    return QString::fromLatin1(from == PickFrom::downloads ? SystemFilePicker::kDownloadsFolderKey
                                                           : SystemFilePicker::kDocumentsFolderKey);
}

} // namespace

SystemFilePicker::SystemFilePicker(Preferences& preferences, KnownFolders folders)
    : _preferences(preferences), _folders(std::move(folders))
{
}

QString SystemFilePicker::startFolder(PickFrom from) const
{
    if (const std::optional<QString> last = _preferences.value(keyOf(from)); last && QFileInfo(*last).isDir())
        return *last;
    const QString home = from == PickFrom::downloads ? _folders.downloads : _folders.documents;
    return QFileInfo(home).isDir() ? home : QDir::homePath();
}

void SystemFilePicker::remember(PickFrom from, const QString& chosenFile)
{
    const QString folder = QFileInfo(chosenFile).absolutePath();
    // Stores nothing for an empty path, or for a folder that is no longer a directory.
    if (!chosenFile.isEmpty() && QFileInfo(folder).isDir())
        _preferences.setValue(keyOf(from), folder);
}

std::optional<QString> SystemFilePicker::pickFile(const QString& title, const QStringList& nameFilters, PickFrom from)
{
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), title, startFolder(from),
                                                      nameFilters.join(QStringLiteral(";;")));
    if (path.isEmpty())
        return std::nullopt;
    remember(from, path);
    return path;
}

std::optional<QStringList> SystemFilePicker::pickFiles(const QString& title, const QStringList& nameFilters,
                                                       PickFrom from)
{
    const QStringList paths = QFileDialog::getOpenFileNames(QApplication::activeWindow(), title, startFolder(from),
                                                            nameFilters.join(QStringLiteral(";;")));
    if (paths.isEmpty())
        return std::nullopt;
    // Only the first chosen file's folder is saved, even when the files come from several folders.
    remember(from, paths.first());
    return paths;
}

} // namespace quillora
