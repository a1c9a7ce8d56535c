#pragma once

#include <QDialog>
#include <QVariantMap>

namespace quillora {

// Announces a received encrypted file from what its beacon says. Every text
// taken from the beacon is shown as plain text.
class ReceivedFileDialog : public QDialog {
    Q_OBJECT
public:
    enum Choice { Later = 0, Details = 1, Decrypt = 2 };

    ReceivedFileDialog(const QString& path, const QVariantMap& beacon, QWidget* parent = nullptr);
    QString path() const { return _path; }

private:
    QString _path;
};

// What the beacon and the file system tell about a received file.
class FileInfoDialog : public QDialog {
    Q_OBJECT
public:
    enum Choice { Close = 0, Decrypt = 2 };

    // `info` is the file information record of the beacon reader.
    FileInfoDialog(const QString& path, const QVariantMap& info, QWidget* parent = nullptr);
};

} // namespace quillora
