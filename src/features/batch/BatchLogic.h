#pragma once

#include "features/combined/CombinedDecryptionLogic.h"
#include "features/combined/CombinedEncryptionLogic.h"
#include "core/unlock/UnlockServices.h"

#include <memory>

namespace quillora {

// The container work of one batch task. Each task gets its own instance, so
// an implementation needs no locking of its own.
class BatchFileLogic {
public:
    virtual ~BatchFileLogic() = default;
    virtual QString encryptFileCombined(const QString& filePath, const CombinedEncryptionOptions& options) = 0;
    virtual DecryptedFileData decryptFileCombined(const QString& path, const CombinedDecryptionRequest& request) = 0;
};

// Makes the per-task logic; called from worker threads, so it must be safe
// to call concurrently.
class BatchLogicFactory {
public:
    virtual ~BatchLogicFactory() = default;
    // `scheduler`, when given, receives the re-encryption requests of this
    // logic instead of the program's scheduler (the archive variant renames
    // its container before the request may go out).
    virtual std::unique_ptr<BatchFileLogic> createLogic(ReencryptionScheduler* scheduler = nullptr) = 0;
    // The program's scheduler, or nullptr.
    virtual ReencryptionScheduler* scheduler() = 0;
};

// The real combined container logic over shared services. The collaborators
// in UnlockServices are single instances that were never meant for several
// threads (a seeded random, the position source, the trusted clock), so each
// is reached through an adapter that serialises its calls.
class CombinedBatchLogicFactory final : public BatchLogicFactory {
public:
    explicit CombinedBatchLogicFactory(const UnlockServices& services);
    ~CombinedBatchLogicFactory() override;

    std::unique_ptr<BatchFileLogic> createLogic(ReencryptionScheduler* scheduler = nullptr) override;
    ReencryptionScheduler* scheduler() override;

private:
    struct Guarded;
    std::unique_ptr<Guarded> _guarded;
};

} // namespace quillora
