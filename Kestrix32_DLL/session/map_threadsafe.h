// An ordered map whose operations each take the map's own lock for their
// duration. Nothing is called while the lock is held, so a value's own
// operations may use the map again.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "platform/lock.h"

namespace kx {

template <class K, class V>
class map_threadsafe : private Lock {
public:
    explicit map_threadsafe(cPassThruState* session = nullptr) : Lock(session) {}

    // Adds the pair unless `key` is present; true when it was added.
    bool insert(const K& key, const V& value) {
        LockGuard guard(*this);
        return m_map.emplace(key, value).second;
    }
    // Removes `key`; true when it was present.
    bool erase(const K& key) {
        LockGuard guard(*this);
        return m_map.erase(key) != 0;
    }
    // The value of `key`, or a value-initialised V (null) when absent.
    V find(const K& key) {
        LockGuard guard(*this);
        auto it = m_map.find(key);
        return it == m_map.end() ? V{} : it->second;
    }
    // The pairs in key order, as they were at one moment.
    std::vector<std::pair<K, V>> snapshot() {
        LockGuard guard(*this);
        return std::vector<std::pair<K, V>>(m_map.begin(), m_map.end());
    }
    std::size_t size() {
        LockGuard guard(*this);
        return m_map.size();
    }
    void clear() {
        LockGuard guard(*this);
        m_map.clear();
    }

private:
    std::map<K, V> m_map;
};

}  // namespace kx
