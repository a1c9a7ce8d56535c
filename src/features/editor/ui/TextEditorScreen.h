#pragma once

#include "ui/Navigation.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace quillora {

class DocumentSealer;
class Random;
class StatusCard;

// Edits a file as plain text. Office documents are converted and their text
// is saved beside them as ".txt". A temporary file (a decrypted copy the
// screen owns) is destroyed when the screen closes, with every file the
// screen wrote for it; with a sealer, each save also encrypts the text back
// into the container it came from.
class TextEditorScreen : public QWidget, public LeaveGuard {
    Q_OBJECT
public:
    TextEditorScreen(Navigation& navigation, Random& random, QString path, bool isTemporary,
                     std::shared_ptr<DocumentSealer> sealer = {}, QWidget* parent = nullptr);
    ~TextEditorScreen() override;

    QString path() const { return _path; }
    bool changed() const { return _changed; }
    bool loading() const { return _loading; }
    bool saving() const { return _saving; }
    QString statusText() const;
    QPlainTextEdit* editor() const { return _edit; }
    // The last file and container a save wrote.
    QString lastWritten() const { return _lastWritten; }
    QString lastContainer() const { return _lastContainer; }

    void save();
    void encrypt();
    bool mayLeave(std::function<void()> leave = {}) override;

signals:
    void loaded();
    void saved(bool ok);

private:
    void _load();
    void _textEdited();
    void _setStatus(const QString& text, int kind);
    void _updateControls();
    void _destroyOwnFiles();
    void _afterSave(std::function<void()> next);

    Navigation& _navigation;
    Random& _random;
    QString _path;
    bool _isTemporary;
    std::shared_ptr<DocumentSealer> _sealer;

    QString _savedText;
    bool _changed = false;
    bool _loading = true;
    bool _saving = false;
    bool _leaveConfirmed = false;
    bool _settingText = false;
    QString _lastWritten;
    QString _lastContainer;
    QStringList _ownFiles;

    StatusCard* _status = nullptr;
    QLabel* _count = nullptr;
    QLabel* _badge = nullptr;
    QPlainTextEdit* _edit = nullptr;
    QToolButton* _saveIcon = nullptr;
    QPushButton* _saveButton = nullptr;
    QPushButton* _encryptButton = nullptr;
};

// Shows a file's text read-only; a temporary file is destroyed on close.
class TextViewerScreen : public QWidget {
    Q_OBJECT
public:
    TextViewerScreen(Random& random, QString path, bool isTemporary, QWidget* parent = nullptr);
    ~TextViewerScreen() override;

    QString statusText() const;
    QString text() const;
    bool loading() const { return _loading; }

signals:
    void loaded();

private:
    Random& _random;
    QString _path;
    bool _isTemporary;
    bool _loading = true;
    StatusCard* _status = nullptr;
    QLabel* _count = nullptr;
    QPlainTextEdit* _view = nullptr;
};

// Overwrites and removes a screen's temporary plaintext file; failures are
// logged under `context`.
void destroyTemporaryText(const QString& path, Random& random, const QString& context);

} // namespace quillora
