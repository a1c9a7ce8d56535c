#include "core/platform/WipedMemory.h"

#include <algorithm>
#include <cstring>

namespace quillora {

void wipeBytes(QByteArray& bytes)
{
    if (bytes.capacity() > 0 && bytes.isDetached()) {
        // The whole allocation, not only the size: a buffer that was truncated
        // or had its front removed keeps plaintext outside its current bytes.
        auto& d = bytes.data_ptr();
        char* const start = bytes.data() - d.freeSpaceAtBegin();
        const qsizetype room = d.freeSpaceAtBegin() + bytes.size() + d.freeSpaceAtEnd();
        explicit_bzero(start, static_cast<std::size_t>(room));
    }
    bytes.clear();
}

void appendWiping(QByteArray& bytes, QByteArrayView more)
{
    const qsizetype needed = bytes.size() + more.size();
    if (needed > bytes.capacity() || !bytes.isDetached()) {
        QByteArray grown;
        grown.reserve(std::max<qsizetype>({needed, bytes.capacity() * 2, 64}));
        grown.append(bytes);
        wipeBytes(bytes);
        bytes = std::move(grown);
    }
    bytes.append(more);
}

} // namespace quillora
