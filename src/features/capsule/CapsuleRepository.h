#pragma once

#include "features/capsule/CapsuleTypes.h"

#include <QMutex>

namespace quillora {

class CredentialStore;
class DBHelper;
class Random;

// Maps CapsuleRecord to rows of the "capsules" table. Only bound values
// reach SQL. The snippet and the cover are decrypted content, so they are
// stored sealed (AES-256-GCM, base64 of nonce | MAC | ciphertext) under a key
// kept in the credential store (namespace kKeyNamespace); a value that does
// not open reads as absent.
class CapsuleRepository {
public:
    static constexpr const char* kKeyNamespace = "capsule_db";  // not a translation key
    static constexpr const char* kKeyName = "field_key";

    CapsuleRepository(DBHelper& db, CredentialStore& store, Random& random);

    void upsert(const CapsuleRecord& record);
    QList<CapsuleRecord> list(CapsuleDirection direction);
    QList<CapsuleRecord> listAll();
    // Rows whose openedAt, or createdAt when never opened, lies before `beforeMs`.
    QList<CapsuleRecord> listExpired(qint64 beforeMs);
    void deleteByFilePath(const QString& path, CapsuleDirection direction);
    // Keeps the `keep` newest rows of the direction.
    void trimHistory(CapsuleDirection direction, qint64 keep);
    void clearAll();

private:
    QByteArray _fieldKey();
    std::optional<QString> _seal(const std::optional<QByteArray>& plain);
    std::optional<QByteArray> _unseal(const QVariant& stored);

    DBHelper& _db;
    CredentialStore& _store;
    Random& _random;
    QMutex _keyMutex;
    QByteArray _key;
};

} // namespace quillora
