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

#include "session/map_threadsafe.h"

namespace kx {

class cPassThruState;
class cPassThruChannel;

// The device and channel tables: objects by identifier. Identifiers come
// from the library-wide counter (cPassThruLibrary::NextId), taken with add().
template <class T>
using tIdTable = map_threadsafe<std::uint32_t, std::shared_ptr<T>>;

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

    tIdTable<cPassThruState>& Devices() { return m_devices; }
    tIdTable<cPassThruChannel>& Channels() { return m_channels; }

    // The next identifier from the library-wide counter: starts at 1, skips
    // 0 and every identifier for which `inUse` says true (the ones still in
    // the table the identifier is meant for).
    std::uint32_t NextId(const std::function<bool(std::uint32_t)>& inUse);

    // The last-error text; setting it keeps at most 127 characters.
    std::wstring LastError() const;
    void SetLastError(const std::wstring& text);

private:
    tIdTable<cPassThruState> m_devices;
    tIdTable<cPassThruChannel> m_channels;

    std::mutex m_idLock;
    std::uint32_t m_nextId = 1;

    mutable std::mutex m_errorLock;
    std::wstring m_lastError;
};

cPassThruLibrary& Library();

}  // namespace kx
