/*
 * Shows one decrypted file in a standalone window, built from a record given as bytes. The
 * constructor shows a busy bar and parses the record on a background worker, wiping the record
 * bytes there. The result then becomes either an error page or a DecryptedFileViewer. With an end
 * time, a single-shot timer keeps re-checking the remaining delay and closes the window once none
 * is left. openViewerWindow starts such a window through a launcher and falls back to in-app
 * navigation when it cannot.
 */
#include "features/viewer/ui/SecretViewerWindow.h"

#include "core/crypto/Primitives.h"
#include "core/platform/Clock.h"
#include "core/platform/WindowLauncher.h"
#include "core/text/Localization.h"
#include "features/viewer/ViewerWindowRecord.h"
#include "ui/AppIcons.h"
#include "ui/BackgroundTask.h"
#include "ui/Navigation.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace quillora {
namespace {

// Stretches above and below centre the widgets vertically, each one centred horizontally. The
// returned widget has no parent until setCentralWidget takes it.
QWidget* centredColumn(const std::initializer_list<QWidget*>& widgets)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    for (QWidget* w : widgets)
        column->addWidget(w, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

} // namespace

SecretViewerWindow::SecretViewerWindow(int windowId, QByteArray argumentText, const Clock& clock,
                                       ViewerServices viewerServices, QWidget* parent)
    : QMainWindow(parent)
    , _windowId(windowId)
    , _clock(clock)
    , _viewerServices(std::move(viewerServices))
    , _autoClose(new QTimer(this))
{
    // Any close, including the automatic one, deletes the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("secretViewerWindow"));
    setGeometry(kLeft, kTop, kWidth, kHeight);
    setWindowTitle(L::get(QStringLiteral("viewer")));
    _autoClose->setSingleShot(true);
    // The timeout re-runs the check instead of closing directly. If the clock is still short of
    // the end time, the timer is simply started again for what remains.
    connect(_autoClose, &QTimer::timeout, this, &SecretViewerWindow::_armAutoClose);

    auto* bar = new QProgressBar;
    // A 0..0 range turns the bar into a busy indicator with no percentage.
    bar->setRange(0, 0);
    bar->setMaximumWidth(280);
    setCentralWidget(centredColumn({bar}));

    runInBackground<std::optional<ViewerWindowRequest>>(
        this,
        [text = std::move(argumentText)](const ProgressReport&) mutable {
            auto request = parseViewerWindowRecord(text);
            // The record spells the plaintext out; the request holds it now.
            crypto::wipe(text);
            return request;
        },
        {},
        [this](BackgroundOutcome<std::optional<ViewerWindowRequest>> outcome) {
            // A failed task (no value) and an unreadable record (an empty optional) both end on
            // the error page.
            if (!outcome.value || !*outcome.value)
                return _showError();
            ViewerWindowRequest& request = **outcome.value;
            _showViewer(std::move(request.file), request.endTime);
        });
}

void SecretViewerWindow::_showError()
{
    // The error page also emits contentReady, so waiters learn the outcome through failed().
    _failed = true;
    auto* icon = new QLabel;
    icon->setPixmap(appPixmap(QStringLiteral("info"), 64, QColor(0xE5, 0x39, 0x35)));
    auto* message = new QLabel(L::get(QStringLiteral("ошибка_загрузки")));
    message->setObjectName(QStringLiteral("viewerWindowError"));
    message->setTextFormat(Qt::PlainText);
    auto* close = new QPushButton(L::get(QStringLiteral("закрыть")));
    close->setObjectName(QStringLiteral("viewerWindowClose"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    setCentralWidget(centredColumn({icon, message, close}));
    emit contentReady();
}

void SecretViewerWindow::_showViewer(DecryptedFileData file, std::optional<QDateTime> endTime)
{
    setWindowTitle(L::fmt(QStringLiteral("secure_viewer_window_title"), {{QStringLiteral("file"), file.fileName}}));
    // Read before the move, since the order in which the constructor's arguments are evaluated is
    // unspecified.
    const bool allowExport = file.allowExport;
    _viewer = new DecryptedFileViewer(std::move(file), allowExport, _viewerServices);
    connect(_viewer, &DecryptedFileViewer::closeRequested, this, &QWidget::close);
    setCentralWidget(_viewer);
    _endTime = endTime;
    emit contentReady();
    if (_endTime)
        _armAutoClose();
}

void SecretViewerWindow::_armAutoClose()
{
    if (!_endTime)
        return;
    // A positive delay starts the timer for that many milliseconds; zero or less means the end
    // time has passed.
    const qint64 wait = autoCloseDelayMs(_clock.nowMillis(), _endTime->toMSecsSinceEpoch());
    if (wait > 0) {
        _autoClose->start(static_cast<int>(wait));
        return;
    }
    // Set before the signal so its receivers already see closedByEndTime() as true.
    _closedByEndTime = true;
    _autoClose->stop();
    emit endTimeReached();
    // Leave the current event first: the window may be closing from inside a signal of its own.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool openViewerWindow(const DecryptedFileData& file, WindowLauncher& launcher, Navigation* navigation)
{
    // The launcher wipes the record once the window has read it.
    if (launcher.launch(buildViewerWindowRecord(file)))
        return true;
    // On a failed launch, the viewer opens in place on a shared copy of the file, yet the result
    // is still false.
    if (navigation)
        navigation->open(Place::Viewer, QVariant::fromValue(std::make_shared<DecryptedFileData>(file)));
    return false;
}

} // namespace quillora
