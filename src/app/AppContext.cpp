/*
 * Builds the bundles that screens and the container code take from the context. The share bundle
 * comes from four context references, and the viewer bundle adds folders, randomness and the
 * standard prompts built over that share bundle.
 */
#include "app/AppContext.h"

#include "core/storage/StorageService.h"
#include "core/trust/TrustSettings.h"
#include "core/unlock/UnlockServices.h"
#include "features/reencryption/AutoReencryptionService.h"
#include "features/sharing/ui/CapsuleShareDialog.h"
#include "features/viewer/ui/DecryptedFileViewer.h"

namespace quillora {

ShareServices AppContext::share() const
{
    return {sharing, clipboard, urls, reveal};
}

ViewerServices AppContext::viewer() const
{
    return {folders, random, ViewerPrompts::standard(share()), {}, {}};
}

UnlockServices AppContext::unlock() const
{
    UnlockServices s(random, clock, trustedTime, position);
    s.hardware = &hardware;
    // Each getter captures the address of a context member and reads through it at call time, so
    // trust profiles and the output folder are read fresh on every call rather than once when the
    // bundle is built.
    s.timeTrustProfile = [store = &secureStore] { return readTimeTrustProfile(*store); };
    s.geoThresholds = [store = &secureStore] { return geoTrustThresholds(readGeoTrustProfile(*store)); };
    s.outputDirectory = [folders = &folders] { return StorageService(*folders).getOutputDirectory(); };
    s.argon2 = argon2;
    s.scheduler = reencryption;
    return s;
}

} // namespace quillora
