// The single-line serial channels through the exports of the built library,
// loaded as an application loads it, against a separate kxsim whose vehicle
// has the four serial buses with their nodes and, from the scenario, a
// steady stream of faults on each line: frames with a wrong check byte,
// frames with a framing error, and breaks. One case per class: connect
// (fixed and pin-selected forms where they exist), a refusal with its text,
// traffic with the node, what the receive checks let through in and out of
// sniff mode, and RX_BREAK.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "export_types.h"
#include "j2534.h"
#include "library_loader.h"
#include "scratch_folder.h"
#include "test_settings.h"

namespace fs = std::filesystem;

namespace {

using namespace kxtest::exports;
using tBytes = std::vector<std::uint8_t>;

// Every 100 ms on each line: a frame with a wrong check byte (7F 01) and
// one with a framing error (7F 02), after the node's address; a break every
// 300 ms. The nodes are those of the default vehicle.
const char* const kScenario = R"({ "devices": [ {
  "serial": "SIMRAXO010007080", "vehicle_power": true,
  "boards": [ { "slot": 1, "type": 7, "status": "firmware",
                "bootloader": { "valid": true, "carried": true }, "firmware": { "valid": true, "carried": true } } ],
  "vehicle": {
    "buses": [
      { "name": "vpw", "kind": "vpw", "pins": [2], "baud": 10400 },
      { "name": "j1708", "kind": "j1708", "pins": [27, 28], "baud": 9600 },
      { "name": "gm-uart", "kind": "uart", "pins": [3], "baud": 8192 },
      { "name": "cec1", "kind": "cec1", "pins": [29, 3] } ],
    "ecus": [
      { "name": "pcm", "bus": "vpw", "kind": "vpw-obd" },
      { "name": "truck-engine", "bus": "j1708", "kind": "j1708-engine", "period_ms": 200 },
      { "name": "aldl-ecm", "bus": "gm-uart", "kind": "aldl" },
      { "name": "cec-source", "bus": "cec1", "kind": "cec-source", "period_ms": 100 } ],
    "traffic": [
      { "bus": "vpw", "bytes": "48 6B 10 7F 01", "fault": "bad_checksum", "period_ms": 100, "count": 0 },
      { "bus": "vpw", "bytes": "48 6B 10 7F 02", "fault": "rx_error", "period_ms": 100, "count": 0 },
      { "bus": "vpw", "bytes": "00", "fault": "break", "period_ms": 300, "count": 0 },
      { "bus": "j1708", "bytes": "80 7F 01", "fault": "bad_checksum", "period_ms": 100, "count": 0 },
      { "bus": "j1708", "bytes": "80 7F 02", "fault": "rx_error", "period_ms": 100, "count": 0 },
      { "bus": "j1708", "bytes": "00", "fault": "break", "period_ms": 300, "count": 0 },
      { "bus": "gm-uart", "bytes": "F4 55", "fault": "bad_checksum", "period_ms": 100, "count": 0 },
      { "bus": "gm-uart", "bytes": "00", "fault": "break", "period_ms": 300, "count": 0 } ] } } ] })";

PASSTHRU_MSG Msg(std::uint32_t protocolId, const tBytes& data, std::uint32_t txFlags = 0) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    std::copy(data.begin(), data.end(), m.Data);
    m.DataSize = static_cast<std::uint32_t>(data.size());
    return m;
}

bool StartsWith(const PASSTHRU_MSG& m, const tBytes& prefix) {
    return m.DataSize >= prefix.size() && std::equal(prefix.begin(), prefix.end(), m.Data);
}

class LoadedSerial : public testing::Test, protected sChannelExports {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        ASSERT_TRUE(Resolve(lib));
        const fs::path scenario = scratch.Path() / "serial.json";
        std::ofstream(scenario) << kScenario;
        std::vector<std::string> args{"run", "--scenario", scenario.string(), "--folder", settings.Folder().string()};
#if defined(_WIN32)
        args.insert(args.end(), {"--present-on", "usb"});
#endif
        sim = std::make_unique<kxtest::cChildProcess>(kxtest::ProgramFolder() / kxtest::ProgramFile("kxsim"), args);
        ASSERT_TRUE(sim->Running());
        ASSERT_TRUE(kxtest::Eventually([&] { return open(nullptr, &device) == STATUS_NOERROR; }, std::chrono::seconds(20)))
            << LastError();
    }
    void TearDown() override {
        if (device) {
            EXPECT_EQ(close(device), STATUS_NOERROR) << LastError();
        }
    }

    std::uint32_t Connect(std::uint32_t protocolId, std::uint32_t flags, std::uint32_t baud, std::uint32_t pinParameter,
                          std::uint32_t pins) {
        std::uint32_t channel = 0;
        EXPECT_EQ(connect(device, protocolId, flags, baud, &channel), STATUS_NOERROR) << LastError();
        if (pinParameter) {
            EXPECT_EQ(SetConfig(channel, pinParameter, pins), STATUS_NOERROR) << LastError();
        }
        return channel;
    }
    std::int32_t SetConfig(std::uint32_t channel, std::uint32_t parameter, std::uint32_t value) {
        SCONFIG entry{parameter, value};
        SCONFIG_LIST list{1, &entry};
        return ioctl(channel, SET_CONFIG, &list, nullptr);
    }
    std::uint32_t GetConfig(std::uint32_t channel, std::uint32_t parameter) {
        SCONFIG entry{parameter, 0};
        SCONFIG_LIST list{1, &entry};
        EXPECT_EQ(ioctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastError();
        return entry.Value;
    }
    void Filter(std::uint32_t channel, std::uint32_t protocolId, const tBytes& mask, const tBytes& pattern) {
        PASSTHRU_MSG m = Msg(protocolId, mask), p = Msg(protocolId, pattern);
        std::uint32_t id = 0;
        ASSERT_EQ(startFilter(channel, PASS_FILTER, &m, &p, nullptr, &id), STATUS_NOERROR) << LastError();
    }
    std::int32_t WriteOne(std::uint32_t channel, PASSTHRU_MSG msg) {
        std::uint32_t n = 1;
        return write(channel, &msg, &n, 2000);
    }
    // Reads until `done` holds for what came so far, or 10 s passed.
    std::vector<PASSTHRU_MSG> ReadUntil(std::uint32_t channel, const std::function<bool(const std::vector<PASSTHRU_MSG>&)>& done) {
        std::vector<PASSTHRU_MSG> got;
        kxtest::Eventually(
            [&] {
                PASSTHRU_MSG m{};
                std::uint32_t n = 1;
                if (read(channel, &m, &n, 100) == STATUS_NOERROR && n == 1) got.push_back(m);
                return done(got);
            },
            std::chrono::seconds(10));
        return got;
    }
    static std::size_t Count(const std::vector<PASSTHRU_MSG>& got, const std::function<bool(const PASSTHRU_MSG&)>& is) {
        return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), is));
    }
    static bool IsBreak(const PASSTHRU_MSG& m) { return m.RxStatus == RX_BREAK && m.DataSize == 0; }

    const kxtest::cScratchFolder scratch{"kxls"};
    kxtest::cTestSettings settings{scratch.Path()};
    kxtest::cLoadedLibrary lib{kxtest::LibraryPath()};
    std::unique_ptr<kxtest::cChildProcess> sim;
    std::uint32_t device = 0;
};

}  // namespace

TEST_F(LoadedSerial, J1850VpwObdAndVinFaultsAndBreaks) {
    std::uint32_t refused = 0;
    EXPECT_EQ(connect(device, J1850VPW, 0, 4, &refused), ERR_INVALID_BAUDRATE);
    EXPECT_EQ(LastError(), "Invalid baudrate 4");

    const std::uint32_t vpw = Connect(J1850VPW, 0, 10400, 0, 0);
    Filter(vpw, J1850VPW, {0xFF, 0xFF, 0xFF}, {0x48, 0x6B, 0x10});
    ASSERT_EQ(WriteOne(vpw, Msg(J1850VPW, {0x68, 0x6A, 0xF1, 0x09, 0x02})), STATUS_NOERROR) << LastError();
    auto isVin = [](const PASSTHRU_MSG& m) { return StartsWith(m, {0x48, 0x6B, 0x10, 0x49, 0x02}) && m.DataSize == 10; };
    auto got = ReadUntil(vpw, [&](const auto& g) { return Count(g, isVin) == 5 && Count(g, IsBreak) >= 2; });
    EXPECT_EQ(Count(got, isVin), 5u);
    EXPECT_GE(Count(got, IsBreak), 2u) << "breaks are reported outside sniff mode";
    // Marked frames do not reach a channel outside sniff mode.
    EXPECT_EQ(Count(got, [](const PASSTHRU_MSG& m) { return StartsWith(m, {0x48, 0x6B, 0x10, 0x7F}); }), 0u);
    ASSERT_EQ(disconnect(vpw), STATUS_NOERROR);

    // In sniff mode the frame with a wrong CRC arrives marked; the framing error never.
    const std::uint32_t sniff = Connect(J1850VPW_PS, KX_SNIFF_MODE, 10400, J1962_PINS, 0x0200);
    EXPECT_EQ(GetConfig(sniff, J1962_PINS), 0x0200u);
    Filter(sniff, J1850VPW_PS, {0xFF, 0xFF, 0xFF, 0xFF}, {0x48, 0x6B, 0x10, 0x7F});
    got = ReadUntil(sniff, [](const auto& g) { return g.size() >= 6; });
    ASSERT_GE(got.size(), 6u);
    for (const PASSTHRU_MSG& m : got) {
        if (IsBreak(m)) continue;
        EXPECT_EQ(m.Data[4], 0x01);
        EXPECT_EQ(m.RxStatus, static_cast<std::uint32_t>(KX_SNIFF_MODE));
    }
    EXPECT_EQ(disconnect(sniff), STATUS_NOERROR);
}

TEST_F(LoadedSerial, J1708BroadcastsRequestChecksumsAndSniffing) {
    const std::uint32_t j1708 = Connect(J1708_PS, 0, 9600, J1708_PINS, 0x0102);
    PASSTHRU_MSG noPriority = Msg(J1708_PS, {0xAC, 0x00, 110});
    EXPECT_EQ(WriteOne(j1708, noPriority), ERR_INVALID_MSG);
    EXPECT_EQ(LastError(), "pMsg->TxFlags (0) Message Priority Bits are incorrect");
    Filter(j1708, J1708_PS, {0xFF}, {0x80});
    ASSERT_EQ(WriteOne(j1708, Msg(J1708_PS, {0xAC, 0x00, 110}, 0x00080000)), STATUS_NOERROR) << LastError();
    auto isAnswer = [](const PASSTHRU_MSG& m) { return StartsWith(m, {0x80, 110}) && m.DataSize == 3; };
    auto isBroadcast = [](const PASSTHRU_MSG& m) { return StartsWith(m, {0x80, 84}) && m.DataSize == 8; };
    auto got = ReadUntil(j1708, [&](const auto& g) { return Count(g, isAnswer) >= 1 && Count(g, isBroadcast) >= 3; });
    EXPECT_GE(Count(got, isAnswer), 1u);
    EXPECT_GE(Count(got, isBroadcast), 3u);
    EXPECT_EQ(Count(got, [](const PASSTHRU_MSG& m) { return StartsWith(m, {0x80, 0x7F}); }), 0u)
        << "bad checksums and framing errors are dropped";
    EXPECT_EQ(Count(got, IsBreak), 0u) << "breaks only in sniff mode";
    ASSERT_EQ(disconnect(j1708), STATUS_NOERROR);

    const std::uint32_t sniff = Connect(J1708_PS, KX_SNIFF_MODE, 9600, J1962_PINS, 0x0C0D);
    EXPECT_EQ(GetConfig(sniff, J1962_PINS), 0x0C0Du);
    Filter(sniff, J1708_PS, {0xFF, 0xFF}, {0x80, 0x7F});
    got = ReadUntil(sniff, [&](const auto& g) { return Count(g, IsBreak) >= 2 && g.size() >= 8; });
    EXPECT_GE(Count(got, IsBreak), 2u);
    for (const PASSTHRU_MSG& m : got) {
        if (IsBreak(m)) continue;
        EXPECT_EQ(m.DataSize, 3u);
        EXPECT_EQ(m.RxStatus, 0x40000000u) << "a bad checksum and a framing error, both marked";
    }
    EXPECT_EQ(disconnect(sniff), STATUS_NOERROR);
}

TEST_F(LoadedSerial, GmUartPollAfterBecomeMaster) {
    const std::uint32_t uart = Connect(GM_UART_PS, 0, 8192, J1962_PINS, 0x0300);
    PASSTHRU_MSG poll = Msg(GM_UART_PS, {0xF4, 0x57, 0x01, 0x00});
    std::uint32_t id = 0;
    EXPECT_EQ(startPeriodic(uart, &poll, &id, 100), ERR_NOT_SUPPORTED);
    EXPECT_EQ(LastError(), "PassThruStartPeriodics not supported for GM UART.");
    std::uint8_t pollId = 0xF4;
    ASSERT_EQ(ioctl(uart, BECOME_MASTER, &pollId, nullptr), STATUS_NOERROR) << LastError();
    Filter(uart, GM_UART_PS, {0xFF}, {0xF4});
    ASSERT_EQ(WriteOne(uart, poll), STATUS_NOERROR) << LastError();
    auto isAnswer = [](const PASSTHRU_MSG& m) { return StartsWith(m, {0xF4, 23 + 0x53, 0x01}) && m.DataSize == 23; };
    const auto got = ReadUntil(uart, [&](const auto& g) { return Count(g, isAnswer) >= 1 && Count(g, IsBreak) >= 2; });
    EXPECT_EQ(Count(got, isAnswer), 1u);
    EXPECT_GE(Count(got, IsBreak), 2u);
    EXPECT_EQ(Count(got, [](const PASSTHRU_MSG& m) { return StartsWith(m, {0xF4, 0x55}); }), 0u)
        << "frames with a wrong checksum are dropped";
    EXPECT_EQ(disconnect(uart), STATUS_NOERROR);
}

TEST_F(LoadedSerial, Cec1ReceivesOnly) {
    const std::uint32_t cec = Connect(KX_CEC1_PS, 0, 125, J1962_PINS, 0x1D03);
    EXPECT_EQ(GetConfig(cec, J1962_PINS), 0x1D03u);
    EXPECT_EQ(WriteOne(cec, Msg(KX_CEC1_PS, {0x40, 0x04})), ERR_NOT_SUPPORTED);
    EXPECT_EQ(LastError(), "PassThruWriteMsgs not supported for CEC1.");
    Filter(cec, KX_CEC1_PS, {0xFF, 0xFF}, {0x4F, 0x82});
    const auto got = ReadUntil(cec, [](const auto& g) { return g.size() >= 2; });
    ASSERT_GE(got.size(), 2u);
    EXPECT_TRUE(StartsWith(got[0], {0x4F, 0x82, 0x10, 0x00}));
    EXPECT_EQ(got[0].RxStatus, 0u);
    EXPECT_EQ(disconnect(cec), STATUS_NOERROR);
}
