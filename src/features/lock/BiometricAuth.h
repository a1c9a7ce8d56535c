#pragma once

#include <QDBusConnection>
#include <QString>

namespace quillora {

// The fingerprint reader, as the app lock sees it. Both calls block for a
// bounded time and are made off the GUI thread.
class BiometricAuth {
public:
    virtual ~BiometricAuth() = default;
    // A reader is there and the user has at least one finger enrolled.
    virtual bool isAvailable() = 0;
    // Asks for a finger; true only when the reader recognised it. `reason`
    // says why, for readers that show a prompt of their own.
    virtual bool authenticate(const QString& reason) = 0;
};

class NoBiometricAuth final : public BiometricAuth {
public:
    bool isAvailable() override { return false; }
    bool authenticate(const QString&) override { return false; }
};

// The fingerprint daemon on the system bus (net.reactivated.Fprint). The
// bus is handed in so tests can point it at a private bus with a stand-in
// daemon. A missing daemon, no reader or no enrolled finger all mean "not
// available"; every call has its own time limit.
class FprintdBiometricAuth final : public BiometricAuth {
public:
    struct Limits {
        int callMs;
        // How long a finger may take to arrive on the reader.
        int verifyMs;
    };
    static constexpr Limits kDefaultLimits{2000, 30000};

    explicit FprintdBiometricAuth(QDBusConnection bus, Limits limits = kDefaultLimits);

    bool isAvailable() override;
    bool authenticate(const QString& reason) override;

    static constexpr const char* kService = "net.reactivated.Fprint";
    static constexpr const char* kManagerPath = "/net/reactivated/Fprint/Manager";
    static constexpr const char* kManagerInterface = "net.reactivated.Fprint.Manager";
    static constexpr const char* kDeviceInterface = "net.reactivated.Fprint.Device";

private:
    // The default reader's object path, or empty.
    QString _defaultDevice();
    bool _hasEnrolledFinger(const QString& device);

    QDBusConnection _bus;
    Limits _limits;
};

} // namespace quillora
