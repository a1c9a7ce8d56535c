/*
 * Serializes error and log events to JSON and passes them to listeners registered on the
 * process-wide logger. Both listener lists share one mutex and one id counter, so an id from
 * either add call removes its listener through removeListener.
 */
#include "core/text/ErrorLogger.h"

#include <nlohmann/json.hpp>

namespace quillora {
namespace {

std::string iso(const QDateTime& t)
{
    return t.toString(Qt::ISODateWithMs).toStdString();
}

} // namespace

std::string ErrorEvent::toJson() const
{
    // ordered_json keeps keys in insertion order, so the output reads tag first and timestamp
    // last.
    nlohmann::ordered_json j;
    j["tag"] = tag.toStdString();
    j["error"] = error.toStdString();
    j["stackTrace"] = stackTrace.toStdString();
    j["context"] = context.toStdString();
    j["timestamp"] = iso(timestamp);
    return j.dump();
}

std::string LogEvent::toJson() const
{
    nlohmann::ordered_json j;
    j["tag"] = tag.toStdString();
    j["message"] = message.toStdString();
    j["level"] = level.toStdString();
    j["context"] = context.toStdString();
    j["timestamp"] = iso(timestamp);
    return j.dump();
}

ErrorLogger& ErrorLogger::instance()
{
    static ErrorLogger logger;
    return logger;
}

void ErrorLogger::logError(const QString& tag, const QString& error, const QString& context, const QString& stackTrace)
{
    // Aggregate order follows the struct's fields, so stackTrace comes before context here even
    // though the parameters list them the other way.
    const ErrorEvent event{tag, error, stackTrace, context, QDateTime::currentDateTime()};
    std::vector<std::pair<int, ErrorListener>> listeners;
    {
        std::lock_guard lock(_mutex);
        // Listeners are called on a copy taken under the lock, so a listener may log, add or
        // remove listeners without deadlocking; a listener removed meanwhile still gets this
        // event.
        listeners = _errorListeners;
    }
    for (const auto& [id, listener] : listeners) {
        try {
            listener(event);
        } catch (...) {
            // One failing listener must not keep the event from the others.
        }
    }
}

void ErrorLogger::log(const QString& message, const QString& tag, const QString& level, const QString& context)
{
    const LogEvent event{tag, message, level, context, QDateTime::currentDateTime()};
    std::vector<std::pair<int, LogListener>> listeners;
    {
        std::lock_guard lock(_mutex);
        listeners = _logListeners;
    }
    for (const auto& [id, listener] : listeners) {
        try {
            listener(event);
        } catch (...) {
        }
    }
}

int ErrorLogger::addErrorListener(ErrorListener listener)
{
    std::lock_guard lock(_mutex);
    _errorListeners.emplace_back(_nextId, std::move(listener));
    // Ids start at 1 and come from one counter for both kinds, so an id names a single listener
    // across both lists.
    return _nextId++;
}

int ErrorLogger::addLogListener(LogListener listener)
{
    std::lock_guard lock(_mutex);
    _logListeners.emplace_back(_nextId, std::move(listener));
    return _nextId++;
}

void ErrorLogger::removeListener(int id)
{
    std::lock_guard lock(_mutex);
    std::erase_if(_errorListeners, [id](const auto& p) { return p.first == id; });
    std::erase_if(_logListeners, [id](const auto& p) { return p.first == id; });
}

} // namespace quillora
