#pragma once

#include <QDialog>

#include <optional>

class QBoxLayout;
class QGridLayout;
class QCheckBox;
class QLabel;
class QPushButton;

namespace quillora {

class Clipboard;
class FileReveal;
class FileSharingService;
class UrlLauncher;

enum class ShareDialogAction { goHome, createNew };

// What the share dialog hands a file to.
struct ShareServices {
    FileSharingService& sharing;
    Clipboard& clipboard;
    UrlLauncher& urls;
    FileReveal& reveal;
};

// The ways to hand one file to someone: copy it, show it in its folder, put
// it on the clipboard for a messenger, or write an e-mail. One share action
// runs at a time.
class CapsuleShareDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kNarrowWidth = 420;

    CapsuleShareDialog(const ShareServices& services, QString path, QString subject,
                       bool showInstructionControls = true, QString successNotice = {}, QWidget* parent = nullptr);

    // The hint, plus a blank line and the recipient instruction when that is
    // included and not blank.
    static QString shareText(bool includeInstruction);
    QString currentShareText() const;

    bool busy() const { return _busy; }
    bool includeInstruction() const { return _includeInstruction; }
    std::optional<ShareDialogAction> chosenAction() const { return _action; }
    // The last message shown (success or "share_info_error").
    QString lastInfo() const { return _lastInfo; }

signals:
    void actionChosen(ShareDialogAction action);
    void infoShown(const QString& text, bool error);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* _tile(const QString& objectName, const QString& text, std::function<void()> run);
    void _runShare(const std::function<void(std::function<void(bool)>)>& action, const QString& successKey);
    void _showInfo(const QString& text, bool error);
    void _setBusy(bool busy);
    void _revealFile();
    void _finish(std::optional<ShareDialogAction> action);

    QString _path;
    QString _subject;
    FileSharingService& _sharing;
    Clipboard& _clipboard;
    UrlLauncher& _launcher;
    FileReveal& _reveal;
    bool _includeInstruction = true;
    bool _busy = false;
    std::optional<ShareDialogAction> _action;
    QString _lastInfo;
    QList<QPushButton*> _actionButtons;
    QCheckBox* _instructionSwitch = nullptr;
    QLabel* _info;
    QLabel* _notice;
    QBoxLayout* _bottomRow;
    QGridLayout* _grid;
    QList<QPushButton*> _gridTiles;
    int _tileColumns = 2;
};

} // namespace quillora
