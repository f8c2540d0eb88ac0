// A J1939 channel through the library's exports against the simulated
// Kestrix on the truck network of scenarios/j1939.json, the device's clock
// moved by hand: the connect, configuration, message and filter checks,
// PROTECT_J1939_ADDR and the claimed-address list, the J1939 layout of
// received frames, the host's reassembly of raw transport frames (and what
// it does with frames that lie), the receive time-outs, transmit indications
// and failures. Frames the device would never send are injected at its
// endpoint, so that the host's side is tested on its own.
#include <gtest/gtest.h>

#include <future>

#include "channel_rig.h"
#include "channels/cJ1939.h"
#include "ecu/ecu.h"
#include "scenario/scenario.h"
#include "session/vexa_payloads.h"

using namespace kxtest;
using kx::vexa::cVexaAddress;

namespace {

constexpr std::uint32_t kWait = 5000;  // ms a read may wait for what the device is sure to send

kxsim::sDeviceConfig TruckDevice() {
    kxsim::sDeviceConfig c = kxsim::LoadScenarioFile(KX_J1939_SCENARIO).devices.at(0);
    c.timing.txQueueDepth = 1000;
    return c;
}

std::vector<std::uint8_t> Id(std::uint32_t id, std::vector<std::uint8_t> rest = {}) {
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                     static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A message in the J1939 layout: identifier, destination, data.
PASSTHRU_MSG J1939Msg(std::uint32_t id, std::uint8_t destination, std::vector<std::uint8_t> data = {},
                      std::uint32_t txFlags = CAN_29BIT_ID) {
    PASSTHRU_MSG m = CanMsg(id, {}, txFlags, J1939_PS);
    m.Data[4] = destination;
    for (std::size_t i = 0; i < data.size(); ++i) m.Data[5 + i] = data[i];
    m.DataSize = static_cast<std::uint32_t>(5 + data.size());
    return m;
}

std::string Text(const PASSTHRU_MSG& m, std::size_t from) {
    return std::string(reinterpret_cast<const char*>(m.Data) + from, m.DataSize - from);
}

const std::array<std::uint8_t, 8> kStrongName = {0x01, 0, 0, 0, 0, 0, 0, 0};
const std::array<std::uint8_t, 8> kWeakName = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class J1939Channel : public testing::Test {
protected:
    J1939Channel() { channel = Connect(); }

    std::uint32_t Connect(std::uint32_t flags = CAN_29BIT_ID, std::uint32_t baud = 250000) {
        std::uint32_t id = 0;
        const std::int32_t status = PassThruConnect(rig.DeviceId(), J1939_PS, flags, baud, &id);
        EXPECT_EQ(status, STATUS_NOERROR) << LastErrorText();
        if (status != STATUS_NOERROR) return 0;
        connected.push_back(id);
        EXPECT_EQ(SetConfig(id, J1939_PINS, 0x0304), STATUS_NOERROR) << LastErrorText();
        return id;
    }
    ~J1939Channel() override {
        for (std::uint32_t id : connected) PassThruDisconnect(id);
    }

    static std::int32_t SetConfig(std::uint32_t id, std::uint32_t parameter, std::uint32_t value) {
        SCONFIG entry{parameter, value};
        SCONFIG_LIST list{1, &entry};
        return PassThruIoctl(id, SET_CONFIG, &list, nullptr);
    }
    static std::int32_t GetConfig(std::uint32_t id, std::uint32_t parameter, std::uint32_t& value) {
        SCONFIG entry{parameter, 0xDEADBEEF};
        SCONFIG_LIST list{1, &entry};
        const std::int32_t status = PassThruIoctl(id, GET_CONFIG, &list, nullptr);
        value = entry.Value;
        return status;
    }
    std::int32_t Protect(std::uint8_t address, const std::array<std::uint8_t, 8>& name) {
        std::uint8_t bytes[9] = {address};
        std::copy(name.begin(), name.end(), bytes + 1);
        SBYTE_ARRAY in{9, bytes};
        return PassThruIoctl(channel, PROTECT_J1939_ADDR, &in, nullptr);
    }
    std::uint32_t Filter(std::vector<std::uint8_t> mask, std::vector<std::uint8_t> pattern) {
        PASSTHRU_MSG m = J1939Msg(0, 0), p = J1939Msg(0, 0);
        m.DataSize = static_cast<std::uint32_t>(mask.size());
        p.DataSize = static_cast<std::uint32_t>(pattern.size());
        std::copy(mask.begin(), mask.end(), m.Data);
        std::copy(pattern.begin(), pattern.end(), p.Data);
        std::uint32_t id = 0;
        EXPECT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &m, &p, nullptr, &id), STATUS_NOERROR) << LastErrorText();
        return id;
    }
    std::vector<PASSTHRU_MSG> Read(std::uint32_t wanted, std::uint32_t timeout = kWait) {
        std::vector<PASSTHRU_MSG> msgs(wanted ? wanted : 1);
        std::uint32_t n = wanted;
        PassThruReadMsgs(channel, msgs.data(), &n, timeout);
        msgs.resize(n);
        return msgs;
    }
    std::int32_t Write(PASSTHRU_MSG msg, std::uint32_t timeout = 0) {
        std::uint32_t n = 1;
        return PassThruWriteMsgs(channel, &msg, &n, timeout);
    }
    // Moves the device's clock on, a step at a time as its host looks.
    void Advance(std::uint32_t ms) {
        for (std::uint32_t i = 0; i < ms; i += 10) clock.AdvanceMs(std::min<std::uint32_t>(10, ms - i));
    }
    cVexaAddress Endpoint() {
        auto c = std::dynamic_pointer_cast<kx::cJ1939>(kx::Library().Channels().get(channel));
        return c ? c->DeviceAddress() : cVexaAddress();
    }
    // A receive record from the channel's endpoint, sent at once (in order
    // with injected indications); `declared` makes it lie about its length.
    void Inject(std::vector<std::uint8_t> data, std::optional<std::uint16_t> declared = std::nullopt) {
        const cVexaAddress at = Endpoint();
        rig.Device([&](kxsim::cSimDevice& d) {
            kx::vexa::sRxRecord record;
            record.status = 0x100;
            record.timestamp = d.ClockMicros32();
            record.busByteCount = static_cast<std::uint16_t>(data.size());
            record.data = kx::vexa::cByteSpan(data);
            kx::vexa::cWireFrame frame = kx::vexa::MakeUnsolicited(at, 0, 0, record);
            if (declared) {
                frame.Bytes()[22] = static_cast<std::uint8_t>(*declared);
                frame.Bytes()[23] = static_cast<std::uint8_t>(*declared >> 8);
            }
            d.InjectFrame(frame);
        });
    }
    void InjectAddressIndication(std::uint32_t code, std::uint8_t address, std::uint8_t source = 0) {
        const cVexaAddress at = Endpoint();
        rig.Device([&](kxsim::cSimDevice& d) {
            d.InjectFrame(kx::vexa::MakeAddressIndication(at, code, d.ClockMicros32(), address, source));
        });
    }
    std::string Ecu(const std::string& name, std::vector<std::string> words) {
        std::string answer;
        rig.Device([&](kxsim::cSimDevice& d) { answer = d.Ecu(name)->Control(words); });
        return answer;
    }
    // Claims an address on the bus and reads the ADDRESS_CLAIMED message.
    void Claim(std::uint8_t address, const std::array<std::uint8_t, 8>& name = kStrongName) {
        ASSERT_EQ(Protect(address, name), STATUS_NOERROR) << LastErrorText();
        Advance(260);
        const auto m = Read(1);
        ASSERT_EQ(m.size(), 1u);
        ASSERT_EQ(m[0].RxStatus, ADDRESS_CLAIMED);
        ASSERT_EQ(m[0].Data[0], address);
    }

    kxsim::cManualClock clock{1000000};
    cChannelRig rig{kxsim::eTransportKind::InProcess, TruckDevice(), &clock};
    std::vector<std::uint32_t> connected;
    std::uint32_t channel = 0;
};

// ---- Connect and configuration ---------------------------------------------------

TEST_F(J1939Channel, ConnectTakesTwoRatesAnd29BitIdentifiersOnly) {
    struct sCase {
        std::uint32_t flags, baud;
        std::int32_t status;
        const char* text;
    };
    const sCase cases[] = {
        {CAN_29BIT_ID, 125000, ERR_INVALID_BAUDRATE, "Invalid baudrate 125000"},
        {0, 250000, ERR_INVALID_FLAGS, "(CAN_29BIT_ID is a required ConnectFlags"},
        {CAN_29BIT_ID | CAN_ID_BOTH, 250000, ERR_INVALID_FLAGS,
         "(KX_LISTEN_ONLY and CAN_29BIT_ID are the only valid ConnectFlags"},
        {CAN_29BIT_ID | 0x10000000, 500000, STATUS_NOERROR, ""},
    };
    PassThruDisconnect(channel);
    connected.clear();
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t id = 0;
        ASSERT_EQ(PassThruConnect(rig.DeviceId(), J1939_PS, c.flags, c.baud, &id), c.status);
        if (c.status != STATUS_NOERROR) {
            EXPECT_EQ(LastErrorText(), c.text);
            continue;
        }
        connected.push_back(id);
        channel = id;
        ASSERT_EQ(SetConfig(id, J1939_PINS, 0x0304), STATUS_NOERROR) << LastErrorText();
        EXPECT_EQ(Write(J1939Msg(0x18EAFFF9, 0xFF, {0xEC, 0xFE, 0x00})), ERR_NOT_SUPPORTED);
        EXPECT_EQ(LastErrorText(), "Listen Only mode, cannot send a message");
    }
}

TEST_F(J1939Channel, ParametersKeepTheirRangesAndReachTheDevice) {
    struct sCase {
        std::uint32_t parameter, value;
        std::int32_t status;
        const char* text;  // of a refusal
    };
    const sCase cases[] = {
        {DATA_RATE, 500000, STATUS_NOERROR, ""},
        {DATA_RATE, 125000, ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 125000"},
        {BIT_SAMPLE_POINT, 50, STATUS_NOERROR, ""},
        {BIT_SAMPLE_POINT, 90, STATUS_NOERROR, ""},
        {BIT_SAMPLE_POINT, 91, ERR_INVALID_IOCTL_VALUE, nullptr},
        {BIT_SAMPLE_POINT, 49, ERR_INVALID_IOCTL_VALUE, nullptr},
        {SYNC_JUMP_WIDTH, 101, ERR_INVALID_IOCTL_VALUE, nullptr},
        {LOOPBACK, 2, STATUS_NOERROR, ""},
        {J1939_T1, 700, STATUS_NOERROR, ""},
        {J1939_T2, 1200, STATUS_NOERROR, ""},
        {J1939_T3, 1100, STATUS_NOERROR, ""},
        {J1939_T4, 1000, STATUS_NOERROR, ""},
        {J1939_BRDCST_MIN_DELAY, 60, STATUS_NOERROR, ""},
        {KX_J1939_CTS_BS, 8, STATUS_NOERROR, ""},
        {KX_PULLUP_VALUE, 2, ERR_INVALID_IOCTL_VALUE, nullptr},
        {J1939_PINS, 0x0607, ERR_NOT_SUPPORTED, "J1939_PINS pins not supported 1543"},
        {ISO15765_BS, 0, ERR_NOT_SUPPORTED, nullptr},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.parameter << " = " << std::dec << c.value);
        ASSERT_EQ(SetConfig(channel, c.parameter, c.value), c.status) << LastErrorText();
        if (c.status != STATUS_NOERROR) {
            if (c.text) EXPECT_EQ(LastErrorText(), c.text);
            continue;
        }
        std::uint32_t back = 0;
        ASSERT_EQ(GetConfig(channel, c.parameter, back), STATUS_NOERROR) << LastErrorText();
        EXPECT_EQ(back, c.parameter == LOOPBACK ? 1u : c.value);
    }
    std::uint32_t pins = 0;
    EXPECT_EQ(GetConfig(channel, J1939_PINS, pins), STATUS_NOERROR);
    EXPECT_EQ(pins, 0x0304u);
    EXPECT_EQ(GetConfig(channel, J1962_PINS, pins), STATUS_NOERROR);
    EXPECT_EQ(pins, 0x060Eu);
}

TEST_F(J1939Channel, MessagesPeriodicsRepeatsAndFiltersAreChecked) {
    struct sCase {
        const char* what;
        PASSTHRU_MSG msg;
        std::int32_t status;
        const char* text;
    };
    PASSTHRU_MSG tooShort = J1939Msg(0x18EAFFF9, 0xFF);
    tooShort.DataSize = 4;
    PASSTHRU_MSG fourteen = J1939Msg(0x18EF00F9, 0x00, std::vector<std::uint8_t>(9, 0x11));
    PASSTHRU_MSG largest = J1939Msg(0x18EF00F9, 0x00, std::vector<std::uint8_t>(1786, 0x11));
    const sCase cases[] = {
        {"4 bytes", tooShort, ERR_INVALID_MSG, "DataSize must be between 5 and 1790 (was 4)"},
        {"1791 bytes", largest, ERR_INVALID_MSG, "DataSize must be between 5 and 1790 (was 1791)"},
        {"11-bit", J1939Msg(0x18EAFFF9, 0xFF, {0xEC, 0xFE, 0}, 0), ERR_INVALID_MSG,
         "Channel opened for 29-bit-only, cannot send an 11-bit message"},
        {"identifier too big", J1939Msg(0x20000000, 0xFF, {1}), ERR_INVALID_MSG,
         "Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN channel"},
        {"14 bytes from an unclaimed source", fourteen, ERR_ADDRESS_NOT_CLAIMED,
         "Message source address does not match claimed address"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Write(c.msg), c.status);
        EXPECT_EQ(LastErrorText(), c.text);
    }
    EXPECT_EQ(Write(J1939Msg(0x18EF00F9, 0x00, std::vector<std::uint8_t>(8, 0x11))), STATUS_NOERROR)
        << "13 bytes from the same source: one frame, no claim needed: " << LastErrorText();

    std::uint32_t id = 0;
    PASSTHRU_MSG periodic = fourteen;
    EXPECT_EQ(PassThruStartPeriodicMsg(channel, &periodic, &id, 100), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "DataSize must be between 5 and 13 (was 14)");
    periodic = J1939Msg(0x18FEF1F9, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(PassThruStartPeriodicMsg(channel, &periodic, &id, 100), STATUS_NOERROR) << LastErrorText();

    std::vector<std::uint8_t> repeat(8 + 3 * sizeof(PASSTHRU_MSG));
    const std::uint32_t interval = 100;
    std::memcpy(repeat.data(), &interval, 4);
    EXPECT_EQ(PassThruIoctl(channel, START_REPEAT_MESSAGE, repeat.data(), &id), ERR_NOT_SUPPORTED);

    PASSTHRU_MSG mask = J1939Msg(0, 0), pattern = J1939Msg(0x20000000, 0);
    EXPECT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter");
    mask.TxFlags = pattern.TxFlags = 0;
    pattern = J1939Msg(0, 0, {}, 0);
    EXPECT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "Channel opened for 29-bit-only, cannot create an 11-bit filter");
}

// ---- Address protection -------------------------------------------------------------

TEST_F(J1939Channel, ProtectAddressChecksItsInputAndRefusesADuplicate) {
    std::uint8_t bytes[9] = {0xF1, 1, 2, 3, 4, 5, 6, 7, 8};
    SBYTE_ARRAY in{9, bytes};
    SBYTE_ARRAY eight{8, bytes};
    SBYTE_ARRAY noBytes{9, nullptr};
    std::uint8_t nullAddress[9] = {0xFE, 1, 2, 3, 4, 5, 6, 7, 8};
    SBYTE_ARRAY fe{9, nullAddress};
    struct sCase {
        const char* what;
        void* input;
        void* output;
        std::int32_t status;
        const char* text;
    };
    const sCase cases[] = {
        {"no input", nullptr, nullptr, ERR_NULL_PARAMETER, "Parameter pInput cannot be NULL"},
        {"no bytes", &noBytes, nullptr, ERR_NULL_PARAMETER, "Parameter sb->BytePtr cannot be NULL"},
        {"eight bytes", &eight, nullptr, ERR_INVALID_IOCTL_VALUE, "Value NumOfBytes (8) is wrong. must be 9"},
        {"the null address", &fe, nullptr, ERR_INVALID_IOCTL_VALUE, "Source Address (254) is invalid"},
        {"an output", &in, &in, ERR_FAILED, "Parameter pOutput must be NULL"},
        {"first", &in, nullptr, STATUS_NOERROR, ""},
        {"the same address again", &in, nullptr, ERR_NOT_UNIQUE, "Source Address or Name Not Unique"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PassThruIoctl(channel, PROTECT_J1939_ADDR, c.input, c.output), c.status);
        if (c.status != STATUS_NOERROR) EXPECT_EQ(LastErrorText(), c.text);
    }
    // Another NAME for the same address is refused the same way; address 0xFF releases it.
    bytes[8] = 9;
    EXPECT_EQ(PassThruIoctl(channel, PROTECT_J1939_ADDR, &in, nullptr), ERR_NOT_UNIQUE);
    bytes[0] = 0xFF;
    bytes[8] = 8;
    EXPECT_EQ(PassThruIoctl(channel, PROTECT_J1939_ADDR, &in, nullptr), STATUS_NOERROR) << LastErrorText();
    bytes[0] = 0xF1;
    EXPECT_EQ(PassThruIoctl(channel, PROTECT_J1939_ADDR, &in, nullptr), STATUS_NOERROR) << LastErrorText();

    // On a CAN channel the IoctlID is refused.
    std::uint32_t can = rig.Connect(0, 500000, true);
    ASSERT_NE(can, 0u);
    EXPECT_EQ(PassThruIoctl(can, PROTECT_J1939_ADDR, &in, nullptr), ERR_INVALID_IOCTL_ID);
    EXPECT_EQ(LastErrorText(), "This IoctlID is only valid for J1939");
}

TEST_F(J1939Channel, AClaimIsWonOrLostOnTheBusAndTheListFollowsTheIndications) {
    // 0xF9 is the rival's: with the weaker NAME the claim is lost.
    ASSERT_EQ(Protect(0xF9, kWeakName), STATUS_NOERROR) << LastErrorText();
    Advance(10);
    auto m = Read(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].RxStatus, ADDRESS_LOST);
    EXPECT_EQ(m[0].DataSize, 1u);
    EXPECT_EQ(m[0].Data[0], 0xF9);
    EXPECT_EQ(Ecu("rival", {"state"}), "ok address=249 held");

    // 0xF1 is free: claimed after 250 ms; a long message from it then passes the check.
    Claim(0xF1);
    PASSTHRU_MSG longMsg = J1939Msg(0x18EF00F1, 0x00, std::vector<std::uint8_t>(20, 0x5A));
    EXPECT_EQ(Write(longMsg), STATUS_NOERROR) << LastErrorText();

    // The list holds at most ten addresses and each once; a loss frees its slot.
    for (std::uint8_t a = 0x80; a < 0x8A; ++a) InjectAddressIndication(kx::vexa::iMsgAddressClaimed, a);
    InjectAddressIndication(kx::vexa::iMsgAddressClaimed, 0x80);
    EXPECT_EQ(Read(11).size(), 11u) << "every indication is a message";
    auto passesCheck = [&](std::uint8_t source) {
        Write(J1939Msg(0x18EF0000u | source, 0x00, std::vector<std::uint8_t>(20, 0)));
        return LastErrorText() != "Message source address does not match claimed address";
    };
    EXPECT_TRUE(passesCheck(0x80));
    EXPECT_TRUE(passesCheck(0x88));
    EXPECT_FALSE(passesCheck(0x89)) << "the eleventh address found no free slot";
    InjectAddressIndication(kx::vexa::iMsgAddressLost, 0x80);
    InjectAddressIndication(kx::vexa::iMsgAddressClaimed, 0x89);
    EXPECT_EQ(Read(2).size(), 2u);
    EXPECT_FALSE(passesCheck(0x80));
    EXPECT_TRUE(passesCheck(0x89));
}

// ---- Receive ----------------------------------------------------------------------------

TEST_F(J1939Channel, SingleFramesGetTheirDestinationAtByte4AndEec1ArrivesEvery10ms) {
    Inject(Id(0x18FEF100, {1, 2, 3, 4, 5, 6, 7, 8}));
    Inject(Id(0x18EA00F9, {0xEC, 0xFE, 0x00}));
    auto m = Read(2);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(BytesOf(m[0]), Id(0x18FEF100, {0xFF, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(m[0].RxStatus, 0u);
    EXPECT_EQ(m[0].ExtraDataIndex, 13u);
    EXPECT_EQ(BytesOf(m[1]), Id(0x18EA00F9, {0x00, 0xEC, 0xFE, 0x00}));

    // EEC1 by a filter on its PGN in the J1939 layout.
    Filter({0x00, 0xFF, 0xFF, 0x00}, {0x00, 0xF0, 0x04, 0x00});
    Advance(500);
    m = Read(45);
    ASSERT_EQ(m.size(), 45u);
    for (const PASSTHRU_MSG& x : m) {
        ASSERT_EQ(x.DataSize, 13u);
        EXPECT_EQ(BytesOf(x).front(), 0x0C) << "priority 3";
        EXPECT_EQ(x.Data[4], 0xFF);
    }
    EXPECT_EQ(m[40].Timestamp - m[30].Timestamp, 100000u) << "every 10 ms";
}

TEST_F(J1939Channel, ARequestedVinArrivesByBamAndIsReassembled) {
    Filter({0x00, 0xFF, 0xFF, 0x00, 0x00}, {0x00, 0xFE, 0xEC, 0x00, 0x00});
    ASSERT_EQ(Write(J1939Msg(0x18EAFFF9, 0xFF, {0xEC, 0xFE, 0x00})), STATUS_NOERROR) << LastErrorText();
    Advance(300);
    auto m = Read(3);
    ASSERT_EQ(m.size(), 3u);
    // First the transmit indication every J1939 write gets.
    EXPECT_EQ(m[0].RxStatus, TX_MSG_TYPE | TX_INDICATION | CAN_29BIT_ID);
    EXPECT_EQ(m[0].DataSize, 5u);
    m.erase(m.begin());
    EXPECT_EQ(m[0].RxStatus, CAN_29BIT_ID | START_OF_MESSAGE);
    EXPECT_EQ(BytesOf(m[0]), (std::vector<std::uint8_t>{0x00, 0xFE, 0xEC, 0x00, 0xFF}));
    EXPECT_EQ(m[1].RxStatus, CAN_29BIT_ID);
    ASSERT_EQ(m[1].DataSize, 5u + 18u);
    EXPECT_EQ(Text(m[1], 5), "1KXJ1939SIM000001*");
}

TEST_F(J1939Channel, ADirectedTransferToTheClaimedAddressIsReceivedAndAOneHundredByteWriteIsSent) {
    Claim(0xF1);
    Filter({0x00, 0xFF, 0x00, 0x00, 0xFF}, {0x00, 0xEF, 0x00, 0x00, 0xF1});
    Advance(1000);  // the body controller sends 100 bytes to 0xF1 every second
    const auto m = Read(2);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(BytesOf(m[0]), (std::vector<std::uint8_t>{0x00, 0xEF, 0xF1, 0x21, 0xF1}));
    ASSERT_EQ(m[1].DataSize, 105u);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(m[1].Data[5 + i], i);

    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
    ASSERT_EQ(Write(J1939Msg(0x18EF00F1, 0x00, data)), STATUS_NOERROR) << LastErrorText();
    Advance(50);
    const auto tx = Read(1);
    ASSERT_EQ(tx.size(), 1u);
    EXPECT_EQ(tx[0].RxStatus, TX_MSG_TYPE | TX_INDICATION | CAN_29BIT_ID);
    EXPECT_EQ(BytesOf(tx[0]), (std::vector<std::uint8_t>{0x18, 0xEF, 0x00, 0xF1, 0x00}));
    EXPECT_EQ(Ecu("engine", {"received"}), "ok count=1 pgn=61184 size=100");
}

TEST_F(J1939Channel, ADirectedWriteNobodyAnswersFailsAfterT3) {
    Claim(0xF1);
    ASSERT_EQ(SetConfig(channel, J1939_T3, 200), STATUS_NOERROR) << LastErrorText();
    auto write = std::async(std::launch::async,
                            [&] { return Write(J1939Msg(0x18EF55F1, 0x55, std::vector<std::uint8_t>(30, 1)), 5000); });
    while (write.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) Advance(50);
    EXPECT_EQ(write.get(), ERR_TIMEOUT);
    EXPECT_EQ(LastErrorText(), "Only sent 0 of 1 messages");
}

TEST_F(J1939Channel, ASegmentEchoIsDeliveredWithoutLoopbackAndCutTo12Bytes) {
    kx::vexa::sSegmentEcho echo;
    echo.status = CAN_29BIT_ID;
    const std::vector<std::uint8_t> frame = Id(0x1CEBFFF1, {1, 2, 3, 4, 5, 6, 7, 8});
    std::copy(frame.begin(), frame.end(), echo.frame.begin());
    for (std::uint16_t length : {12, 14}) {
        SCOPED_TRACE(length);
        echo.length = length;
        const cVexaAddress at = Endpoint();
        rig.Device([&](kxsim::cSimDevice& d) {
            d.InjectFrame(kx::vexa::MakeSegmentIndication(at, 0, 0, kx::vexa::iMsgTxDoneSegment, 77, echo));
        });
        const auto m = Read(1);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].RxStatus, TX_MSG_TYPE);
        EXPECT_EQ(m[0].TxFlags, CAN_29BIT_ID);
        EXPECT_EQ(m[0].Timestamp, 77u);
        EXPECT_EQ(m[0].ExtraDataIndex, 12u);
        EXPECT_EQ(BytesOf(m[0]), frame);
    }
}

// The host's reassembly on its own: frames injected at the device endpoint.
TEST_F(J1939Channel, TheHostRebuildsTransfersFromRawFramesAndEndsThoseThatLie) {
    InjectAddressIndication(kx::vexa::iMsgAddressClaimed, 0xF1);
    ASSERT_EQ(Read(1).size(), 1u);
    auto bam = [](std::uint8_t source, std::uint16_t size, std::uint8_t packets) {
        return Id(0x1CECFF00u | source, {0x20, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                         packets, 0xFF, 0xCA, 0xFE, 0x00});
    };
    auto rts = [](std::uint8_t dest, std::uint8_t source, std::uint16_t size, std::uint8_t packets) {
        return Id(0x1CEC0000u | dest << 8 | source, {0x10, static_cast<std::uint8_t>(size),
                                                     static_cast<std::uint8_t>(size >> 8), packets, 0xFF, 0x00, 0xEF, 0x00});
    };
    auto dt = [](std::uint8_t dest, std::uint8_t source, std::uint8_t seq) {
        return Id(0x1CEB0000u | dest << 8 | source, {seq, seq, seq, seq, seq, seq, seq, seq});
    };
    struct sCase {
        const char* what;
        std::vector<std::vector<std::uint8_t>> frames;
        std::vector<std::uint32_t> sizes;  // DataSize of each message delivered, in order
    };
    const std::vector<sCase> cases = {
        {"BAM of 20 bytes", {bam(0x00, 20, 3), dt(0xFF, 0, 1), dt(0xFF, 0, 2), dt(0xFF, 0, 3)}, {5, 25}},
        {"sequence 3 after 1 ends it", {bam(0x00, 20, 3), dt(0xFF, 0, 1), dt(0xFF, 0, 3), dt(0xFF, 0, 2)}, {5}},
        {"a data frame without an announcement", {dt(0xFF, 0x10, 1)}, {}},
        {"4000 bytes announced", {bam(0x01, 4000, 255), dt(0xFF, 1, 1)}, {}},
        {"1786 bytes announced", {bam(0x01, 1786, 255), dt(0xFF, 1, 1)}, {}},
        {"packets that cannot carry the size", {bam(0x02, 20, 2), dt(0xFF, 2, 1), dt(0xFF, 2, 2)}, {}},
        {"a data frame cut short", {bam(0x03, 20, 3), dt(0xFF, 3, 1), Id(0x1CEBFF03, {2, 2, 2}), dt(0xFF, 3, 3)}, {5}},
        {"an announcement cut short", {Id(0x1CECFF04, {0x20, 20}), dt(0xFF, 4, 1)}, {}},
        {"RTS to our address, CTS and acknowledge ignored",
         {rts(0xF1, 0x21, 9, 2), Id(0x1CEC21F1, {0x11, 2, 1, 0xFF, 0xFF, 0, 0xEF, 0}), dt(0xF1, 0x21, 1),
          dt(0xF1, 0x21, 2), Id(0x1CEC21F1, {0x13, 9, 0, 2, 0xFF, 0, 0xEF, 0})},
         {5, 14}},
        {"RTS to another address", {rts(0x80, 0x21, 9, 2), dt(0x80, 0x21, 1), dt(0x80, 0x21, 2)}, {}},
        {"abort in the middle", {rts(0xF1, 0x22, 20, 3), dt(0xF1, 0x22, 1),
                                 Id(0x1CECF122, {0xFF, 3, 0xFF, 0xFF, 0xFF, 0, 0xEF, 0}), dt(0xF1, 0x22, 2)}, {5}},
        {"a record longer than its frame", {}, {}},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : c.frames) Inject(f);
        if (c.frames.empty()) Inject(Id(0x18FEF100, {1, 2}), 12);  // claims 12 bytes, holds 6
        Inject(Id(0x18FEF1AA, {0x55}));  // a marker: everything before it has been handled
        auto m = Read(static_cast<std::uint32_t>(c.sizes.size() + 1));
        ASSERT_EQ(m.size(), c.sizes.size() + 1);
        EXPECT_EQ(BytesOf(m.back()), Id(0x18FEF1AA, {0xFF, 0x55}));
        m.pop_back();
        std::vector<std::uint32_t> sizes;
        for (const auto& x : m) sizes.push_back(x.DataSize);
        EXPECT_EQ(sizes, c.sizes);
        for (const auto& x : m) EXPECT_EQ(x.RxStatus & ~START_OF_MESSAGE, CAN_29BIT_ID);
        EXPECT_EQ(Read(1, 0).size(), 0u);
    }
}

TEST_F(J1939Channel, ReceiveTimeoutsAndALostAddressDropTheReassemblyTheyName) {
    InjectAddressIndication(kx::vexa::iMsgAddressClaimed, 0xF1);
    ASSERT_EQ(Read(1).size(), 1u);
    struct sCase {
        const char* what;
        std::vector<std::uint8_t> announce;
        std::uint32_t code;
        std::uint8_t address, source;  // of the indication
        std::vector<std::uint8_t> data1, data2;
    };
    const sCase cases[] = {
        {"T1 of a BAM", Id(0x1CECFF42, {0x20, 9, 0, 2, 0xFF, 0xCA, 0xFE, 0}), kx::vexa::iMsgRxT1Timeout, 0xFF, 0x42,
         Id(0x1CEBFF42, {1, 1, 1, 1, 1, 1, 1, 1}), Id(0x1CEBFF42, {2, 2, 2, 2, 2, 2, 2, 2})},
        {"T1 of a connection", Id(0x1CECF143, {0x10, 9, 0, 2, 0xFF, 0, 0xEF, 0}), kx::vexa::iMsgRxT1Timeout, 0xF1, 0x43,
         Id(0x1CEBF143, {1, 1, 1, 1, 1, 1, 1, 1}), Id(0x1CEBF143, {2, 2, 2, 2, 2, 2, 2, 2})},
        {"T2 of a connection", Id(0x1CECF144, {0x10, 9, 0, 2, 0xFF, 0, 0xEF, 0}), kx::vexa::iMsgRxT2Timeout, 0xF1, 0x44,
         Id(0x1CEBF144, {1, 1, 1, 1, 1, 1, 1, 1}), Id(0x1CEBF144, {2, 2, 2, 2, 2, 2, 2, 2})},
        {"the address lost", Id(0x1CECF145, {0x10, 9, 0, 2, 0xFF, 0, 0xEF, 0}), kx::vexa::iMsgAddressLost, 0xF1, 0,
         Id(0x1CEBF145, {1, 1, 1, 1, 1, 1, 1, 1}), Id(0x1CEBF145, {2, 2, 2, 2, 2, 2, 2, 2})},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        Inject(c.announce);
        Inject(c.data1);
        InjectAddressIndication(c.code, c.address, c.source);
        if (c.code == kx::vexa::iMsgAddressLost) InjectAddressIndication(kx::vexa::iMsgAddressClaimed, 0xF1);
        Inject(c.data2);
        Inject(Id(0x18FEF1AA, {0x55}));
        const auto m = Read(c.code == kx::vexa::iMsgAddressLost ? 4 : 2);
        std::vector<std::uint32_t> sizes;
        for (const auto& x : m) sizes.push_back(x.DataSize);
        // The announcement, the address messages, the marker: never the 14-byte message.
        const std::vector<std::uint32_t> expected =
            c.code == kx::vexa::iMsgAddressLost ? std::vector<std::uint32_t>{5, 1, 1, 6} : std::vector<std::uint32_t>{5, 6};
        EXPECT_EQ(sizes, expected);
        EXPECT_EQ(Read(1, 0).size(), 0u);
    }
}

}  // namespace
