#include "ui/SystemFilePicker.h"

#include <QApplication>
#include <QFileDialog>

namespace quillora {

std::optional<QString> SystemFilePicker::pickFile(const QString& title, const QStringList& nameFilters)
{
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), title, QString(),
                                                      nameFilters.join(QStringLiteral(";;")));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QStringList> SystemFilePicker::pickFiles(const QString& title, const QStringList& nameFilters)
{
    const QStringList paths = QFileDialog::getOpenFileNames(QApplication::activeWindow(), title, QString(),
                                                            nameFilters.join(QStringLiteral(";;")));
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

} // namespace quillora
