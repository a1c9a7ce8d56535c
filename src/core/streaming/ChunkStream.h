#pragma once

#include "core/crypto/AESService.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quillora::streaming {

// What a format puts around its sealed chunks. Every chunk is one AES-256-GCM
// box in the flat form (nonce | MAC | ciphertext); the framing says what
// stands before each box, how long the next one is and where the stream ends.
// It holds no state of its own, so one framing serves any number of streams.
class ChunkFraming {
public:
    virtual ~ChunkFraming() = default;

    // Bytes written before every box.
    virtual qsizetype prefixLength() const { return 0; }
    // Fills the prefix of a box of `boxLength` bytes.
    virtual void writePrefix(char* prefix, qint64 boxLength) const;

    // Consumes what stands before the next box and returns the box's length,
    // or nullopt where the stream ends cleanly. `left` counts the bytes from
    // the position to the end of the stream. Throws the format's refusal.
    virtual std::optional<qint64> nextBox(QFile& in, qint64 left) const = 0;
    // Throws the format's refusal for a box that ended after `got` bytes.
    virtual void failShortBox(QFile& in, qint64 got) const;
};

// Opens a framed stream one chunk at a time. A worker reads the boxes ahead
// and opens each where it lies, so reading and decrypting overlap with what
// the caller does with the plaintext; a few megabytes of boxes wait at most,
// whatever the stream's length, and no chunk is copied on its way to the
// caller. A failure reaches the caller in its place in the stream, after
// every chunk before it.
class ChunkReader {
public:
    // Reads from the file's position to `end` (an offset in the file). The key
    // must outlive the reader; the file belongs to the reader until it goes.
    ChunkReader(QFile& in, qint64 end, const ChunkFraming& framing, const AESService& aes, QByteArrayView key);
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next chunk's plaintext, valid until the next call; nullopt at the
    // end of the stream.
    std::optional<QByteArrayView> next();
    qint64 chunksRead() const { return _chunks; }
    // The file offset just past the last chunk returned.
    qint64 position() const { return _position; }

private:
    struct Slot {
        QByteArray buffer;
        qsizetype plainAt = 0;
        qsizetype plainSize = 0;
        qint64 endPosition = 0;
        bool end = false;
        std::exception_ptr error;
    };
    void _run();
    void _stop();

    QFile& _in;
    qint64 _end;
    const ChunkFraming& _framing;
    const AESService& _aes;
    QByteArrayView _key;
    qint64 _chunks = 0;
    qint64 _position = 0;

    std::mutex _mutex;
    std::condition_variable _filled;
    std::condition_variable _drained;
    std::deque<Slot> _full;
    std::vector<QByteArray> _free;
    qint64 _queuedBytes = 0;
    bool _cancelled = false;
    Slot _current;
    std::thread _worker;
};

// Seals a file into a framed stream. A worker reads every chunk straight into
// its place in a batch and seals it there, while the calling thread hands the
// finished batches on; reading, sealing and writing overlap and memory stays
// at a few batches whatever the size. Nonces are drawn in chunk order on the
// worker alone, so the output is fixed for a given random source.
class ChunkWriter {
public:
    // Receives the sealed stream in order, on the calling thread.
    using Sink = std::function<void(QByteArrayView sealed)>;
    // Plaintext bytes sealed and handed on so far.
    using Progress = std::function<void(qint64 plainBytes)>;

    // Plaintext bytes per chunk; kWholeSource puts the whole source in one box.
    static constexpr qint64 kWholeSource = 0;

    // The key must outlive the writer.
    ChunkWriter(const ChunkFraming& framing, const AESService& aes, QByteArrayView key, qint64 chunkSize);

    // Seals `in` from its position to its end and returns how many plaintext
    // bytes it read. Reading stops once more than `expectedBytes` arrived (a
    // file that keeps growing would never end), so any other result than
    // `expectedBytes` means the source changed. A stream has at least one
    // chunk: an empty source is the cipher's refusal of empty data.
    qint64 write(QFile& in, qint64 expectedBytes, const Sink& sink, const Progress& progress = {}) const;

private:
    const ChunkFraming& _framing;
    const AESService& _aes;
    QByteArrayView _key;
    qint64 _chunkSize;
};

} // namespace quillora::streaming
