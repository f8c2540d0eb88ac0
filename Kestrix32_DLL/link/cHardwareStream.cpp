/*
 * Opens a device port through the platform catalog and carries reads and writes to it while
 * counting the bytes. Each operation takes its own shared reference to the port under the lock and
 * then works without the lock, so Stop can close the port under a pending call. m_open decides
 * whether new operations get the port, and m_everOpened whether a refused one returns 0 or -1.
 */
#include "link/cHardwareStream.h"

#include "diag/log.h"
#include "errors.h"
#include "platform/device_catalog.h"
#include "platform/device_port.h"
#include "wformat.h"

namespace kx {

cHardwareStream::cHardwareStream(cPassThruState* session) : Lock(session) {}

cHardwareStream::~cHardwareStream() {
    Stop();
    LockGuard guard(*this);
    m_port.reset();
}

void cHardwareStream::Open(const std::wstring& name) {
    if (m_open.load()) {
        Log().Line(L"    cHardwareStream::initialize called when already running");
        // The earlier port still holds the device exclusively: let it go first.
        Stop();
    }
    platform::sPortOpenResult opened = platform::DeviceCatalog()->OpenDevicePort(name);
    // After a failed first Open, m_everOpened is still false and Read returns -1; after a failed
    // reopen it returns 0.
    if (!opened.port) {
        Log().Line(L"   %s", opened.error);
        throw vexaError(ErrorSession(), wformat(L"   !!Failed to open device at path '%s'", opened.path));
    }
    std::shared_ptr<platform::cDevicePort> earlier;
    {
        LockGuard guard(*this);
        // Moved out so that the old port is released after the lock, not under it.
        earlier = std::move(m_port);
        m_port = std::move(opened.port);
        m_everOpened = true;
        m_open.store(true);
    }
    // `earlier` (if any) was closed by Stop; it goes once its last user is done.
}

std::shared_ptr<platform::cDevicePort> cHardwareStream::TakePort(bool& everOpened) {
    LockGuard guard(*this);
    everOpened = m_everOpened;
    // Stop leaves m_port set, so this flag is what keeps a closed port from being handed out.
    if (!m_open.load()) return nullptr;
    return m_port;
}

int cHardwareStream::Read(std::uint8_t* buffer, std::size_t capacity) {
    bool everOpened = false;
    std::shared_ptr<platform::cDevicePort> port = TakePort(everOpened);
    if (!port) return everOpened ? 0 : -1;
    int n = port->Read(buffer, capacity);
    // Relaxed order is enough: the counter stands alone and orders no other data.
    if (n > 0) m_rxBytes.fetch_add(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
    return n;
}

int cHardwareStream::Write(const std::uint8_t* data, std::size_t size) {
    bool everOpened = false;
    std::shared_ptr<platform::cDevicePort> port = TakePort(everOpened);
    if (!port) return everOpened ? 0 : -1;
    int n = port->Write(data, size);
    if (n > 0) m_txBytes.fetch_add(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
    return n;
}

void cHardwareStream::Stop() {
    if (!m_open.exchange(false)) return;
    std::shared_ptr<platform::cDevicePort> port;
    {
        LockGuard guard(*this);
        port = m_port;
    }
    // Closed outside the lock, so other threads can still enter TakePort while the close runs.
    if (port) port->Close();
}

void cHardwareStream::Dump() const {
    Log().Line(L"  USB Serial port has seen:");
    Log().Line(L"    Total bytes: %d TX / %d RX", static_cast<std::int32_t>(TxBytes()),
               static_cast<std::int32_t>(RxBytes()));
}

}  // namespace kx
