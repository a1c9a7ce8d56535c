#pragma once

#include <QString>

#include <mutex>

namespace quillora::cli {

// A progress bar on standard error, drawn only when standard error is a
// terminal so scripts and logs never see it. Safe to call from any thread.
class CliProgress {
public:
    explicit CliProgress(QString label = {});
    CliProgress(QString label, bool enabled);
    ~CliProgress();

    void update(double fraction);
    // Clears the line so the next output starts clean.
    void finish();
    bool enabled() const { return _enabled; }

private:
    std::mutex _mutex;
    QString _label;
    bool _enabled = false;
    int _lastPermille = -1;
    bool _drawn = false;
};

} // namespace quillora::cli
