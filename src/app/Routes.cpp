#include "app/Routes.h"

#include "app/Navigator.h"
#include "features/home/IncomingFiles.h"
#include "features/home/ui/AppHome.h"
#include "features/home/ui/MainHomeScreen.h"
#include "features/simple/ui/SimpleDecryptionScreen.h"
#include "features/simple/ui/SimpleEncryptionScreen.h"
#include "features/simple/ui/ViewOnlyPreview.h"

namespace quillora {

void registerAppRoutes(Navigator& navigator, ThemeManager& themes)
{
    navigator.registerRoute(QStringLiteral("/"), [&themes](Navigator& nav, const QVariant&) -> QWidget* {
        return new AppHome(nav, themes);
    });
    const auto mainHome = [&themes](Navigator& nav, const QVariant&) -> QWidget* {
        return new MainHomeScreen(nav, themes);
    };
    navigator.registerRoute(QStringLiteral("/home"), mainHome);
    navigator.registerRoute(QStringLiteral("/original"), mainHome);
    navigator.registerRoute(QStringLiteral("/enhanced"), mainHome);
    navigator.registerRoute(QString::fromLatin1(routes::kSimpleEncryption),
                            [](Navigator& nav, const QVariant&) -> QWidget* { return new SimpleEncryptionScreen(nav); });
    navigator.registerRoute(QString::fromLatin1(routes::kSimpleDecryption),
                            [](Navigator& nav, const QVariant& path) -> QWidget* {
                                return new SimpleDecryptionScreen(nav, path.toString());
                            });
    // Until the viewer lands, a view-only file is described, never shown or saved.
    navigator.registerRoute(QString::fromLatin1(routes::kViewer), [](Navigator&, const QVariant& data) -> QWidget* {
        if (data.canConvert<std::shared_ptr<DecryptedFileData>>())
            return new ViewOnlyPreview(data.value<std::shared_ptr<DecryptedFileData>>());
        if (data.canConvert<DecryptedFileData>())
            return new ViewOnlyPreview(std::make_shared<DecryptedFileData>(data.value<DecryptedFileData>()));
        return new ViewOnlyPreview(nullptr);
    });
}

} // namespace quillora
