#include "host/in_process_catalog.h"

#include <chrono>
#include <thread>
#include <utility>

#include "transport/in_process_pair.h"
#include "wformat.h"

namespace kxsim {

namespace {

constexpr const wchar_t* kPathPrefix = L"kxsim:";

// A host end of the in-process pair as the device port the library reads.
class cHostEndPort final : public kx::platform::cDevicePort {
public:
    // The end must not be null, since every method and the destructor use it unchecked;
    // OpenDevicePort tests it first.
    explicit cHostEndPort(std::unique_ptr<kx::cByteStream> end) : m_end(std::move(end)) {}
    ~cHostEndPort() override { m_end->Stop(); }
    int Read(std::uint8_t* buffer, std::size_t capacity) override {
        return m_end->Read(buffer, capacity < kMaxRead ? capacity : kMaxRead);
    }
    int Write(const std::uint8_t* data, std::size_t size) override { return m_end->Write(data, size); }
    // Only stops the stream; the object stays until the port is destroyed, when the destructor
    // calls Stop once more.
    void Close() override { m_end->Stop(); }

private:
    std::unique_ptr<kx::cByteStream> m_end;
};

struct sDeviceState {
    bool onBus = false;
    std::uint64_t departures = 0;
};

// Takes both values in one Control call, so presence and departure count belong to the same
// moment.
sDeviceState StateOf(cDeviceHost& device) {
    return device.Control([](cSimDevice& d) { return sDeviceState{d.UsbState() == eUsbState::Present, d.Departures()}; });
}

cInProcessPair* PairOf(cDeviceHost& device) { return dynamic_cast<cInProcessPair*>(&device.Transport()); }

constexpr int kBusyRetryMs = 250;
constexpr int kBusyPauseMs = 5;

// OpenDevicePort recognises a device by comparing whole strings, so the listed path and the
// compared path must both be built here.
std::wstring PathOf(const cDeviceHost& device) { return kPathPrefix + kx::Widen(device.Serial()); }

}  // namespace

std::vector<kx::platform::sCatalogDevice> cInProcessCatalog::ListPresentDevices() {
    std::vector<kx::platform::sCatalogDevice> out;
    for (std::size_t i = 0; i < m_simulator.Size(); ++i) {
        cDeviceHost& device = m_simulator.Device(i);
        cInProcessPair* pair = PairOf(device);
        // The bus is checked before the trial open because OpenHostEnd also gives null for an
        // absent device, which would then be listed as in use.
        if (!pair || !StateOf(device).onBus) continue;
        kx::platform::sCatalogDevice entry;
        entry.instanceId = kx::Widen(device.InstanceId());
        entry.path = PathOf(device);
        // Tested as the system's catalog tests a device: by one open.
        entry.inUse = pair->OpenHostEnd() == nullptr;
        entry.serialNumber = kx::platform::SerialCandidate(entry.instanceId);
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<std::wstring> cInProcessCatalog::FindDevicePath(const std::wstring& instanceId) {
    for (std::size_t i = 0; i < m_simulator.Size(); ++i) {
        cDeviceHost& device = m_simulator.Device(i);
        if (PairOf(device) && kx::Widen(device.InstanceId()) == instanceId && StateOf(device).onBus)
            return PathOf(device);
    }
    return std::nullopt;
}

std::vector<kx::platform::sDevicePresence> cInProcessCatalog::ListDevicePresence() {
    std::vector<kx::platform::sDevicePresence> out;
    for (std::size_t i = 0; i < m_simulator.Size(); ++i) {
        cDeviceHost& device = m_simulator.Device(i);
        if (!PairOf(device)) continue;
        const sDeviceState state = StateOf(device);
        if (!state.onBus) continue;
        out.push_back({kx::Widen(device.InstanceId()), L"kxsim " + std::to_wstring(state.departures), true});
    }
    return out;
}

kx::platform::sPortOpenResult cInProcessCatalog::OpenDevicePort(const std::wstring& name) {
    kx::platform::sPortOpenResult result;
    result.path = name;
    for (std::size_t i = 0; i < m_simulator.Size(); ++i) {
        cDeviceHost& device = m_simulator.Device(i);
        if (name != PathOf(device) && name != kx::Widen(device.InstanceId())) continue;
        cInProcessPair* pair = PairOf(device);
        std::unique_ptr<kx::cByteStream> end = pair ? pair->OpenHostEnd() : nullptr;
        // As the system's port does: a device that a device list is testing
        // (by one open, a moment long) is asked again for a moment.
        for (int waited = 0; pair && !end && StateOf(device).onBus && waited < kBusyRetryMs; waited += kBusyPauseMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
            end = pair->OpenHostEnd();
        }
        if (!end) {
            result.error = L"the simulated device is away or in use";
            return result;
        }
        result.port = std::make_shared<cHostEndPort>(std::move(end));
        return result;
    }
    result.error = L"no simulated device of that name";
    return result;
}

}  // namespace kxsim
