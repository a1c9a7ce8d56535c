#pragma once

// A stand-in for the container logic that records how many files are in
// flight, and helpers to lay out files of given sizes without writing them.

#include "core/text/LocalizedError.h"
#include "features/batch/BatchLogic.h"

#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillora::test {

inline constexpr qint64 kMiB = 1024 * 1024;

// A file of `size` bytes that takes no room on disk (a hole).
inline QString sparseFile(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
        return {};
    return path;
}

// Every call holds its file "in flight" until `target` files are in flight
// together (or two seconds pass, so a wrong bound fails instead of hanging);
// after that first meeting nobody waits. A path containing "fail" throws a
// refusal; a path containing "slow" finishes well after another file did.
class FakeBatchLogicFactory final : public BatchLogicFactory {
public:
    int target = 1;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    std::atomic<int> created{0};
    std::atomic<int> finished{0};

    std::unique_ptr<BatchFileLogic> createLogic(ReencryptionScheduler*) override
    {
        ++created;
        return std::make_unique<Logic>(*this);
    }
    ReencryptionScheduler* scheduler() override { return nullptr; }

    QStringList started() const
    {
        QMutexLocker lock(&_mutex);
        return _started;
    }

private:
    class Logic final : public BatchFileLogic {
    public:
        explicit Logic(FakeBatchLogicFactory& f) : _f(f) {}
        QString encryptFileCombined(const QString& path, const CombinedEncryptionOptions& options) override
        {
            _f._enter(path);
            if (options.onProgress) {
                options.onProgress(0.5);
                options.onProgress(1.0);
            }
            _f._leave(path);
            return path + QStringLiteral(".combined");
        }
        DecryptedFileData decryptFileCombined(const QString& path, const CombinedDecryptionRequest&) override
        {
            _f._enter(path);
            _f._leave(path);
            return DecryptedFileData::make(QByteArray("plain"), QStringLiteral(".txt"), QStringLiteral("shown"));
        }

    private:
        FakeBatchLogicFactory& _f;
    };

    void _enter(const QString& path)
    {
        {
            QMutexLocker lock(&_mutex);
            _started << path;
        }
        const int now = ++inFlight;
        int seen = maxInFlight.load();
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        std::unique_lock lock(_gateMutex);
        if (now >= target)
            _gateOpen = true;
        _gate.notify_all();
        _gate.wait_for(lock, std::chrono::seconds(2), [&] { return _gateOpen; });
        if (path.contains(QLatin1String("slow"))) {
            _gate.wait_for(lock, std::chrono::seconds(2), [&] { return finished.load() > 0; });
            // The other file still has to hand in its result.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    void _leave(const QString& path)
    {
        --inFlight;
        const bool failing = path.contains(QLatin1String("fail"));
        if (!failing) {
            std::lock_guard lock(_gateMutex);
            ++finished;
            _gate.notify_all();
        }
        if (failing)
            throw LocalizedError::refused(QStringLiteral("error_wrong_password"));
    }

    mutable QMutex _mutex;
    QStringList _started;
    std::mutex _gateMutex;
    std::condition_variable _gate;
    bool _gateOpen = false;
};

} // namespace quillora::test
