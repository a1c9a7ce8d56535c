/*
 * Holds the two ends of the position relay. GeoRelayScreen is the proving side: a challenge comes
 * from the route, a paste or typing, and generate() runs GeoRelayService in a background task.
 * _busy and _proof are the screen's state, and _refresh() copies them into the widgets.
 * GeoPhoneDialog is the opening side: it may start a GeoRelayEndpoint, builds one challenge naming
 * its token and URLs, shows it as a QR code and as text, and verifies proofs that arrive from the
 * endpoint or are typed in, accepting on the first good one.
 */
#include "features/geo_relay/ui/GeoRelayScreen.h"

#include "core/platform/Clipboard.h"
#include "core/platform/Clock.h"
#include "core/platform/HttpClient.h"
#include "core/platform/PositionSource.h"
#include "core/text/Localization.h"
#include "features/geo_relay/QrCode.h"
#include "ui/ScreenParts.h"
#include "features/capsule/ui/TextFieldKeys.h"
#include "ui/AppShell.h"
#include "ui/BackgroundTask.h"
#include "ui/BottomNotice.h"
#include "ui/Navigation.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>

namespace quillora {
namespace {

QString text(const char* key)
{
    return L::get(QString::fromLatin1(key));
}

// Rethrows the stored exception only to learn its type: a GeoRelayError shows its own localized
// key, and any other failure shows the fallback key.
QString keyText(const std::exception_ptr& error, const char* fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const GeoRelayError& e) {
        return L::get(e.key());
    } catch (...) {
        return text(fallback);
    }
}

void setLines(QPlainTextEdit* edit, int lines)
{
    const int line = edit->fontMetrics().lineSpacing();
    // Height is lines × line spacing, plus the document margin at top and bottom, plus 6 pixels;
    // e.g. 16-pixel spacing, 4 lines and a margin of 4 give 64 + 8 + 6 = 78.
    edit->setFixedHeight(line * lines + 2 * int(edit->document()->documentMargin()) + 6);
}

// Read-only text that wraps anywhere: base64 has no break points.
QPlainTextEdit* selectableBlock(const QString& name, int lines)
{
    auto* block = new QPlainTextEdit;
    CtrlTabLeaves::install(block);
    block->setReadOnly(true);
    block->setWordWrapMode(QTextOption::WrapAnywhere);
    block->setAccessibleName(name);
    setLines(block, lines);
    return block;
}

} // namespace

GeoRelayScreen::GeoRelayScreen(Navigation& navigation, GeoRelayServices services, const QVariant& arguments,
                               QWidget* parent)
    : QWidget(parent), _navigation(navigation), _services(std::move(services))
{
    setObjectName(QStringLiteral("geoRelayScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    QVBoxLayout* card = nullptr;
    // makeCard sets `card` to the layout inside the card; the lines below fill it, and it is null
    // before this call.
    column->addWidget(makeCard(&card));
    card->addWidget(mutedText(text("geo_phone_subtitle")));
    auto* label = cardHeading(text("geo_phone_challenge_label"));
    card->addWidget(label);
    _challenge = new QPlainTextEdit;
    CtrlTabLeaves::install(_challenge);
    _challenge->setObjectName(QStringLiteral("challengeField"));
    _challenge->setAccessibleName(text("geo_phone_challenge_label"));
    setLines(_challenge, 4);
    card->addWidget(_challenge);
    // One above the other: the row must fit a narrow window.
    auto* buttons = new QVBoxLayout;
    _paste = new QPushButton(text("geo_phone_paste_challenge"));
    _paste->setObjectName(QStringLiteral("pasteChallenge"));
    connect(_paste, &QPushButton::clicked, this, &GeoRelayScreen::paste);
    _generate = new QPushButton(text("geo_phone_generate_proof"));
    _generate->setObjectName(QStringLiteral("generateProof"));
    _generate->setProperty("variant", "filled");
    connect(_generate, &QPushButton::clicked, this, &GeoRelayScreen::generate);
    _copy = new QPushButton(text("geo_phone_copy_proof"));
    _copy->setObjectName(QStringLiteral("copyProof"));
    connect(_copy, &QPushButton::clicked, this, &GeoRelayScreen::copyProof);
    buttons->addWidget(_paste);
    buttons->addWidget(_generate);
    buttons->addWidget(_copy);
    card->addLayout(buttons);
    _status = new StatusCard;
    _status->setProperty("card", false);
    card->addWidget(_status);
    _proofLabel = selectableBlock(text("geo_phone_proof_label"), 4);
    _proofLabel->setObjectName(QStringLiteral("proofText"));
    card->addWidget(_proofLabel);
    column->addStretch(1);

    auto* shell = new AppShell(text("geo_phone_title"), {}, AppShell::scrollingColumn(content, 900));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell);
    // Runs once before any challenge arrives: _proof is empty, so Copy starts disabled and the
    // proof block hidden.
    _refresh();

    const QVariantMap map = arguments.toMap();
    const QString given = map.value(QStringLiteral("challenge")).toString().trimmed();
    const bool autoGenerate = map.value(QStringLiteral("autoGenerate")).toBool();
    // The route's challenge is applied on the next turn of the event loop, once construction is
    // finished. The QPointer makes the lambda do nothing if the screen is already gone, and
    // autoGenerate then calls generate(), which reads the text just set.
    if (!given.isEmpty())
        QTimer::singleShot(0, this, [self = QPointer<GeoRelayScreen>(this), given, autoGenerate] {
            if (!self)
                return;
            self->_challenge->setPlainText(given);
            self->_status->setText({});
            if (autoGenerate)
                self->generate();
        });
}

QString GeoRelayScreen::challenge() const
{
    return _challenge->toPlainText();
}

QString GeoRelayScreen::statusText() const
{
    return _status->text();
}

void GeoRelayScreen::paste()
{
    // Ignored while a proof is being made, so the field cannot change under the running job.
    // readClipboard may be unset, and an empty clipboard leaves the field as it is.
    if (_busy || !_services.readClipboard)
        return;
    const QString clip = _services.readClipboard().trimmed();
    if (!clip.isEmpty())
        _challenge->setPlainText(clip);
}

void GeoRelayScreen::generate()
{
    const QString challenge = _challenge->toPlainText().trimmed();
    // A click while busy, or with only whitespace in the field, does nothing. The trimmed text is
    // copied into the job, so later edits do not reach it.
    if (_busy || challenge.isEmpty())
        return;
    // Busy is set and the old proof cleared before the job starts, so _refresh() disables Paste
    // and Generate and hides the previous proof.
    _busy = true;
    _proof.clear();
    _status->setText({});
    _refresh();
    runInBackground<QString>(
        this,
        [random = &_services.random, clock = &_services.clock, position = &_services.position,
         client = _services.callbackClient, challenge](const ProgressReport&) {
            // The job builds its own GeoRelayService from the screen's collaborators instead of
            // capturing `this`. Its copy of the shared_ptr keeps the callback client alive for as
            // long as the job holds it.
            return GeoRelayService(*random, *clock).generateProofFromChallenge(challenge, *position, client.get());
        },
        {},
        [this](BackgroundOutcome<QString> outcome) {
            // The completion clears busy and then keeps either the proof or an error sentence. A
            // failure that is not a GeoRelayError shows the invalid-challenge text.
            _busy = false;
            if (outcome.value) {
                _proof = *outcome.value;
                _status->setText(text("geo_phone_proof_ready"));
            } else {
                _status->setText(keyText(outcome.error, "geo_phone_error_invalid_challenge"));
            }
            _refresh();
            // Emitted after _refresh(), so anyone listening sees the widgets already updated.
            emit generated(outcome.value.has_value());
        });
}

void GeoRelayScreen::copyProof()
{
    if (_proof.isEmpty())
        return;
    // The notice appears only when the clipboard reports that it took the text.
    if (_services.clipboard.setText(_proof))
        showBottomNotice(this, text("geo_phone_proof_copied"));
}

void GeoRelayScreen::_refresh()
{
    // The only place that maps _busy and _proof onto the widgets; each change to them is followed
    // by a call here.
    _paste->setEnabled(!_busy);
    _generate->setEnabled(!_busy);
    _copy->setEnabled(!_proof.isEmpty());
    _status->setBusy(_busy);
    _proofLabel->setPlainText(_proof);
    _proofLabel->setVisible(!_proof.isEmpty());
}

// ---- the opening side's dialog ----

GeoPhoneDialog::GeoPhoneDialog(Random& random, const Clock& clock, Clipboard& clipboard, const QString& capsuleLabel,
                               const GeoPoint& target, double radius, const QList<QHostAddress>& addresses,
                               QWidget* parent, LocalHttpServer::Limits limits)
    : QDialog(parent), _service(random, clock), _clipboard(clipboard)
{
    setObjectName(QStringLiteral("geoPhoneDialog"));
    setWindowTitle(text("geo_phone_dialog_title"));
    QString token;
    QStringList urls;
    // An endpoint exists only when addresses are given and at least one could be bound. Otherwise
    // it is reset, endpoint() returns null, and the challenge carries an empty token and no URLs,
    // which leaves only a typed proof.
    if (!addresses.isEmpty()) {
        _endpoint = std::make_unique<GeoRelayEndpoint>(random, limits);
        if (_endpoint->start(addresses)) {
            token = _endpoint->token();
            urls = _endpoint->urls();
            // A proof posted to the endpoint is put into the field first, then verified the same
            // way as a typed one.
            connect(_endpoint.get(), &GeoRelayEndpoint::proofReceived, this, [this](const QString& proof) {
                _proof->setPlainText(proof);
                verify(proof);
            });
        } else {
            _endpoint.reset();
        }
    }
    // Made once per dialog; every later verify() checks proofs against this one text.
    _challenge = _service.createChallenge(token, urls, capsuleLabel, radius, target.latitude, target.longitude);
    // The image can be null if the challenge is too long for a QR code; the text block below still
    // holds the whole challenge.
    _qr = makeQrImage(_challenge, 4);

    auto* column = new QVBoxLayout(this);
    column->addWidget(mutedText(text("geo_phone_dialog_hint")));
    auto* qr = new QLabel;
    qr->setObjectName(QStringLiteral("challengeQr"));
    qr->setPixmap(QPixmap::fromImage(_qr));
    qr->setAlignment(Qt::AlignCenter);
    qr->setAccessibleName(text("geo_phone_dialog_title"));
    column->addWidget(qr);
    auto* challenge = selectableBlock(text("geo_phone_challenge_label"), 5);
    challenge->setObjectName(QStringLiteral("challengeText"));
    challenge->setPlainText(_challenge);
    column->addWidget(challenge);
    _proof = new QPlainTextEdit;
    CtrlTabLeaves::install(_proof);
    _proof->setObjectName(QStringLiteral("proofField"));
    _proof->setPlaceholderText(text("geo_phone_enter_proof"));
    _proof->setAccessibleName(text("geo_phone_enter_proof"));
    setLines(_proof, 3);
    column->addWidget(_proof);
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("proofError"));
    _error->setWordWrap(true);
    column->addWidget(_error);
    auto* buttons = new QHBoxLayout;
    auto* copy = new QPushButton(text("geo_phone_copy_challenge"));
    copy->setObjectName(QStringLiteral("copyChallenge"));
    connect(copy, &QPushButton::clicked, this, [this] {
        if (_clipboard.setText(_challenge))
            showBottomNotice(this, text("geo_phone_challenge_copied"));
    });
    auto* cancel = new QPushButton(text("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _verify = new QPushButton(text("geo_phone_verify_proof"));
    _verify->setObjectName(QStringLiteral("verifyProof"));
    _verify->setDefault(true);
    // The typed text goes in untrimmed; verify() trims it.
    connect(_verify, &QPushButton::clicked, this, [this] { verify(_proof->toPlainText()); });
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(_verify);
    column->addLayout(buttons);
}

GeoPhoneDialog::~GeoPhoneDialog()
{
    // Covers a dialog destroyed without going through done(), for which the endpoint would
    // otherwise still be listening.
    if (_endpoint)
        _endpoint->stop();
}

QString GeoPhoneDialog::errorText() const
{
    return _error->text();
}

void GeoPhoneDialog::verify(const QString& proof)
{
    try {
        // A failed check comes back as a result with a key to show. A malformed text throws a
        // GeoRelayError, shown by its key, and any other exception shows the invalid-challenge
        // sentence.
        const GeoRelayVerificationResult r = _service.verifyProof(_challenge, proof.trimmed());
        // r.proof is also required, because the confirmed point is taken from it.
        if (r.ok && r.proof) {
            _verified = GeoPoint{r.proof->latitude, r.proof->longitude};
            emit confirmed(*_verified);
            // accept() goes through done(), which also stops the endpoint.
            accept();
            return;
        }
        _error->setText(L::get(r.key));
    } catch (const GeoRelayError& e) {
        _error->setText(L::get(e.key()));
    } catch (...) {
        _error->setText(text("geo_phone_error_invalid_challenge"));
    }
}

void GeoPhoneDialog::done(int result)
{
    // The endpoint goes the moment the dialog does.
    if (_endpoint)
        _endpoint->stop();
    // The endpoint is stopped before the base done() emits finished and accepted or rejected.
    QDialog::done(result);
}

} // namespace quillora
