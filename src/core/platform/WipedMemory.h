#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace quillora {

// Overwrites the whole allocation in place (explicit_bzero, which the
// compiler cannot drop) and empties the array. A buffer another QByteArray
// still shares is only let go: wiping it would change what that copy reads.
void wipeBytes(QByteArray& bytes);

// Appends like QByteArray::append, but when the buffer has to move to grow,
// the old one is wiped instead of freed with the plaintext in it. Grows by
// doubling, so appending byte by byte stays linear.
void appendWiping(QByteArray& bytes, QByteArrayView more);

} // namespace quillora
