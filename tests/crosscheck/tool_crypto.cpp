#include "ToolRegistry.h"

namespace quillora::crosscheck {
namespace {

const ToolRegistration echoHex(
    QStringLiteral("hex"), QStringLiteral("hex FILE|-   (prints the bytes as hex)"), [](QStringList& args) {
        if (args.size() != 1)
            throw ToolUsageError(QStringLiteral("one input"));
        writeLine(QString::fromLatin1(readInput(args.first()).toHex()));
        return 0;
    });

} // namespace
} // namespace quillora::crosscheck
