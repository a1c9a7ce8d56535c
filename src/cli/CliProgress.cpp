/*
 * Draws a one-line progress bar on standard error, on by default only when it is a terminal.
 * update() redraws under a mutex; finish(), also run by the destructor, erases the line.
 */
#include "cli/CliProgress.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace quillora::cli {
namespace {
constexpr int kBarWidth = 30;
}

CliProgress::CliProgress(QString label)
    : CliProgress(std::move(label), ::isatty(STDERR_FILENO) == 1)
{
}

CliProgress::CliProgress(QString label, bool enabled)
    : _label(std::move(label))
    , _enabled(enabled)
{
}

CliProgress::~CliProgress()
{
    finish();
}

void CliProgress::update(double fraction)
{
    if (!_enabled)
        return;
    std::lock_guard lock(_mutex);
    const int permille = int(std::clamp(fraction, 0.0, 1.0) * 1000.0);
    // After the first draw, redraws only on a new half-percent step, e.g. 0.503 and 0.504 both
    // give step 100 and draw once, while 0.505 gives 101.
    if (permille / 5 == _lastPermille / 5 && _lastPermille >= 0)
        return;
    _lastPermille = permille;
    // E.g. 503 permille fills 15 of 30 cells and shows 50%.
    const int filled = permille * kBarWidth / 1000;
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(kBarWidth - filled, '-');
    std::fprintf(stderr, "\r%s[%s] %3d%%", _label.isEmpty() ? "" : qPrintable(_label + u' '), bar.constData(),
                 permille / 10);
    std::fflush(stderr);
    _drawn = true;
}

void CliProgress::finish()
{
    if (!_enabled)
        return;
    std::lock_guard lock(_mutex);
    if (_drawn) {
        // A carriage return plus the erase-to-end-of-line sequence clears the bar, only when one
        // was drawn.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        _drawn = false;
    }
}

} // namespace quillora::cli
