// Stand-ins for device discovery and the update run, for tests of the two
// dialogs: attached devices and probe outcomes are set up as data, and every
// session that the fakes build is counted while it lives. Test support only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "firmware/update_runner.h"
#include "j2534.h"
#include "session/device_entry.h"
#include "session/cPassThruState.h"
#include "ui/selection_services.h"

namespace kxtest {

// A session that counts itself in `live` while it exists.
class cCountedSession : public kx::cPassThruState {
public:
    cCountedSession(std::wstring name, int& live, int& maxLive) : cPassThruState(std::move(name), 0), m_live(live) {
        maxLive = std::max(maxLive, ++m_live);
    }
    ~cCountedSession() override { --m_live; }

private:
    int& m_live;
};

// A device's serial number whose device number is `number`: "SIMRAXO01" +
// six digits + "0".
inline std::wstring SerialOf(unsigned number) {
    std::wstring digits = std::to_wstring(number);
    return L"SIMRAXO01" + std::wstring(6 - digits.size(), L'0') + digits + L"0";
}

inline kx::DeviceEntry Attached(const std::wstring& instanceId, unsigned number, bool inUse = false) {
    kx::DeviceEntry e;
    e.instanceId = instanceId;
    e.serialNumber = SerialOf(number);
    e.inUse = inUse;
    return e;
}

inline kx::sBoardRecord Board(std::uint8_t type, std::uint32_t firmwareCrc = 0xBEEF) {
    kx::sBoardRecord r;
    r.type = type;
    r.status = kx::vexa::BOARDSTATUS_FIRMWARE;
    r.bootloaderValid = 1;
    r.firmwareValid = 1;
    r.bootloaderVersion = 0x01010800;
    r.bootloaderCrc = 0x0C0F;
    r.firmwareVersion = 0x01020200;
    r.firmwareCrc = firmwareCrc;
    return r;
}

// What a probe of one device finds.
struct sProbeOutcome {
    kx::tBoardRecords boards = kx::FreshBoardRecords();
    bool noVehiclePower = false;
    bool needsUpdate = false;
    // Not empty: the probe raises ERR_DEVICE_NOT_CONNECTED with this text
    // after it has built its session.
    std::wstring failure;
};

inline sProbeOutcome Ready() {
    sProbeOutcome o;
    o.boards[0] = Board(kx::vexa::BOARDTYPE_RAXO);
    return o;
}

class cFakeSelectionServices : public kx::iSelectionServices {
public:
    // The images the library carries: types 1 to 12, bootloader 1.1.8.0 /
    // 0x0c0f and firmware 1.2.2.0 / 0xbeef.
    static constexpr std::uint32_t kBootloaderCrc = 0x0C0F;
    static constexpr std::uint32_t kFirmwareCrc = 0xBEEF;

    std::vector<kx::DeviceEntry> attached;       // what the enumeration finds, in any order
    std::map<std::wstring, sProbeOutcome> probe;  // by instance ID; a missing one probes as Ready()
    std::vector<std::wstring> simulated;          // instance IDs announced as simulated devices

    int enumerations = 0;
    std::vector<std::wstring> probed;  // instance IDs, in probe order
    int closed = 0;
    int liveSessions = 0;
    int maxLiveSessions = 0;

    void Enumerate(kx::cDeviceList& list) override {
        ++enumerations;
        list.Clear();
        for (const kx::DeviceEntry& e : attached) list.Insert(e);
    }

    std::optional<kx::DeviceEntry> DescribeDevice(const std::wstring& instanceId) override {
        for (const kx::DeviceEntry& e : attached)
            if (e.instanceId == instanceId) return e;
        return std::nullopt;
    }

    std::vector<std::wstring> SimulatedDevices() override { return simulated; }

    void Probe(kx::DeviceEntry& entry, kx::cSessionOwner& session) override {
        if (entry.inUse) return;
        probed.push_back(entry.instanceId);
        session = kx::cSessionOwner(std::make_unique<cCountedSession>(entry.instanceId, liveSessions, maxLiveSessions));
        auto it = probe.find(entry.instanceId);
        const sProbeOutcome outcome = it == probe.end() ? Ready() : it->second;
        if (!outcome.failure.empty()) throw kx::j2534Error(session.get(), ERR_DEVICE_NOT_CONNECTED, outcome.failure);
        entry.boards = outcome.boards;
        entry.noVehiclePower = outcome.noVehiclePower;
        entry.needsUpdate = outcome.needsUpdate;
    }

    void CloseSession(kx::cSessionOwner& session) noexcept override {
        if (!session) return;
        ++closed;
        session.Reset();
    }

    bool BootloaderCheck(std::uint32_t, const kx::sBoardRecord& r) override {
        if (!Known(r.type)) throw kx::vexaError(nullptr, L"Unrecognized board type");
        return r.bootloaderValid && r.bootloaderVersion >= 0x01010800;
    }
    bool FirmwareCheck(std::uint32_t, const kx::sBoardRecord& r) override {
        if (!Known(r.type)) throw kx::vexaError(nullptr, L"Unrecognized board type");
        return r.firmwareValid && r.firmwareCrc == kFirmwareCrc;
    }
    std::optional<kx::sImageInfo> BootloaderImage(std::uint8_t type) override {
        if (!Known(type)) return std::nullopt;
        return kx::sImageInfo{0x01010800, kBootloaderCrc};
    }
    std::optional<kx::sImageInfo> FirmwareImage(std::uint8_t type) override {
        if (!Known(type)) return std::nullopt;
        return kx::sImageInfo{0x01020200, kFirmwareCrc};
    }

private:
    static bool Known(std::uint8_t type) { return type >= 1 && type <= 12; }
};

// The update run as a script: `run` is called on the worker thread with the
// dialog's callback, context and pass notice. Calls are recorded under a lock.
class cFakeUpdateRunner : public kx::iUpdateRunner {
public:
    using tRun = std::function<void(kx::cPassThruState&, KX_PROGRESS_CALLBACK, std::uint32_t,
                                    const std::function<void()>&)>;

    tRun run = [](kx::cPassThruState&, KX_PROGRESS_CALLBACK, std::uint32_t, const std::function<void()>& notice) {
        notice();
    };
    bool failOpen = false;
    // Runs on the worker while it destroys a session, before the session goes.
    std::function<void()> onDestroy;

    int liveSessions = 0;
    int maxLiveSessions = 0;

    kx::cSessionOwner OpenSession(const std::wstring& instanceId) override {
        Record(L"open " + instanceId);
        if (failOpen) throw kx::j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED, L"no answer");
        std::lock_guard<std::mutex> hold(m_lock);
        return kx::cSessionOwner(std::make_unique<cCountedSession>(instanceId, liveSessions, maxLiveSessions));
    }

    void UpdateRun(kx::cPassThruState& session, std::uint32_t checkMode, KX_PROGRESS_CALLBACK callback,
                   std::uint32_t context, const std::function<void()>& passNotice) override {
        Record(L"run " + session.DeviceName() + L" mode " + std::to_wstring(checkMode));
        run(session, callback, context, passNotice);
    }

    void DestroySession(kx::cSessionOwner session) noexcept override {
        if (onDestroy) onDestroy();
        Record(L"destroy " + session->DeviceName());
        std::lock_guard<std::mutex> hold(m_lock);
        session.Reset();
    }

    std::vector<std::wstring> Calls() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    int Live() {
        std::lock_guard<std::mutex> hold(m_lock);
        return liveSessions;
    }

private:
    void Record(std::wstring call) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(std::move(call));
    }

    std::mutex m_lock;
    std::vector<std::wstring> m_calls;
};

}  // namespace kxtest
