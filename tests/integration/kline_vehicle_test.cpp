// The K-line channels through the library's exports against simulated ECUs
// on a simulated K line, on the device's clock moved by the test: a
// five-baud initialisation and an ISO 9141-2 OBD request, a fast
// initialisation and a KWP2000 session in every header form, CHECKSUM_DISABLED,
// seven data bits, sniff mode, every outcome of the five-baud report and a
// repeat message stopped by its condition. Answers are checked against ISO
// 9141-2 / SAE J1979 and ISO 14230 (positive answer = service + 0x40, the
// header form of the request, checksum = sum of the bytes modulo 256).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "channel_rig.h"
#include "eventually.h"
#include "scenario/scenario.h"

using namespace kxtest;
using kxsim::eTransportKind;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kWait = 20000;  // wall ms a read may wait while the device's clock moves

// A device of board type 7 on a vehicle with one K line (pins 7 and 15,
// 10400 bit/s, bytes taking their time on the wire) and the ECU `ecuJson`.
kxsim::sDeviceConfig KLineDevice(const std::string& ecuJson) {
    kxsim::sDeviceConfig c = CanDevice();
    const std::string scenario = R"({"devices": [ {"serial": "SIMRAXO010004560", "vehicle": {"buses": [
        {"name": "k", "kind": "kline", "pins": [7, 15], "baud": 10400, "timing": "wire"} ], "ecus": [ )" +
                                 ecuJson + R"( ]}} ]})";
    c.vehicle = kxsim::ParseScenario(scenario).devices.at(0).vehicle;
    return c;
}

// The ECUs stay awake between requests (no P3 max): the tests move the
// device's clock while the library works, by more than a tester would wait.
const char* const kKwpEcu = R"({"name": "ecu", "bus": "k", "kind": "kwp2000", "p3_max_ms": 0})";
const char* const kObdEcu = R"({"name": "ecu", "bus": "k", "kind": "obd2", "p3_max_ms": 0})";

std::uint8_t Sum(const Bytes& bytes) {
    unsigned s = 0;
    for (std::uint8_t b : bytes) s += b;
    return static_cast<std::uint8_t>(s);
}

PASSTHRU_MSG KMsg(std::uint32_t protocolId, const Bytes& data) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = protocolId;
    m.DataSize = static_cast<std::uint32_t>(data.size());
    if (!data.empty()) std::memcpy(m.Data, data.data(), data.size());
    return m;
}

// A simulated vehicle whose clock moves only while a call runs (Drive), one
// millisecond at a time, each step carried out before the next.
class cVehicle {
public:
    cVehicle(eTransportKind kind, const std::string& ecuJson) : m_rig(kind, KLineDevice(ecuJson), &m_clock) {}
    ~cVehicle() {
        if (m_channel) PassThruDisconnect(m_channel);
    }

    cChannelRig& Rig() { return m_rig; }

    template <class F>
    auto Drive(F&& f) {
        auto call = std::async(std::launch::async, std::forward<F>(f));
        for (int ms = 0; call.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++ms) {
            if (ms > 120000) {
                ADD_FAILURE() << "the call did not end within two minutes of device time";
                break;
            }
            m_clock.AdvanceMs(1);
            m_rig.Device([](kxsim::cSimDevice& d) { d.Advance(); });
            std::this_thread::yield();
        }
        return call.get();
    }

    // PassThruConnect, with a pass filter that lets every frame through.
    std::uint32_t Connect(std::uint32_t protocolId, std::uint32_t flags = 0) {
        EXPECT_EQ(PassThruConnect(m_rig.DeviceId(), protocolId, flags, 10400, &m_channel), STATUS_NOERROR)
            << LastErrorText();
        PASSTHRU_MSG mask = KMsg(protocolId, {0x00}), pattern = KMsg(protocolId, {0x00});
        std::uint32_t filter = 0;
        EXPECT_EQ(PassThruStartMsgFilter(m_channel, PASS_FILTER, &mask, &pattern, nullptr, &filter), STATUS_NOERROR)
            << LastErrorText();
        return m_channel;
    }

    std::int32_t Ioctl(std::uint32_t ioctlId, void* in, void* out) {
        return Drive([&] { return PassThruIoctl(m_channel, ioctlId, in, out); });
    }

    // Sends `request` and returns the next received message with data
    // (indications skipped); an empty message when none came.
    PASSTHRU_MSG Exchange(const Bytes& request) {
        PASSTHRU_MSG msg = KMsg(ProtocolOf(), request);
        std::uint32_t n = 1;
        EXPECT_EQ(Drive([&] { return PassThruWriteMsgs(m_channel, &msg, &n, 2000); }), STATUS_NOERROR) << LastErrorText();
        return Next();
    }
    PASSTHRU_MSG Next() {
        return Drive([&] {
            for (;;) {
                PASSTHRU_MSG got{};
                std::uint32_t one = 1;
                if (PassThruReadMsgs(m_channel, &got, &one, kWait) != STATUS_NOERROR || one == 0) return PASSTHRU_MSG{};
                if (got.DataSize != 0) return got;
            }
        });
    }
    // Every message read within `ms` of device time.
    std::vector<PASSTHRU_MSG> ReadFor(std::uint32_t ms) {
        for (std::uint32_t i = 0; i < ms; ++i) {
            m_clock.AdvanceMs(1);
            m_rig.Device([](kxsim::cSimDevice& d) { d.Advance(); });
        }
        std::vector<PASSTHRU_MSG> out;
        for (;;) {
            PASSTHRU_MSG got{};
            std::uint32_t one = 1;
            if (PassThruReadMsgs(m_channel, &got, &one, 200) != STATUS_NOERROR || one == 0) return out;
            out.push_back(got);
        }
    }

    std::uint32_t ProtocolOf() {
        return kx::Library().Channels().get(m_channel)->GetProtocolID();
    }

private:
    kxsim::cManualClock m_clock;
    cChannelRig m_rig;
    std::uint32_t m_channel = 0;
};

Bytes DataOf(const PASSTHRU_MSG& m) { return Bytes(m.Data, m.Data + m.DataSize); }

class KLineVehicle : public testing::TestWithParam<eTransportKind> {};
class KLineVehicleInProcess : public testing::Test {};

std::string KindName(const testing::TestParamInfo<eTransportKind>& info) {
    return info.param == eTransportKind::InProcess ? "InProcess" : "SystemEndpoint";
}

struct sFiveBaud {
    std::int32_t status;
    std::string text;
    Bytes keys;
};

sFiveBaud FiveBaud(cVehicle& v, std::uint8_t address, std::uint32_t capacity = 2) {
    std::uint8_t in[1] = {address};
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    SBYTE_ARRAY input{1, in}, output{capacity, out};
    const std::int32_t status = v.Ioctl(FIVE_BAUD_INIT, &input, &output);
    return {status, status == STATUS_NOERROR ? "" : LastErrorText(), Bytes(out, out + output.NumOfBytes)};
}

}  // namespace

// ISO 9141-2: the five-baud address 0x33, key bytes 08 08; then mode 01 PID
// 00 (68 6A F1 01 00) answered 48 6B <ECU> 41 00 and four bytes of PIDs.
TEST_P(KLineVehicle, FiveBaudInitThenAnObdMode01Request) {
    cVehicle v(GetParam(), kObdEcu);
    v.Connect(ISO9141);
    const sFiveBaud init = FiveBaud(v, 0x33);
    ASSERT_EQ(init.status, STATUS_NOERROR) << init.text;
    EXPECT_EQ(init.keys, (Bytes{0x08, 0x08}));
    const PASSTHRU_MSG answer = v.Exchange({0x68, 0x6A, 0xF1, 0x01, 0x00});
    ASSERT_EQ(answer.DataSize, 9u) << "three header bytes, 41 00 and four bytes; the checksum is not a message byte";
    EXPECT_EQ(answer.Data[0], 0x48);
    EXPECT_EQ(answer.Data[1], 0x6B);
    EXPECT_EQ(answer.Data[3], 0x41);
    EXPECT_EQ(answer.Data[4], 0x00);
    EXPECT_EQ(answer.RxStatus, 0u);
    EXPECT_EQ(answer.ExtraDataIndex, answer.DataSize);
}

// ISO 14230: fast initialisation with StartCommunication (81 -> C1 KB1 KB2),
// then requests in all four header forms, each answered in the form of its
// request with a checksum the library accepted.
TEST_P(KLineVehicle, FastInitThenAKwp2000SessionInEveryHeaderForm) {
    cVehicle v(GetParam(), kKwpEcu);
    v.Connect(ISO14230);
    PASSTHRU_MSG request = KMsg(ISO14230, {0x81, 0x10, 0xF1, 0x81});
    PASSTHRU_MSG response = KMsg(ISO14230, {});
    ASSERT_EQ(v.Ioctl(FAST_INIT, &request, &response), STATUS_NOERROR) << LastErrorText();
    ASSERT_EQ(DataOf(response), (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(response.ExtraDataIndex, response.DataSize);

    struct Case {
        const char* form;
        Bytes request;
        std::size_t headerBytes;  // FMT [TGT SRC] [LEN]
        std::uint8_t service;     // the answer's first data byte
    };
    const Case cases[] = {
        {"FMT TGT SRC DATA", {0x82, 0x10, 0xF1, 0x1A, 0x90}, 3, 0x5A},
        {"FMT DATA", {0x02, 0x21, 0x01}, 1, 0x61},
        {"FMT TGT SRC LEN DATA", {0x80, 0x10, 0xF1, 0x02, 0x3E, 0x01}, 4, 0x7E},
        {"FMT LEN DATA", {0x00, 0x02, 0x21, 0x01}, 2, 0x61},
        {"negative answer", {0x81, 0x10, 0xF1, 0x22}, 3, 0x7F},
    };
    for (const Case& c : cases) {
        const PASSTHRU_MSG answer = v.Exchange(c.request);
        ASSERT_GT(answer.DataSize, c.headerBytes) << c.form;
        const std::uint8_t fmt = answer.Data[0];
        EXPECT_EQ(fmt & 0xC0, c.request[0] & 0xC0) << c.form << ": the request's address mode";
        EXPECT_EQ((fmt & 0x3F) == 0, (c.request[0] & 0x3F) == 0) << c.form << ": a length byte when the request had one";
        if (c.headerBytes >= 3) {
            EXPECT_EQ(answer.Data[1], 0xF1) << c.form << ": to the tester";
            EXPECT_EQ(answer.Data[2], 0x10) << c.form << ": from the ECU";
        }
        const std::size_t length = (fmt & 0x3F) ? (fmt & 0x3F) : answer.Data[c.headerBytes - 1];
        EXPECT_EQ(answer.DataSize, c.headerBytes + length) << c.form;
        EXPECT_EQ(answer.Data[c.headerBytes], c.service) << c.form;
        if (c.service == 0x7F) {
            EXPECT_EQ(answer.Data[c.headerBytes + 1], 0x22);
            EXPECT_EQ(answer.Data[c.headerBytes + 2], 0x11) << "serviceNotSupported";
        }
    }
}

// CHECKSUM_DISABLED: the application writes the checksum and reads it.
TEST_F(KLineVehicleInProcess, ChecksumDisabledLeavesTheChecksumToTheApplication) {
    cVehicle v(eTransportKind::InProcess, kKwpEcu);
    const std::uint32_t channel = v.Connect(ISO14230, CHECKSUM_DISABLED);
    Bytes start = {0x81, 0x10, 0xF1, 0x81};
    start.push_back(Sum(start));
    PASSTHRU_MSG request = KMsg(ISO14230, start), response = KMsg(ISO14230, {});
    ASSERT_EQ(v.Ioctl(FAST_INIT, &request, &response), STATUS_NOERROR) << LastErrorText();
    Bytes answer = DataOf(response);
    ASSERT_EQ(answer.size(), 7u);
    EXPECT_EQ(answer[3], 0xC1);
    EXPECT_EQ(answer.back(), Sum(Bytes(answer.begin(), answer.end() - 1)));

    Bytes tester = {0x82, 0x10, 0xF1, 0x3E, 0x01};
    tester.push_back(Sum(tester));
    answer = DataOf(v.Exchange(tester));
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_EQ(answer[3], 0x7E);
    EXPECT_EQ(answer.back(), Sum(Bytes(answer.begin(), answer.end() - 1)));
    // Without its checksum the header says one byte more than the message has.
    PASSTHRU_MSG bare = KMsg(ISO14230, {0x82, 0x10, 0xF1, 0x3E, 0x01});
    std::uint32_t n = 1;
    EXPECT_EQ(PassThruWriteMsgs(channel, &bare, &n, 0), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "Header (6) != Length (5) for FMT TGT SRC DATA CS");
}

// DATA_BITS 1: the checksum is the sum in seven bits. The frame's eight-bit
// sum (0x183 -> 0x83) and its seven-bit one (0x03) differ, so only a
// seven-bit comparison accepts it; with DATA_BITS 0 the same frame is dropped.
TEST_F(KLineVehicleInProcess, SevenDataBitsCompareTheChecksumInSevenBits) {
    cVehicle v(eTransportKind::InProcess, kObdEcu);
    const std::uint32_t channel = v.Connect(ISO9141);
    const Bytes frame = {0x48, 0x6B, 0x10, 0x41, 0x0D, 0x72};  // vehicle speed 114 km/h
    ASSERT_EQ(Sum(frame), 0x83);
    Bytes wire = frame;
    wire.push_back(Sum(frame) & 0x7F);
    for (std::uint32_t bits : {0u, 1u}) {
        SCONFIG entry{DATA_BITS, bits};
        SCONFIG_LIST list{1, &entry};
        ASSERT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastErrorText();
        v.Rig().Device([&](kxsim::cSimDevice& d) { EXPECT_TRUE(d.InjectBusFrame("k", wire)); });
        std::vector<Bytes> delivered;
        for (const PASSTHRU_MSG& m : v.ReadFor(50))
            if (m.DataSize != 0) delivered.push_back(DataOf(m));
        EXPECT_EQ(delivered, bits == 1 ? std::vector<Bytes>{frame} : std::vector<Bytes>{}) << "DATA_BITS " << bits;
    }
}

// Sniff mode: another node's break arrives as RX_BREAK, a frame with a bad
// checksum arrives marked; without sniff mode neither reaches the application.
TEST_P(KLineVehicle, SniffModeSeesABreakAndMarksABadChecksum) {
    for (bool sniff : {true, false}) {
        cVehicle v(GetParam(), kKwpEcu);
        v.Connect(ISO14230, sniff ? KX_SNIFF_MODE : 0);
        const Bytes frame = {0x82, 0xF1, 0x10, 0x7E, 0x00};
        Bytes bad = frame, good = frame;
        bad.push_back(static_cast<std::uint8_t>(Sum(frame) + 1));
        good.push_back(Sum(frame));
        v.Rig().Device([&](kxsim::cSimDevice& d) {
            EXPECT_TRUE(d.InjectBusFrame("k", bad, RX_BREAK));  // a break before the bytes
            EXPECT_TRUE(d.InjectBusFrame("k", good));
        });
        const std::vector<PASSTHRU_MSG> got = v.ReadFor(100);
        std::vector<std::uint32_t> breaks, frames;
        std::vector<PASSTHRU_MSG> data;
        for (const PASSTHRU_MSG& m : got) {
            if (m.RxStatus == RX_BREAK) breaks.push_back(m.Timestamp);
            if (m.DataSize != 0) data.push_back(m);
        }
        EXPECT_EQ(breaks.size(), sniff ? 1u : 0u) << "sniff " << sniff;
        ASSERT_EQ(data.size(), sniff ? 2u : 1u) << "sniff " << sniff;
        if (sniff) {
            EXPECT_EQ(DataOf(data[0]), frame);
            EXPECT_EQ(data[0].RxStatus, 0x40000000u) << "a bad checksum, marked";
        }
        EXPECT_EQ(DataOf(data.back()), frame);
        EXPECT_EQ(data.back().RxStatus, 0u);
    }
}

// Every row of the five-baud report, from ECUs that go wrong in its ways.
TEST_F(KLineVehicleInProcess, EveryFiveBaudOutcomeWithItsText) {
    struct Case {
        const char* ecu;           // the ECU's scenario entry
        std::uint8_t address;
        std::uint32_t mode;        // FIVE_BAUD_MOD
        std::uint32_t capacity;
        std::int32_t status;
        std::string text;
        Bytes keys;
    };
    const std::string base = R"({"name": "ecu", "bus": "k", "kind": "obd2")";
    const Case cases[] = {
        {R"(, "faults": {"hold_low": true}})", 0x33, 0, 2, ERR_FAILED, "Couldn't transmit address (network fault?)", {}},
        {R"(, "faults": {"init": "silent"}})", 0x33, 0, 2, ERR_FAILED, "Sent 5 baud init, got no response", {}},
        {"}", 0x44, 0, 2, ERR_FAILED, "Sent 5 baud init, got no response", {}},  // nobody at 0x44
        {R"(, "faults": {"init": "sync_only"}})", 0x33, 0, 2, ERR_FAILED, "Got sync byte '0x55' but no keyword", {}},
        {R"(, "faults": {"init": "one_key_byte"}})", 0x33, 0, 2, ERR_FAILED, "Only got 1 byte of the keyword", {0x08}},
        {R"(, "faults": {"init": "wrong_key_bytes"}})", 0x33, 0, 2, ERR_FAILED,
         "Failed (521) despite getting both KeyBytes", {}},
        {R"(, "inverted_address": false})", 0x33, 0, 2, ERR_FAILED, "Failed (520) despite getting both KeyBytes",
         {0x08, 0x08}},
        {R"(, "faults": {"init": "wrong_inverted_address"}})", 0x33, 0, 2, ERR_FAILED,
         "Failed (521) despite getting both KeyBytes", {0x08, 0x08}},
        {"}", 0x33, 0, 2, STATUS_NOERROR, "", {0x08, 0x08}},
        {"}", 0x33, 0, 1, STATUS_NOERROR, "", {0x08}},  // the array holds one byte
        {R"(, "key_bytes": "94 94", "inverted_address": false})", 0x33, 1, 2, STATUS_NOERROR, "", {0x94, 0x94}},
        {R"(, "inverted_kb2": false, "inverted_address": false})", 0x33, 3, 2, STATUS_NOERROR, "", {0x08, 0x08}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ecu) + " mode " + std::to_string(c.mode));
        cVehicle v(eTransportKind::InProcess, base + c.ecu);
        const std::uint32_t channel = v.Connect(ISO9141);
        SCONFIG mode{FIVE_BAUD_MOD, c.mode};
        SCONFIG_LIST list{1, &mode};
        ASSERT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastErrorText();
        const sFiveBaud got = FiveBaud(v, c.address, c.capacity);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.text, c.text);
        if (!c.keys.empty() || c.status == STATUS_NOERROR) EXPECT_EQ(got.keys, c.keys);
        if (c.text.find("despite") != std::string::npos) EXPECT_EQ(got.keys.size(), 2u) << "stored before the failure";
    }
}

// A thread waits for a five-baud initialisation (the device's clock stands
// still, so the device never ends it) when another thread disconnects the
// channel: the device answers nothing more for the closed channel, and the
// waiter wakes at once with the channel gone (rather than running out the
// answer wait and taking the device for lost); the device stays connected.
TEST_F(KLineVehicleInProcess, DisconnectWakesAThreadWaitingForAnInitialisationAndTheDeviceStays) {
    {
        kxsim::cManualClock clock;
        cChannelRig rig(eTransportKind::InProcess, KLineDevice(kObdEcu), &clock);
        std::uint32_t channel = 0;
        ASSERT_EQ(PassThruConnect(rig.DeviceId(), ISO9141, 0, 10400, &channel), STATUS_NOERROR) << LastErrorText();
        auto init = std::async(std::launch::async, [&] {
            std::uint8_t address = 0x33, keys[2] = {};
            SBYTE_ARRAY in{1, &address}, out{2, keys};
            const std::int32_t status = PassThruIoctl(channel, FIVE_BAUD_INIT, &in, &out);
            return std::make_pair(status, LastErrorText());
        });
        ASSERT_TRUE(kxtest::Eventually([&] { return rig.Session().Slots().OpenSlots() == 1; }));
        EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR) << LastErrorText();
        const auto [status, text] = init.get();
        EXPECT_EQ(status, ERR_INVALID_CHANNEL_ID) << text;
        EXPECT_EQ(text, "ChannelID " + std::to_string(channel) + " is invalid");
        EXPECT_EQ(rig.Session().ConnectionStatus(), kx::eConnectionStatus::DEVICE_CONNECTED);
        std::uint32_t millivolts = 0;
        EXPECT_EQ(PassThruIoctl(rig.DeviceId(), READ_VBATT, nullptr, &millivolts), STATUS_NOERROR) << LastErrorText();
    }
}

// A repeated TesterPresent with REPEAT_MESSAGE_UNTIL_MATCH on its positive
// answer: running until the ECU answers, stopped from then on.
TEST_P(KLineVehicle, ARepeatMessageStopsWhenItsConditionIsMet) {
    cVehicle v(GetParam(), kKwpEcu);
    const std::uint32_t channel = v.Connect(ISO14230);
    PASSTHRU_MSG request = KMsg(ISO14230, {0x81, 0x10, 0xF1, 0x81}), response = KMsg(ISO14230, {});
    ASSERT_EQ(v.Ioctl(FAST_INIT, &request, &response), STATUS_NOERROR) << LastErrorText();
    struct {
        std::uint32_t interval, condition;
        PASSTHRU_MSG message, pattern, mask;
    } input;
    input.interval = 100;
    input.condition = REPEAT_MESSAGE_UNTIL_MATCH;
    input.message = KMsg(ISO14230, {0x82, 0x10, 0xF1, 0x3E, 0x01});
    input.pattern = KMsg(ISO14230, {0x81, 0xF1, 0x10, 0x7E});
    input.mask = KMsg(ISO14230, {0xFF, 0xFF, 0xFF, 0xFF});
    std::uint32_t id = 0;
    ASSERT_EQ(PassThruIoctl(channel, START_REPEAT_MESSAGE, &input, &id), STATUS_NOERROR) << LastErrorText();
    std::uint32_t running = 7;
    ASSERT_EQ(PassThruIoctl(channel, QUERY_REPEAT_MESSAGE, &id, &running), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(running, 1u) << "the device's clock has not moved: no answer yet";
    const PASSTHRU_MSG answer = v.Next();
    EXPECT_EQ(DataOf(answer), (Bytes{0x81, 0xF1, 0x10, 0x7E}));
    v.ReadFor(300);  // three more intervals: no further TesterPresent goes out
    ASSERT_EQ(PassThruIoctl(channel, QUERY_REPEAT_MESSAGE, &id, &running), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(running, 0u);
    EXPECT_EQ(PassThruIoctl(channel, STOP_REPEAT_MESSAGE, &id, nullptr), STATUS_NOERROR) << LastErrorText();
}

INSTANTIATE_TEST_SUITE_P(Transports, KLineVehicle, testing::Values(eTransportKind::InProcess, eTransportKind::System),
                         KindName);
