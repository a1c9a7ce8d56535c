#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

namespace quillora {

// A counting semaphore whose waiters are served first come, first served.
// Every release counts: it hands the permit to the oldest waiter or returns
// it to the pool, never beyond the maximum.
class SafeSemaphore {
public:
    explicit SafeSemaphore(int permits);
    SafeSemaphore(const SafeSemaphore&) = delete;
    SafeSemaphore& operator=(const SafeSemaphore&) = delete;

    void acquire();
    void release();

    int maximum() const { return _max; }
    int available() const;
    int waiting() const;

private:
    struct Waiter {
        bool granted = false;
    };
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    const int _max;
    int _current;
    std::deque<Waiter*> _queue;
};

// A lock handed over in arrival order; usable with std::lock_guard.
class Mutex {
public:
    Mutex() : _permit(1) {}
    void acquire() { _permit.acquire(); }
    void release() { _permit.release(); }
    void lock() { acquire(); }
    void unlock() { release(); }

private:
    SafeSemaphore _permit;
};

// Holds one permit for the lifetime of a scope, so no path can forget the release.
class SemaphorePermit {
public:
    explicit SemaphorePermit(SafeSemaphore& semaphore, bool acquired = false) : _semaphore(semaphore)
    {
        if (!acquired)
            _semaphore.acquire();
    }
    ~SemaphorePermit() { _semaphore.release(); }
    SemaphorePermit(const SemaphorePermit&) = delete;
    SemaphorePermit& operator=(const SemaphorePermit&) = delete;

private:
    SafeSemaphore& _semaphore;
};

} // namespace quillora
