#pragma once

#include "core/text/ErrorHandler.h"
#include "core/text/Localization.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <optional>

namespace quillora {

// What a worker hands back: a value or the failure it threw.
template <typename T>
struct BackgroundOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

using ProgressReport = std::function<void(double)>;

// The one sentence a screen shows for a worker's failure.
inline QString userFriendlyError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return ErrorHandler::getUserFriendlyError(e);
    } catch (...) {
        return L::get(QStringLiteral("error_unexpected"));
    }
}

// Runs `work(report)` on the thread pool. Progress (0..1) and the outcome
// reach the GUI thread only while `context` still exists: a screen closed in
// the meantime is never touched. `work` must own (or share) everything it
// uses, since it may outlive the screen.
template <typename T, typename Work>
void runInBackground(QObject* context, Work work, std::function<void(double)> onProgress,
                     std::function<void(BackgroundOutcome<T>)> onDone)
{
    auto* watcher = new QFutureWatcher<BackgroundOutcome<T>>(context);
    const QPointer<QObject> guard(context);
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, context,
                     [guard, onProgress = std::move(onProgress)](int value) {
                         if (guard && onProgress)
                             onProgress(value / 1000.0);
                     });
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [guard, watcher, onDone = std::move(onDone)] {
        BackgroundOutcome<T> outcome = watcher->future().takeResult();
        watcher->deleteLater();
        if (guard && onDone)
            onDone(std::move(outcome));
    });
    watcher->setFuture(QtConcurrent::run([work = std::move(work)](QPromise<BackgroundOutcome<T>>& promise) mutable {
        promise.setProgressRange(0, 1000);
        BackgroundOutcome<T> outcome;
        try {
            outcome.value = work([&promise](double fraction) {
                promise.setProgressValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000)));
            });
        } catch (...) {
            outcome.error = std::current_exception();
        }
        promise.addResult(std::move(outcome));
    }));
}

} // namespace quillora
