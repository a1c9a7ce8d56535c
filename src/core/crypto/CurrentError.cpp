/*
 * Rethrows the exception in flight to pick its text: a LocalizedError's message, a
 * std::exception's what() in the local 8-bit encoding, else a fixed phrase.
 */
#include "core/crypto/CurrentError.h"

#include "core/text/LocalizedError.h"

#include <exception>

namespace quillora {

QString currentErrorText()
{
    try {
        throw;
    } catch (const LocalizedError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace quillora
