#pragma once

#include "core/unlock/ReencryptionScheduler.h"

#include <QObject>
#include <QPointer>

namespace quillora {

// Hands each re-encryption request to a scheduler that lives on the GUI
// thread (its timers belong there), from whatever thread the writer runs on.
// The call is queued to `context`'s thread and never blocks the caller; when
// `context` is gone by then, the request is dropped. `target` must live as
// long as `context`.
class QueuedReencryptionScheduler final : public ReencryptionScheduler {
public:
    QueuedReencryptionScheduler(ReencryptionScheduler& target, QObject* context);

    void scheduleAutoReencrypt(const QString& containerPath, const QString& decryptedPath,
                               const codec::IsoTime& endTime, const ReencryptionParameters& parameters) override;

private:
    ReencryptionScheduler& _target;
    QPointer<QObject> _context;
};

} // namespace quillora
