/*
 * Runs a type-ahead address search. A line edit feeds a throttled geocoder request, the answers
 * fill a list, and picking an entry emits its point. Each edit trims the text into _pending. Text
 * shorter than the minimum cancels any request in flight and clears the list. Longer text is sent
 * at once, unless the throttle timer is running; in that case the timer's timeout sends whatever
 * _pending holds by then. Every send or cancel bumps _generation, and a reply is applied only
 * while its captured generation is still current and _sent still equals _pending.
 */
#include "ui/AddressSearchBar.h"

#include "core/text/Localization.h"
#include "ui/AppIcons.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QTimer>

namespace quillora {

AddressSearchBar::AddressSearchBar(MapSettings settings, QNetworkAccessManager* network, QString language,
                                   QWidget* parent)
    : QWidget(parent), _settings(std::move(settings)), _network(network), _language(std::move(language))
{
    setObjectName(QStringLiteral("addressSearchBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("addressField"));
    _field->setPlaceholderText(L::get(QStringLiteral("enter_address")));
    _field->setAccessibleName(L::get(QStringLiteral("enter_address")));
    // The leading search glyph is themed, so its colour follows the palette's placeholder colour
    // across theme changes.
    _field->addAction(themedIcon(QStringLiteral("search"), QPalette::PlaceholderText), QLineEdit::LeadingPosition);
    _field->setClearButtonEnabled(true);
    // Filtered so that Down in the field can move focus into the suggestion list (see
    // eventFilter).
    _field->installEventFilter(this);
    row->addWidget(_field, 1);
    _busy = new QProgressBar;
    // A 0..0 range makes QProgressBar show an indeterminate busy animation.
    _busy->setRange(0, 0);
    _busy->setFixedWidth(48);
    _busy->setTextVisible(false);
    _busy->setAccessibleName(L::get(QStringLiteral("searching")));
    _busy->hide();
    row->addWidget(_busy);
    column->addLayout(row);

    _list = new QListWidget;
    _list->setObjectName(QStringLiteral("addressSuggestions"));
    _list->setAccessibleName(L::get(QStringLiteral("address_suggestions")));
    _list->setMaximumHeight(200);
    _list->hide();
    _list->installEventFilter(this);
    // Rows map one-to-one onto _suggestions because _apply adds the items in the same order.
    connect(_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { pick(_list->row(item)); });
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pick(_list->row(item)); });
    column->addWidget(_list);
    _empty = new QLabel(L::get(QStringLiteral("no_results")));
    _empty->setProperty("textStyle", "muted");
    _empty->hide();
    column->addWidget(_empty);
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("addressError"));
    _error->setProperty("textStyle", "error");
    _error->hide();
    column->addWidget(_error);

    _throttle = new QTimer(this);
    _throttle->setSingleShot(true);
    // Example: "Ber" is sent at t=0. "Berl" and "Berli" typed within the interval only update
    // _pending. At the timeout "Berli" differs from _sent, so it goes out then.
    connect(_throttle, &QTimer::timeout, this, [this] {
        if (_pending != _sent && _pending.size() >= address_search::kMinimumQueryLength)
            _send();
    });
    // textEdited fires only on user edits, not on setText, so pick's setText does not start a new
    // search; setQuery calls _onEdited itself.
    connect(_field, &QLineEdit::textEdited, this, &AddressSearchBar::_onEdited);
}

QString AddressSearchBar::errorText() const
{
    // isVisibleTo(this) reports the label's own shown state even while the whole bar is hidden.
    return _error->isVisibleTo(this) ? _error->text() : QString();
}

void AddressSearchBar::setQuery(const QString& text)
{
    _field->setText(text);
    _onEdited(text);
}

void AddressSearchBar::_onEdited(const QString& text)
{
    _error->hide();
    _pending = text.trimmed();
    // The generation bump makes any outstanding reply stale. _sent is cleared so that retyping the
    // same text later is sent again.
    if (_pending.size() < address_search::kMinimumQueryLength) {
        // Whatever is still on its way is out of date now.
        ++_generation;
        _sent.clear();
        _throttle->stop();
        // Clears the list, hides the busy bar and emits suggestionsChanged.
        _apply({});
        _empty->hide();
        return;
    }
    // _pending already holds the newest text; the throttle timeout picks it up.
    if (_throttle->isActive())
        return;  // sent when the interval is over
    _send();
}

void AddressSearchBar::_send()
{
    // Without a network manager nothing changes: _sent and _generation stay as they were.
    if (!_network)
        return;
    // Captured by the reply handler to detect answers that are no longer wanted.
    const quint64 generation = ++_generation;
    _sent = _pending;
    QNetworkRequest request(address_search::searchUrl(_settings, _pending, _language));
    request.setHeader(QNetworkRequest::UserAgentHeader, _settings.userAgentHeader());
    request.setRawHeader("Accept-Language", _language.toUtf8());
    // A stalled transfer is aborted after 15 s and finishes with an error, which then arrives here
    // with an empty body.
    request.setTransferTimeout(15000);
    // Always fetch fresh results rather than a cached answer.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = _network->get(request);
    _setLoading(true);
    // Started on every send, so two requests are never closer than kMinIntervalMs apart.
    _throttle->start(kMinIntervalMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] {
        // Scheduled first so that every path below, including the stale return, frees the reply.
        reply->deleteLater();
        // A newer text was sent, or is waiting for its turn: this answer is stale.
        if (generation != _generation || _sent != _pending)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // On a network error the body is empty and the status may be 0; parseAnswer receives them
        // as they are.
        const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        _apply(address_search::parseAnswer(status, body, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()));
    });
}

void AddressSearchBar::_apply(QList<AddressSuggestion> suggestions)
{
    _suggestions = std::move(suggestions);
    _list->clear();
    for (const AddressSuggestion& s : _suggestions)
        _list->addItem(s.addressText);
    _list->setVisible(!_suggestions.isEmpty());
    _setLoading(false);
    // "No results" shows only for an answered, long-enough query. A cleared short query leaves the
    // label hidden.
    _empty->setVisible(_suggestions.isEmpty() && _pending.size() >= address_search::kMinimumQueryLength);
    emit suggestionsChanged();
}

// Showing the busy bar hides a "no results" label left over from the previous answer.
void AddressSearchBar::_setLoading(bool loading)
{
    _loading = loading;
    _busy->setVisible(loading);
    if (loading)
        _empty->hide();
}

void AddressSearchBar::pick(int index)
{
    if (index < 0 || index >= _suggestions.size())
        return;
    // Copied because _apply below replaces _suggestions before the signal is emitted.
    const AddressSuggestion suggestion = _suggestions.at(index);
    const std::optional<GeoPoint> point = address_search::pointOf(suggestion);
    // The list stays open so the user can pick another entry.
    if (!point) {
        _error->setText(L::get(QStringLiteral("unable_get_coordinates")));
        _error->show();
        return;
    }
    _error->hide();
    // Drops any reply still in flight and any pending throttled send.
    ++_generation;
    _throttle->stop();
    _field->setText(suggestion.addressText);
    // Setting both to the picked text keeps a later reply or timeout from treating it as new
    // input.
    _pending = _sent = suggestion.addressText;
    _apply({});
    // _pending is now long and the list is empty, so _apply just showed "no results"; that label
    // is hidden again here.
    _empty->hide();
    emit addressSelected(*point, suggestion.addressText);
}

bool AddressSearchBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The key is consumed so the line edit does not also handle it.
        if (watched == _field && key == Qt::Key_Down && _list->count() > 0) {
            _list->setFocus();
            _list->setCurrentRow(0);
            return true;
        }
        // Escape in the list returns to the field without clearing anything.
        if (watched == _list && key == Qt::Key_Escape) {
            _field->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillora
