#pragma once

#include "core/trust/GeoTrust.h"
#include "features/geo_relay/GeoRelayService.h"

#include <QDialog>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace quillora {

class Clipboard;
class Clock;
class HttpClient;
class Navigation;
class PositionSource;
class Random;
class StatusCard;

struct GeoRelayServices {
    Random& random;
    const Clock& clock;
    PositionSource& position;
    Clipboard& clipboard;
    // The clipboard's text (the clipboard seam only writes).
    std::function<QString()> readClipboard;
    // Posts the proof to the challenge's callback; may be null.
    std::shared_ptr<HttpClient> callbackClient;
};

// The proving side: turns a pasted challenge into a proof of this
// computer's position, posting it back when the challenge names a callback.
// Route arguments: a map with "challenge" (text) and "autoGenerate" (bool).
class GeoRelayScreen : public QWidget {
    Q_OBJECT
public:
    GeoRelayScreen(Navigation& navigation, GeoRelayServices services, const QVariant& arguments = {},
                   QWidget* parent = nullptr);

    QString challenge() const;
    QString proof() const { return _proof; }
    QString statusText() const;
    bool busy() const { return _busy; }

    void paste();
    void generate();
    void copyProof();

signals:
    void generated(bool success);

private:
    void _refresh();

    Navigation& _navigation;
    GeoRelayServices _services;
    QString _proof;
    bool _busy = false;

    QPlainTextEdit* _challenge;
    QPushButton* _paste;
    QPushButton* _generate;
    QPushButton* _copy;
    StatusCard* _status;
    QPlainTextEdit* _proofLabel;
};

// The opening side's dialog: the challenge as a QR code and as text, the
// callback endpoint while it is open, and a field for a typed proof.
class GeoPhoneDialog : public QDialog {
    Q_OBJECT
public:
    GeoPhoneDialog(Random& random, const Clock& clock, Clipboard& clipboard, const QString& capsuleLabel,
                   const GeoPoint& target, double radius, const QList<QHostAddress>& addresses,
                   QWidget* parent = nullptr, LocalHttpServer::Limits limits = {});
    ~GeoPhoneDialog() override;

    QString challenge() const { return _challenge; }
    QImage qrImage() const { return _qr; }
    GeoRelayEndpoint* endpoint() const { return _endpoint.get(); }
    QString errorText() const;
    std::optional<GeoPoint> verified() const { return _verified; }

    void verify(const QString& proof);

signals:
    void confirmed(const GeoPoint& point);

protected:
    void done(int result) override;

private:
    GeoRelayService _service;
    Clipboard& _clipboard;
    std::unique_ptr<GeoRelayEndpoint> _endpoint;
    QString _challenge;
    QImage _qr;
    std::optional<GeoPoint> _verified;
    QPlainTextEdit* _proof;
    QLabel* _error;
    QPushButton* _verify;
};

} // namespace quillora
