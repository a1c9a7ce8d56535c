#include "cli/CliCommand.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "cli/CombinedOptions.h"
#include "cli/DigestOutput.h"

#include "core/text/LocalizedError.h"

namespace quillora::cli {
namespace {

int encrypt(QStringList args)
{
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool secure = takeFlag(args, QStringLiteral("--secure"));
    EncryptionArguments arguments = takeEncryptionArguments(args);
    const QString source = takeSinglePath(args);
    readEncryptionPassword(arguments);
    CombinedEncryptionOptions& options = arguments.options;
    options.secureDecryption = secure;

    SystemParts system;
    CombinedEncryptionLogic logic(system.services(outDir));
    CliProgress bar;
    options.onProgress = [&](double f) { bar.update(f); };
    const QString path = logic.encryptFileCombined(source, options);
    bar.finish();
    out() << path << '\n';
    return ExitOk;
}

int decrypt(QStringList args)
{
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool digestOnly = takeFlag(args, QStringLiteral("--digest"));
    DecryptionArguments arguments = takeDecryptionArguments(args);
    const QString container = takeSinglePath(args);
    if (outDir && digestOnly)
        throw UsageError(QStringLiteral("--out-dir and --digest exclude each other"));
    if (!arguments.mode)
        throw UsageError(QStringLiteral("--mode is and or or"));
    readDecryptionPassword(arguments);
    CombinedDecryptionRequest& request = arguments.request;

    SystemParts system;
    CombinedDecryptionLogic logic(system.services(std::nullopt));
    CliProgress bar;
    request.onProgress = [&](double f) { bar.update(f); };
    DecryptedFileData data = logic.decryptFileCombined(container, request);
    crypto::WipeOnExit wipe(data.data);
    bar.finish();
    if (digestOnly) {
        printDigest(crypto::sha256(data.data), data.data.size(), data.fileExtension, data.fileName,
                    data.secureDecryption, data.allowExport);
        return ExitOk;
    }
    // Content meant for the program's own viewer never goes to disk from here.
    if (!data.allowExport)
        throw LocalizedError::refused(QStringLiteral("cli_combined_in_app_only"));
    out() << writeDecryptedFile(outDir ? *outDir : defaultDecryptedDirectory(), data, system.random) << '\n';
    return ExitOk;
}

const CliRegistration kCombined(QStringLiteral("combined"), [](CliContext& ctx) {
    return dispatchVerb("combined", ctx.args, {{"encrypt", encrypt}, {"decrypt", decrypt}});
});

} // namespace
} // namespace quillora::cli
