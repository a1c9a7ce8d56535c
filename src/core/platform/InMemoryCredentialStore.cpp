/*
 * Keeps credentials in a hash of namespaces, each a hash from key to value, behind one mutex so
 * that each method can be called from any thread. Nothing persists: the values last only as long
 * as the object.
 */
#include "core/platform/CredentialStore.h"

namespace quillora {

std::optional<QString> InMemoryCredentialStore::read(const QString& ns, const QString& key)
{
    std::lock_guard lock(_mutex);
    const auto nsIt = _values.constFind(ns);
    if (nsIt == _values.cend())
        return std::nullopt;
    const auto it = nsIt->constFind(key);
    if (it == nsIt->cend())
        return std::nullopt;
    return *it;
}

void InMemoryCredentialStore::write(const QString& ns, const QString& key, const QString& value)
{
    std::lock_guard lock(_mutex);
    // operator[] creates the namespace on its first write; insert replaces any existing value for
    // the key.
    _values[ns].insert(key, value);
}

void InMemoryCredentialStore::remove(const QString& ns, const QString& key)
{
    std::lock_guard lock(_mutex);
    // A missing namespace or key is a silent no-op; a namespace left empty is kept.
    auto nsIt = _values.find(ns);
    if (nsIt != _values.end())
        nsIt->remove(key);
}

QStringList InMemoryCredentialStore::keys(const QString& ns)
{
    std::lock_guard lock(_mutex);
    // value gives an empty hash for an unknown namespace; the keys are sorted because QHash order
    // is unspecified, so removeAll and other callers see a stable order.
    QStringList out = _values.value(ns).keys();
    out.sort();
    return out;
}

} // namespace quillora
