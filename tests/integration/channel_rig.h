// A CAN channel on a simulated Kestrix, reached through the library's
// exports: a device session over the chosen transport (the simulator's
// in-process pair or the system's endpoint, a pty or a named pipe), entered
// in the library's device table, and a connected high-speed CAN channel in
// its channel table.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cPassThruLibrary.h"
#include "errors.h"
#include "firmware/carried_images.h"
#include "host/simulator.h"
#include "j2534.h"
#include "session/cPassThruState.h"

namespace kxtest {

inline std::string LastErrorText() {
    char text[80] = {};
    PassThruGetLastError(text);
    return text;
}

// A CAN message: the identifier big-endian in Data[0..3], then `data`.
inline PASSTHRU_MSG CanMsg(std::uint32_t id, std::vector<std::uint8_t> data = {}, std::uint32_t txFlags = 0,
                           std::uint32_t protocolId = CAN) {
    PASSTHRU_MSG m;
    std::memset(&m, 0xCC, sizeof m);  // what the application left in the fields nobody reads
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    m.Data[0] = static_cast<std::uint8_t>(id >> 24);
    m.Data[1] = static_cast<std::uint8_t>(id >> 16);
    m.Data[2] = static_cast<std::uint8_t>(id >> 8);
    m.Data[3] = static_cast<std::uint8_t>(id);
    for (std::size_t i = 0; i < data.size(); ++i) m.Data[4 + i] = data[i];
    m.DataSize = static_cast<std::uint32_t>(4 + data.size());
    return m;
}

inline std::vector<std::uint8_t> BytesOf(const PASSTHRU_MSG& m) { return {m.Data, m.Data + m.DataSize}; }

// The healthy device of board type 7 with its vehicle: the engine ECU on the
// high-speed CAN bus "hs-can" (pins 6 and 14, 500000 bit/s).
inline kxsim::sDeviceConfig CanDevice() {
    kxsim::sDeviceConfig c =
        kxsim::HealthyDevice("SIMRAXO010004560", kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
    c.timing.txQueueDepth = 10000;  // a whole write of the largest size fits
    c.timing.txFrameMicros = 1;
    return c;
}

class cChannelRig {
public:
    // `clock`: the devices' clock (the simulator's own steady clock when null).
    explicit cChannelRig(kxsim::eTransportKind kind, kxsim::sDeviceConfig config = CanDevice(),
                         const kxsim::iClock* clock = nullptr) {
        kxsim::sSimulatorOptions options;
        options.transport = kind;
        options.clock = clock;
        if (kind == kxsim::eTransportKind::System) {
            static int counter = 0;
            const auto folder = std::filesystem::temp_directory_path() /
                                ("kx-chan-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
            std::filesystem::remove_all(folder);
            options.folder = folder.string();
        }
        kxsim::sScenario scenario;
        scenario.devices.push_back(config);
        m_sim = std::make_unique<kxsim::cSimulator>(scenario, options);

        std::unique_ptr<kx::cDeviceStream> stream;
        std::wstring name = L"USB\\VID_3A7C&PID_0432\\" + std::wstring(config.serial.begin(), config.serial.end());
        if (kind == kxsim::eTransportKind::InProcess) {
            stream = std::make_unique<kx::cAttachedStream>(
                [this](const std::wstring&) -> std::shared_ptr<kx::cByteStream> { return m_sim->Open(0); });
        } else {
            const std::string endpoint = m_sim->Device(0).Endpoint();
            name.assign(endpoint.begin(), endpoint.end());
        }
        auto& devices = kx::Library().Devices();
        m_deviceId = kx::Library().NextId([&](std::uint32_t id) { return devices.contains(id); });
        m_session = std::make_shared<kx::cPassThruState>(name, m_deviceId, std::move(stream));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            try {
                m_session->StartLink();
                break;
            } catch (const kx::vexaError&) {
                if (std::chrono::steady_clock::now() > giveUp) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the endpoint is being created
            }
        }
        m_session->OpenDevice();
        m_session->GetBoardInfo();
        m_session->SetConnected();
        devices.assign(m_deviceId, m_session);
    }
    ~cChannelRig() {
        for (std::uint32_t id : m_channels) PassThruDisconnect(id);
        kx::Library().Devices().take(m_deviceId).value_or(nullptr);
        m_session->MarkConnectionBroken();
        m_session.reset();
        m_sim.reset();
    }

    // PassThruConnect of a CAN channel (fixed pins 6 and 14; a channel
    // connected there before is disconnected first) or of a CAN_PS channel
    // on the second CAN pins (J1962_PINS 0x030B). 0 when it failed.
    std::uint32_t Connect(std::uint32_t flags = 0, std::uint32_t baud = 500000, bool second = false) {
        const kx::vexa::cVexaAddress address(0x01, second ? 0x15 : 0x05);
        for (std::uint32_t id : m_channels)
            if (auto channel = kx::Library().Channels().get(id))
                if (channel->IsDeviceAddress(address)) PassThruDisconnect(id);
        std::uint32_t id = 0;
        const std::int32_t status = PassThruConnect(m_deviceId, second ? CAN_PS : CAN, flags, baud, &id);
        EXPECT_EQ(status, STATUS_NOERROR) << LastErrorText();
        if (status != STATUS_NOERROR) return 0;
        m_channels.push_back(id);
        if (second) {
            SCONFIG pins{J1962_PINS, 0x030B};
            SCONFIG_LIST list{1, &pins};
            EXPECT_EQ(PassThruIoctl(id, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastErrorText();
        }
        return id;
    }

    std::uint32_t DeviceId() const { return m_deviceId; }
    kx::cPassThruState& Session() { return *m_session; }
    template <class F>
    auto Device(F&& f) {
        return m_sim->Device(0).Control(std::forward<F>(f));
    }

private:
    std::unique_ptr<kxsim::cSimulator> m_sim;
    std::shared_ptr<kx::cPassThruState> m_session;
    std::uint32_t m_deviceId = 0;
    std::vector<std::uint32_t> m_channels;
};

}  // namespace kxtest
