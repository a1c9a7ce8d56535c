/*
 * Encrypts one file into a password-protected container in the output folder, by one of two paths
 * chosen by size. Below kStreamingThreshold, the whole file is read into memory, sealed as one box
 * and written after the header. At or above it, a worker thread reads 1 MiB at a time and seals 64
 * KiB chunks while the calling thread writes them, the two linked by a bounded BatchQueue. Both
 * paths derive the key from the password and a fresh salt first, and both end by committing under
 * a drawn name and returning that path.
 */
#include "features/simple/SimpleEncryptionLogicOptimized.h"

#include "core/codec/AtomicWriter.h"
#include "core/codec/Base64.h"
#include "core/codec/FileRead.h"
#include "core/codec/IsoTime.h"
#include "core/storage/StorageService.h"
#include "core/text/LocalizedError.h"
#include "core/unlock/ContainerNames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace quillora {

using namespace simple;

namespace {

constexpr int kChunksPerBatch = 16;   // 1 MiB of plaintext per hand-over
// With four batches waiting, one being sealed and one being written, about six batches of data are
// held at once whatever the file size.
constexpr std::size_t kMaxQueued = 4; // batches waiting for the writer

void report(const ProgressFn& progress, double value)
{
    if (progress)
        progress(value);
}

// Sealed chunks travelling from the worker to the writer.
struct Batch {
    QByteArray sealed;
    qint64 plainBytes = 0;
    // Set on the batch that read short, including an empty one at end of file, so the writer knows
    // to stop popping.
    bool last = false;
    // A worker failure travels as a batch too, with last also set, so the writer meets it in the
    // same pop that would have delivered data.
    std::exception_ptr error;
};

// Bounded hand-over between one producer and one consumer. push waits for room and pop waits for
// an item. cancel is the consumer's way out: it wakes a producer stuck on a full queue so the
// worker can finish and be joined. pop ignores the flag, since only the consumer cancels and it
// stops popping once it has.
class BatchQueue {
public:
    // Blocks while the queue is full; false when the consumer gave up.
    bool push(Batch batch)
    {
        std::unique_lock lock(_mutex);
        _notFull.wait(lock, [&] { return _items.size() < kMaxQueued || _cancelled; });
        if (_cancelled)
            return false;
        _items.push_back(std::move(batch));
        _notEmpty.notify_one();
        return true;
    }
    Batch pop()
    {
        std::unique_lock lock(_mutex);
        _notEmpty.wait(lock, [&] { return !_items.empty(); });
        Batch batch = std::move(_items.front());
        _items.pop_front();
        // Frees a slot, waking a worker that is waiting in push.
        _notFull.notify_one();
        return batch;
    }
    void cancel()
    {
        std::lock_guard lock(_mutex);
        _cancelled = true;
        _notFull.notify_all();
    }
    bool cancelled()
    {
        std::lock_guard lock(_mutex);
        return _cancelled;
    }

private:
    std::mutex _mutex;
    std::condition_variable _notFull;
    std::condition_variable _notEmpty;
    std::deque<Batch> _items;
    bool _cancelled = false;
};

} // namespace

SimpleEncryptionLogicOptimized::SimpleEncryptionLogicOptimized(Random& random, const Clock& clock,
                                                               QString outputDirectory,
                                                               const crypto::Argon2Params& params)
    : _aes(random, params)
    , _clock(clock)
    , _outputDirectory([dir = QDir::cleanPath(outputDirectory)] { return dir; })
{
}

// The folder is looked up through a new StorageService at every encryption, not once here.
SimpleEncryptionLogicOptimized::SimpleEncryptionLogicOptimized(Random& random, const Clock& clock)
    : _aes(random)
    , _clock(clock)
    , _outputDirectory([] { return StorageService().getOutputDirectory(); })
{
}

QString SimpleEncryptionLogicOptimized::_resolveOutputDirectory() const
{
    const QString dir = QDir::cleanPath(_outputDirectory());
    codec::ensureDirectory(dir);
    return dir;
}

QString SimpleEncryptionLogicOptimized::encryptFileSimple(const QString& sourcePath, const QString& password,
                                                          const ProgressFn& progress, bool allowSave,
                                                          bool secureDecryption,
                                                          const QString& recipientInstruction)
{
    const QFileInfo info(sourcePath);
    if (!info.isFile())
        codec::throwReadFailed(sourcePath, QStringLiteral("not a readable file"));
    const qint64 size = info.size();
    if (size >= kStreamingThreshold)
        return _encryptLargeFileStreaming(sourcePath, size, password, progress, allowSave, secureDecryption,
                                          recipientInstruction);
    return _encryptSmallFile(sourcePath, password, progress, allowSave, secureDecryption, recipientInstruction);
}

QString SimpleEncryptionLogicOptimized::_encryptSmallFile(const QString& sourcePath, const QString& password,
                                                          const ProgressFn& progress, bool allowSave,
                                                          bool secureDecryption,
                                                          const QString& recipientInstruction)
{
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        codec::throwReadFailed(sourcePath, file.errorString());
    QByteArray data = file.readAll();
    // The guard is declared before the error check so that it already covers data if that check
    // throws.
    crypto::WipeOnExit wipeData(data);
    if (file.error() != QFileDevice::NoError)
        codec::throwReadFailed(sourcePath, file.errorString());
    report(progress, 0.1);
    if (password.isEmpty())
        fail("svc_feat_simple_password_required_encryption");

    const QByteArray salt = _aes._generateSecureSalt();
    QByteArray key = _aes.deriveKeyFromPassword(password, salt);
    crypto::WipeOnExit wipeKey(key);
    report(progress, 0.3);
    const QByteArray box = _aes.encryptToFlat(data, key);
    report(progress, 0.8);
    const codec::Json metadata =
        buildMetadata(QString::fromLatin1(kMagic), sourceExtension(sourcePath), data.size(), secureDecryption,
                      allowSave, recipientInstruction, codec::IsoTime::nowLocal(_clock).toIsoString());
    return _finalizeEncryption(salt, metadata, box, progress);
}

QString SimpleEncryptionLogicOptimized::_finalizeEncryption(const QByteArray& salt, const codec::Json& metadata,
                                                            const QByteArray& flatBox, const ProgressFn& progress)
{
    // The name is drawn only after the box is sealed, so here the random source serves the salt,
    // then the box, then the name.
    const QString fileName = _buildEncryptedFileName();
    const QString directory = _resolveOutputDirectory();
    report(progress, 0.9);
    codec::AtomicFileWriter writer(directory);
    writer.write(_headerBytes(QString::fromLatin1(kMagic), salt, metadata));
    writer.write(flatBox);
    const QString path = _commit(writer, directory, fileName);
    report(progress, 1.0);
    return path;
}

QString SimpleEncryptionLogicOptimized::_encryptLargeFileStreaming(const QString& sourcePath, qint64 size,
                                                                   const QString& password,
                                                                   const ProgressFn& progress, bool allowSave,
                                                                   bool secureDecryption,
                                                                   const QString& recipientInstruction)
{
    if (password.isEmpty())
        fail("svc_feat_simple_password_required_encryption");
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        codec::throwReadFailed(sourcePath, source.errorString());

    const QByteArray salt = _aes._generateSecureSalt();
    QByteArray key = _aes.deriveKeyFromPassword(password, salt);
    crypto::WipeOnExit wipeKey(key);
    report(progress, 0.1);

    const QString magic = QString::fromLatin1(kMagicStreaming);
    const codec::Json metadata =
        buildMetadata(magic, sourceExtension(sourcePath), size, secureDecryption, allowSave, recipientInstruction,
                      codec::IsoTime::nowLocal(_clock).toIsoString());
    // Drawn on this thread before the worker starts, so the name's draws come before any chunk
    // nonce. The two threads never use the random source at the same time, because the commit runs
    // only after the join.
    const QString fileName = _buildEncryptedFileName();
    const QString directory = _resolveOutputDirectory();
    codec::AtomicFileWriter writer(directory);
    writer.write(_headerBytes(magic, salt, metadata));

    // The worker reads and seals; this thread writes. Nonces are drawn in
    // chunk order on the worker alone, so the output is deterministic for a
    // given random source.
    BatchQueue queue;
    // The worker captures source, key, queue and _aes by reference. Every way out of this function
    // joins it before those locals go away; a std::thread destroyed while still joinable would
    // terminate the program.
    std::thread worker([&] {
        QByteArray plain(kChunkSize * kChunksPerBatch, Qt::Uninitialized);
        qint64 total = 0;
        try {
            for (;;) {
                const qint64 got = codec::readUpTo(source, plain.data(), plain.size());
                total += got;
                // A file that keeps growing would never end.
                if (total > size)
                    fail("svc_feat_simple_source_changed");
                Batch batch;
                // Plaintext plus 28 bytes per started chunk, with one spare. Example: got =
                // 1048576 reserves 17 overheads (476 bytes) for the 16 boxes actually sealed.
                batch.sealed.reserve(got + (got / kChunkSize + 1) * kBoxOverhead);
                // Each piece of up to kChunkSize is sealed on its own and appended with nothing
                // between, which is the layout BodyFraming cuts on reading. Only the file's final
                // chunk can be short.
                for (qint64 at = 0; at < got; at += kChunkSize) {
                    const qint64 n = std::min(kChunkSize, got - at);
                    batch.sealed += _aes.encryptToFlat(QByteArrayView(plain.constData() + at, n), key);
                }
                batch.plainBytes = got;
                // A short read marks the end. If the size is an exact multiple of 1 MiB, the last
                // full batch is not marked; the next read gives 0 bytes, producing an empty batch
                // with last set that writes nothing.
                batch.last = got < plain.size();
                // Also stops when push fails, which means the writer has cancelled after a failure
                // of its own.
                if (!queue.push(std::move(batch)) || got < plain.size())
                    break;
            }
        } catch (...) {
            Batch failed;
            failed.last = true;
            failed.error = std::current_exception();
            // If the writer has already cancelled, this push returns false and the error is
            // dropped, since the writer is already throwing its own.
            queue.push(std::move(failed));
        }
        crypto::wipe(plain);
    });

    qint64 done = 0;
    try {
        for (;;) {
            Batch batch = queue.pop();
            if (batch.error)
                std::rethrow_exception(batch.error);
            writer.write(batch.sealed);
            done += batch.plainBytes;
            // Here size is at least the streaming threshold, so the division cannot be by zero.
            // Example: 5 MiB done of 20 MiB gives 0.1 + 0.85 × 0.25 = 0.3125.
            report(progress, std::clamp(0.1 + 0.85 * double(done) / double(size), 0.1, 0.95));
            if (batch.last)
                break;
        }
    } catch (...) {
        // Cancel must come before join. A worker blocked in push on a full queue would otherwise
        // never return, and join would wait forever.
        queue.cancel();
        worker.join();
        throw;
    }
    // Joined before the size check and the commit, so by then the worker has stopped reading the
    // source and stopped using the key.
    worker.join();
    // The header already promised `size` bytes; a file that changed under us
    // would give a container that disagrees with itself.
    if (done != size)
        fail("svc_feat_simple_source_changed");
    report(progress, 0.95);
    const QString path = _commit(writer, directory, fileName);
    report(progress, 1.0);
    return path;
}

QString SimpleEncryptionLogicOptimized::_buildEncryptedFileName()
{
    return unlock::drawnContainerName(_clock, _aes.random(), QString::fromLatin1(kContainerExtension));
}

QByteArray SimpleEncryptionLogicOptimized::_headerBytes(const QString& magic, const QByteArray& salt,
                                                        const codec::Json& metadata) const
{
    // The same three line-feed-terminated lines that readHeader splits: magic, base64 salt,
    // compact JSON.
    return magic.toUtf8() + '\n' + codec::base64EncodeBytes(salt) + '\n' + codec::dumpCompactBytes(metadata)
        + '\n';
}

QString SimpleEncryptionLogicOptimized::_commit(codec::AtomicFileWriter& writer, const QString& directory,
                                                QString fileName)
{
    return unlock::commitUnderDrawnName(writer, directory, QString::fromLatin1(kContainerExtension), _clock,
                                        _aes.random(), std::move(fileName));
}

} // namespace quillora
