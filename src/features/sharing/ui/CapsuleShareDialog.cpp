/*
 * Builds a modal dialog around one saved file: a card with its path and copy and reveal tiles, an
 * optional instruction switch, a grid of share tiles, an info line, and a bottom row that ends the
 * dialog. Every button comes from _tile, which drops clicks while _busy is set. Share actions go
 * through _runShare, which disables all buttons until the action calls back, and report through
 * _showInfo, which also emits infoShown. The bottom buttons end the dialog through _finish, and
 * resizeEvent reflows the grid and bottom row below kNarrowWidth.
 */
#include "features/sharing/ui/CapsuleShareDialog.h"

#include "core/platform/Clipboard.h"
#include "core/platform/FileReveal.h"
#include "core/platform/UrlLauncher.h"
#include "core/text/Localization.h"
#include "features/sharing/FileSharingService.h"
#include "ui/StackingRow.h"
#include "ui/AppIcons.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QRegularExpression>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

namespace quillora {
namespace {

QString tr_(const char* key)
{
    // The key is taken as Latin-1 and looked up through L::get.
    return L::get(QString::fromLatin1(key));
}

} // namespace

CapsuleShareDialog::CapsuleShareDialog(const ShareServices& services, QString path, QString subject,
                                       bool showInstructionControls, QString successNotice, QWidget* parent)
    : QDialog(parent)
    , _path(std::move(path))
    , _subject(std::move(subject))
    , _sharing(services.sharing)
    , _clipboard(services.clipboard)
    , _launcher(services.urls)
    , _reveal(services.reveal)
{
    setObjectName(QStringLiteral("capsuleShareDialog"));
    setWindowTitle(tr_("share_dialog_title"));
    setModal(true);
    auto* outer = new QVBoxLayout(this);

    auto* title = new QLabel(tr_("share_dialog_title"));
    title->setProperty("textStyle", "titleLarge");
    outer->addWidget(title);
    auto* subjectLabel = new QLabel(_subject);
    subjectLabel->setObjectName(QStringLiteral("shareSubject"));
    subjectLabel->setProperty("textStyle", "muted");
    subjectLabel->setWordWrap(true);
    outer->addWidget(subjectLabel);

    _notice = new QLabel(successNotice);
    _notice->setObjectName(QStringLiteral("shareSuccessNotice"));
    _notice->setWordWrap(true);
    _notice->setVisible(!successNotice.isEmpty());
    outer->addWidget(_notice);
    if (!successNotice.isEmpty())
        QTimer::singleShot(3000, _notice, &QWidget::hide);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);

    // The file box.
    auto* fileBox = new QFrame;
    fileBox->setProperty("card", true);
    auto* fileColumn = new QVBoxLayout(fileBox);
    fileColumn->addWidget(new QLabel(tr_("capsule_saved_to")));
    // A path has no spaces to wrap at; a narrow dialog breaks it after its
    // separators instead of scrolling sideways. "Copy path" gives the exact
    // text, so the label is not for selecting.
    QString breakable = _path;
    breakable.replace(QRegularExpression(QStringLiteral("([/_.-])")), QStringLiteral("\\1\u200B"));
    auto* pathLabel = new QLabel(breakable);
    pathLabel->setObjectName(QStringLiteral("sharePath"));
    // Screen readers get the path without the inserted zero-width spaces.
    pathLabel->setAccessibleName(_path);
    pathLabel->setWordWrap(true);
    pathLabel->setProperty("textStyle", "muted");
    fileColumn->addWidget(pathLabel);
    auto* fileRow = new StackingRow;
    fileRow->addWidget(_tile(QStringLiteral("copyPath"), tr_("share_action_copy_path"), [this] {
        const bool ok = _clipboard.setText(_path);
        // A failed clipboard write is shown in the error style.
        _showInfo(ok ? tr_("copied_to_clipboard") : tr_("share_info_error"), !ok);
    }));
    fileRow->addWidget(_tile(QStringLiteral("showFileInBox"), tr_("share_action_show_file"), [this] { _revealFile(); }));
    fileRow->addStretch(1);
    fileColumn->addWidget(fileRow);
    column->addWidget(fileBox);

    if (showInstructionControls) {
        // Without these controls the switch stays null and _includeInstruction stays true;
        // _setBusy checks for null.
        _instructionSwitch = new QCheckBox(tr_("share_add_instruction"));
        _instructionSwitch->setObjectName(QStringLiteral("includeInstruction"));
        _instructionSwitch->setChecked(true);
        // Share actions read _includeInstruction when clicked, so this keeps it in step with the
        // box.
        connect(_instructionSwitch, &QCheckBox::toggled, this, [this](bool on) { _includeInstruction = on; });
        column->addWidget(_instructionSwitch);
        column->addWidget(_tile(QStringLiteral("copyInstruction"), tr_("share_action_copy_instruction"), [this] {
            // Copies the instruction itself whatever the switch says.
            const bool ok = _clipboard.setText(tr_("share_recipient_instruction"));
            _showInfo(ok ? tr_("share_info_instruction_copied") : tr_("share_info_error"), !ok);
        }), 0, Qt::AlignLeft);
    }
    auto* note = new QLabel(tr_("share_windows_note_drag"));
    note->setWordWrap(true);
    note->setProperty("textStyle", "muted");
    column->addWidget(note);

    // The tiles.
    _grid = new QGridLayout;
    const auto place = [&](QPushButton* b) {
        const int cell = int(_gridTiles.size());
        // Fills the grid row by row, two per row: the sixth tile (cell 5) goes to row 2, column 1.
        // resizeEvent reuses this order from _gridTiles.
        _grid->addWidget(b, cell / 2, cell % 2);
        _gridTiles << b;
    };
    place(_tile(QStringLiteral("share"), tr_("share_action_share"), [this] {
        // With the instruction off this sends no text at all, while "copyFile" below still sends
        // the hint alone.
        const QString text = _includeInstruction ? currentShareText() : QString();
        // The result is handed to done at once, so busy is set and cleared within this click.
        _runShare([this, text](auto done) { done(_sharing.copyFileAndNotify(_path, text)); },
                  QStringLiteral("share_info_clipboard_ready"));
    }));
    place(_tile(QStringLiteral("copyFile"), tr_("share_action_copy_file"), [this] {
        const QString text = shareText(_includeInstruction);
        _runShare([this, text](auto done) { done(_sharing.copyFileAndNotify(_path, text)); },
                  QStringLiteral("share_info_clipboard_ready"));
    }));
    // This order is the grid order after the share and copy tiles.
    const std::tuple<const char*, const char*, Messenger> messengers[] = {
        {"telegram", "share_action_telegram", Messenger::Telegram},
        {"whatsapp", "share_action_whatsapp", Messenger::WhatsApp},
        {"discord", "share_action_discord", Messenger::Discord},
        {"signal", "share_action_signal", Messenger::Signal},
        {"viber", "share_action_viber", Messenger::Viber},
        {"skype", "share_action_skype", Messenger::Skype},
        {"teams", "share_action_teams", Messenger::Teams},
        {"slack", "share_action_slack", Messenger::Slack}};
    for (const auto& [name, key, messenger] : messengers) {
        // A structured binding can't be captured directly in C++17, so it is copied through an
        // init-capture.
        place(_tile(QString::fromLatin1(name), tr_(key), [this, messenger = messenger] {
            const QString text = _includeInstruction ? currentShareText() : QString();
            // The service receives done and may call it later; the buttons stay disabled until it
            // does.
            _runShare([this, messenger, text](auto done) { _sharing.share(messenger, _path, text, std::move(done)); },
                      QStringLiteral("share_info_clipboard_ready"));
        }));
    }
    place(_tile(QStringLiteral("email"), tr_("share_action_email"), [this] {
        // The body always carries at least the hint, plus the instruction when the switch is on.
        const QUrl mail = share::mailtoUrl(_subject, currentShareText());
        _runShare([this, mail](auto done) { done(_launcher.openUrl(mail)); }, QStringLiteral("share_info_email_opened"));
    }));
    // "Show in folder" sits once, in the file box above.
    column->addLayout(_grid);
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    _info = new QLabel;
    _info->setObjectName(QStringLiteral("shareInfo"));
    _info->setWordWrap(true);
    _info->hide();
    outer->addWidget(_info);

    auto* bottom = new QWidget;
    _bottomRow = new QBoxLayout(QBoxLayout::LeftToRight, bottom);
    _bottomRow->setContentsMargins(0, 0, 0, 0);
    // Close passes no action, so the dialog is rejected and actionChosen is not emitted.
    _bottomRow->addWidget(_tile(QStringLiteral("close"), tr_("share_action_close"), [this] { _finish(std::nullopt); }));
    _bottomRow->addWidget(_tile(QStringLiteral("goHome"), tr_("share_action_go_home"),
                                [this] { _finish(ShareDialogAction::goHome); }));
    auto* createNew = _tile(QStringLiteral("createNew"), tr_("share_action_new_capsule"),
                            [this] { _finish(ShareDialogAction::createNew); });
    createNew->setProperty("variant", "filled");
    _bottomRow->addWidget(createNew);
    outer->addWidget(bottom);
    // As tall as what it holds, so no gap opens above the bottom buttons.
    resize(560, std::min(sizeHint().height(), 720));
}

QString CapsuleShareDialog::shareText(bool includeInstruction)
{
    const QString hint = tr_("capsule_share_hint");
    const QString instruction = tr_("share_recipient_instruction");
    // An instruction that translates to only whitespace is dropped, leaving the hint alone;
    // otherwise they are joined as "hint\n\ninstruction".
    if (includeInstruction && !instruction.trimmed().isEmpty())
        return hint + QStringLiteral("\n\n") + instruction;
    return hint;
}

QString CapsuleShareDialog::currentShareText() const
{
    return shareText(_includeInstruction);
}

// Every button made here joins _actionButtons, including the bottom row, so busy disables those
// too. Names missing from the icon table, such as "close", get an empty string and no icon.
QPushButton* CapsuleShareDialog::_tile(const QString& objectName, const QString& text, std::function<void()> run)
{
    // Glyphs of our own for each way to send: a recognisable shape, no one's logo.
    static const QHash<QString, QString> icons{
        {QStringLiteral("share"), QStringLiteral("share")},      {QStringLiteral("copyFile"), QStringLiteral("copy")},
        {QStringLiteral("copyPath"), QStringLiteral("copy")},    {QStringLiteral("copyInstruction"), QStringLiteral("copy")},
        {QStringLiteral("showFileInBox"), QStringLiteral("folder")}, {QStringLiteral("telegram"), QStringLiteral("plane")},
        {QStringLiteral("whatsapp"), QStringLiteral("bubble_phone")}, {QStringLiteral("discord"), QStringLiteral("gamepad")},
        {QStringLiteral("signal"), QStringLiteral("bubble")},    {QStringLiteral("viber"), QStringLiteral("phone")},
        {QStringLiteral("skype"), QStringLiteral("video")},      {QStringLiteral("teams"), QStringLiteral("people")},
        {QStringLiteral("slack"), QStringLiteral("hash")},       {QStringLiteral("email"), QStringLiteral("mail")}};
    auto* button = new QPushButton(text);
    if (const QString icon = icons.value(objectName); !icon.isEmpty())
        button->setIcon(themedIcon(icon, QPalette::ButtonText));
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, run = std::move(run)] {
        // A second guard besides the disabled state: a click that still arrives while busy does
        // nothing.
        if (!_busy)
            run();
    });
    _actionButtons.append(button);
    return button;
}

void CapsuleShareDialog::_runShare(const std::function<void(std::function<void(bool)>)>& action,
                                   const QString& successKey)
{
    if (_busy)
        return;
    _setBusy(true);
    // If the dialog is gone when the action calls back, the callback returns without touching it.
    const QPointer<CapsuleShareDialog> self(this);
    action([self, successKey](bool ok) {
        if (!self)
            return;
        self->_setBusy(false);
        // successKey is a key, looked up only when the action completes.
        self->_showInfo(ok ? L::get(successKey) : tr_("share_info_error"), !ok);
    });
}

void CapsuleShareDialog::_revealFile()
{
    if (_busy)
        return;
    // Runs at once without the busy state; only a failure is reported, and success shows nothing.
    if (!_reveal.reveal(_path))
        _showInfo(tr_("share_info_error"), true);
}

void CapsuleShareDialog::_showInfo(const QString& text, bool error)
{
    _lastInfo = text;
    _info->setText(text);
    _info->setProperty("textStyle", error ? "error" : "");
    // Unpolishing and polishing again makes the style sheet re-read the changed textStyle
    // property.
    _info->style()->unpolish(_info);
    _info->style()->polish(_info);
    _info->show();
    emit infoShown(text, error);
}

void CapsuleShareDialog::_setBusy(bool busy)
{
    _busy = busy;
    for (QPushButton* b : _actionButtons)
        b->setEnabled(!busy);
    // Disabling the switch keeps _includeInstruction fixed while a share runs.
    if (_instructionSwitch)
        _instructionSwitch->setEnabled(!busy);
}

void CapsuleShareDialog::_finish(std::optional<ShareDialogAction> action)
{
    // Stored before the signal, so slots that call chosenAction() see it.
    _action = action;
    if (action)
        emit actionChosen(*action);
    if (action)
        accept();
    else
        reject();
}

void CapsuleShareDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Below 420 pixels the bottom buttons stack and the tiles drop to one column.
    const bool narrow = event->size().width() < kNarrowWidth;
    _bottomRow->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // The tiles go into one column where two would not fit.
    const int columns = narrow ? 1 : 2;
    // Reflows only when the column count changes; _tileColumns starts at 2 to match the first
    // placement. All tiles are removed before any is re-added, so no cell is taken twice: 11 tiles
    // fill rows 0–10 in one column, or rows 0–5 in two.
    if (columns != _tileColumns) {
        _tileColumns = columns;
        for (QPushButton* tile : _gridTiles)
            _grid->removeWidget(tile);
        for (int i = 0; i < _gridTiles.size(); ++i)
            _grid->addWidget(_gridTiles[i], i / columns, i % columns);
    }
}

} // namespace quillora
