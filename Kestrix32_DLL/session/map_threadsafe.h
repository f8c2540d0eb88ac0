// The library's one locked map: an ordered map whose operations each take
// the map's own lock for their duration. It holds the device and channel
// tables of the library, a session's address map and a channel's filter,
// periodic and repeat tables.
//
// Nothing of the caller's runs while the lock is held except the two
// arguments made for it: the predicate of find_if (a test of one value) and
// the identifier source of add. Values come out as copies, so a value's
// own operations may use the map again and nothing is ever waited for
// under the lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
    // Adds the pair, replacing the value of a present `key`.
    void assign(const K& key, const V& value) {
        LockGuard guard(*this);
        m_map[key] = value;
    }
    // Removes `key`; true when it was present.
    bool erase(const K& key) {
        LockGuard guard(*this);
        return m_map.erase(key) != 0;
    }
    // Removes `key` and hands its value back; none when it was absent.
    std::optional<V> take(const K& key) {
        LockGuard guard(*this);
        auto it = m_map.find(key);
        if (it == m_map.end()) return std::nullopt;
        std::optional<V> value(std::move(it->second));
        m_map.erase(it);
        return value;
    }
    // The value of `key`; none when absent.
    std::optional<V> find(const K& key) {
        LockGuard guard(*this);
        auto it = m_map.find(key);
        if (it == m_map.end()) return std::nullopt;
        return it->second;
    }
    // The value of `key`, or a value-initialised V (a null pointer) when absent.
    V get(const K& key) {
        LockGuard guard(*this);
        auto it = m_map.find(key);
        return it == m_map.end() ? V{} : it->second;
    }
    bool contains(const K& key) {
        LockGuard guard(*this);
        return m_map.count(key) != 0;
    }
    // The first pair, in key order, whose value satisfies `pred`.
    template <class Pred>
    std::optional<std::pair<K, V>> find_if(Pred&& pred) {
        LockGuard guard(*this);
        for (const auto& entry : m_map)
            if (pred(entry.second)) return entry;
        return std::nullopt;
    }
    // Takes a key from `nextId` and enters `value` under it in one step, so
    // that no other thread takes the same key for this map. `nextId` is
    // called with a test "is this key present" and returns the key.
    template <class NextIdFn>
    K add(const V& value, NextIdFn&& nextId) {
        LockGuard guard(*this);
        K key = nextId([this](const K& candidate) { return m_map.count(candidate) != 0; });
        m_map.emplace(key, value);
        return key;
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
    // Lets go of every value without destroying it (a deliberate leak) and
    // without the lock, for a process whose other threads are gone (one may
    // have died holding it) and whose objects must not be touched.
    void abandon() noexcept {
        static_cast<void>(new std::map<K, V>(std::move(m_map)));
        m_map.clear();
    }

private:
    std::map<K, V> m_map;
};

}  // namespace kx
