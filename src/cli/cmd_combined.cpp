/*
 * Registers a combined command with encrypt and decrypt verbs. Each verb takes its options out of
 * the argument list, leaving one path, then runs the combined logic over the system services and
 * drives a progress bar. Encrypt prints the new container's path. Decrypt either prints a digest
 * of the plaintext or writes the file and prints where it went. kRefusals gathers a set of message
 * keys as a RefusalKeys value, including the in-app-only key that decrypt throws.
 */
#include "cli/CliCommand.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "cli/CombinedOptions.h"
#include "cli/DigestOutput.h"

#include "core/text/LocalizedError.h"

namespace quillora::cli {
namespace {

// Message keys held as a RefusalKeys value; cli_combined_in_app_only is among them and is thrown
// by decrypt below.
const RefusalKeys kRefusals{
    "capsule_no_conditions",
    "capsule_no_conditions_met",
    "capsule_all_conditions_required",
    "capsule_key_mismatch",
    "capsule_images_invalid",
    "capsule_geo_not_met",
    "capsule_time_not_met",
    "error_password_required",
    "error_password_too_short",
    "error_wrong_password",
    "error_image_count_mismatch",
    "error_location",
    "error_geo_reencrypt_required",
    "error_signature_invalid",
    "error_hardware_key_unavailable",
    "error_hardware_key_failed",
    "error_file_too_large",
    "time_policy_low_reliability",
    "time_policy_sync_failed",
    "svc_feat_combined_password_format_invalid",
    "svc_feat_combined_end_not_after_start",
    "svc_feat_combined_file_too_large_for_encryption",
    "cli_combined_in_app_only",
};

int encrypt(QStringList args)
{
    // Options and flags are taken before takeSinglePath, so that the one argument left over is the
    // source file.
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool secure = takeFlag(args, QStringLiteral("--secure"));
    EncryptionArguments arguments = takeEncryptionArguments(args);
    const QString source = takeSinglePath(args);
    // The password is read only after every argument has been taken, so a bad command line fails
    // before any password is asked for.
    readEncryptionPassword(arguments);
    CombinedEncryptionOptions& options = arguments.options;
    options.secureDecryption = secure;

    SystemParts system;
    CombinedEncryptionLogic logic(system.services(outDir));
    CliProgress bar;
    // The callback holds bar by reference, so it must not outlive this function.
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
    // Both checks run after parsing is complete and before any password is read.
    if (outDir && digestOnly)
        throw UsageError(QStringLiteral("--out-dir and --digest exclude each other"));
    if (!arguments.mode)
        throw UsageError(QStringLiteral("--mode is and or or"));
    readDecryptionPassword(arguments);
    CombinedDecryptionRequest& request = arguments.request;

    SystemParts system;
    // No output directory is given to the services here; the target directory is chosen below,
    // when the file is written.
    CombinedDecryptionLogic logic(system.services(std::nullopt));
    CliProgress bar;
    request.onProgress = [&](double f) { bar.update(f); };
    DecryptedFileData data = logic.decryptFileCombined(container, request);
    // The plaintext is wiped when this scope ends, on the digest, refusal and write paths alike.
    crypto::WipeOnExit wipe(data.data);
    bar.finish();
    if (digestOnly) {
        printDigest(crypto::sha256(data.data), data.data.size(), data.fileExtension, data.fileName,
                    data.secureDecryption, data.allowExport);
        return ExitOk;
    }
    // Content meant for the program's own viewer never goes to disk from here.
    if (!data.allowExport)
        throw LocalizedError(QStringLiteral("cli_combined_in_app_only"));
    // With no --out-dir, the plaintext goes to the default decrypted directory, and the written
    // path is printed.
    out() << writeDecryptedFile(outDir ? *outDir : defaultDecryptedDirectory(), data, system.random) << '\n';
    return ExitOk;
}

const CliRegistration kCombined(QStringLiteral("combined"), [](CliContext& ctx) {
    return dispatchVerb("combined", ctx.args, {{"encrypt", encrypt}, {"decrypt", decrypt}});
});

} // namespace
} // namespace quillora::cli
