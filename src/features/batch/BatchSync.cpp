/*
 * Counting semaphore with first-come hand-off: release passes its permit straight to the oldest
 * queued waiter by setting a flag on that waiter's stack, or returns it to the pool.
 */
#include "features/batch/BatchSync.h"

#include <algorithm>

namespace quillora {

SafeSemaphore::SafeSemaphore(int permits) : _max(std::max(permits, 0)), _current(_max) {}

void SafeSemaphore::acquire()
{
    std::unique_lock lock(_mutex);
    // A free permit is taken only when nobody queues, so a newcomer cannot overtake older waiters.
    if (_current > 0 && _queue.empty()) {
        --_current;
        return;
    }
    Waiter self;
    _queue.push_back(&self);
    _wake.wait(lock, [&] { return self.granted; });
}

void SafeSemaphore::release()
{
    std::lock_guard lock(_mutex);
    if (!_queue.empty()) {
        _queue.front()->granted = true;
        _queue.pop_front();
        _wake.notify_all();
        return;
    }
    if (_current < _max)
        ++_current;
}

int SafeSemaphore::available() const
{
    std::lock_guard lock(_mutex);
    return _current;
}

int SafeSemaphore::waiting() const
{
    std::lock_guard lock(_mutex);
    return int(_queue.size());
}

} // namespace quillora
