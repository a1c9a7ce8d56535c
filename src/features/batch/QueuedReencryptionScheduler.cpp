/*
 * Forwards each re-encryption request to the wrapped scheduler by posting a queued call to the
 * context object's thread, so the caller returns at once.
 */
#include "features/batch/QueuedReencryptionScheduler.h"

#include <QMetaObject>

namespace quillora {

QueuedReencryptionScheduler::QueuedReencryptionScheduler(ReencryptionScheduler& target, QObject* context)
    : _target(target), _context(context)
{
}

void QueuedReencryptionScheduler::scheduleAutoReencrypt(const QString& containerPath, const QString& decryptedPath,
                                                        const codec::IsoTime& endTime,
                                                        const ReencryptionParameters& parameters)
{
    // The guarded pointer is read once: a context already gone drops the request here, and Qt
    // discards a queued functor whose context dies before it runs.
    QObject* context = _context.data();
    if (!context)
        return;
    ReencryptionScheduler* target = &_target;
    QMetaObject::invokeMethod(
        context,
        [target, containerPath, decryptedPath, endTime, parameters] {
            try {
                target->scheduleAutoReencrypt(containerPath, decryptedPath, endTime, parameters);
            } catch (...) {
                // Scheduling is best effort; the container is already written.
            }
        },
        Qt::QueuedConnection);
}

} // namespace quillora
