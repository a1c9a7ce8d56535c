#pragma once

#include "core/trust/MapServices.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QTimer;

namespace quillora {

// Type-ahead address search against the geocoder. From three characters on
// the text is sent, at most once a second (the public geocoder's rule), and
// only the answer to the newest text is applied. Picking a suggestion with
// a readable point reports it.
class AddressSearchBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinIntervalMs = 1000;

    AddressSearchBar(MapSettings settings, QNetworkAccessManager* network, QString language,
                     QWidget* parent = nullptr);

    QLineEdit* field() const { return _field; }
    QListWidget* list() const { return _list; }
    QList<AddressSuggestion> suggestions() const { return _suggestions; }
    bool loading() const { return _loading; }
    QString errorText() const;

    // As if the user typed `text`.
    void setQuery(const QString& text);
    void pick(int index);

signals:
    void addressSelected(const GeoPoint& point, const QString& address);
    // An answer (or a failure) was applied.
    void suggestionsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _onEdited(const QString& text);
    void _send();
    void _apply(QList<AddressSuggestion> suggestions);
    void _setLoading(bool loading);

    MapSettings _settings;
    QNetworkAccessManager* _network;
    QString _language;
    QList<AddressSuggestion> _suggestions;
    bool _loading = false;
    quint64 _generation = 0;
    QString _pending;
    QString _sent;
    QTimer* _throttle;

    QLineEdit* _field;
    QProgressBar* _busy;
    QListWidget* _list;
    QLabel* _empty;
    QLabel* _error;
};

} // namespace quillora
