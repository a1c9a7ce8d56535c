#include "app/Routes.h"

#include "app/Navigator.h"
#include "features/home/IncomingFiles.h"
#include "features/home/ui/AppHome.h"
#include "features/home/ui/MainHomeScreen.h"
#include "features/simple/ui/SimpleDecryptionScreen.h"
#include "features/simple/ui/SimpleEncryptionScreen.h"
#include "features/viewer/ui/DecryptedFileViewer.h"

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
    // The viewer may export exactly when the record allows it.
    navigator.registerRoute(QString::fromLatin1(routes::kViewer), [](Navigator&, const QVariant& data) -> QWidget* {
        std::shared_ptr<DecryptedFileData> file;
        if (data.canConvert<std::shared_ptr<DecryptedFileData>>())
            file = data.value<std::shared_ptr<DecryptedFileData>>();
        else if (data.canConvert<DecryptedFileData>())
            file = std::make_shared<DecryptedFileData>(data.value<DecryptedFileData>());
        const bool allowExport = file && file->allowExport;
        return new DecryptedFileViewer(std::move(file), allowExport);
    });
}

} // namespace quillora
