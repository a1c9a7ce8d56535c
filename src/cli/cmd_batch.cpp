/*
 * Implements the batch command: encrypting or decrypting many files in one run through
 * BatchOperations. Each verb follows the same path: it takes its named options out of the argument
 * list, treats what is left as paths, reads the password, builds BatchParameters and runs the
 * operation. It then prints one line per file through report, and report's return value becomes
 * the exit code. A CliProgress bar, fed by progressOn, shows progress for the per-file runs.
 */
#include "cli/CliCommand.h"
#include "cli/CliProgress.h"
#include "cli/CliSupport.h"
#include "cli/CombinedOptions.h"

#include "core/text/Localization.h"
#include "core/text/LocalizedError.h"
#include "features/batch/BatchOperations.h"

#include <algorithm>

namespace quillora::cli {
namespace {

QStringList takePaths(QStringList& args, const char* what)
{
    // Callers must take all their known options first. Any option still left is rejected here, and
    // every remaining argument is taken as a path.
    rejectUnknownOptions(args);
    if (args.isEmpty())
        throw UsageError(QStringLiteral("expected at least one %1").arg(QLatin1String(what)));
    return args;
}

// A line per file, then the summary. Exit 0 only when every file succeeded;
// otherwise the gravest exit code among the failures (damage over refusal).
int report(const QList<BatchOperationResult>& results)
{
    int succeeded = 0;
    // std::max keeps the highest code, so the ranking of failures depends on exitCodeFor giving
    // graver categories larger numbers. For example, three results where two succeed and one fails
    // return that one failure's code.
    int worst = ExitOk;
    for (const BatchOperationResult& result : results) {
        out() << result.toText() << '\n';
        if (result.success)
            ++succeeded;
        else
            worst = std::max<int>(worst, exitCodeFor(result.errorCategory));
    }
    out() << L::fmt(QStringLiteral("svc_feat_batch_summary"),
                    {{QStringLiteral("succeeded"), QString::number(succeeded)},
                     {QStringLiteral("total"), QString::number(results.size())}})
          << '\n';
    out().flush();
    // An empty result list counts as full success, because 0 equals its size.
    return succeeded == results.size() ? ExitOk : worst;
}

BatchProgressFn progressOn(CliProgress& bar)
{
    // The bar is captured by reference, so it must outlive every call; the callers keep it alive
    // until after the operation returns. The fraction (current - 1) / total shows the work
    // finished before the current file: with total 4, file 1 shows 0.0 and file 4 shows 0.75.
    // std::max avoids dividing by zero when the total is 0. The file name is ignored.
    return [&bar](int current, int total, const QString&) { bar.update(double(current - 1) / std::max(total, 1)); };
}

int encrypt(QStringList args)
{
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const auto intoOne = takeOption(args, QStringLiteral("--into-one"));
    const bool secure = takeFlag(args, QStringLiteral("--secure"));
    EncryptionArguments arguments = takeEncryptionArguments(args);
    // Paths are checked before the password is read, so a usage error comes out before any prompt.
    const QStringList files = takePaths(args, "file");
    readEncryptionPassword(arguments);
    BatchParameters params = BatchParameters::fromEncryption(arguments.options);
    // Without --secure each kind of run keeps its own default.
    params.secureDecryption = secure ? std::optional(true) : std::nullopt;

    SystemParts system;
    CombinedBatchLogicFactory factory(system.services(outDir));
    BatchOperations operations(factory, system.random, TempRoot(system.folders.tempRoot));
    CliProgress bar;
    QList<BatchOperationResult> results;
    // --into-one produces a single result for all files and gives the bar no updates; finish is
    // still called below.
    if (intoOne)
        results << operations.encryptMultipleFilesIntoOne(files, *intoOne, params);
    else
        results = operations.encryptMultipleFilesSafe(files, params, progressOn(bar));
    bar.finish();
    return report(results);
}

int decrypt(QStringList args)
{
    const auto outDir = takeOption(args, QStringLiteral("--out-dir"));
    const bool extract = takeFlag(args, QStringLiteral("--extract"));
    DecryptionArguments arguments = takeDecryptionArguments(args);
    const QStringList containers = takePaths(args, "container");
    readDecryptionPassword(arguments);
    const BatchParameters params = BatchParameters::fromDecryption(arguments.request);

    SystemParts system;
    CombinedBatchLogicFactory factory(system.services(std::nullopt));
    BatchOperations operations(factory, system.random, TempRoot(system.folders.tempRoot));
    QList<BatchOperationResult> results;
    if (extract) {
        // Each container's files go beside it unless a folder is named.
        for (const QString& container : containers)
            results << operations.decryptArchiveWithMultipleFiles(container, params, outDir);
        return report(results);
    }
    const QString directory = outDir ? *outDir : defaultDecryptedDirectory();
    Random& random = system.random;
    // Both captures are by reference. directory and random live until decryptMultipleFilesSafe has
    // returned. The container path is ignored, and every accepted file goes into the one
    // directory.
    const DecryptedFileSink sink = [&directory, &random](const QString&, DecryptedFileData& data) {
        // Content meant for the program's own viewer never goes to disk from here.
        if (!data.allowExport)
            throw LocalizedError::refused(QStringLiteral("safe_mode_file_view_only"));
        return writeDecryptedFile(directory, data, random);
    };
    CliProgress bar;
    results = operations.decryptMultipleFilesSafe(containers, params, progressOn(bar), sink);
    bar.finish();
    return report(results);
}

// A static registration that exposes the batch command. Its first argument names the verb, and
// dispatchVerb hands the rest to that verb's function.
const CliRegistration kBatch(QStringLiteral("batch"), [](CliContext& ctx) {
    return dispatchVerb("batch", ctx.args, {{"encrypt", encrypt}, {"decrypt", decrypt}});
});

} // namespace
} // namespace quillora::cli
