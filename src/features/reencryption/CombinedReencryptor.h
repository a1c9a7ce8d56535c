#pragma once

#include "core/unlock/UnlockServices.h"
#include "features/reencryption/AutoReencryptionService.h"

namespace quillora {

// Writes the container again with the combined writer: the same conditions,
// the same window (end time included), the same flags.
class CombinedReencryptor final : public ReencryptionEncryptor {
public:
    explicit CombinedReencryptor(UnlockServices services);
    QString encrypt(const QString& source, const QString& outputDirectory,
                    const ReencryptionParameters& parameters) override;

private:
    UnlockServices _services;
};

} // namespace quillora
