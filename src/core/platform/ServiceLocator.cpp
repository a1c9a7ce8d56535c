/*
 * Logs the type name of a service that get() cannot find, just before get() throws
 * ServiceNotRegistered.
 */
#include "core/platform/ServiceLocator.h"

#include "core/text/ErrorLogger.h"

namespace quillora {

void ServiceLocator::_logMissing(const char* type)
{
    ErrorLogger::instance().logError(QStringLiteral("ServiceLocator.get"),
                                     QStringLiteral("service not registered: %1").arg(QString::fromLatin1(type)));
}

} // namespace quillora
