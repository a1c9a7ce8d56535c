#pragma once

#include <QMutex>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace quillora {

// The program's one SQLite database ("quillora.db" in the database folder):
// the capsule list. Opens on first use, creates or upgrades the schema to
// version 7 and hands out the connection. Qt connections belong to one
// thread, so each thread that asks gets its own connection to the same file;
// the schema work runs once.
class StorageService;

class DBHelper {
public:
    static constexpr int kSchemaVersion = 7;

    explicit DBHelper(QString filePath);
    ~DBHelper();
    DBHelper(const DBHelper&) = delete;
    DBHelper& operator=(const DBHelper&) = delete;

    // "<database folder>/quillora.db"; the folder is created.
    static QString defaultPath(const StorageService& storage);

    // The open connection of the calling thread. Failures to create the
    // folder, open the file or migrate raise LocalizedError "svc_database_failed"
    // with {error}; the next call tries again.
    QSqlDatabase database();
    const QString& filePath() const { return _path; }

    // Opens the file (created 0600) and brings the schema to version 7.
    void initDB();

    // Adds a column unless PRAGMA table_info already lists it; a "duplicate
    // column name" failure is ignored, any other raised.
    static void addColumnIfMissing(QSqlDatabase& db, const QString& column, const QString& statement);

private:
    QSqlDatabase _open();
    void _migrate(QSqlDatabase& db);

    QString _path;
    QString _namePrefix;
    QMutex _mutex;
    bool _ready = false;
    QStringList _connections;
};

} // namespace quillora
