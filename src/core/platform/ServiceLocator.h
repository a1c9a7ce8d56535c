#pragma once

#include <QString>

#include <any>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

namespace quillora {

class ServiceNotRegistered : public std::runtime_error {
public:
    explicit ServiceNotRegistered(const std::string& type)
        : std::runtime_error("service not registered: " + type) {}
};

// Type-keyed registry of the program's shared services, one instance each.
// Lives in core so that core services can take collaborators from it once,
// at construction; tests register fakes instead.
class ServiceLocator {
public:
    template <typename T>
    static void registerInstance(std::shared_ptr<T> instance)
    {
        std::lock_guard lock(_mutex());
        _map()[std::type_index(typeid(T))] = std::shared_ptr<void>(instance);
    }

    template <typename T>
    static T& get()
    {
        std::lock_guard lock(_mutex());
        const auto it = _map().find(std::type_index(typeid(T)));
        if (it == _map().end()) {
            _logMissing(typeid(T).name());
            throw ServiceNotRegistered(typeid(T).name());
        }
        return *static_cast<T*>(it->second.get());
    }

    template <typename T>
    static bool has()
    {
        std::lock_guard lock(_mutex());
        return _map().count(std::type_index(typeid(T))) > 0;
    }

    // Drops every registration (tests; the end of the process).
    static void reset()
    {
        std::lock_guard lock(_mutex());
        _map().clear();
    }

private:
    static void _logMissing(const char* type);
    static std::unordered_map<std::type_index, std::shared_ptr<void>>& _map()
    {
        static std::unordered_map<std::type_index, std::shared_ptr<void>> map;
        return map;
    }
    static std::mutex& _mutex()
    {
        static std::mutex m;
        return m;
    }
};

} // namespace quillora
