#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace quillora {

struct ErrorEvent {
    QString tag;
    QString error;
    QString stackTrace;
    QString context;
    QDateTime timestamp;
    std::string toJson() const;
};

struct LogEvent {
    QString tag;
    QString message;
    QString level;
    QString context;
    QDateTime timestamp;
    std::string toJson() const;
};

// A shared sink of structured events. Callers pass only tags, error texts
// (keys or system messages) and paths: never a password, key or plaintext.
// One per process, reached through instance(): a log is where every layer of
// the process writes, and handing it through every constructor would only
// add noise.
class ErrorLogger {
public:
    using ErrorListener = std::function<void(const ErrorEvent&)>;
    using LogListener = std::function<void(const LogEvent&)>;

    static ErrorLogger& instance();

    void logError(const QString& tag, const QString& error, const QString& context = {},
                  const QString& stackTrace = {});
    void log(const QString& message, const QString& tag = QStringLiteral("CombinedDecrypt"),
             const QString& level = QStringLiteral("INFO"), const QString& context = {});

    // Returns an id for removeListener.
    int addErrorListener(ErrorListener listener);
    int addLogListener(LogListener listener);
    void removeListener(int id);

private:
    std::mutex _mutex;
    int _nextId = 1;
    std::vector<std::pair<int, ErrorListener>> _errorListeners;
    std::vector<std::pair<int, LogListener>> _logListeners;
};

} // namespace quillora
