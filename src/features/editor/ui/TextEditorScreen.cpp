/*
 * Builds the editor and viewer screens, which load a file's text in the background through
 * DocumentConverter; the editor also saves it back and, with a sealer, re-encrypts it. The
 * editor's state lives in _loading, _saving, _changed and _settingText, and _updateControls maps
 * them onto the badge, buttons and read-only mode after each change. A load or save sets its flag,
 * refreshes the controls and hands the work to runInBackground; the completion lambda clears the
 * flag, records the result and emits loaded or saved. For a temporary file the editor collects the
 * opened path and each save target in _ownFiles and destroys them in its destructor, while the
 * viewer destroys only its opened path.
 */
#include "features/editor/ui/TextEditorScreen.h"

#include "core/storage/SecureDelete.h"
#include "core/text/ErrorLogger.h"
#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/capsule/ui/TextFieldKeys.h"
#include "features/editor/DocumentConverter.h"
#include "features/editor/DocumentSealer.h"
#include "ui/AppIcons.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BottomNotice.h"
#include "ui/ScreenParts.h"
#include "ui/StackingRow.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillora {
namespace {

// Result of one background save: written is the file saveAsText produced, and container is the
// sealer's output path, left empty without a sealer.
struct SaveOutcome {
    QString written;
    QString container;
};

QString loadText(const QString& path)
{
    // Checked first so that an empty path, a missing file or a directory gives a not-found error
    // instead of a converter error.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        throw LocalizedError::io(QStringLiteral("file_not_found_msg"));
    return DocumentConverter::convertToText(path);
}

// Shared by both screens: fixed-width system font at 14 px, wrapped at the widget edge. A
// read-only area keeps mouse and keyboard selection.
QPlainTextEdit* textArea(bool readOnly)
{
    auto* edit = new QPlainTextEdit;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(14);
    edit->setFont(font);
    edit->setReadOnly(readOnly);
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    if (readOnly)
        edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return edit;
}

// Lines one and a half times their height, for the whole document.
void spaceLines(QPlainTextEdit* edit)
{
    // Must run after setPlainText, because new text replaces the blocks and their formats. The
    // merge is an edit that marks the document modified, so the flag is cleared afterwards.
    QTextBlockFormat format;
    format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    QTextCursor cursor(edit->document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
    edit->document()->setModified(false);
}

QString countText(qsizetype n)
{
    return L::fmt(QStringLiteral("text_characters_count"), {{QStringLiteral("count"), QString::number(n)}});
}

} // namespace

// A missing or empty path is skipped, so a second call, or a save target that was never written,
// does nothing. Failure is only logged, which matters because both screens call this from their
// destructors.
void destroyTemporaryText(const QString& path, Random& random, const QString& context)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!secureDeleteFile(path, kSecureDeletePasses, random))
        ErrorLogger::instance().logError(QStringLiteral("Editor"), QStringLiteral("temporary file not destroyed"),
                                         context);
}

TextEditorScreen::TextEditorScreen(Navigation& navigation, Random& random, QString path, bool isTemporary,
                                   std::shared_ptr<DocumentSealer> sealer, QWidget* parent)
    : QWidget(parent)
    , _navigation(navigation)
    , _random(random)
    , _path(std::move(path))
    , _isTemporary(isTemporary)
    , _sealer(std::move(sealer))
{
    setObjectName(QStringLiteral("textEditorScreen"));
    // The opened temporary file is owned from the start, so it is destroyed even if the screen
    // never saves.
    if (_isTemporary)
        _ownFiles << _path;

    _saveIcon = iconButton(QStringLiteral("save"), L::get(QStringLiteral("save")));
    _saveIcon->setObjectName(QStringLiteral("editorSaveIcon"));
    connect(_saveIcon, &QToolButton::clicked, this, &TextEditorScreen::save);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);

    auto* nameRow = new QHBoxLayout;
    auto* name = mutedText(QFileInfo(_path).fileName());
    name->setObjectName(QStringLiteral("editorFileName"));
    nameRow->addWidget(name, 1);
    _badge = new QLabel(L::get(QStringLiteral("unsaved_changes")));
    _badge->setObjectName(QStringLiteral("editorUnsavedBadge"));
    _badge->setProperty("textStyle", "labelMedium");
    _badge->setVisible(false);
    nameRow->addWidget(_badge);
    column->addLayout(nameRow);

    auto* statusRow = new QHBoxLayout;
    _status = new StatusCard;
    statusRow->addWidget(_status, 1);
    _count = mutedText(countText(0));
    _count->setObjectName(QStringLiteral("editorCharacters"));
    _count->setWordWrap(false);
    statusRow->addWidget(_count);
    column->addLayout(statusRow);

    _edit = textArea(false);
    _edit->setObjectName(QStringLiteral("editorText"));
    _edit->setAccessibleName(L::get(QStringLiteral("file_editor")));
    _edit->setPlaceholderText(L::get(QStringLiteral("editor_placeholder")));
    CtrlTabLeaves::install(_edit);
    // Connected before _load; _textEdited keeps the count current during loading but skips the
    // change check then.
    connect(_edit, &QPlainTextEdit::textChanged, this, &TextEditorScreen::_textEdited);
    column->addWidget(_edit, 1);

    _saveButton = new QPushButton(themedIcon(QStringLiteral("save"), QPalette::HighlightedText),
                                  L::get(QStringLiteral("save")));
    _saveButton->setObjectName(QStringLiteral("editorSaveButton"));
    _saveButton->setProperty("variant", "filled");
    connect(_saveButton, &QPushButton::clicked, this, &TextEditorScreen::save);
    _encryptButton = new QPushButton(themedIcon(QStringLiteral("lock"), QPalette::ButtonText),
                                     L::get(QStringLiteral("encrypt")));
    _encryptButton->setObjectName(QStringLiteral("editorEncryptButton"));
    connect(_encryptButton, &QPushButton::clicked, this, &TextEditorScreen::encrypt);
    auto* buttons = new StackingRow;
    buttons->addWidget(_saveButton);
    buttons->addWidget(_encryptButton);
    column->addWidget(buttons);

    auto* shell = new AppShell(L::get(QStringLiteral("file_editor")), {_saveIcon}, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    // Runs last, once every widget that _updateControls and the completion lambda touch exists.
    _load();
}

TextEditorScreen::~TextEditorScreen()
{
    _destroyOwnFiles();
}

QString TextEditorScreen::statusText() const
{
    return _status->text();
}

void TextEditorScreen::_setStatus(const QString& text, int kind)
{
    _status->setStatus(text, StatusCard::Kind(kind));
}

void TextEditorScreen::_load()
{
    _loading = true;
    _setStatus(L::get(QStringLiteral("loading_file")), int(StatusCard::Kind::loading));
    _updateControls();
    // The work lambda captures only a copy of the path and reads no screen state; only the
    // completion lambda touches widgets.
    runInBackground<QString>(
        this, [path = _path](const ProgressReport&) { return loadText(path); }, {},
        [this](BackgroundOutcome<QString> outcome) {
            _loading = false;
            if (outcome.error) {
                const QString text = L::fmt(QStringLiteral("editor_loading_error"),
                                            {{QStringLiteral("error"), userFriendlyError(outcome.error)}});
                _setStatus(text, int(StatusCard::Kind::error));
                showBottomNotice(this, text, true);
            } else {
                // Stays set across setPlainText and spaceLines so the textChanged signals they
                // raise do not mark the text as changed.
                _settingText = true;
                _edit->setPlainText(*outcome.value);
                spaceLines(_edit);
                _settingText = false;
                // _savedText is the baseline _textEdited compares against; a fresh load is not an
                // edit.
                _savedText = *outcome.value;
                _changed = false;
                _setStatus(L::get(DocumentConverter::isOfficeDocument(_path) ? QStringLiteral("office_converted")
                                                                               : QStringLiteral("file_loaded")),
                           int(StatusCard::Kind::success));
            }
            // Refreshed on both branches, so after a failed load the count shows zero for the
            // empty area.
            _count->setText(countText(_edit->toPlainText().size()));
            _updateControls();
            emit loaded();
        });
}

void TextEditorScreen::_textEdited()
{
    _count->setText(countText(_edit->toPlainText().size()));
    // The count updates in every case, but programmatic text and loads never set _changed.
    if (_settingText || _loading)
        return;
    // Once changed, the text stays changed until saved, even if typed back.
    if (!_changed && _edit->toPlainText() != _savedText) {
        _changed = true;
        _updateControls();
    }
}

void TextEditorScreen::_updateControls()
{
    _badge->setVisible(_changed);
    // The icon needs a change, while the save button stays enabled without one, so unchanged text
    // can still be written again. Encrypt also needs navigation to allow the combined encryption
    // place, and the text is read-only during loads and saves so it cannot change under a running
    // save.
    _saveIcon->setEnabled(_changed && !_saving && !_loading);
    _saveButton->setEnabled(!_saving && !_loading);
    _saveButton->setText(L::get(_saving ? QStringLiteral("saving") : QStringLiteral("save")));
    _encryptButton->setEnabled(!_saving && !_loading && _navigation.canOpen(Place::CombinedEncryption));
    _edit->setReadOnly(_loading || _saving);
}

void TextEditorScreen::save()
{
    // A click while busy is dropped, not queued.
    if (_saving || _loading)
        return;
    _saving = true;
    _setStatus(L::get(QStringLiteral("saving")), int(StatusCard::Kind::loading));
    _updateControls();
    const QString text = _edit->toPlainText();
    // Uses the same textTargetFor that saveAsText uses, so the file registered in _ownFiles is the
    // one the worker writes. For example, a temporary "/tmp/x/report.docx" also registers
    // "/tmp/x/report.txt".
    const QString target = DocumentConverter::textTargetFor(_path);
    // A temporary document's text stays private and goes with the screen.
    if (_isTemporary && !_ownFiles.contains(target))
        _ownFiles << target;
    const FileAccess access = _isTemporary ? FileAccess::Private : FileAccess::Shared;
    runInBackground<SaveOutcome>(
        this,
        [path = _path, text, sealer = _sealer, access](const ProgressReport&) {
            SaveOutcome out;
            out.written = DocumentConverter::saveAsText(path, text, access);
            if (sealer)
                out.container = sealer->seal(out.written, out.written == path);
            return out;
        },
        {},
        [this, text](BackgroundOutcome<SaveOutcome> outcome) {
            _saving = false;
            if (outcome.error) {
                const QString message = L::fmt(QStringLiteral("editor_save_error"),
                                               {{QStringLiteral("error"), userFriendlyError(outcome.error)}});
                _setStatus(message, int(StatusCard::Kind::error));
                showBottomNotice(this, message, true);
                _updateControls();
                emit saved(false);
                return;
            }
            // The text sent to the worker becomes the new baseline, which matches the editor
            // because it stayed read-only during the save.
            _savedText = text;
            _changed = false;
            _lastWritten = outcome.value->written;
            _lastContainer = outcome.value->container;
            // Equality with _path separates in-place saves from office documents whose text went
            // to a ".txt" beside them.
            if (_lastWritten == _path) {
                _setStatus(L::get(QStringLiteral("changes_saved")), int(StatusCard::Kind::success));
                showBottomNotice(this, L::get(QStringLiteral("save_success")));
            } else {
                // An office document: its text went beside it (and, with a
                // container, into a new container beside the original).
                const QString shown = QFileInfo(_lastContainer.isEmpty() ? _lastWritten : _lastContainer).fileName();
                _setStatus(L::get(QStringLiteral("saved_as_txt")), int(StatusCard::Kind::success));
                showBottomNotice(this, L::fmt(QStringLiteral("file_saved"), {{QStringLiteral("file"), shown}}));
            }
            _updateControls();
            emit saved(true);
        });
}

void TextEditorScreen::_afterSave(std::function<void()> next)
{
    // A helper object owned by the screen holds the connection. Its deleteLater after the first
    // saved signal ends the connection, so next runs at most once and only if that save succeeded.
    auto* once = new QObject(this);
    connect(this, &TextEditorScreen::saved, once, [once, next = std::move(next)](bool ok) {
        once->deleteLater();
        if (ok)
            next();
    });
    // encrypt checks the busy flags before calling this, so the save really starts and the saved
    // signal follows.
    save();
}

void TextEditorScreen::encrypt()
{
    if (_saving || _loading)
        return;
    const auto go = [this] {
        // The QPointer guards the callback, which may run after the screen is gone. On a true
        // result _leaveConfirmed lets back(true) pass mayLeave without the question.
        const QPointer<TextEditorScreen> self(this);
        // The office document itself is encrypted, not its ".txt".
        _navigation.open(Place::CombinedEncryption,
                         QVariantMap{{QStringLiteral("preselectedFile"), _path},
                                     {QStringLiteral("isTemporary"), _isTemporary}},
                         [self](const QVariant& result) {
                             if (self && result.toBool()) {
                                 self->_leaveConfirmed = true;
                                 self->_navigation.back(true);
                             }
                         });
    };
    // Pending changes are saved first, and encryption opens only if that save succeeds.
    if (_changed)
        _afterSave(go);
    else
        go();
}

bool TextEditorScreen::mayLeave(std::function<void()> leave)
{
    // Returning true lets the caller leave at once; otherwise the question is shown and false is
    // returned.
    if (!_changed || _leaveConfirmed)
        return true;
    auto* box = new QMessageBox(QMessageBox::Warning, L::get(QStringLiteral("unsaved_changes")),
                                L::get(QStringLiteral("unsaved_confirm")), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("unsavedChangesQuestion"));
    // The box deletes itself when closed, and open() returns at once, so Cancel just closes it.
    // Close sets _leaveConfirmed before leaving, so the repeated mayLeave check passes; it calls
    // the given callback, or goes back when there is none.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* stay = box->addButton(L::get(QStringLiteral("cancel")), QMessageBox::RejectRole);
    QPushButton* leaveButton = box->addButton(L::get(QStringLiteral("close")), QMessageBox::DestructiveRole);
    box->setDefaultButton(stay);
    connect(leaveButton, &QPushButton::clicked, this, [this, leave = std::move(leave)] {
        _leaveConfirmed = true;
        if (leave)
            leave();
        else
            _navigation.back();
    });
    box->open();
    return false;
}

void TextEditorScreen::_destroyOwnFiles()
{
    // std::exchange empties the list before the loop, so a second call destroys nothing again.
    for (const QString& file : std::exchange(_ownFiles, {}))
        destroyTemporaryText(file, _random, QStringLiteral("TextEditorScreen._secureDeleteFile"));
}

// Same layout and background load as the editor, without save controls, change tracking or a
// sealer.
TextViewerScreen::TextViewerScreen(Random& random, QString path, bool isTemporary, QWidget* parent)
    : QWidget(parent), _random(random), _path(std::move(path)), _isTemporary(isTemporary)
{
    setObjectName(QStringLiteral("textViewerScreen"));
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(10);
    auto* name = mutedText(QFileInfo(_path).fileName());
    name->setObjectName(QStringLiteral("viewerFileName"));
    column->addWidget(name);
    auto* statusRow = new QHBoxLayout;
    _status = new StatusCard;
    statusRow->addWidget(_status, 1);
    _count = mutedText(countText(0));
    _count->setObjectName(QStringLiteral("viewerCharacters"));
    _count->setWordWrap(false);
    statusRow->addWidget(_count);
    column->addLayout(statusRow);
    _view = textArea(true);
    _view->setObjectName(QStringLiteral("viewerText"));
    _view->setAccessibleName(L::get(QStringLiteral("view")));
    column->addWidget(_view, 1);

    auto* shell = new AppShell(L::get(QStringLiteral("view")), {}, body);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);

    _status->setStatus(L::get(QStringLiteral("loading_file")), StatusCard::Kind::loading);
    runInBackground<QString>(
        this, [path = _path](const ProgressReport&) { return loadText(path); }, {},
        [this](BackgroundOutcome<QString> outcome) {
            _loading = false;
            if (outcome.error) {
                const QString error = userFriendlyError(outcome.error);
                _status->setStatus(L::fmt(QStringLiteral("editor_loading_error"), {{QStringLiteral("error"), error}}),
                                   StatusCard::Kind::error);
                // The notice shows the bare error, while the status card shows it inside the
                // loading-error message.
                showBottomNotice(this, error, true);
            } else {
                _view->setPlainText(*outcome.value);
                spaceLines(_view);
                _status->setStatus(L::get(DocumentConverter::isOfficeDocument(_path)
                                              ? QStringLiteral("office_converted")
                                              : QStringLiteral("file_loaded")),
                                   StatusCard::Kind::success);
            }
            _count->setText(countText(_view->toPlainText().size()));
            emit loaded();
        });
}

TextViewerScreen::~TextViewerScreen()
{
    // Only the opened path is destroyed, since the viewer writes no files of its own.
    if (_isTemporary)
        destroyTemporaryText(_path, _random, QStringLiteral("TextViewerScreen._secureDeleteFile"));
}

QString TextViewerScreen::statusText() const
{
    return _status->text();
}

QString TextViewerScreen::text() const
{
    return _view->toPlainText();
}

} // namespace quillora
