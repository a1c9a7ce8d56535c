/*
 * Tests DBHelper's creation and migration of the capsules table up to schema version 7.
 * buildOldDatabase writes an SQLite file the way an older version would have left it: the columns
 * that kAdded assigns to that version, two rows, and a matching user_version. DBHelper must then
 * add the missing columns, keep the rows and set user_version to 7. Other slots check a fresh
 * database, a column that is already present, a damaged file, and connections per thread.
 */
#include "core/storage/database/DBHelper.h"
#include "core/text/LocalizedError.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

#include <sys/stat.h>

using namespace quillora;

namespace {

const QStringList kVersion7Columns{"id", "direction", "createdAt", "openedAt", "show_unlock_timer", "unlock_at",
                                   "attachmentsCount", "sizeBytes", "filePath", "snippet", "policy_mask", "policy_op",
                                   "is_managed_file", "visual_type", "visual_label", "visual_cover",
                                   "visual_cover_name", "visual_emoji"};

// Columns a database of each version had, in the order they were added.
struct Added {
    // The schema version that first had this column.
    int version;
    // The full column definition, pasted as is into CREATE TABLE.
    const char* column;
};
// show_unlock_timer and unlock_at are not listed, so every built old database lacks them and the
// migration must add them.
const Added kAdded[] = {{3, "policy_mask INTEGER NOT NULL DEFAULT 0"},      {3, "policy_op INTEGER NOT NULL DEFAULT 0"},
                        {4, "is_managed_file INTEGER NOT NULL DEFAULT 0"}, {5, "visual_type TEXT NOT NULL DEFAULT 'document'"},
                        {5, "visual_label TEXT"},                          {5, "visual_cover TEXT"},
                        {5, "visual_cover_name TEXT"},                     {6, "visual_emoji TEXT"}};

// Field 1 of each table_info row is the column name; the rows come back in table order.
QStringList columns(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA table_info(capsules)"));
    QStringList names;
    while (q.next())
        names << q.value(1).toString();
    return names;
}

// A database as version `version` left it, with two rows.
void buildOldDatabase(const QString& path, int version, bool extraColumn = false)
{
    {
        // Uses a separately named connection so it cannot clash with DBHelper's. The inner block
        // ends every handle before removeDatabase, which Qt needs in order to drop the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QStringList defs{"id TEXT PRIMARY KEY", "direction TEXT NOT NULL", "createdAt INTEGER NOT NULL",
                         "openedAt INTEGER", "attachmentsCount INTEGER NOT NULL", "sizeBytes INTEGER NOT NULL",
                         "filePath TEXT NOT NULL", "snippet TEXT"};
        // Takes every column up to the given version. extraColumn also adds the version-5 columns,
        // so version 4 with extraColumn has the visual columns but still no visual_emoji.
        for (const Added& a : kAdded)
            if (a.version <= version || (extraColumn && a.version == 5))
                defs << QString::fromLatin1(a.column);
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE capsules (%1)").arg(defs.join(QStringLiteral(", ")))));
        // Inserts id1 (createdAt 1000, attachmentsCount 1) and id2 (2000, 2), filling only the
        // columns that every version has.
        for (int i = 0; i < 2; ++i)
            QVERIFY(q.exec(QStringLiteral("INSERT INTO capsules (id, direction, createdAt, attachmentsCount, sizeBytes, "
                                          "filePath) VALUES ('id%1', 'inbox', %2, %1, 100, '/x/%1.qzcaps')")
                               .arg(i + 1)
                               .arg((i + 1) * 1000)));
        // user_version records which version the file claims to be.
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version)));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
}

} // namespace

class TestDatabase : public QObject {
    Q_OBJECT

private slots:
    void newDatabaseHasBothTablesPrivately()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("databases/quillora.db");
        DBHelper helper(path);
        QSqlDatabase db = helper.database();
        QCOMPARE(columns(db), kVersion7Columns);
        QSqlQuery q(db);
        // The files table must exist and be empty.
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM files")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        QCOMPARE(q.value(0).toInt(), 7);
        // Indexes that SQLite creates itself for PRIMARY KEY have NULL sql, so this counts only
        // explicit indexes, and none are expected.
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The file gets mode 0600 even though its databases folder had to be created first.
        QCOMPARE(st.st_mode & 0777, 0600u);
        // Later calls hand out the same open connection.
        QCOMPARE(helper.database().connectionName(), db.connectionName());
    }

    void olderVersionsUpgradeKeepingTheirRows_data()
    {
        QTest::addColumn<int>("version");
        // One row for each version from 0 to 6. Versions 0 to 2 have only the base columns.
        for (int v = 0; v <= 6; ++v)
            QTest::addRow("version %d", v) << v;
    }
    void olderVersionsUpgradeKeepingTheirRows()
    {
        QFETCH(int, version);
        QTemporaryDir dir;
        const QString path = dir.filePath("quillora.db");
        buildOldDatabase(path, version);
        DBHelper helper(path);
        QSqlDatabase db = helper.database();
        QStringList got = columns(db);
        // Sorted because ALTER TABLE appends columns, so the order differs from a fresh table.
        std::sort(got.begin(), got.end());
        QStringList want = kVersion7Columns;
        std::sort(want.begin(), want.end());
        QCOMPARE(got, want);
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT id, createdAt, visual_type, policy_mask, show_unlock_timer, visual_label, "
                                      "unlock_at FROM capsules ORDER BY id")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("id1"));
        QCOMPARE(q.value(1).toLongLong(), 1000);
        // Existing rows pick up the column defaults: visual_type 'document', and 0 for policy_mask
        // and show_unlock_timer. visual_label and unlock_at have no default and stay NULL.
        QCOMPARE(q.value(2).toString(), QStringLiteral("document"));
        QCOMPARE(q.value(3).toInt(), 0);
        QCOMPARE(q.value(4).toInt(), 0);
        QVERIFY(q.value(5).isNull() && q.value(6).isNull());
        QVERIFY(q.next());
        QVERIFY(!q.next());
        QVERIFY(q.exec(QStringLiteral("PRAGMA user_version")) && q.next());
        QCOMPARE(q.value(0).toInt(), 7);
    }

    void aColumnAlreadyThereIsNoError()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("quillora.db");
        buildOldDatabase(path, 4, true);  // claims 4 but already has the visual columns
        DBHelper helper(path);
        // The migration must skip columns that are already present rather than fail on a duplicate
        // ALTER.
        QCOMPARE(columns(helper.database()).size(), kVersion7Columns.size());
        QSqlDatabase db = helper.database();
        // The name check ignores case: "VISUAL_EMOJI" matches the existing visual_emoji, so the
        // ALTER is skipped and nothing throws.
        DBHelper::addColumnIfMissing(db, QStringLiteral("VISUAL_EMOJI"), QStringLiteral("ALTER TABLE capsules ADD COLUMN visual_emoji TEXT"));
        try {
            // A missing column whose statement fails surfaces as LocalizedError with the key
            // svc_database_failed.
            DBHelper::addColumnIfMissing(db, QStringLiteral("broken"), QStringLiteral("ALTER TABLE nowhere ADD COLUMN broken TEXT"));
            QFAIL("a failing step was ignored");
        } catch (const LocalizedError& e) {
            QCOMPARE(e.key(), QStringLiteral("svc_database_failed"));
        }
    }

    void aFileThatIsNotADatabaseIsRefusedAndRetried()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("quillora.db");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        f.close();
        // The constructor does not open the file; database() does. A failure is not remembered, so
        // both calls fail, and once the file is removed the same helper builds a fresh schema.
        DBHelper helper(path);
        for (int i = 0; i < 2; ++i) {
            try {
                helper.database();
                QFAIL("a damaged file opened");
            } catch (const LocalizedError& e) {
                QCOMPARE(e.key(), QStringLiteral("svc_database_failed"));
            }
        }
        QFile::remove(path);
        QCOMPARE(columns(helper.database()), kVersion7Columns);
    }

    void eachThreadGetsItsOwnConnection()
    {
        QTemporaryDir dir;
        DBHelper helper(dir.filePath("quillora.db"));
        const QString here = helper.database().connectionName();
        QString there;
        int count = -1;
        // A Qt SQL connection must not be used from another thread, so the worker gets its own
        // connection name. It still sees the same file, with an empty capsules table.
        std::thread worker([&] {
            QSqlDatabase db = helper.database();
            there = db.connectionName();
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM capsules")) && q.next())
                count = q.value(0).toInt();
        });
        worker.join();
        QVERIFY(here != there);
        QCOMPARE(count, 0);
    }
};

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
