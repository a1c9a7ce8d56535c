// The viewer's archive view over an archive held in memory: the first byte
// of the input picks ".zip", ".tar" or ".gz", the rest is the file. The
// listing and the first entries are read under a small budget.

#include "FuzzSupport.h"

#include "features/viewer/MemoryArchive.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const QString kExtensions[] = {QStringLiteral(".zip"), QStringLiteral(".tar"), QStringLiteral(".gz")};
    const QString& extension = kExtensions[data[0] % 3];
    const QByteArray archive = fuzz::bytes(data + 1, size - 1).toByteArray();
    fuzz::refusalsAreFine([&] {
        ArchiveBudget budget(1 << 20);
        const memory_archive::Listing listing =
            memory_archive::listForViewer(archive, extension, QStringLiteral("input"), budget);
        for (int i = 0; i < std::min<qsizetype>(listing.entries.size(), 4); ++i)
            (void)memory_archive::extractListed(listing, i, budget);
    });
    return 0;
}
