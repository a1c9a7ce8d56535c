#include "core/storage/database/DBHelper.h"

#include "core/storage/StorageService.h"
#include "core/text/LocalizedError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillora {
namespace {

[[noreturn]] void failDb(const QString& error)
{
    throw LocalizedError::io(QStringLiteral("svc_database_failed"), {{QStringLiteral("error"), error}});
}

void exec(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        failDb(query.lastError().text());
}

const QString kCreateFiles = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT, encrypted INTEGER)");

// The full current table. On a new file the column steps still run but find every column present.
const QString kCreateCapsules = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS capsules ("
    "id TEXT PRIMARY KEY, direction TEXT NOT NULL, createdAt INTEGER NOT NULL, openedAt INTEGER, "
    "show_unlock_timer INTEGER NOT NULL DEFAULT 0, unlock_at INTEGER, "
    "attachmentsCount INTEGER NOT NULL, sizeBytes INTEGER NOT NULL, filePath TEXT NOT NULL, snippet TEXT, "
    "policy_mask INTEGER NOT NULL DEFAULT 0, policy_op INTEGER NOT NULL DEFAULT 0, "
    "is_managed_file INTEGER NOT NULL DEFAULT 0, visual_type TEXT NOT NULL DEFAULT 'document', "
    "visual_label TEXT, visual_cover TEXT, visual_cover_name TEXT, visual_emoji TEXT)");

// The table as version 1 knew it.
const QString kCreateCapsulesV1 = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS capsules ("
    "id TEXT PRIMARY KEY, direction TEXT NOT NULL, createdAt INTEGER NOT NULL, openedAt INTEGER, "
    "attachmentsCount INTEGER NOT NULL, sizeBytes INTEGER NOT NULL, filePath TEXT NOT NULL, snippet TEXT, "
    "policy_mask INTEGER NOT NULL DEFAULT 0, policy_op INTEGER NOT NULL DEFAULT 0, "
    "is_managed_file INTEGER NOT NULL DEFAULT 0)");

// One column added to capsules when upgrading from an older schema version.
struct ColumnStep {
    int beforeVersion;  // the step runs when the stored version is below this
    const char* column;
    const char* definition;
};

// With stored version 4, only steps whose beforeVersion is above 4 run: the four visual_* columns,
// visual_emoji, show_unlock_timer and unlock_at.
constexpr ColumnStep kColumnSteps[] = {
    {3, "policy_mask", "INTEGER NOT NULL DEFAULT 0"},
    {3, "policy_op", "INTEGER NOT NULL DEFAULT 0"},
    {4, "is_managed_file", "INTEGER NOT NULL DEFAULT 0"},
    {5, "visual_type", "TEXT NOT NULL DEFAULT 'document'"},
    {5, "visual_label", "TEXT"},
    {5, "visual_cover", "TEXT"},
    {5, "visual_cover_name", "TEXT"},
    {6, "visual_emoji", "TEXT"},
    {7, "show_unlock_timer", "INTEGER NOT NULL DEFAULT 0"},
    {7, "unlock_at", "INTEGER"},
};

// The file exists with mode 0600 before SQLite sees it; SQLite gives its
// journal the same mode.
void createPrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // There is no O_EXCL or O_TRUNC, so an existing database opens untouched. The 0600 in open
    // applies only on creation, which is why fchmod follows to narrow an existing file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        failDb(QString::fromLocal8Bit(::strerror(errno)));
    ::fchmod(fd, 0600);
    ::close(fd);
}

} // namespace

DBHelper::DBHelper(QString filePath) : _path(std::move(filePath))
{
    static std::atomic<int> counter{0};
    // The counter gives each helper its own prefix, so two helpers on one thread never share a
    // connection. For example, helper 0 on thread key 3 uses "quillora_db_0_3".
    _namePrefix = QStringLiteral("quillora_db_%1_").arg(counter.fetch_add(1));
}

DBHelper::~DBHelper()
{
    // Removing a connection closes it, whichever thread opened it.
    for (const QString& name : std::as_const(_connections))
        QSqlDatabase::removeDatabase(name);
}

QString DBHelper::defaultPath(const StorageService& storage)
{
    // getDatabaseDirectory creates the folder or throws.
    return storage.getDatabaseDirectory() + QStringLiteral("/quillora.db");
}

QSqlDatabase DBHelper::database()
{
    // The mutex serialises the one-time migration and changes to _connections.
    QMutexLocker lock(&_mutex);
    if (!_ready) {
        QSqlDatabase db = _open();
        try {
            _migrate(db);
        } catch (...) {
            db.close();  // the next call opens the file afresh
            throw;
        }
        _ready = true;
        return db;
    }
    // After migration, calls only open or reuse the thread's connection.
    return _open();
}

void DBHelper::initDB()
{
    database();
}

QSqlDatabase DBHelper::_open()
{
    // Keyed by the thread's own lifetime, not its id: a pool thread that
    // ends leaves its connection behind, and the next thread may reuse the id.
    static std::atomic<quint64> nextThreadKey{0};
    thread_local const quint64 threadKey = ++nextThreadKey;
    const QString name = _namePrefix + QString::number(threadKey);
    // An open connection is reused; a registered one that was closed, for example after a failed
    // migration, is reopened below.
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            return db;
    }
    const QString folder = QFileInfo(_path).absolutePath();
    if (!QDir().mkpath(folder))
        failDb(folder);
    // Each fresh open re-creates the folder and file with private mode before SQLite opens the
    // file.
    createPrivateFile(_path);
    // An already registered name is fetched rather than added again, so its existing connection
    // object is kept.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    if (!_connections.contains(name))
        _connections.append(name);
    db.setDatabaseName(_path);
    if (!db.open())
        failDb(db.lastError().text());
    return db;
}

void DBHelper::addColumnIfMissing(QSqlDatabase& db, const QString& column, const QString& statement)
{
    QSqlQuery info(db);
    if (!info.exec(QStringLiteral("PRAGMA table_info(capsules)")))
        failDb(info.lastError().text());
    while (info.next()) {
        // The comparison is case-insensitive, matching how SQLite treats column names.
        const QString name = info.value(QStringLiteral("name")).toString().toLower();
        if (!name.isEmpty() && name == column.toLower())
            return;
    }
    QSqlQuery alter(db);
    // Tolerating "duplicate column name" keeps a column that appears between the check and the
    // ALTER from failing the migration.
    if (!alter.exec(statement) && !alter.lastError().text().toLower().contains(QLatin1String("duplicate column name")))
        failDb(alter.lastError().text());
}

void DBHelper::_migrate(QSqlDatabase& db)
{
    QSqlQuery versionQuery(db);
    if (!versionQuery.exec(QStringLiteral("PRAGMA user_version")) || !versionQuery.next())
        failDb(versionQuery.lastError().text());
    const int version = versionQuery.value(0).toInt();
    versionQuery.finish();
    // A file at or above the current version is left untouched.
    if (version >= kSchemaVersion)
        return;

    if (!db.transaction())
        failDb(db.lastError().text());
    try {
        if (version == 0) {
            // A new file. IF NOT EXISTS and the column steps below also mend a
            // file whose version was never written.
            exec(db, kCreateFiles);
            exec(db, kCreateCapsules);
        }
        // With IF NOT EXISTS this does nothing when capsules exists; otherwise it creates the
        // version-1 shape, which the column steps then extend.
        if (version < 2)
            exec(db, kCreateCapsulesV1);
        for (const ColumnStep& step : kColumnSteps)
            if (version < step.beforeVersion)
                addColumnIfMissing(db, QString::fromLatin1(step.column),
                                    QStringLiteral("ALTER TABLE capsules ADD COLUMN %1 %2")
                                        .arg(QString::fromLatin1(step.column), QString::fromLatin1(step.definition)));
        // The version is written inside the transaction, so a failure rolls back the columns and
        // the version together.
        exec(db, QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
        if (!db.commit())
            failDb(db.lastError().text());
    } catch (...) {
        // Rolls back and rethrows; database() then closes the connection so the next call retries.
        db.rollback();
        throw;
    }
}

} // namespace quillora
