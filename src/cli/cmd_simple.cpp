/*
 * Provides the simple command, with encrypt, decrypt and info verbs for password-based containers.
 * When no --out-dir is given, the logic is built with a function that asks StorageService for the
 * default output or decrypted directory. decrypt refuses files marked for in-app viewing before
 * asking for a password, unless only a digest is wanted; in that case nothing is written. info
 * prints the container's metadata without decrypting.
 */
#include "cli/CliCommand.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "cli/DigestOutput.h"
#include "cli/PasswordInput.h"

#include "core/codec/CompactJson.h"
#include "core/platform/Clock.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/Random.h"
#include "core/storage/StorageService.h"
#include "core/text/LocalizedError.h"
#include "features/simple/SimpleDecryptionLogic.h"
#include "features/simple/SimpleEncryptionLogic.h"

namespace quillora::cli {
namespace {

int encrypt(QStringList args)
{
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool inAppOnly = takeFlag(args, QStringLiteral("--in-app-only"));
    const bool secure = takeFlag(args, QStringLiteral("--secure"));
    const QString instruction = takeOption(args, QStringLiteral("--instruction")).value_or(QString());
    const PasswordSource passwordSource = takePasswordOptions(args);
    const QString source = takeSinglePath(args);

    const QString password = readPassword(passwordSource);
    SystemRandom random;
    SystemClock clock;
    // Both branches build the same type. One gives a fixed directory and the other a function that
    // finds the default directory.
    auto logic = outDir ? SimpleEncryptionLogic(random, clock, *outDir) : SimpleEncryptionLogic(random, clock, [] {
        return StorageService(KnownFolders::system()).getOutputDirectory();
    });
    CliProgress bar;
    const QString path = logic.encryptFileSimple(
        source, password, [&](double f) { bar.update(f); }, !inAppOnly, secure, instruction);
    bar.finish();
    out() << path << '\n';
    return ExitOk;
}

int decrypt(QStringList args)
{
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool digestOnly = takeFlag(args, QStringLiteral("--digest"));
    const PasswordSource passwordSource = takePasswordOptions(args);
    const QString container = takeSinglePath(args);

    SystemRandom random;
    auto logic = outDir ? SimpleDecryptionLogic(random, *outDir) : SimpleDecryptionLogic(random, [] {
        return StorageService(KnownFolders::system()).getDecryptedDirectory();
    });
    if (!digestOnly) {
        // Content meant for viewing inside the program never goes to disk
        // from here. A header that does not even read falls through to the
        // decryption, which reports it under its own key.
        bool allowed = true;
        try {
            allowed = logic.isAllowSave(container);
        } catch (const LocalizedError&) {
        }
        if (!allowed)
            throw LocalizedError::refused(QStringLiteral("cli_simple_in_app_only"));
    }

    // The password is asked for only after the in-app check, so a refused file never prompts.
    const QString password = readPassword(passwordSource);
    CliProgress bar;
    const auto progress = [&](double f) { bar.update(f); };
    // The digest path writes nothing and prints the hash, size and flags.
    if (digestOnly) {
        const SimpleDigest digest = logic.decryptFileSimpleToDigest(container, password, progress);
        bar.finish();
        printDigest(digest.sha256, digest.size, digest.fileExtension, digest.fileName, digest.secureDecryption,
                    digest.allowExport);
        return ExitOk;
    }
    const QString path = logic.decryptFileSimple(container, password, progress);
    bar.finish();
    out() << path << '\n';
    return ExitOk;
}

int info(QStringList args)
{
    const QString container = takeSinglePath(args);
    SystemRandom random;
    // An empty directory is given because only the header metadata is read.
    SimpleDecryptionLogic logic(random, QString());
    out() << QString::fromStdString(codec::dumpCompact(logic.readMetadata(container))) << '\n';
    return ExitOk;
}

const CliRegistration kSimple(QStringLiteral("simple"), [](CliContext& ctx) {
    return dispatchVerb("simple", ctx.args, {{"encrypt", encrypt}, {"decrypt", decrypt}, {"info", info}});
});

} // namespace
} // namespace quillora::cli
