#pragma once

#include "cli/PasswordInput.h"

#include "core/codec/IsoTime.h"
#include "core/crypto/HardwareSecurityService.h"
#include "core/platform/Clock.h"
#include "core/platform/KnownFolders.h"
#include "core/platform/MachineInfo.h"
#include "core/platform/PositionSource.h"
#include "core/platform/Random.h"
#include "core/storage/CredentialStores.h"
#include "core/trust/TrustedTimeService.h"
#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedEncryptionLogic.h"

#include <QStringList>

#include <memory>
#include <optional>

// What `combined` and `batch` share: the program's collaborators, the
// condition options and the writing of decrypted files.
namespace quillora::cli {

// The trusted clock is built only when a time envelope asks for it: it
// opens network sockets.
class LazyTrustedTime final : public TrustedTimeSource {
public:
    explicit LazyTrustedTime(CredentialStore& store) : _store(store) {}
    TrustedTimeResult getTrustedNow(TimeTrustProfile profile, bool forceSync) override;

private:
    CredentialStore& _store;
    std::unique_ptr<TrustedTimeService> _service;
};

// The program's own collaborators for one command.
struct SystemParts {
    SystemRandom random;
    SystemClock clock;
    KnownFolders folders = KnownFolders::system();
    std::unique_ptr<CredentialStore> store = createSystemCredentialStore(folders.appData);
    LazyTrustedTime trustedTime{*store};
    QtPositionSource position;
    SystemMachineInfo machine;
    MachineKeySealer tpm{machine, random, clock};
    HardwareSecurityService hardwareService{tpm};
    HardwareSecurityGuard hardware{hardwareService};

    // Containers go to `outDir`, else to the program's output folder.
    UnlockServices services(const std::optional<QString>& outDir);
};

// Takes "OPTION ISO-TIME" out of args as a local time (the screens enter
// windows in local time); a usage error when the text is no date and time.
std::optional<codec::IsoTime> takeTime(QStringList& args, const QString& option);

// "LAT,LON" with |LAT| <= 90 and |LON| <= 180; a usage error otherwise.
std::pair<double, double> parsePair(const QString& text, const QString& option);

// The conditions of an encryption: --image, --target/--radius,
// --enhanced-gps, --start/--end, --military, --in-app-only, --instruction
// and the password options. --secure is left to the caller, whose default
// may differ. The password itself is read by readEncryptionPassword, once
// every argument has been checked.
struct EncryptionArguments {
    CombinedEncryptionOptions options;
    PasswordSource password;
};
EncryptionArguments takeEncryptionArguments(QStringList& args);
void readEncryptionPassword(EncryptionArguments& arguments);

// The inputs of a decryption: --mode, --image, --position and the password
// options. `mode` is absent without --mode.
struct DecryptionArguments {
    CombinedDecryptionRequest request;
    std::optional<DecryptionMode> mode;
    PasswordSource password;
};
DecryptionArguments takeDecryptionArguments(QStringList& args);
void readDecryptionPassword(DecryptionArguments& arguments);

// Writes plaintext into `directory` under the record's name, or name_1,
// name_2, ... when it is taken: never replacing a file. The data is
// overwritten on disk when anything fails on the way. Returns the path.
QString writeDecryptedFile(const QString& directory, const DecryptedFileData& data, Random& random);

// The folder decrypted files go to without --out-dir.
QString defaultDecryptedDirectory();

} // namespace quillora::cli
