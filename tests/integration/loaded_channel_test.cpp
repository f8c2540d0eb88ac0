// A CAN channel through the exports of the built library, loaded as an
// application loads it, against a separate kxsim on its default scenario:
// the engine ECU on the high-speed bus answers OBD-II requests on raw CAN.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "export_types.h"
#include "iso_conversation.h"
#include "j2534.h"
#include "library_loader.h"
#include "scratch_folder.h"
#include "test_settings.h"

namespace fs = std::filesystem;

namespace {

using namespace kxtest::exports;

// A raw CAN message: the 11-bit identifier big-endian in four bytes, then the data.
PASSTHRU_MSG CanMsg(std::uint32_t id, const std::vector<unsigned char>& data) {
    PASSTHRU_MSG m{};
    m.ProtocolID = CAN;
    m.Data[0] = static_cast<unsigned char>(id >> 24);
    m.Data[1] = static_cast<unsigned char>(id >> 16);
    m.Data[2] = static_cast<unsigned char>(id >> 8);
    m.Data[3] = static_cast<unsigned char>(id);
    std::copy(data.begin(), data.end(), m.Data + 4);
    m.DataSize = static_cast<std::uint32_t>(4 + data.size());
    return m;
}

std::uint32_t CanId(const PASSTHRU_MSG& m) {
    return std::uint32_t{m.Data[0]} << 24 | std::uint32_t{m.Data[1]} << 16 | std::uint32_t{m.Data[2]} << 8 | m.Data[3];
}

// kxsim's command line for its built-in default scenario. On Windows its
// devices are found through the USB device registry alone, as real devices are.
std::vector<std::string> KxsimArgs(const kxtest::cTestSettings& settings) {
    std::vector<std::string> args{"run", "--folder", settings.Folder().string()};
#if defined(_WIN32)
    args.insert(args.end(), {"--present-on", "usb"});
#endif
    return args;
}

// The built library loaded as an application loads it, its entry points,
// and a kxsim process on its default scenario with the device opened.
class LoadedChannel : public testing::Test, protected sChannelExports {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        ASSERT_TRUE(Resolve(lib));

        const fs::path kxsim = kxtest::ProgramFolder() / kxtest::ProgramFile("kxsim");
        sim = std::make_unique<kxtest::cChildProcess>(kxsim, KxsimArgs(settings));
        ASSERT_TRUE(sim->Running()) << kxsim;
        // The simulator is a process of its own that says nothing when it is ready.
        ASSERT_TRUE(
            kxtest::Eventually([&] { return open(nullptr, &device) == STATUS_NOERROR; }, std::chrono::seconds(20)))
            << LastError();
    }

    const kxtest::cScratchFolder scratch{"kxlc"};
    kxtest::cTestSettings settings{scratch.Path()};
    kxtest::cLoadedLibrary lib{kxtest::LibraryPath()};
    std::unique_ptr<kxtest::cChildProcess> sim;
    std::uint32_t device = 0;
};

}  // namespace

TEST_F(LoadedChannel, AnObdRequestOnRawCanIsEchoedAndAnsweredByTheEngine) {
    std::uint32_t channel = 0;
    EXPECT_EQ(connect(device + 1000, CAN, 0, 500000, &channel), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LastError(), "DeviceID " + std::to_string(device + 1000) + " is invalid");

    ASSERT_EQ(connect(device, CAN, 0, 500000, &channel), STATUS_NOERROR) << LastError();
    SCONFIG loopback{LOOPBACK, 1};
    SCONFIG_LIST setList{1, &loopback};
    ASSERT_EQ(ioctl(channel, SET_CONFIG, &setList, nullptr), STATUS_NOERROR) << LastError();
    SCONFIG rate{DATA_RATE, 0};
    SCONFIG_LIST getList{1, &rate};
    ASSERT_EQ(ioctl(channel, GET_CONFIG, &getList, nullptr), STATUS_NOERROR) << LastError();
    EXPECT_EQ(rate.Value, 500000u);

    PASSTHRU_MSG mask = CanMsg(0xFFFFFFFF, {});
    PASSTHRU_MSG pattern = CanMsg(0x7E8, {});
    std::uint32_t filter = 0;
    ASSERT_EQ(startFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR) << LastError();

    // Service 01 PID 0C (engine speed) to the functional address, as a
    // single frame padded to eight bytes.
    PASSTHRU_MSG request = CanMsg(0x7DF, {0x02, 0x01, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00});
    std::uint32_t sent = 1;
    ASSERT_EQ(write(channel, &request, &sent, 1000), STATUS_NOERROR) << LastError();
    EXPECT_EQ(sent, 1u);

    std::vector<PASSTHRU_MSG> echoes, answers;
    ASSERT_TRUE(kxtest::Eventually(
        [&] {
            PASSTHRU_MSG m{};
            std::uint32_t n = 1;
            if (read(channel, &m, &n, 100) == STATUS_NOERROR && n == 1)
                ((m.RxStatus & TX_MSG_TYPE) ? echoes : answers).push_back(m);
            return !echoes.empty() && !answers.empty();
        },
        std::chrono::seconds(10)))
        << "echoes " << echoes.size() << ", answers " << answers.size() << ": " << LastError();

    const PASSTHRU_MSG& echo = echoes.front();
    EXPECT_EQ(echo.ProtocolID, static_cast<std::uint32_t>(CAN));
    ASSERT_EQ(echo.DataSize, request.DataSize);
    EXPECT_EQ(std::vector<unsigned char>(echo.Data, echo.Data + echo.DataSize),
              std::vector<unsigned char>(request.Data, request.Data + request.DataSize));

    // The positive response: a single frame of four bytes, 41 0C A B, with
    // the engine speed (256A + B) / 4 rpm.
    const PASSTHRU_MSG& answer = answers.front();
    EXPECT_EQ(answer.ProtocolID, static_cast<std::uint32_t>(CAN));
    EXPECT_EQ(CanId(answer), 0x7E8u);
    ASSERT_EQ(answer.DataSize, 12u);
    EXPECT_EQ(answer.Data[4], 0x04);
    EXPECT_EQ(answer.Data[5], 0x41);
    EXPECT_EQ(answer.Data[6], 0x0C);
    const double rpm = (256.0 * answer.Data[7] + answer.Data[8]) / 4.0;
    EXPECT_GE(rpm, 300.0);
    EXPECT_LE(rpm, 10000.0);

    std::uint32_t millivolts = 0;
    ASSERT_EQ(ioctl(device, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR) << LastError();
    EXPECT_GE(millivolts, 9000u);
    EXPECT_LE(millivolts, 16000u);

    EXPECT_EQ(disconnect(channel), STATUS_NOERROR) << LastError();
    EXPECT_EQ(close(device), STATUS_NOERROR) << LastError();
    sim->Stop();
}

// An ISO 15765 channel as a diagnostic application uses it: a flow-control
// filter for the engine, OBD-II single and segmented answers, a 1 KiB DID,
// a 64 KiB download in 4095-byte blocks (the erase answered with
// responsePending first), and with mixed format ALL_FRAMES the raw frames
// and the device's echoes on the same channel.
TEST_F(LoadedChannel, AnIsoChannelCarriesObdAndUdsConversationsWithTheEngine) {
    std::uint32_t channel = 0;
    ASSERT_EQ(connect(device, ISO15765, 0, 500000, &channel), STATUS_NOERROR) << LastError();
    PASSTHRU_MSG mask = CanMsg(0xFFFFFFFF, {}), pattern = CanMsg(0x7E8, {}), flow = CanMsg(0x7E0, {});
    mask.ProtocolID = pattern.ProtocolID = flow.ProtocolID = ISO15765;
    flow.TxFlags = ISO15765_FRAME_PAD;
    std::uint32_t filter = 0;
    ASSERT_EQ(startFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter), STATUS_NOERROR)
        << LastError();

    kxtest::cIsoTester engine(write, read, channel, ISO15765, 0x7E0);
    const kxtest::sIsoExchange pids = engine.Ask({0x01, 0x00});
    ASSERT_EQ(pids.answers.size(), 1u) << LastError();
    EXPECT_EQ(pids.answers[0].at(0), 0x41);
    ASSERT_EQ(pids.indications.size(), 1u);
    EXPECT_EQ(pids.indications[0].RxStatus, static_cast<std::uint32_t>(TX_MSG_TYPE | TX_INDICATION));
    EXPECT_EQ(pids.indications[0].DataSize, 4u);

    const kxtest::sIsoExchange vin = engine.Ask({0x09, 0x02});
    ASSERT_EQ(vin.answers.size(), 1u) << LastError();
    EXPECT_EQ(vin.starts.size(), 1u);
    ASSERT_EQ(vin.answers[0].size(), 20u);
    EXPECT_EQ(vin.answers[0][0], 0x49);

    std::vector<unsigned char> large = {0x62, 0xF1, 0xA0};
    for (int i = 0; i < 1024; ++i) large.push_back(static_cast<unsigned char>(i));
    EXPECT_EQ(engine.One({0x22, 0xF1, 0xA0}), large);

    kxtest::DownloadImage(engine, kxtest::FlashImage(64 * 1024, 9), 0x20000);

    // ALL_FRAMES: the frames of the next answer arrive as CAN messages too,
    // and the device's flow control and the request's single frame as echoes.
    SCONFIG mixed{CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ALL_FRAMES};
    SCONFIG_LIST list{1, &mixed};
    ASSERT_EQ(ioctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastError();
    kxtest::sIsoExchange frames = engine.Ask({0x09, 0x02});
    ASSERT_EQ(frames.answers.size(), 1u);
    for (;;) {  // the last frame's raw copy follows the message it completed
        PASSTHRU_MSG m{};
        std::uint32_t n = 1;
        if (read(channel, &m, &n, 500) != STATUS_NOERROR || n != 1) break;
        frames.raw.push_back(m);
    }
    std::size_t requestEcho = 0, flowControlEcho = 0, answerFrames = 0;
    for (const PASSTHRU_MSG& m : frames.raw) {
        if (m.ProtocolID != static_cast<std::uint32_t>(CAN)) continue;
        if ((m.RxStatus & TX_MSG_TYPE) != 0 && CanId(m) == 0x7E0 && m.Data[4] == 0x02) ++requestEcho;
        if ((m.RxStatus & TX_MSG_TYPE) != 0 && CanId(m) == 0x7E0 && (m.Data[4] >> 4) == 3) ++flowControlEcho;
        if ((m.RxStatus & TX_MSG_TYPE) == 0 && CanId(m) == 0x7E8) ++answerFrames;
    }
    EXPECT_EQ(requestEcho, 1u);
    EXPECT_EQ(flowControlEcho, 1u);
    EXPECT_EQ(answerFrames, 3u) << "first frame and two consecutive frames of the 20-byte answer";

    EXPECT_EQ(disconnect(channel), STATUS_NOERROR) << LastError();
    EXPECT_EQ(close(device), STATUS_NOERROR) << LastError();
    sim->Stop();
}

namespace {

// A RAXO on a K line (pins 7 and 15, 10400 bit/s, bytes taking their time on
// the wire) with two ECUs: an ISO 9141-2 OBD ECU (address 0x11, woken by the
// five-baud address 0x33) and a KWP2000 ECU (address 0x10, fast init; its
// five-baud address is its own).
const char* const kKLineScenario = R"({"devices": [ {
    "serial": "SIMRAXO010001230", "vehicle_power": true,
    "boards": [ {"slot": 1, "type": 7, "status": "firmware",
                 "bootloader": {"valid": true, "carried": true}, "firmware": {"valid": true, "carried": true}} ],
    "values": {"0x03": 12600},
    "vehicle": {
      "buses": [ {"name": "k", "kind": "kline", "pins": [7, 15], "baud": 10400, "timing": "wire"} ],
      "ecus": [ {"name": "obd", "bus": "k", "kind": "obd2", "address": "0x11"},
                {"name": "kwp", "bus": "k", "kind": "kwp2000", "address": "0x10", "init_address": "0x10"} ] } } ]})";

PASSTHRU_MSG KLineMsg(std::uint32_t protocolId, const std::vector<unsigned char>& data) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocolId;
    std::copy(data.begin(), data.end(), m.Data);
    m.DataSize = static_cast<std::uint32_t>(data.size());
    return m;
}

}  // namespace

// Through the loaded library against a kxsim process on its own clock: an
// ISO 9141-2 five-baud initialisation and a mode 01 request, then on ISO
// 14230 a fast initialisation with StartCommunication and ReadECUIdentification.
TEST(LoadedKLine, InitialisationsAndRequestsReachTheirEcus) {
    const kxtest::cScratchFolder scratch("kxlk");
    kxtest::cTestSettings settings(scratch.Path());
    const fs::path scenario = scratch.Path() / "kline.json";
    {
        std::FILE* f = std::fopen(scenario.string().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(kKLineScenario, f);
        std::fclose(f);
    }
    kxtest::cLoadedLibrary lib(kxtest::LibraryPath());
    ASSERT_TRUE(lib.Loaded());
    sChannelExports api;
    ASSERT_TRUE(api.Resolve(lib));
    std::vector<std::string> args = KxsimArgs(settings);
    args.insert(args.end(), {"--scenario", scenario.string()});
    kxtest::cChildProcess sim(kxtest::ProgramFolder() / kxtest::ProgramFile("kxsim"), args);
    ASSERT_TRUE(sim.Running());
    std::uint32_t device = 0;
    ASSERT_TRUE(
        kxtest::Eventually([&] { return api.open(nullptr, &device) == STATUS_NOERROR; }, std::chrono::seconds(20)))
        << api.LastError();

    // The next received message with data (start-of-message indications skipped).
    const auto answer = [&](std::uint32_t channel) {
        PASSTHRU_MSG m{};
        kxtest::Eventually(
            [&] {
                std::uint32_t n = 1;
                return api.read(channel, &m, &n, 100) == STATUS_NOERROR && n == 1 && m.DataSize != 0;
            },
            std::chrono::seconds(10));
        return std::vector<unsigned char>(m.Data, m.Data + m.DataSize);
    };
    const auto passAll = [&](std::uint32_t channel, std::uint32_t protocolId) {
        PASSTHRU_MSG mask = KLineMsg(protocolId, {0x00}), pattern = KLineMsg(protocolId, {0x00});
        std::uint32_t filter = 0;
        EXPECT_EQ(api.startFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR)
            << api.LastError();
    };

    std::uint32_t channel = 0;
    ASSERT_EQ(api.connect(device, ISO9141, 0, 10400, &channel), STATUS_NOERROR) << api.LastError();
    passAll(channel, ISO9141);
    unsigned char address = 0x33, keys[2] = {0, 0};
    SBYTE_ARRAY in{1, &address}, out{2, keys};
    ASSERT_EQ(api.ioctl(channel, FIVE_BAUD_INIT, &in, &out), STATUS_NOERROR) << api.LastError();
    EXPECT_EQ(out.NumOfBytes, 2u);
    EXPECT_EQ(keys[0], 0x08);
    EXPECT_EQ(keys[1], 0x08);
    PASSTHRU_MSG pid00 = KLineMsg(ISO9141, {0x68, 0x6A, 0xF1, 0x01, 0x00});
    std::uint32_t sent = 1;
    ASSERT_EQ(api.write(channel, &pid00, &sent, 1000), STATUS_NOERROR) << api.LastError();
    const std::vector<unsigned char> supported = answer(channel);
    ASSERT_EQ(supported.size(), 9u) << api.LastError();
    EXPECT_EQ(supported[0], 0x48);
    EXPECT_EQ(supported[2], 0x11);
    EXPECT_EQ(supported[3], 0x41);
    EXPECT_EQ(supported[4], 0x00);
    EXPECT_EQ(api.disconnect(channel), STATUS_NOERROR) << api.LastError();

    ASSERT_EQ(api.connect(device, ISO14230, 0, 10400, &channel), STATUS_NOERROR) << api.LastError();
    passAll(channel, ISO14230);
    PASSTHRU_MSG start = KLineMsg(ISO14230, {0x81, 0x10, 0xF1, 0x81}), started{};
    ASSERT_EQ(api.ioctl(channel, FAST_INIT, &start, &started), STATUS_NOERROR) << api.LastError();
    EXPECT_EQ(std::vector<unsigned char>(started.Data, started.Data + started.DataSize),
              (std::vector<unsigned char>{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    PASSTHRU_MSG vin = KLineMsg(ISO14230, {0x82, 0x10, 0xF1, 0x1A, 0x90});
    ASSERT_EQ(api.write(channel, &vin, &sent, 1000), STATUS_NOERROR) << api.LastError();
    const std::vector<unsigned char> id = answer(channel);
    ASSERT_EQ(id.size(), 3u + 2u + 17u) << api.LastError();
    EXPECT_EQ(id[0], 0x80 | 19);
    EXPECT_EQ(id[3], 0x5A);
    EXPECT_EQ(id[4], 0x90);
    EXPECT_EQ(api.disconnect(channel), STATUS_NOERROR) << api.LastError();
    EXPECT_EQ(api.close(device), STATUS_NOERROR) << api.LastError();
    sim.Stop();
}
