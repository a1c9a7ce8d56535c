// The archive variants through the real combined logic, hostile archives
// built byte by byte, and a per-file run of the real logic on several threads.

#include "../combined/CombinedTestKit.h"
#include "ZipBuilder.h"

#include "core/platform/Preferences.h"
#include "core/text/Localization.h"
#include "features/batch/BatchOperations.h"
#include "features/batch/ZipArchive.h"

#include <QDirIterator>
#include <QTest>

using namespace quillora;
using namespace quillora::test;

// Declaring the metatype lets ZipItem be used as a QTest data column in hostileEntries_data.
Q_DECLARE_METATYPE(quillora::test::ZipItem)

namespace {

// Every file below `root`, relative, sorted.
QStringList filesBelow(const QString& root)
{
    // Collects the paths below root relative to it, including hidden and system files, so a stray
    // dotfile counts as a leftover too; empty folders are not listed.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    // Sorting gives a fixed order for QCOMPARE, whatever order the directory iterator yields.
    out.sort();
    return out;
}

// Only the password is set; every other batch parameter keeps its default, which the tests rely
// on.
BatchParameters withPassword()
{
    BatchParameters p;
    p.password = kStrongPassword;
    return p;
}

} // namespace

// Each test gets a fresh world, factory and operations object from init, and cleanup checks that
// the temporary root is empty before tearing them down.
class TestBatchArchive : public QObject {
    Q_OBJECT

    InMemoryPreferences _prefs;
    std::unique_ptr<CombinedWorld> _w;
    std::unique_ptr<CombinedBatchLogicFactory> _factory;
    std::unique_ptr<BatchOperations> _ops;

    // This is the TempRoot given to BatchOperations, so cleanup inspects exactly the folder the
    // operations use for intermediate files.
    QString tempRoot() const { return _w->dir.filePath(QStringLiteral("tmp")); }

private slots:
    void initTestCase()
    {
        // Localisation is set to English once for the whole run so that error texts resolve;
        // packingFailures checks that r.error is not empty.
        initializeLocalization(_prefs);
        AppLocalizationsService::instance().setLanguage(QStringLiteral("en"));
    }

    void init()
    {
        // Built in dependency order: the factory takes the world's services, and the operations
        // object takes the factory and the world's random source.
        _w = std::make_unique<CombinedWorld>();
        _factory = std::make_unique<CombinedBatchLogicFactory>(_w->services());
        _ops = std::make_unique<BatchOperations>(*_factory, _w->random, TempRoot(tempRoot()));
    }

    void cleanup()
    {
        // Whatever happened, no plaintext archive stays behind.
        QCOMPARE(filesBelow(tempRoot()), QStringList());
        // Torn down in reverse order of construction, because the operations object refers to the
        // factory and the world.
        _ops.reset();
        _factory.reset();
        _w.reset();
    }

    // Two sources share the name a.txt in different folders, so extraction must give the second
    // one " (1)"; the 300 KiB file checks content larger than the small text files.
    void roundTrip()
    {
        QDir(_w->dir.path()).mkpath("src/b");
        const QByteArray big = patternBytes(300 * 1024, 3);
        const QStringList paths{_w->source("a.txt", "first a"), _w->source("b/a.txt", "second a"),
                                _w->source("c.bin", big)};
        const BatchOperationResult packed = _ops->encryptMultipleFilesIntoOne(paths, "bundle", withPassword());
        QVERIFY2(packed.success, qPrintable(packed.error.value_or(QString())));
        // On success sourcePath holds a description of the archive, not a file path.
        QCOMPARE(packed.sourcePath, QStringLiteral("Archive of 3 files"));
        QCOMPARE(packed.fileName, QStringLiteral("bundle"));
        const QString container = _w->outDir() + "/bundle.combined";
        QCOMPARE(*packed.outputPath, container);
        QCOMPARE(filesBelow(_w->outDir()), QStringList{"bundle.combined"});
        // One archive is not a viewer file: its default is no secure decryption.
        QCOMPARE(headerOf(container)["secureDecryption"].get<bool>(), false);
        const QByteArray containerBytes = readFile(container);

        const QList<BatchOperationResult> results = _ops->decryptArchiveWithMultipleFiles(container, withPassword());
        QCOMPARE(results.size(), 3);
        const QStringList names{"a.txt", "a (1).txt", "c.bin"};
        const QList<QByteArray> contents{"first a", "second a", big};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(results[i].success);
            QCOMPARE(results[i].sourcePath, container);
            QCOMPARE(results[i].fileName, names[i]);
            QCOMPARE(*results[i].outputPath, _w->outDir() + u'/' + names[i]);
            QCOMPARE(readFile(*results[i].outputPath), contents[i]);
            // The mask 0x0077 covers the group and other bits of QFileDevice::Permissions, so each
            // extracted file must be readable and writable only by its owner.
            QCOMPARE(QFile::permissions(*results[i].outputPath) & 0x0077, QFileDevice::Permissions());
        }
        // Extraction must leave the container byte for byte as it was.
        QCOMPARE(readFile(container), containerBytes);

        // A second extraction elsewhere replaces nothing: existing names get " (n)".
        const QString target = _w->dir.filePath("target");
        // Only c.bin is taken in the target folder, so just that entry is renamed to "c (1).bin",
        // while the pre-existing file keeps "mine".
        QDir().mkpath(target);
        writeFile(target + "/c.bin", "mine");
        const auto again = _ops->decryptArchiveWithMultipleFiles(container, withPassword(), target);
        QCOMPARE(again.size(), 3);
        QCOMPARE(readFile(target + "/c.bin"), QByteArray("mine"));
        QCOMPARE(readFile(target + "/c (1).bin"), big);
    }

    // Each row gives the output name, whether a missing source is added, whether a password is set
    // and the expected error key; "taken" collides with the taken.combined file the test writes
    // first.
    void packingFailures_data()
    {
        QTest::addColumn<QString>("outputName");
        QTest::addColumn<bool>("missingFile");
        QTest::addColumn<bool>("conditions");
        QTest::addColumn<QString>("key");
        QTest::newRow("missing file") << "pack" << true << true << "svc_feat_batch_file_not_found";
        QTest::newRow("no conditions") << "pack" << false << false << "capsule_no_conditions";
        QTest::newRow("empty name") << "" << false << true << "svc_feat_batch_output_name_invalid";
        QTest::newRow("slash") << "a/b" << false << true << "svc_feat_batch_output_name_invalid";
        QTest::newRow("backslash") << "a\\b" << false << true << "svc_feat_batch_output_name_invalid";
        QTest::newRow("dot dot") << ".." << false << true << "svc_feat_batch_output_name_invalid";
        QTest::newRow("existing file") << "taken" << false << true << "svc_feat_batch_output_exists";
    }

    void packingFailures()
    {
        QFETCH(QString, outputName);
        QFETCH(bool, missingFile);
        QFETCH(bool, conditions);
        QFETCH(QString, key);
        QDir().mkpath(_w->outDir());
        writeFile(_w->outDir() + "/taken.combined", "keep");
        QStringList paths{_w->source("one.txt", "1"), _w->source("two.txt", "2")};
        // The missing path goes in the middle of the list, so the check cannot pass by looking
        // only at the first or last source.
        if (missingFile)
            paths.insert(1, _w->dir.filePath("src/gone.txt"));
        const BatchOperationResult r =
            _ops->encryptMultipleFilesIntoOne(paths, outputName, conditions ? withPassword() : BatchParameters{});
        QVERIFY(!r.success);
        // On failure sourcePath is a fixed "Archive operation" label, while fileName echoes the
        // requested name, even when it is empty.
        QCOMPARE(r.sourcePath, QStringLiteral("Archive operation"));
        QCOMPARE(r.fileName, outputName);
        QCOMPARE(r.errorKey, key);
        QVERIFY(r.error && !r.error->isEmpty());
        // Nothing new in the output folder, and the existing file is untouched.
        QCOMPARE(filesBelow(_w->outDir()), QStringList{"taken.combined"});
        QCOMPARE(readFile(_w->outDir() + "/taken.combined"), QByteArray("keep"));
    }

    // The start lies one day in the past and the end one day in the future (start plus two days);
    // the scheduler must get the final container path and that path with ".temp_decrypted"
    // appended.
    void rescheduledUnderTheFinalName()
    {
        BatchParameters p = withPassword();
        const QDateTime start = _w->clock.nowLocal().addDays(-1);
        p.scheduledTime = codec::IsoTime::fromDateTime(start);
        p.endTime = codec::IsoTime::fromDateTime(start.addDays(2));
        const BatchOperationResult r = _ops->encryptMultipleFilesIntoOne({_w->source("t.txt", "t")}, "timed", p);
        QVERIFY(r.success);
        QCOMPARE(_w->scheduler.calls.size(), 1);
        QCOMPARE(_w->scheduler.calls[0].path, *r.outputPath);
        QCOMPARE(_w->scheduler.calls[0].decryptedPath, *r.outputPath + ".temp_decrypted");
        QCOMPARE(_w->scheduler.calls[0].end.toIsoString(), p.endTime->toIsoString());
    }

    // allowSave=false makes the archive view-only, so extraction gives one refusal named after the
    // container file, not after an entry, and writes nothing.
    void viewOnlyArchiveIsNotExtracted()
    {
        BatchParameters p = withPassword();
        p.allowSave = false;
        const BatchOperationResult packed = _ops->encryptMultipleFilesIntoOne({_w->source("v.txt", "v")}, "view", p);
        QVERIFY(packed.success);
        const QString target = _w->dir.filePath("target");
        const auto results = _ops->decryptArchiveWithMultipleFiles(*packed.outputPath, withPassword(), target);
        QCOMPARE(results.size(), 1);
        QVERIFY(!results[0].success);
        QCOMPARE(results[0].errorKey, QStringLiteral("safe_mode_file_view_only"));
        QCOMPARE(results[0].fileName, QStringLiteral("view.combined"));
        QCOMPARE(filesBelow(target), QStringList());
    }

    // A wrong password produces a single result for the whole archive instead of one per entry.
    void wrongPasswordStopsTheArchive()
    {
        const BatchOperationResult packed = _ops->encryptMultipleFilesIntoOne({_w->source("w.txt", "w")}, "w", withPassword());
        BatchParameters wrong;
        wrong.password = QStringLiteral("Wrong#Pass99");
        const auto results = _ops->decryptArchiveWithMultipleFiles(*packed.outputPath, wrong, _w->dir.filePath("t"));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].errorKey, QStringLiteral("error_wrong_password"));
    }

    // The container is renamed to box.combined inside the default output folder, so the entry of
    // the same name collides with the file being read and must be written as "box (1).combined".
    void theContainerBeingReadIsNeverOverwritten()
    {
        // An archive whose entry carries the container's own name.
        const QString zip = _w->source("inner.zip", buildZip({{"box.combined", "payload"}, {"other.txt", "o"}}));
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        const QString written = _w->encrypt(zip, o);
        const QString container = _w->outDir() + "/box.combined";
        QVERIFY(QFile::rename(written, container));
        const QByteArray before = readFile(container);
        const auto results = _ops->decryptArchiveWithMultipleFiles(container, withPassword());
        QCOMPARE(results.size(), 2);
        QCOMPARE(readFile(container), before);
        QCOMPARE(readFile(_w->outDir() + "/box (1).combined"), QByteArray("payload"));
        QCOMPARE(readFile(_w->outDir() + "/other.txt"), QByteArray("o"));
    }

    // A plain file wrapped in a container is not a ZIP, so the archive path gives one
    // invalid-archive result and writes nothing.
    void notAnArchive()
    {
        CombinedEncryptionOptions o;
        o.password = kStrongPassword;
        const QString container = _w->encrypt(_w->source("plain.txt", patternBytes(5000)), o);
        const QString target = _w->dir.filePath("target");
        const auto results = _ops->decryptArchiveWithMultipleFiles(container, withPassword(), target);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].errorKey, QStringLiteral("svc_feat_batch_archive_invalid"));
        QCOMPARE(filesBelow(target), QStringList());
    }

    // The mode values follow ZipItem's st_mode bits: 0120777 is a symbolic link and 0020666 a
    // character device. Rows whose written column is empty expect nothing on disk.
    void hostileEntries_data()
    {
        QTest::addColumn<ZipItem>("item");
        QTest::addColumn<QString>("written");  // relative to the target, or empty
        QTest::addColumn<QString>("refusal");
        const QString outside = QStringLiteral("svc_feat_batch_entry_outside");
        const QString notFile = QStringLiteral("svc_feat_batch_entry_not_file");
        QTest::newRow("climbs out") << ZipItem{"../evil.txt", "x"} << "" << outside;
        QTest::newRow("climbs out later") << ZipItem{"a/../../evil.txt", "x"} << "" << outside;
        QTest::newRow("climbs with backslashes") << ZipItem{"..\\evil.txt", "x"} << "" << outside;
        QTest::newRow("absolute") << ZipItem{"/tmp/evil.txt", "x"} << "" << outside;
        QTest::newRow("drive") << ZipItem{"C:\\evil.txt", "x"} << "" << outside;
        QTest::newRow("drive relative") << ZipItem{"C:evil.txt", "x"} << "" << outside;
        QTest::newRow("only dots") << ZipItem{"./.", "x"} << "" << outside;
        QTest::newRow("symbolic link") << ZipItem{"link", "/etc/passwd", 0120777} << "" << notFile;
        QTest::newRow("character device") << ZipItem{"tty", "", 0020666} << "" << notFile;
        QTest::newRow("folder inside") << ZipItem{"sub/ok.txt", "x"} << "sub/ok.txt" << "";
        QTest::newRow("backslash folder") << ZipItem{"dir\\ok.txt", "x"} << "dir/ok.txt" << "";
        QTest::newRow("dot part") << ZipItem{"./dot.txt", "x"} << "dot.txt" << "";
        // Each of the five characters *?<|> becomes "_", so "b*?<|>.txt" turns into "b" plus five
        // underscores plus ".txt".
        QTest::newRow("odd characters") << ZipItem{"b*?<|>.txt", "x"} << "b_____.txt" << "";
    }

    void hostileEntries()
    {
        QFETCH(ZipItem, item);
        QFETCH(QString, written);
        QFETCH(QString, refusal);
        // The target sits one level inside "deep", so an entry that climbs out by one level, such
        // as "../evil.txt", would land in deep/ and show up in the listing below.
        const QString target = _w->dir.filePath("deep/target");
        QList<batch::ExtractedEntry> seen;
        // Default options are used, and the callback records every entry, whether it was written
        // or refused.
        batch::extractZip(buildZip({item}), target, {}, [&](const batch::ExtractedEntry& e) { seen << e; });
        QCOMPARE(seen.size(), 1);
        // The reader already turns "\" into "/" in names.
        QCOMPARE(seen[0].name, QString(item.name).replace(u'\\', u'/'));
        QCOMPARE(seen[0].refusalKey, refusal);
        // Nothing anywhere in the test's folder but what was allowed.
        QCOMPARE(filesBelow(_w->dir.filePath("deep")), written.isEmpty() ? QStringList() : QStringList{"target/" + written});
        if (!written.isEmpty()) {
            QCOMPARE(seen[0].writtenPath, target + u'/' + written);
            QCOMPARE(readFile(seen[0].writtenPath), item.data);
        }
    }

    // target/sub is a symbolic link to another folder, so writing sub/x.txt through it would put a
    // file outside the target; the entry must be refused and the other folder must stay empty.
    void existingLinkIsNotFollowed()
    {
        const QString target = _w->dir.filePath("target");
        const QString elsewhere = _w->dir.filePath("elsewhere");
        QDir().mkpath(target);
        QDir().mkpath(elsewhere);
        QVERIFY(QFile::link(elsewhere, target + "/sub"));
        QList<batch::ExtractedEntry> seen;
        batch::extractZip(buildZip({{"sub/x.txt", "x"}}), target, {}, [&](const batch::ExtractedEntry& e) { seen << e; });
        QCOMPARE(seen[0].refusalKey, QStringLiteral("svc_feat_batch_entry_outside"));
        QCOMPARE(filesBelow(elsewhere), QStringList());
    }

    // The budget is sized from kEntryCharge so that extraction stops at the second file. The
    // expected result is the budget error key, with only "one" reported and present on disk.
    void stopsPastTheBudget()
    {
        const QString target = _w->dir.filePath("target");
        batch::ZipExtractOptions options;
        // Every entry's charge and the first file fit; the second file does not.
        options.budgetBytes = 3 * batch::kEntryCharge + 1000;
        options.wipeRandom = &_w->random;
        QStringList written;
        try {
            batch::extractZip(buildZip({{"one", QByteArray(3000, 'a')}, {"two", QByteArray(3000, 'b')}, {"three", "c"}}),
                              target, options, [&](const batch::ExtractedEntry& e) { written << e.writtenPath; });
            // Reaching this line means extractZip returned normally, which fails the test.
            QFAIL("no stop");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_feat_batch_extract_budget_exceeded"));
        }
        // The entry that crossed the budget leaves nothing, not even a part.
        QCOMPARE(written, QStringList{target + "/one"});
        QCOMPARE(filesBelow(target), QStringList{"one"});
    }

    // Three ways an archive can be damaged: bytes that are not a ZIP at all, a good ZIP cut in
    // half, and a good ZIP with one data byte changed.
    void damagedArchives_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = buildZip({{"a.txt", patternBytes(4000)}});
        QTest::newRow("random bytes") << patternBytes(3000, 9);
        // Cutting the archive in half drops the central directory and the end record, which
        // buildZip writes after all entry data.
        QTest::newRow("truncated") << good.left(good.size() / 2);
        QByteArray flipped = good;
        // buildZip's local header is 30 bytes and is followed by the five-byte name "a.txt", so
        // the data starts at offset 35 and byte 100 lies inside the 4000 data bytes.
        flipped[100] = char(flipped[100] ^ 0x40);  // inside the data: the CRC no longer matches
        QTest::newRow("bad checksum") << flipped;
    }

    void damagedArchives()
    {
        QFETCH(QByteArray, bytes);
        const QString target = _w->dir.filePath("target");
        try {
            // An empty callback is passed; every damaged input must throw before anything reaches
            // the target.
            batch::extractZip(bytes, target, {}, {});
            QFAIL("accepted");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_feat_batch_archive_invalid"));
        }
        QCOMPARE(filesBelow(target), QStringList());
    }

    // "Report.txt" collides with "report.txt" despite the different case and gets " (1)"; the
    // third gets " (2)". The backslash, which is part of the file name on Unix, becomes "_".
    void packedNamesAreUniqueAndSafe()
    {
        const auto entries = batch::zipEntriesFor({"/x/report.txt", "/y/Report.txt", "/z/report.txt", "/w/a\\b.txt"});
        QStringList names;
        for (const auto& e : entries)
            names << e.entryName;
        QCOMPARE(names, (QStringList{"report.txt", "Report (1).txt", "report (2).txt", "a_b.txt"}));
    }

    // Five sources of slightly different sizes and patterns, so every container and every
    // plaintext differs from the others.
    void perFileRunOnThreads()
    {
        QStringList paths;
        QList<QByteArray> contents;
        for (int i = 0; i < 5; ++i) {
            contents << patternBytes(20000 + i, i);
            paths << _w->source(QStringLiteral("f%1.dat").arg(i), contents.last());
        }
        const auto encrypted = _ops->encryptMultipleFilesSafe(paths, withPassword());
        QCOMPARE(encrypted.size(), 5);
        QStringList containers;
        for (const auto& r : encrypted) {
            QVERIFY2(r.success, qPrintable(r.error.value_or(QString())));
            // Per file the table's default is secure decryption.
            QCOMPARE(headerOf(*r.outputPath)["secureDecryption"].get<bool>(), true);
            containers << *r.outputPath;
        }

        QHash<QString, QByteArray> plain;
        std::mutex plainMutex;
        // The callback may run on several threads, so the shared map is guarded by a mutex;
        // returning data.fileName keeps the decrypted file's own name.
        const auto decrypted = _ops->decryptMultipleFilesSafe(
            containers, withPassword(), {}, [&](const QString& path, DecryptedFileData& data) {
                std::lock_guard lock(plainMutex);
                plain[path] = data.data;
                return data.fileName;
            });
        QCOMPARE(decrypted.size(), 5);
        for (int i = 0; i < 5; ++i) {
            const QString container = *encrypted[i].outputPath;
            // Sources are matched through each result's sourcePath, so the check does not assume
            // the results come back in input order.
            QCOMPARE(plain.value(container), contents[paths.indexOf(encrypted[i].sourcePath)]);
        }

        BatchParameters wrong;
        wrong.password = QStringLiteral("Wrong#Pass99");
        // Every container must fail on its own with the wrong-password key; one failure does not
        // stop the others from being reported.
        for (const auto& r : _ops->decryptMultipleFilesSafe(containers, wrong)) {
            QVERIFY(!r.success);
            QCOMPARE(r.errorKey, QStringLiteral("error_wrong_password"));
        }
    }
};

QTEST_GUILESS_MAIN(TestBatchArchive)
#include "tst_batch_archive.moc"
