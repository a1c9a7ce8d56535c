/*
 * Stores capsule records in the "capsules" SQL table and reads them back, sealing two sensitive
 * fields before they are written. upsert seals the snippet and the cover with _seal and binds
 * every column by position in kColumns order. The list queries go through select, and fromRow
 * turns each row back into a record, opening sealed fields with _unseal. Both _seal and _unseal
 * get the field key from _fieldKey, which caches it in _key under _keyMutex and loads it from, or
 * creates it in, the credential store. Any query that fails to execute throws a LocalizedError
 * through run and failQuery.
 */
#include "features/capsule/CapsuleRepository.h"

#include "core/codec/Base64.h"
#include "core/crypto/Primitives.h"
#include "core/platform/CredentialStore.h"
#include "core/platform/Random.h"
#include "core/storage/database/DBHelper.h"
#include "core/text/LocalizedError.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace quillora {
namespace {

// upsert binds values by position in this exact column order, so a column added or moved here
// needs its bind in upsert moved to match. fromRow reads columns by name, so its order does not
// matter.
const QString kColumns = QStringLiteral(
    "id, direction, createdAt, openedAt, show_unlock_timer, unlock_at, attachmentsCount, sizeBytes, filePath, "
    "snippet, policy_mask, policy_op, is_managed_file, visual_type, visual_label, visual_cover, visual_cover_name, "
    "visual_emoji");

// Wraps the driver's error text under "error" in a LocalizedError. Being [[noreturn]] lets run
// call it without a return path after it.
[[noreturn]] void failQuery(const QSqlQuery& query)
{
    throw LocalizedError::io(QStringLiteral("svc_database_failed"),
                         {{QStringLiteral("error"), query.lastError().text()}});
}

// Every statement in this file executes through here, so a failed exec always becomes an exception
// and never a silent false.
void run(QSqlQuery& query)
{
    if (!query.exec())
        failQuery(query);
}

// An absent value becomes a typed null variant, so the column is bound as SQL NULL and not as 0.
QVariant optionalValue(const std::optional<qint64>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::LongLong));
}

QVariant optionalText(const std::optional<QString>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString));
}

// This reverses optionalValue: SQL NULL comes back as nullopt, which keeps "never opened" apart
// from a stored 0.
std::optional<qint64> readOptionalInt(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

std::optional<QString> readOptionalText(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toString();
}

} // namespace

CapsuleRepository::CapsuleRepository(DBHelper& db, CredentialStore& store, Random& random)
    : _db(db), _store(store), _random(random)
{
}

// The mutex covers the cache check, the store read and the possible store write. Without it, two
// first calls could each create and store a different key. A stored entry is used only if it
// strictly decodes to exactly kKeyLength bytes. Otherwise a new random key replaces it.
QByteArray CapsuleRepository::_fieldKey()
{
    QMutexLocker lock(&_keyMutex);
    if (!_key.isEmpty())
        return _key;
    const QString ns = QString::fromLatin1(kKeyNamespace);
    const QString name = QString::fromLatin1(kKeyName);
    if (const auto stored = _store.read(ns, name)) {
        if (auto key = codec::base64DecodeStrict(*stored); key && key->size() == crypto::kKeyLength) {
            _key = *key;
            return _key;
        }
    }
    // First use, or a damaged entry: values sealed under a lost key read as absent.
    QByteArray key = crypto::randomBytes(_random, crypto::kKeyLength);
    _store.write(ns, name, codec::base64Encode(key));
    _key = key;
    return _key;
}

// Each call draws a fresh random nonce, so sealing the same text twice gives different stored
// strings. The nonce is kept in front of the output because _unseal needs it. Absent input stays
// absent and touches neither the key nor the random source.
std::optional<QString> CapsuleRepository::_seal(const std::optional<QByteArray>& plain)
{
    if (!plain)
        return std::nullopt;
    const QByteArray key = _fieldKey();
    const QByteArray nonce = crypto::randomBytes(_random, crypto::kNonceLength);
    const crypto::Sealed sealed = crypto::aeadEncrypt(crypto::Aead::Aes256Gcm, key, nonce, *plain);
    return codec::base64Encode(nonce + sealed.mac + sealed.ciphertext);
}

// A value too short to hold the nonce and the MAC is treated as absent, not sliced. The ciphertext
// is whatever follows both and may be empty. Any LocalizedError, from getting the key or from
// failed authentication, also gives absent, so a bad field never fails the whole read.
std::optional<QByteArray> CapsuleRepository::_unseal(const QVariant& stored)
{
    if (stored.isNull())
        return std::nullopt;
    const auto flat = codec::base64DecodeStrict(stored.toString());
    if (!flat || flat->size() < crypto::kNonceLength + crypto::kMacLength)
        return std::nullopt;
    try {
        const QByteArray key = _fieldKey();
        return crypto::aeadDecrypt(crypto::Aead::Aes256Gcm, key, flat->first(crypto::kNonceLength),
                                   flat->sliced(crypto::kNonceLength + crypto::kMacLength),
                                   flat->sliced(crypto::kNonceLength, crypto::kMacLength));
    } catch (const LocalizedError&) {
        return std::nullopt;
    }
}

// The snippet is sealed as UTF-8 bytes. Booleans are stored as 1 or 0 and enums by their names.
// INSERT OR REPLACE replaces an existing row that conflicts on a unique key instead of failing.
void CapsuleRepository::upsert(const CapsuleRecord& r)
{
    const auto snippet = _seal(r.snippet ? std::optional(r.snippet->toUtf8()) : std::nullopt);
    const auto cover = _seal(r.visualCover);
    QSqlDatabase db = _db.database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO capsules (") + kColumns
              + QStringLiteral(") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(r.id);
    q.addBindValue(capsuleDirectionName(r.direction));
    q.addBindValue(r.createdAtMs);
    q.addBindValue(optionalValue(r.openedAtMs));
    q.addBindValue(r.showUnlockTimer ? 1 : 0);
    q.addBindValue(optionalValue(r.unlockAtMs));
    q.addBindValue(r.attachmentsCount);
    q.addBindValue(r.sizeBytes);
    q.addBindValue(r.filePath);
    q.addBindValue(optionalText(snippet));
    q.addBindValue(r.policyMask);
    q.addBindValue(r.policyOp);
    q.addBindValue(r.isManagedFile ? 1 : 0);
    q.addBindValue(capsuleVisualTypeName(r.visualType));
    q.addBindValue(optionalText(r.visualLabel));
    q.addBindValue(optionalText(cover));
    q.addBindValue(optionalText(r.visualCoverName));
    q.addBindValue(optionalText(r.visualEmoji));
    run(q);
}

namespace {

// `where` is appended directly after "FROM capsules", and `bind` must add one value per "?" in it,
// in order. All rows are copied out before the query object goes away.
template <typename Bind>
QList<QSqlRecord> select(DBHelper& helper, const QString& where, const Bind& bind)
{
    QSqlDatabase db = helper.database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM capsules ") + where);
    bind(q);
    run(q);
    QList<QSqlRecord> rows;
    while (q.next())
        rows.append(q.record());
    return rows;
}

} // namespace

// Reverses upsert. A flag is true only when the column holds exactly 1. A snippet that does not
// unseal leaves r.snippet unset. The cover stays as raw bytes, while the snippet is decoded from
// UTF-8.
static CapsuleRecord fromRow(const QSqlRecord& row, const std::function<std::optional<QByteArray>(const QVariant&)>& unseal)
{
    const auto integer = [&](const char* name) { return row.value(QLatin1String(name)).toLongLong(); };
    CapsuleRecord r;
    r.id = row.value(QStringLiteral("id")).toString();
    r.direction = capsuleDirectionFromName(row.value(QStringLiteral("direction")).toString());
    r.createdAtMs = integer("createdAt");
    r.openedAtMs = readOptionalInt(row.value(QStringLiteral("openedAt")));
    r.showUnlockTimer = integer("show_unlock_timer") == 1;
    r.unlockAtMs = readOptionalInt(row.value(QStringLiteral("unlock_at")));
    r.attachmentsCount = integer("attachmentsCount");
    r.sizeBytes = integer("sizeBytes");
    r.filePath = row.value(QStringLiteral("filePath")).toString();
    if (const auto snippet = unseal(row.value(QStringLiteral("snippet"))))
        r.snippet = QString::fromUtf8(*snippet);
    r.policyMask = int(integer("policy_mask"));
    r.policyOp = int(integer("policy_op"));
    r.isManagedFile = integer("is_managed_file") == 1;
    r.visualType = capsuleVisualTypeFromName(row.value(QStringLiteral("visual_type")).toString());
    r.visualLabel = readOptionalText(row.value(QStringLiteral("visual_label")));
    r.visualCover = unseal(row.value(QStringLiteral("visual_cover")));
    r.visualCoverName = readOptionalText(row.value(QStringLiteral("visual_cover_name")));
    r.visualEmoji = readOptionalText(row.value(QStringLiteral("visual_emoji")));
    return r;
}

// Newest first by createdAt, limited to one direction.
QList<CapsuleRecord> CapsuleRepository::list(CapsuleDirection direction)
{
    const auto rows = select(_db, QStringLiteral("WHERE direction = ? ORDER BY createdAt DESC"),
                             [&](QSqlQuery& q) { q.addBindValue(capsuleDirectionName(direction)); });
    QList<CapsuleRecord> out;
    for (const QSqlRecord& row : rows)
        out.append(fromRow(row, [this](const QVariant& v) { return _unseal(v); }));
    return out;
}

// The same newest-first order as list, over both directions.
QList<CapsuleRecord> CapsuleRepository::listAll()
{
    const auto rows = select(_db, QStringLiteral("ORDER BY createdAt DESC"), [](QSqlQuery&) {});
    QList<CapsuleRecord> out;
    for (const QSqlRecord& row : rows)
        out.append(fromRow(row, [this](const QVariant& v) { return _unseal(v); }));
    return out;
}

// Example with beforeMs 120: a row created at 50 and opened at 100 is listed. A row created at 150
// and never opened is not.
QList<CapsuleRecord> CapsuleRepository::listExpired(qint64 beforeMs)
{
    const auto rows = select(_db, QStringLiteral("WHERE COALESCE(openedAt, createdAt) < ? ORDER BY createdAt DESC"),
                             [&](QSqlQuery& q) { q.addBindValue(beforeMs); });
    QList<CapsuleRecord> out;
    for (const QSqlRecord& row : rows)
        out.append(fromRow(row, [this](const QVariant& v) { return _unseal(v); }));
    return out;
}

// Both the path and the direction must match. Deleting a row that does not exist still succeeds
// without error.
void CapsuleRepository::deleteByFilePath(const QString& path, CapsuleDirection direction)
{
    QSqlDatabase db = _db.database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM capsules WHERE filePath = ? AND direction = ?"));
    q.addBindValue(path);
    q.addBindValue(capsuleDirectionName(direction));
    run(q);
}

// LIMIT -1 means no limit in SQLite, so OFFSET skips the `keep` newest rows and deletes the rest.
// Example: 5 rows and keep 3 removes the 2 oldest. A negative keep is clamped to 0, which deletes
// every row of that direction.
void CapsuleRepository::trimHistory(CapsuleDirection direction, qint64 keep)
{
    // One statement with a subquery: a list of bound ids would run into
    // SQLite's cap on the number of variables.
    QSqlDatabase db = _db.database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM capsules WHERE direction = ? AND id IN "
                             "(SELECT id FROM capsules WHERE direction = ? ORDER BY createdAt DESC LIMIT -1 OFFSET ?)"));
    const QString name = capsuleDirectionName(direction);
    q.addBindValue(name);
    q.addBindValue(name);
    q.addBindValue(std::max<qint64>(keep, 0));
    run(q);
}

// Removes every row in both directions. The field key in the credential store is left in place.
void CapsuleRepository::clearAll()
{
    QSqlDatabase db = _db.database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("DELETE FROM capsules"));
    run(q);
}

} // namespace quillora
