// A J1939 channel through the exports of the built library, loaded as an
// application loads it, against a separate kxsim on the truck network of
// scenarios/j1939.json (copied beside the test programs): claim an address
// and lose a contest, PROTECT_J1939_ADDR refusing a duplicate, filters on
// PGNs, EEC1 at its rate, the VIN by BAM, a directed transfer received, a
// 100-byte directed write, a write nobody answers, and the T1 and T2
// time-outs of transfers whose sender falls silent (their log lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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

// A message in the J1939 layout: identifier, destination, data.
PASSTHRU_MSG J1939Msg(std::uint32_t id, std::uint8_t destination, const std::vector<unsigned char>& data = {}) {
    PASSTHRU_MSG m{};
    m.ProtocolID = J1939_PS;
    m.TxFlags = CAN_29BIT_ID;
    m.Data[0] = static_cast<unsigned char>(id >> 24);
    m.Data[1] = static_cast<unsigned char>(id >> 16);
    m.Data[2] = static_cast<unsigned char>(id >> 8);
    m.Data[3] = static_cast<unsigned char>(id);
    m.Data[4] = destination;
    std::copy(data.begin(), data.end(), m.Data + 5);
    m.DataSize = static_cast<std::uint32_t>(5 + data.size());
    return m;
}

std::vector<fs::path> LogFiles() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kxtest::LogFolder(), ec))
        if (entry.path().filename().string().rfind("RAXO_", 0) == 0) files.push_back(entry.path());
    return files;
}

}  // namespace

TEST(LoadedJ1939, ClaimsReadsRequestsWritesAndTimesOutOnATruckNetwork) {
    const kxtest::cScratchFolder scratch("kxlj");
    kxtest::cTestSettings settings(scratch.Path());
    settings.Dword("DebugEnable", 1);
    const std::vector<fs::path> logsBefore = LogFiles();

    kxtest::cLoadedLibrary lib(kxtest::LibraryPath());
    ASSERT_TRUE(lib.Loaded());
    sChannelExports api;
    ASSERT_TRUE(api.Resolve(lib));

    const fs::path kxsim = kxtest::ProgramFolder() / kxtest::ProgramFile("kxsim");
    std::vector<std::string> args{"run", "--folder", settings.Folder().string(), "--scenario",
                                  (kxtest::ProgramFolder() / "j1939.json").string()};
#if defined(_WIN32)
    args.insert(args.end(), {"--present-on", "usb"});
#endif
    kxtest::cChildProcess sim(kxsim, args);
    ASSERT_TRUE(sim.Running()) << kxsim;
    std::uint32_t device = 0;
    ASSERT_TRUE(
        kxtest::Eventually([&] { return api.open(nullptr, &device) == STATUS_NOERROR; }, std::chrono::seconds(20)))
        << api.LastError();

    std::uint32_t channel = 0;
    ASSERT_EQ(api.connect(device, J1939_PS, CAN_29BIT_ID, 250000, &channel), STATUS_NOERROR) << api.LastError();
    SCONFIG pins{J1939_PINS, 0x0304};
    SCONFIG_LIST pinList{1, &pins};
    ASSERT_EQ(api.ioctl(channel, SET_CONFIG, &pinList, nullptr), STATUS_NOERROR) << api.LastError();

    // Everything read goes through here; address messages and transfers kept apart.
    std::vector<PASSTHRU_MSG> got;
    auto readFor = [&](std::chrono::milliseconds span, auto&& done) {
        return kxtest::Eventually(
            [&] {
                PASSTHRU_MSG m[16];
                std::uint32_t n = 16;
                api.read(channel, m, &n, 20);
                got.insert(got.end(), m, m + n);
                return done();
            },
            span);
    };
    auto find = [&](auto&& pred) { return std::find_if(got.begin(), got.end(), pred) != got.end(); };
    auto protect = [&](std::uint8_t address, std::uint8_t nameByte) {
        std::uint8_t bytes[9] = {address, nameByte, nameByte, nameByte, nameByte, nameByte, nameByte, nameByte, nameByte};
        SBYTE_ARRAY in{9, bytes};
        return api.ioctl(channel, PROTECT_J1939_ADDR, &in, nullptr);
    };

    // 0xF9 is defended by a node whose NAME comes first: the claim is lost.
    ASSERT_EQ(protect(0xF9, 0xFF), STATUS_NOERROR) << api.LastError();
    EXPECT_TRUE(readFor(std::chrono::seconds(5), [&] {
        return find([](const PASSTHRU_MSG& m) { return m.RxStatus == ADDRESS_LOST && m.Data[0] == 0xF9; });
    }));
    // 0xF1 is free: claimed; protecting it again is refused.
    ASSERT_EQ(protect(0xF1, 0x01), STATUS_NOERROR) << api.LastError();
    EXPECT_TRUE(readFor(std::chrono::seconds(5), [&] {
        return find([](const PASSTHRU_MSG& m) { return m.RxStatus == ADDRESS_CLAIMED && m.Data[0] == 0xF1; });
    }));
    EXPECT_EQ(protect(0xF1, 0x02), ERR_NOT_UNIQUE);
    EXPECT_EQ(api.LastError(), "Source Address or Name Not Unique");

    // Filters on PGNs, in the J1939 layout.
    auto filter = [&](std::vector<unsigned char> mask, std::vector<unsigned char> pattern) {
        PASSTHRU_MSG m = J1939Msg(0, 0), p = J1939Msg(0, 0);
        std::copy(mask.begin(), mask.end(), m.Data);
        std::copy(pattern.begin(), pattern.end(), p.Data);
        m.DataSize = p.DataSize = static_cast<std::uint32_t>(mask.size());
        std::uint32_t id = 0;
        EXPECT_EQ(api.startFilter(channel, PASS_FILTER, &m, &p, nullptr, &id), STATUS_NOERROR) << api.LastError();
    };
    filter({0x00, 0xFF, 0xFF}, {0x00, 0xF0, 0x04});              // EEC1
    filter({0x00, 0xFF, 0xFF}, {0x00, 0xFE, 0xEC});              // VIN
    filter({0x00, 0xFF, 0xFF}, {0x00, 0xFF, 0x21});              // the rival's broadcast
    filter({0x00, 0xFF, 0x00, 0x00, 0xFF}, {0x00, 0xEF, 0, 0, 0xF1});  // proprietary A to us
    filter({0x00, 0xFF, 0x00, 0x00, 0xFF}, {0x00, 0xDF, 0, 0, 0xF1});  // the rival's transfer to us

    auto isEec1 = [](const PASSTHRU_MSG& m) { return m.DataSize == 13 && m.Data[1] == 0xF0 && m.Data[2] == 0x04; };
    EXPECT_TRUE(readFor(std::chrono::seconds(5), [&] { return std::count_if(got.begin(), got.end(), isEec1) >= 50; }));
    std::vector<std::uint32_t> stamps;
    for (const auto& m : got)
        if (isEec1(m)) stamps.push_back(m.Timestamp);
    ASSERT_GE(stamps.size(), 50u);
    const double period = (stamps.back() - stamps.front()) / static_cast<double>(stamps.size() - 1);
    EXPECT_NEAR(period, 10000.0, 1000.0) << "EEC1 every 10 ms";

    // A global Request for the VIN, answered by BAM and rebuilt here.
    PASSTHRU_MSG request = J1939Msg(0x18EAFFF1, 0xFF, {0xEC, 0xFE, 0x00});
    std::uint32_t n = 1;
    ASSERT_EQ(api.write(channel, &request, &n, 1000), STATUS_NOERROR) << api.LastError();
    auto isVin = [](const PASSTHRU_MSG& m) { return m.DataSize == 23 && m.Data[1] == 0xFE && m.Data[2] == 0xEC; };
    ASSERT_TRUE(readFor(std::chrono::seconds(5), [&] { return find(isVin); }));
    const auto vin = *std::find_if(got.begin(), got.end(), isVin);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vin.Data) + 5, 18), "1KXJ1939SIM000001*");

    // The body controller's 100 bytes to our address, by RTS/CTS.
    auto isBody = [](const PASSTHRU_MSG& m) { return m.DataSize == 105 && m.Data[1] == 0xEF && m.Data[3] == 0x21; };
    EXPECT_TRUE(readFor(std::chrono::seconds(5), [&] { return find(isBody); }));

    // 100 bytes to the engine: the device runs RTS/CTS; a transmit indication follows.
    std::vector<unsigned char> hundred(100);
    for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<unsigned char>(i);
    PASSTHRU_MSG directed = J1939Msg(0x18EF00F1, 0x00, hundred);
    n = 1;
    EXPECT_EQ(api.write(channel, &directed, &n, 2000), STATUS_NOERROR) << api.LastError();
    auto isTxIndication = [](const PASSTHRU_MSG& m) {
        return m.RxStatus == (TX_MSG_TYPE | TX_INDICATION | CAN_29BIT_ID) && m.Data[1] == 0xEF && m.Data[4] == 0x00;
    };
    EXPECT_TRUE(readFor(std::chrono::seconds(5), [&] { return find(isTxIndication); }));

    // Nobody at 0x55 answers an RTS: the write fails once T3 has run out.
    SCONFIG t3{J1939_T3, 100};
    SCONFIG_LIST t3List{1, &t3};
    ASSERT_EQ(api.ioctl(channel, SET_CONFIG, &t3List, nullptr), STATUS_NOERROR) << api.LastError();
    PASSTHRU_MSG unanswered = J1939Msg(0x18EF55F1, 0x55, std::vector<unsigned char>(30, 0x11));
    n = 1;
    EXPECT_EQ(api.write(channel, &unanswered, &n, 2000), ERR_TIMEOUT);
    EXPECT_EQ(api.LastError(), "Only sent 0 of 1 messages");

    // The rival's broadcast (from 3 s) and transfer (from 3.5 s) stop short:
    // their announcements arrive, their messages never; T1 and T2 run out.
    auto announced = [&](std::uint8_t pf) {
        return find([pf](const PASSTHRU_MSG& m) {
            return m.RxStatus == (CAN_29BIT_ID | START_OF_MESSAGE) && m.Data[1] == pf && m.Data[3] == 0xF9;
        });
    };
    EXPECT_TRUE(readFor(std::chrono::seconds(10), [&] { return announced(0xFF) && announced(0xDF); }));
    const auto t2Due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    readFor(std::chrono::seconds(3), [&] { return std::chrono::steady_clock::now() > t2Due; });
    EXPECT_FALSE(find([](const PASSTHRU_MSG& m) { return m.DataSize == 25 && m.Data[3] == 0xF9; }))
        << "a message rebuilt from a transfer that stopped short";

    EXPECT_EQ(api.disconnect(channel), STATUS_NOERROR) << api.LastError();
    EXPECT_EQ(api.close(device), STATUS_NOERROR) << api.LastError();
    sim.Stop();

    std::string log;
    for (const fs::path& f : LogFiles()) {
        if (std::find(logsBefore.begin(), logsBefore.end(), f) != logsBefore.end()) continue;
        std::ifstream in(f, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        log += text.str();
    }
    EXPECT_NE(log.find("!! Aborting J1939 BAM Rx due to timeout, Dest 255, Source: 249"), std::string::npos);
    EXPECT_NE(log.find("!! Aborting J1939 CM RX due to T2 timeout Destination Addr: 241"), std::string::npos);
    EXPECT_NE(log.find("J1939 Address 0xf1 Claimed"), std::string::npos);
}
