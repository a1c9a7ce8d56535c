#include "app/AppContext.h"

#include "features/sharing/ui/CapsuleShareDialog.h"
#include "features/viewer/ui/DecryptedFileViewer.h"

namespace quillora {

ShareServices AppContext::share() const
{
    return {sharing, clipboard, urls, reveal};
}

ViewerServices AppContext::viewer() const
{
    return {folders, random, ViewerPrompts::standard(share())};
}

} // namespace quillora
