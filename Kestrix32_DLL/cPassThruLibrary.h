// The library-wide state: lives from load to unload.
//
// It owns the device table (DeviceID -> session), the channel table
// (ChannelID -> channel), the identifier counter and the last-error text.
// The tables hand out shared pointers, so an object that one call looks up
// stays alive until that call is done with it even if another thread removes
// it from its table meanwhile. Every member is guarded by its own mutex, and
// no mutex here is ever held while a device is being waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kx {

class cPassThruState;
class cPassThruChannel;

// One table of objects by identifier. Identifiers come from the library-wide
// counter (cPassThruLibrary::NextId).
template <class T>
class cIdTable {
public:
    std::shared_ptr<T> Find(std::uint32_t id) const {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_items.find(id);
        return it == m_items.end() ? nullptr : it->second;
    }
    bool Contains(std::uint32_t id) const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items.count(id) != 0;
    }
    void Insert(std::uint32_t id, std::shared_ptr<T> item) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items[id] = std::move(item);
    }
    // Removes the entry and hands it back (null when there was none).
    std::shared_ptr<T> Remove(std::uint32_t id) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_items.find(id);
        if (it == m_items.end()) return nullptr;
        auto item = std::move(it->second);
        m_items.erase(it);
        return item;
    }
    // A snapshot of the entries, in identifier order.
    std::vector<std::pair<std::uint32_t, std::shared_ptr<T>>> Snapshot() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return {m_items.begin(), m_items.end()};
    }
    std::size_t Size() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items.size();
    }
    // Lets go of every entry without destroying it (a deliberate leak), for
    // a process whose threads are gone and whose objects must not be touched.
    void Abandon() noexcept {
        static_cast<void>(new std::map<std::uint32_t, std::shared_ptr<T>>(std::move(m_items)));
        m_items.clear();
    }
    // Allocates a fresh identifier and enters `item` under it in one step, so
    // that no other thread can take the same identifier for this table.
    template <class NextIdFn>
    std::uint32_t Add(std::shared_ptr<T> item, NextIdFn&& nextId) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::uint32_t id = nextId([this](std::uint32_t candidate) { return m_items.count(candidate) != 0; });
        m_items[id] = std::move(item);
        return id;
    }

private:
    mutable std::mutex m_lock;
    std::map<std::uint32_t, std::shared_ptr<T>> m_items;
};

class cPassThruLibrary {
public:
    cPassThruLibrary();
    // The module is going (unload or process exit) with devices still open:
    // each ends as a closed one does, unless the process is exiting with the
    // library's threads gone (platform/library_thread.h): then nothing of
    // them is touched.
    ~cPassThruLibrary();
    cPassThruLibrary(const cPassThruLibrary&) = delete;
    cPassThruLibrary& operator=(const cPassThruLibrary&) = delete;

    cIdTable<cPassThruState>& Devices() { return m_devices; }
    cIdTable<cPassThruChannel>& Channels() { return m_channels; }

    // The next identifier from the library-wide counter: starts at 1, skips
    // 0 and every identifier for which `inUse` says true (the ones still in
    // the table the identifier is meant for).
    std::uint32_t NextId(const std::function<bool(std::uint32_t)>& inUse);

    // The last-error text; setting it keeps at most 127 characters.
    std::wstring LastError() const;
    void SetLastError(const std::wstring& text);

private:
    cIdTable<cPassThruState> m_devices;
    cIdTable<cPassThruChannel> m_channels;

    std::mutex m_idLock;
    std::uint32_t m_nextId = 1;

    mutable std::mutex m_errorLock;
    std::wstring m_lastError;
};

cPassThruLibrary& Library();

}  // namespace kx
