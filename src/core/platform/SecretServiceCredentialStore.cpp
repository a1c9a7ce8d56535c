// libsecret's glib headers must come before any Qt header ("signals").
#include <libsecret/secret.h>

#include "core/platform/SecretServiceCredentialStore.h"
#include "core/text/LocalizedError.h"

namespace quillora {
namespace {

// Items are matched on the two string attributes "store" and "key". The entry with a null name
// ends the attribute list, and with no flags the schema name is matched as well.
const SecretSchema* schema()
{
    static const SecretSchema s = {
        "org.quillora.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// The GError is freed before throwing, since no caller sees it afterwards. It may be null when a
// call failed without setting one.
[[noreturn]] void fail(GError* error)
{
    // The message names the D-Bus failure, never a value.
    if (error)
        g_error_free(error);
    throw LocalizedError::io(QStringLiteral("svc_credential_store_failed"));
}

QByteArray storeName(const QString& ns)
{
    // For example, ns "notes" gives "quillora_notes_store".
    return QStringLiteral("quillora_%1_store").arg(ns).toUtf8();
}

} // namespace

bool SecretServiceCredentialStore::isAvailable()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &error);
    if (!service) {
        if (error)
            g_error_free(error);
        return false;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // A default collection that exists but is locked counts as unusable, so the store reads as
    // unavailable until the user unlocks it.
    const bool usable = collection && !secret_collection_get_locked(collection);
    if (collection)
        g_object_unref(collection);
    if (error)
        g_error_free(error);
    g_object_unref(service);
    return usable;
}

std::optional<QString> SecretServiceCredentialStore::read(const QString& ns, const QString& key)
{
    GError* error = nullptr;
    const QByteArray store = storeName(ns);
    const QByteArray k = key.toUtf8();
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "store", store.constData(), "key",
                                               k.constData(), nullptr);
    // The error is checked first, so a D-Bus failure throws. A null value with no error means no
    // such item and gives nullopt.
    if (error)
        fail(error);
    if (!value)
        return std::nullopt;
    QString out = QString::fromUtf8(value);
    // libsecret clears its copy of the password before freeing it.
    secret_password_free(value);
    return out;
}

void SecretServiceCredentialStore::write(const QString& ns, const QString& key, const QString& value)
{
    GError* error = nullptr;
    const QByteArray store = storeName(ns);
    const QByteArray k = key.toUtf8();
    const QByteArray label = QStringLiteral("Quillora %1 %2").arg(ns, key).toUtf8();
    const QByteArray v = value.toUtf8();
    // An item with the same store and key attributes is updated in place rather than duplicated.
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), v.constData(), nullptr,
                                    &error, "store", store.constData(), "key", k.constData(), nullptr))
        fail(error);
}

void SecretServiceCredentialStore::remove(const QString& ns, const QString& key)
{
    GError* error = nullptr;
    const QByteArray store = storeName(ns);
    const QByteArray k = key.toUtf8();
    // Clearing a key that has no item is not an error; only a reported GError throws.
    secret_password_clear_sync(schema(), nullptr, &error, "store", store.constData(), "key", k.constData(), nullptr);
    if (error)
        fail(error);
}

QStringList SecretServiceCredentialStore::keys(const QString& ns)
{
    GError* error = nullptr;
    const QByteArray store = storeName(ns);
    // SECRET_SEARCH_ALL returns every item of the store, not only the first match. The attribute
    // table and each item are unreferenced after reading.
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "store",
                                               store.constData(), nullptr);
    if (error)
        fail(error);
    QStringList out;
    for (GList* it = items; it; it = it->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(static_cast<SecretRetrievable*>(it->data));
        if (const auto* key = static_cast<const gchar*>(g_hash_table_lookup(attributes, "key")))
            out.append(QString::fromUtf8(key));
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    // Sorting gives a stable order, and removeDuplicates drops keys that more than one item
    // carries.
    out.sort();
    out.removeDuplicates();
    return out;
}

} // namespace quillora
