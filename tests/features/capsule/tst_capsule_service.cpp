/*
 * Exercises CapsuleService and CapsuleRepository end to end, against a real database and real
 * files in a scratch folder. Each test builds a Home, which wires a DBHelper, a CapsuleRepository
 * using an in-memory credential store and the world's random source, and a CapsuleService that
 * reports to recording timer hooks. The repository needs the database and the service needs the
 * repository, so they are built in that order. Tests drive the service through creating, opening,
 * cleanup, deletion and clearing history. They then check the files on disk, the stored records
 * and the timer calls the service made, with key() turning a LocalizedError into its key so
 * failures compare as strings.
 */
#include "CapsuleTestKit.h"

#include "core/platform/CredentialStore.h"
#include "core/storage/database/DBHelper.h"
#include "features/capsule/CapsuleRepository.h"
#include "features/capsule/CapsuleService.h"

#include <QDir>
#include <QSqlQuery>
#include <QtTest>

#include <unistd.h>

using namespace quillora;
using namespace quillora::test;

namespace {

// Timer notifier that only records each call, so tests can count schedules and removals and
// inspect the arguments the service passed.
class RecordingTimers final : public CapsuleTimerNotificationService {
public:
    void scheduleForCapsule(const std::optional<codec::IsoTime>& start, const std::optional<codec::IsoTime>& end) override
    {
        scheduled.append({start, end});
    }
    void onCapsuleRemoved(const QString& id, const QStringList& paths) override { removed.append({id, paths}); }
    // One entry per scheduleForCapsule call, in call order; an empty first member means no start
    // time was passed.
    QList<std::pair<std::optional<codec::IsoTime>, std::optional<codec::IsoTime>>> scheduled;
    // One entry per onCapsuleRemoved call, holding the capsule id and the paths passed with it.
    QList<std::pair<QString, QStringList>> removed;
};

// A home of its own: documents, downloads, app data and the temporary root
// all below one scratch folder.
struct Home {
    // Declared first so it is destroyed last; the database and every file the members below touch
    // live inside it.
    QTemporaryDir dir;
    CapsuleWorld world;
    InMemoryCredentialStore store;
    std::unique_ptr<DBHelper> db;
    std::unique_ptr<CapsuleRepository> repository;
    // Declared before service, so it outlives the service, which keeps its address.
    RecordingTimers timers;
    std::unique_ptr<CapsuleService> service;

    Home()
    {
        // Creates the four subfolders named by folders() before the database and storage are built
        // on them.
        for (const char* sub : {"docs", "downloads", "appdata", "tmp"})
            QDir(dir.path()).mkpath(QString::fromLatin1(sub));
        db = std::make_unique<DBHelper>(dir.filePath("appdata/databases/quillora.db"));
        repository = std::make_unique<CapsuleRepository>(*db, store, world.random);
        // The service gets the recording timers by address, so their lists see every call made
        // through it.
        service = std::make_unique<CapsuleService>(world.services(), *repository, StorageService(folders()), &timers);
    }
    KnownFolders folders() const
    {
        // The temporary root is the tmp/quillora subfolder, so files placed directly under tmp
        // stay outside it, which emptyingTemporaryFoldersStaysInOurOwn relies on.
        return KnownFolders{dir.filePath("docs"), dir.filePath("downloads"), dir.filePath("appdata"), dir.filePath("tmp/quillora")};
    }
    // Where the service keeps capsule files while the documents folder is usable; created capsules
    // land in capsules/ and received ones in capsules/incoming/.
    QString storage() const { return dir.filePath("docs/quillora_storage"); }

    CapsuleRecord create(const QString& title, const QString& message = QStringLiteral("hello"),
                         QList<CapsuleAttachment> attachments = {}, bool timer = false)
    {
        CapsuleProtection p;
        p.password = QStringLiteral("pw");
        // notBefore is 1000 microseconds, one millisecond, before now, so the time condition is
        // already met and unlockAtMs reads back as nowMillis() - 1.
        p.notBefore = codec::IsoTime::fromMicros(world.clock.nowMicros() - 1000, false);
        return service->createCapsule(attachments, title, message, p, QString(), timer, CapsuleVisualIdentity{});
    }
    // Carries the same password create() sets, enough to open any capsule it made.
    CapsuleOpenInputs password() const
    {
        CapsuleOpenInputs in;
        in.password = QStringLiteral("pw");
        return in;
    }
};

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Runs f and returns "ok", or the key of the LocalizedError it throws; any other exception
// propagates and fails the test.
QString key(const std::function<void()>& f)
{
    try {
        f();
        return QStringLiteral("ok");
    } catch (const LocalizedError& e) {
        return e.key();
    }
}

} // namespace

class TestCapsuleService : public QObject {
    Q_OBJECT

private slots:
    // 51 one-byte attachments must be refused with no file and no record left behind; dropping one
    // gives exactly 50, which opens back to the same list.
    void fiftyAttachmentsAndNoMore()
    {
        Home h;
        QList<CapsuleAttachment> many;
        for (int i = 0; i < 51; ++i)
            many.append({QStringLiteral("f%1").arg(i), QByteArray(1, char(i))});
        QCOMPARE(key([&] { h.create(QStringLiteral("Many"), QString(), many); }), QStringLiteral("capsule_too_many_attachments"));
        // The title Many would have become Many.qzcaps under the storage folder's capsules
        // directory.
        QVERIFY(!QFileInfo::exists(h.storage() + "/capsules/Many.qzcaps"));
        QVERIFY(h.repository->listAll().isEmpty());
        many.removeLast();
        const CapsuleRecord r = h.create(QStringLiteral("Many"), QString(), many);
        QCOMPARE(r.attachmentsCount, 50);
        const CapsuleOpenResult opened = h.service->openCapsule(CapsuleDirection::outbox, r.filePath, h.password());
        QCOMPARE(opened.attachments, many);
    }

    void fileNamesFromTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("stem");
        QTest::newRow("plain") << "Report" << "Report";
        // Each forbidden character, the control byte included, becomes an underscore, and a run of
        // whitespace collapses to one space: two spaces, a tab and a space leave a single space
        // between j and k.
        QTest::newRow("forbidden characters") << "a<b>:c/d\\e|f?g*h\"i\x01j  \t k" << "a_b__c_d_e_f_g_h_i_j k";
        // Slashes become underscores, so the name cannot climb out of its folder, while the dots
        // themselves are kept.
        QTest::newRow("dots stay inside the name") << "../../etc" << ".._.._etc";
        QTest::newRow("96 characters") << QString(120, u'x') << QString(96, u'x');
        // 95 y, two spaces and z is 98 characters; the cut at 96 keeps one trailing space, which
        // is then trimmed, leaving 95.
        QTest::newRow("cut then trimmed") << QString(95, u'y') + QStringLiteral("  z") << QString(95, u'y');
        // Each Cyrillic letter is two UTF-8 bytes, so 96 of them are 192 bytes, inside the
        // 200-byte limit.
        QTest::newRow("Cyrillic within 200 bytes") << QString(120, u'ж') << QString(96, u'ж');
        // Each emoji is four UTF-8 bytes, so the 200-byte limit stops at 50 whole emoji rather
        // than at a character count.
        QTest::newRow("emoji never split, 200 bytes") << QString(60, u'a').repeated(0) + QStringLiteral("😀").repeated(70)
                                                         << QStringLiteral("😀").repeated(50);
        QTest::newRow("blank") << "   " << "";
    }
    void fileNamesFromTitles()
    {
        QFETCH(QString, title);
        QFETCH(QString, stem);
        QCOMPARE(capsule::sanitizeCapsuleName(title), stem);
        // Whatever the title, the stem never exceeds 200 UTF-8 bytes.
        QVERIFY(capsule::sanitizeCapsuleName(title).toUtf8().size() <= 200);
    }

    void createdCapsulesTakeFreeNamesAndRecords()
    {
        Home h;
        QStringList names;
        for (int i = 0; i < 3; ++i)
            names << fileName(h.create(QStringLiteral("Report")).filePath);
        // A taken name gets a counter in parentheses, starting at 2.
        QCOMPARE(names, QStringList({"Report.qzcaps", "Report (2).qzcaps", "Report (3).qzcaps"}));

        // A blank title falls back to the capsule_default_title key for both the file name and the
        // label; this fourth capsule has one attachment and asks for the unlock timer.
        const CapsuleRecord blank = h.create(QStringLiteral("   "), QString(80, u'm'), {{QStringLiteral("a"), "1"}}, true);
        QCOMPARE(fileName(blank.filePath), QStringLiteral("capsule_default_title.qzcaps"));
        QCOMPARE(blank.visualLabel, QStringLiteral("capsule_default_title"));
        QCOMPARE(blank.snippet, QString(80, u'm'));
        QCOMPARE(blank.direction, CapsuleDirection::outbox);
        QVERIFY(blank.isManagedFile && blank.showUnlockTimer);
        QCOMPARE(*blank.unlockAtMs, h.world.clock.nowMillis() - 1);
        // Both bits are set because create() always sets a password and a notBefore.
        QCOMPARE(blank.policyMask, capsule_bits::kPassword | capsule_bits::kTime);
        QCOMPARE(blank.policyOp, 2);
        QCOMPARE(blank.visualEmoji, QStringLiteral("🔒"));
        QCOMPARE(blank.sizeBytes, QFileInfo(blank.filePath).size());
        // One schedule per created capsule: the first, made without the timer flag, carries no
        // start time, while the fourth, made with it, does.
        QCOMPARE(h.timers.scheduled.size(), 4);
        QVERIFY(!h.timers.scheduled[0].first);
        QVERIFY(h.timers.scheduled[3].first.has_value());

        // Snippets keep 80 characters and mark a longer message with an ellipsis; whitespace-only
        // text gives no snippet at all.
        QCOMPARE(capsule::makeSnippet(QString(81, u'n')), QString(80, u'n') + QStringLiteral("…"));
        QCOMPARE(capsule::makeSnippet(QStringLiteral("  \n ")), std::nullopt);
        QCOMPARE(h.repository->list(CapsuleDirection::outbox).size(), 4);
        const QList<CapsuleRecord> listed = h.repository->list(CapsuleDirection::outbox);
        // The returned record equals the stored one field for field.
        QVERIFY(std::find(listed.begin(), listed.end(), blank) != listed.end());
    }

    void receivedCapsulesAreCopiedAndListedOnce()
    {
        Home h;
        const CapsuleRecord sent = h.create(QStringLiteral("Trip"), QStringLiteral("see you"));
        const QString download = h.dir.filePath("downloads/journey.qzcaps");
        QVERIFY(QFile::copy(sent.filePath, download));

        // Each inbox opening copies the download into capsules/incoming under a free name and
        // leaves the download itself in place.
        h.service->openCapsule(CapsuleDirection::inbox, download, h.password());
        h.service->openCapsule(CapsuleDirection::inbox, download, h.password());
        const QString incoming = h.storage() + "/capsules/incoming/";
        QVERIFY(QFileInfo::exists(incoming + "journey.qzcaps"));
        QVERIFY(QFileInfo::exists(incoming + "journey (2).qzcaps"));
        QVERIFY(QFileInfo::exists(download));
        const QList<CapsuleRecord> inbox = h.repository->list(CapsuleDirection::inbox);
        // Both copies carry the same capsule id, so the record is overwritten and the second
        // copy's path wins.
        QCOMPARE(inbox.size(), 1);
        QCOMPARE(inbox.first().id, sent.id);
        QCOMPARE(inbox.first().filePath, incoming + "journey (2).qzcaps");
        QCOMPARE(inbox.first().openedAtMs, h.world.clock.nowMillis());
        QCOMPARE(inbox.first().snippet, QStringLiteral("see you"));
        QVERIFY(inbox.first().isManagedFile && !inbox.first().showUnlockTimer);
        // The last removal notice carries the download path and the newest managed copy.
        QCOMPARE(h.timers.removed.last().second, QStringList({download, incoming + "journey (2).qzcaps"}));

        // The first managed path is gone, but a copy the user renamed is found.
        QFile::remove(incoming + "journey.qzcaps");
        QVERIFY(QFile::rename(incoming + "journey (2).qzcaps", incoming + "journey (7).qzcaps"));
        // When the given path is gone, a numbered sibling with the same stem is returned instead.
        QCOMPARE(h.service->resolveInboxCapsulePath(incoming + "journey.qzcaps"), incoming + "journey (7).qzcaps");
        QFile::remove(incoming + "journey (7).qzcaps");
        QCOMPARE(key([&] { h.service->resolveInboxCapsulePath(incoming + "journey.qzcaps"); }), QStringLiteral("capsule_source_not_found"));
        // A blank path comes back unchanged rather than being resolved.
        QCOMPARE(h.service->resolveInboxCapsulePath(QStringLiteral("  ")), QStringLiteral("  "));
    }

    void failedOpeningsRecordNothing()
    {
        Home h;
        CapsuleProtection p;
        p.password = QStringLiteral("pw");
        // A password is set, but there is no notBefore and the open inputs are empty, so no
        // condition is met.
        const CapsuleRecord sent = h.service->createCapsule({}, QStringLiteral("Locked"), QString(), p, QString(), false, {});
        QCOMPARE(key([&] { h.service->openCapsule(CapsuleDirection::outbox, sent.filePath, {}); }),
                 QStringLiteral("capsule_no_conditions_met"));
        QCOMPARE(h.repository->list(CapsuleDirection::inbox).size(), 0);
        // Too large a file is refused before it is read (a sparse file costs no disk).
        const QString huge = h.dir.filePath("downloads/huge.qzcaps");
        QFile f(huge);
        // Resizing one byte past kMaxCapsuleBytes gives a file just over the limit.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(capsule::kMaxCapsuleBytes + 1));
        f.close();
        for (auto direction : {CapsuleDirection::outbox, CapsuleDirection::inbox})
            QCOMPARE(key([&] { h.service->openCapsule(direction, huge, {}); }), QStringLiteral("capsule_too_large"));
        QVERIFY(!QFileInfo::exists(h.storage() + "/capsules/incoming/huge.qzcaps"));
        QCOMPARE(key([&] { h.service->openCapsule(CapsuleDirection::outbox, h.dir.filePath("none.qzcaps"), {}); }),
                 QStringLiteral("capsule_source_not_found"));
    }

    void publicInformationFromTheFirstLine()
    {
        Home h;
        const CapsuleRecord sent = h.create(QStringLiteral("Public"), QString(), {}, true);
        // Public information is read from the file without any password.
        const auto info = h.service->readCapsulePublicInfo(sent.filePath);
        QVERIFY(info && info->hasPassword && info->hasTime && info->showUnlockTimer);
        QCOMPARE(info->title, QStringLiteral("Public"));
        QVERIFY(!info->createdAt->isUtc());
        // createdAt matches the clock at millisecond precision and is not a UTC time.
        QCOMPARE(info->createdAt->microsSinceEpoch(), h.world.clock.nowMillis() * 1000);
        const QString noLine = h.dir.filePath("noline.qzcaps");
        // A header followed by 300000 bytes with no line break yields no information, just as a
        // missing file does.
        writeFile(noLine, "QZCAPS1 " + QByteArray(300000, 'x'));
        QVERIFY(!h.service->readCapsulePublicInfo(noLine));
        QVERIFY(!h.service->readCapsulePublicInfo(h.dir.filePath("missing.qzcaps")));
    }

    void cleanupByAgeOfLastUse()
    {
        Home h;
        // One day in milliseconds.
        const qint64 day = 24 * 3600 * 1000LL;
        const qint64 now = h.world.clock.nowMillis();
        const auto record = [&](const QString& id, qint64 created, std::optional<qint64> opened) {
            CapsuleRecord r;
            r.id = id;
            r.direction = CapsuleDirection::inbox;
            r.createdAtMs = created;
            r.openedAtMs = opened;
            r.filePath = h.dir.filePath(id);
            h.repository->upsert(r);
        };
        // Age counts from openedAtMs when set, otherwise from createdAtMs: old-opened was last
        // used 31 days ago, old-recent yesterday, and never-opened was created 31 days ago.
        record(QStringLiteral("old-opened"), now - 400 * day, now - 31 * day);
        record(QStringLiteral("old-recent"), now - 40 * day, now - day);
        record(QStringLiteral("never-opened"), now - 31 * day, std::nullopt);
        // A limit of 0 days removes nothing.
        QCOMPARE(h.service->cleanupOldCapsules(true, false, 0).records, 0);
        QCOMPARE(h.repository->listAll().size(), 3);
        const CapsuleCleanupStats stats = h.service->cleanupOldCapsules(true, false, 30);
        QCOMPARE(stats.records, 2);
        // No files are counted; none of these paths were ever written.
        QCOMPARE(stats.files, 0);
        const QList<CapsuleRecord> left = h.repository->listAll();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().id, QStringLiteral("old-recent"));
    }

    void onlyManagedFilesAreDeletedAndLinksNeverFollowed()
    {
        Home h;
        const CapsuleRecord managed = h.create(QStringLiteral("Mine"));
        // A file outside the storage folder, and one in a sibling whose name
        // merely starts the same way.
        const QString outside = h.dir.filePath("downloads/outside.qzcaps");
        QVERIFY(QFile::copy(managed.filePath, outside));
        QDir(h.dir.path()).mkpath(QStringLiteral("docs/quillora_storage_old"));
        const QString sibling = h.dir.filePath("docs/quillora_storage_old/x.qzcaps");
        QVERIFY(QFile::copy(managed.filePath, sibling));
        // A link inside the capsule folder to the outside file, and a linked folder.
        const QString link = h.storage() + "/capsules/link.qzcaps";
        QVERIFY(QFile::link(outside, link));
        const QString linkedFolder = h.storage() + "/capsules/elsewhere";
        QVERIFY(QFile::link(h.dir.filePath("downloads"), linkedFolder));
        // A folder whose name merely begins with the storage path is not managed, while a path
        // with .. that resolves back inside it is.
        QVERIFY(!h.service->isManagedPath(sibling));
        QVERIFY(h.service->isManagedPath(h.storage() + "/capsules/../capsules/a.qzcaps"));

        QList<CapsuleRecord> records;
        // Five records, each claiming a managed file: the real capsule, a file outside storage,
        // the lookalike sibling, the link, and a path reached through the linked folder.
        for (const QString& path : {managed.filePath, outside, sibling, link, linkedFolder + "/outside.qzcaps"}) {
            CapsuleRecord r = managed;
            r.id = path;
            r.filePath = path;
            r.isManagedFile = true;
            records.append(r);
            h.repository->upsert(r);
        }
        const CapsuleCleanupStats stats = h.service->deleteCapsules(records, true);
        QCOMPARE(stats.records, 5);
        QCOMPARE(stats.files, 2);  // the created file and the link itself
        QVERIFY(!QFileInfo::exists(managed.filePath));
        // The link itself is removed, while its target outside stays.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo::exists(sibling));
        QVERIFY(h.repository->listAll().isEmpty());
        // One removal notice per deleted record.
        QCOMPARE(h.timers.removed.size(), 5);
        // An empty list deletes and counts nothing.
        QCOMPARE(h.service->deleteCapsules({}, true).records, 0);
    }

    void emptyingTemporaryFoldersStaysInOurOwn()
    {
        Home h;
        h.create(QStringLiteral("One"));
        const QString temp = h.folders().tempRoot;
        QDir().mkpath(temp + "/work/deeper");
        writeFile(temp + "/work/deeper/plain.txt", "secret");
        writeFile(temp + "/loose.bin", "x");
        const QString precious = h.dir.filePath("downloads/precious.txt");
        writeFile(precious, "keep");
        // A link in the temp root pointing at downloads; emptying must remove the link, not the
        // files behind it.
        QVERIFY(QFile::link(h.dir.filePath("downloads"), temp + "/folder-link"));
        const QString decrypted = h.storage() + "/decrypted";
        QDir().mkpath(decrypted);
        writeFile(decrypted + "/opened.pdf", "plain");
        // This file sits next to the temp root, not inside it.
        writeFile(h.dir.filePath("tmp/foreign.txt"), "not ours");

        const CapsuleCleanupStats stats = h.service->clearHistoryNow(false, true);
        QCOMPARE(stats.records, 1);
        QCOMPARE(stats.files, 0);
        QCOMPARE(stats.tempItems, 4);
        // Both the temp root and the decrypted folder end up empty, while the link's target and
        // the neighbouring file survive.
        QVERIFY(QDir(temp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QVERIFY(QDir(decrypted).isEmpty());
        QCOMPARE(readFile(precious), QByteArray("keep"));
        QVERIFY(QFileInfo::exists(h.dir.filePath("tmp/foreign.txt")));
        QVERIFY(h.repository->listAll().isEmpty());
    }

    void storageInsideTheTemporaryRootSurvivesEmptying()
    {
        // No usable Documents folder: the storage folder falls back into the
        // temporary root, and emptying that root must not take the capsules.
        QTemporaryDir dir;
        // A plain file named docs stands where the documents folder should be.
        writeFile(dir.filePath("docs"), "a file where the folder should be");
        QDir(dir.path()).mkpath(QStringLiteral("tmp"));
        const KnownFolders folders{dir.filePath("docs"), dir.filePath("downloads"), dir.filePath("appdata"),
                                   dir.filePath("tmp/quillora")};
        CapsuleWorld world;
        InMemoryCredentialStore store;
        DBHelper db(dir.filePath("appdata/quillora.db"));
        CapsuleRepository repository(db, store, world.random);
        CapsuleService service(world.services(), repository, StorageService(folders));
        CapsuleProtection p;
        p.password = QStringLiteral("pw");
        const CapsuleRecord r = service.createCapsule({}, QStringLiteral("Kept"), QString(), p, QString(), false, {});
        // With no usable documents folder, storage falls back to tmp/quillora/quillora_storage.
        QVERIFY(r.filePath.startsWith(dir.filePath("tmp/quillora/quillora_storage/capsules/")));
        writeFile(dir.filePath("tmp/quillora/scratch.bin"), "x");
        // Only scratch.bin is counted; the storage folder inside the temp root is left alone and
        // the capsule file survives.
        QCOMPARE(service.cleanupOldCapsules(false, true, 1).tempItems, 1);
        QVERIFY(QFileInfo::exists(r.filePath));
    }

    void repositoryKeepsDecryptedTextSealed()
    {
        Home h;
        CapsuleRecord r;
        r.id = QStringLiteral("c1");
        r.direction = CapsuleDirection::inbox;
        r.createdAtMs = 5;
        r.filePath = QStringLiteral("/x/c1.qzcaps");
        r.snippet = QStringLiteral("meet at noon");
        r.visualCover = QByteArray("\x89PNGcover");
        r.visualCoverName = QStringLiteral("cover.png");
        r.visualType = CapsuleVisualType::geo;
        h.repository->upsert(r);
        QCOMPARE(h.repository->list(CapsuleDirection::inbox).first(), r);
        // The first upsert leaves a field key in the credential store under capsule_db and
        // field_key.
        QVERIFY(h.store.read(QStringLiteral("capsule_db"), QStringLiteral("field_key")).has_value());

        QSqlDatabase db = h.db->database();
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT snippet, visual_cover FROM capsules")) && q.next());
        // The raw columns hold neither the snippet text nor the cover bytes, even after base64
        // decoding.
        QVERIFY(!q.value(0).toString().contains(QLatin1String("noon")));
        QVERIFY(!QByteArray::fromBase64(q.value(1).toByteArray()).contains("cover"));
        // Odd stored values read back as the defaults.
        QVERIFY(q.exec(QStringLiteral("UPDATE capsules SET direction = 'sideways', visual_type = 'hologram', "
                                      "visual_cover = 'not base64!', snippet = 'plain', show_unlock_timer = 2")));
        const CapsuleRecord odd = h.repository->listAll().first();
        QCOMPARE(odd.direction, CapsuleDirection::outbox);
        QCOMPARE(odd.visualType, CapsuleVisualType::document);
        QVERIFY(!odd.visualCover && !odd.snippet && !odd.showUnlockTimer);

        // Another program instance reads with the stored key.
        CapsuleRepository again(*h.db, h.store, h.world.random);
        // Written through the first repository and read through the second, which has to use the
        // key found in the store.
        h.repository->upsert(r);
        QCOMPARE(again.listAll().first().snippet, r.snippet);
    }

    void trimHistoryKeepsTheNewest()
    {
        Home h;
        QSqlDatabase db = h.db->database();
        // One transaction wraps the 1501 upserts; the trim below runs after the commit.
        db.transaction();
        for (int i = 0; i < 1500; ++i) {
            CapsuleRecord r;
            r.id = QStringLiteral("o%1").arg(i);
            r.createdAtMs = i;
            r.filePath = r.id;
            h.repository->upsert(r);
        }
        CapsuleRecord in;
        in.id = QStringLiteral("in");
        in.direction = CapsuleDirection::inbox;
        in.filePath = in.id;
        h.repository->upsert(in);
        db.commit();
        // Trimming the outbox to 10 keeps the highest createdAtMs values and leaves the inbox
        // alone; the list comes back newest first.
        h.repository->trimHistory(CapsuleDirection::outbox, 10);
        const QList<CapsuleRecord> kept = h.repository->list(CapsuleDirection::outbox);
        QCOMPARE(kept.size(), 10);
        QCOMPARE(kept.first().id, QStringLiteral("o1499"));
        QCOMPARE(kept.last().id, QStringLiteral("o1490"));
        QCOMPARE(h.repository->list(CapsuleDirection::inbox).size(), 1);
        QCOMPARE(h.repository->listExpired(1495).size(), 6);  // o1490..o1494 and the inbox entry at 0
        h.repository->clearAll();
        QVERIFY(h.repository->listAll().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCapsuleService)
#include "tst_capsule_service.moc"
