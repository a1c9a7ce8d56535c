#include "core/streaming/ChunkStream.h"

#include "core/codec/FileRead.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace quillora::streaming {
namespace {

constexpr qint64 kBatchPlainBytes = 1024 * 1024; // per hand-over to the writing thread
constexpr std::size_t kMaxQueued = 4;            // sealed batches waiting to be written

// Sealed chunks travelling from the worker to the writing thread.
struct Batch {
    QByteArray buffer;
    qint64 used = 0;
    qint64 plainBytes = 0;
    bool last = false;
    std::exception_ptr error;
};

// Full batches one way, emptied buffers the other, so a long stream reuses a
// few buffers instead of faulting in fresh memory for every batch.
class BatchQueue {
public:
    // Blocks while the queue is full; false when the consumer gave up.
    bool push(Batch batch)
    {
        std::unique_lock lock(_mutex);
        _notFull.wait(lock, [&] { return _full.size() < kMaxQueued || _cancelled; });
        if (_cancelled)
            return false;
        _full.push_back(std::move(batch));
        _notEmpty.notify_one();
        return true;
    }
    Batch pop()
    {
        std::unique_lock lock(_mutex);
        _notEmpty.wait(lock, [&] { return !_full.empty(); });
        Batch batch = std::move(_full.front());
        _full.pop_front();
        _notFull.notify_one();
        return batch;
    }
    void cancel()
    {
        std::lock_guard lock(_mutex);
        _cancelled = true;
        _notFull.notify_all();
    }
    void recycle(QByteArray buffer)
    {
        std::lock_guard lock(_mutex);
        _free.push_back(std::move(buffer));
    }
    // A recycled buffer, or an empty one.
    QByteArray takeFree()
    {
        std::lock_guard lock(_mutex);
        if (_free.empty())
            return {};
        QByteArray buffer = std::move(_free.back());
        _free.pop_back();
        return buffer;
    }

private:
    std::mutex _mutex;
    std::condition_variable _notFull;
    std::condition_variable _notEmpty;
    std::deque<Batch> _full;
    std::deque<QByteArray> _free;
    bool _cancelled = false;
};

} // namespace

void ChunkFraming::writePrefix(char*, qint64) const {}

void ChunkFraming::failShortBox(QFile& in, qint64) const
{
    codec::throwReadFailed(in.fileName(), QStringLiteral("unexpected end of file"));
}

namespace {

constexpr qint64 kReadAheadBytes = 4 * 1024 * 1024; // boxes opened ahead of the caller

} // namespace

ChunkReader::ChunkReader(QFile& in, qint64 end, const ChunkFraming& framing, const AESService& aes,
                         QByteArrayView key)
    : _in(in), _end(end), _framing(framing), _aes(aes), _key(key), _position(in.pos())
{
}

ChunkReader::~ChunkReader()
{
    _stop();
    crypto::wipe(_current.buffer);
    for (Slot& slot : _full)
        crypto::wipe(slot.buffer);
    for (QByteArray& buffer : _free)
        crypto::wipe(buffer);
}

void ChunkReader::_stop()
{
    {
        std::lock_guard lock(_mutex);
        _cancelled = true;
    }
    _drained.notify_all();
    if (_worker.joinable())
        _worker.join();
}

void ChunkReader::_run()
{
    for (;;) {
        Slot slot;
        {
            std::unique_lock lock(_mutex);
            _drained.wait(lock, [&] { return _cancelled || _queuedBytes < kReadAheadBytes; });
            if (_cancelled)
                return;
            if (!_free.empty()) {
                slot.buffer = std::move(_free.back());
                _free.pop_back();
            }
        }
        try {
            const std::optional<qint64> length = _framing.nextBox(_in, _end - _in.pos());
            if (!length) {
                slot.end = true;
            } else {
                if (slot.buffer.size() < *length) {
                    crypto::wipe(slot.buffer);
                    slot.buffer = QByteArray(*length, Qt::Uninitialized);
                }
                const qint64 got = codec::readUpTo(_in, slot.buffer.data(), *length);
                if (got != *length) {
                    _framing.failShortBox(_in, got);
                    codec::throwReadFailed(_in.fileName(), QStringLiteral("unexpected end of file"));
                }
                const std::span<char> plain =
                    _aes.decryptFlatInPlace(std::span<char>(slot.buffer.data(), std::size_t(*length)), _key);
                slot.plainAt = plain.data() - slot.buffer.data();
                slot.plainSize = qsizetype(plain.size());
                slot.endPosition = _in.pos();
            }
        } catch (...) {
            slot.error = std::current_exception();
        }
        const bool last = slot.end || slot.error;
        {
            std::lock_guard lock(_mutex);
            _queuedBytes += slot.buffer.size();
            _full.push_back(std::move(slot));
        }
        _filled.notify_one();
        if (last)
            return;
    }
}

std::optional<QByteArrayView> ChunkReader::next()
{
    if (!_worker.joinable())
        _worker = std::thread([this] { _run(); });
    std::unique_lock lock(_mutex);
    // The chunk handed out last time goes back to be read into again.
    if (_current.buffer.size() > 0)
        _free.push_back(std::move(_current.buffer));
    _current = Slot();
    _filled.wait(lock, [&] { return !_full.empty(); });
    // The end and a failure stay in place: a further call meets them again.
    if (_full.front().error)
        std::rethrow_exception(_full.front().error);
    if (_full.front().end)
        return std::nullopt;
    Slot slot = std::move(_full.front());
    _full.pop_front();
    _queuedBytes -= slot.buffer.size();
    lock.unlock();
    _drained.notify_one();
    _current = std::move(slot);
    _position = _current.endPosition;
    ++_chunks;
    return QByteArrayView(_current.buffer.constData() + _current.plainAt, _current.plainSize);
}

ChunkWriter::ChunkWriter(const ChunkFraming& framing, const AESService& aes, QByteArrayView key, qint64 chunkSize)
    : _framing(framing), _aes(aes), _key(key), _chunkSize(chunkSize)
{
}

qint64 ChunkWriter::write(QFile& in, qint64 expectedBytes, const Sink& sink, const Progress& progress) const
{
    // One box for the whole source holds one byte more than expected, so the
    // end shows without another read and a grown file still shows as grown.
    const qint64 chunk = _chunkSize > 0 ? _chunkSize : std::max<qint64>(expectedBytes, 0) + 1;
    const qint64 slot = _framing.prefixLength() + AESService::kFlatHead + chunk;
    // No more chunks per batch than the expected size (and one byte) needs.
    const qint64 chunksNeeded = std::max<qint64>(expectedBytes, 0) / chunk + 1;
    const qint64 chunksPerBatch = std::min(std::max<qint64>(1, kBatchPlainBytes / chunk), chunksNeeded);
    const qint64 batchBytes = slot * chunksPerBatch;

    BatchQueue queue;
    std::thread worker([&] {
        QByteArray buffer;
        qint64 total = 0;
        bool first = true;
        try {
            for (;;) {
                buffer = queue.takeFree();
                if (buffer.size() < batchBytes)
                    buffer = QByteArray(batchBytes, Qt::Uninitialized);
                Batch batch;
                for (qint64 i = 0; i < chunksPerBatch; ++i) {
                    char* const prefix = buffer.data() + batch.used;
                    char* const box = prefix + _framing.prefixLength();
                    const qint64 got = codec::readUpTo(in, box + AESService::kFlatHead, chunk);
                    // The first chunk is sealed even when empty, so an empty
                    // source fails like any other empty plaintext.
                    if (got == 0 && !first) {
                        batch.last = true;
                        break;
                    }
                    first = false;
                    const qint64 boxLength = AESService::kFlatHead + got;
                    _aes.encryptFlatInPlace(std::span<char>(box, std::size_t(boxLength)), _key);
                    _framing.writePrefix(prefix, boxLength);
                    batch.used += _framing.prefixLength() + boxLength;
                    batch.plainBytes += got;
                    if (got < chunk) {
                        batch.last = true;
                        break;
                    }
                }
                total += batch.plainBytes;
                batch.last = batch.last || total > expectedBytes;
                batch.buffer = std::move(buffer);
                const bool last = batch.last;
                if (!queue.push(std::move(batch)) || last)
                    break;
            }
        } catch (...) {
            // The buffer may hold plaintext that was read but not yet sealed.
            crypto::wipe(buffer);
            Batch failed;
            failed.last = true;
            failed.error = std::current_exception();
            queue.push(std::move(failed));
        }
    });

    qint64 done = 0;
    try {
        for (;;) {
            Batch batch = queue.pop();
            if (batch.error)
                std::rethrow_exception(batch.error);
            if (batch.used > 0)
                sink(QByteArrayView(batch.buffer.constData(), batch.used));
            done += batch.plainBytes;
            if (progress)
                progress(done);
            if (batch.last)
                break;
            queue.recycle(std::move(batch.buffer));
        }
    } catch (...) {
        queue.cancel();
        worker.join();
        throw;
    }
    worker.join();
    return done;
}

} // namespace quillora::streaming
