// Every ProtocolID that PassThruConnect accepts, in turn, on the simulated
// Kestrix of board type 7 with its default vehicle: the ones without a
// channel class are refused as unsupported; every other connects (on its
// fixed pins, or on the pins its pin parameter names) and moves one message
// each way where the protocol allows it: a request the device sends and an
// answer, or another message, that reaches the application. None answers
// that its class is not available.
//
// A row whose class is still being built is skipped, with the class named,
// while the build refuses it as not available; once the class is in, the
// row runs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "channels/cPassThruChannelNormal.h"
#include "serial_channel_rig.h"

using namespace kxtest;
using kxsim::eTransportKind;

namespace {

using tBytes = std::vector<std::uint8_t>;

struct sContext {
    cChannelRig& rig;
    std::uint32_t channel;
    std::uint32_t protocolId;
};

bool StartsWith(const PASSTHRU_MSG& m, const tBytes& prefix) {
    return m.DataSize >= prefix.size() && std::equal(prefix.begin(), prefix.end(), m.Data);
}

// Reads messages until one that is no transmit indication or echo starts
// with `prefix`; false when none came in time.
bool Receives(std::uint32_t channel, const tBytes& prefix, std::uint32_t status = 0) {
    for (int i = 0; i < 8; ++i) {
        const auto got = ReadSome(channel, 1);
        if (got.empty()) return false;
        if ((got[0].RxStatus & TX_MSG_TYPE) != 0) continue;
        if (StartsWith(got[0], prefix) && (got[0].RxStatus & status) == status) return true;
    }
    return false;
}

void Filter(const sContext& c, const tBytes& mask, const tBytes& pattern) {
    ASSERT_EQ(PassFilter(c.channel, c.protocolId, mask, pattern).status, STATUS_NOERROR) << LastErrorText();
}

void Write(const sContext& c, const tBytes& data, std::uint32_t txFlags = 0, std::uint32_t timeout = 2000) {
    const sCallResult r = WriteOne(c.channel, SerialMsg(c.protocolId, data, txFlags), timeout);
    ASSERT_EQ(r.status, STATUS_NOERROR) << r;
}

// A record from the channel's endpoint, as the device sends it.
void FromEndpoint(const sContext& c, const tBytes& bytes, std::uint16_t messageBytes) {
    auto channel = std::dynamic_pointer_cast<kx::cPassThruChannelNormal>(kx::Library().Channels().get(c.channel));
    ASSERT_TRUE(channel);
    const auto endpoint = channel->DeviceAddress();
    ASSERT_TRUE(c.rig.Device([&](kxsim::cSimDevice& d) { return d.InjectInbound(endpoint, bytes, 0, messageBytes); }));
}

// ---- One exchange per family -------------------------------------------------------

// OBD-II engine speed from the engine ECU: functional request 7DF, answer 7E8.
void ExchangeCan(const sContext& c) {
    Filter(c, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0x07, 0xE8});
    Write(c, {0, 0, 0x07, 0xDF, 0x02, 0x01, 0x0C, 0, 0, 0, 0, 0});
    EXPECT_TRUE(Receives(c.channel, {0, 0, 0x07, 0xE8, 0x04, 0x41, 0x0C}));
}

// The same over ISO 15765: a flow-control filter for 7E0/7E8, the request
// as one single frame, the answer reassembled.
void ExchangeIso15765(const sContext& c) {
    PASSTHRU_MSG mask = SerialMsg(c.protocolId, {0xFF, 0xFF, 0xFF, 0xFF}),
                 pattern = SerialMsg(c.protocolId, {0, 0, 0x07, 0xE8}),
                 flow = SerialMsg(c.protocolId, {0, 0, 0x07, 0xE0});
    std::uint32_t id = 0;
    ASSERT_EQ(PassThruStartMsgFilter(c.channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id), STATUS_NOERROR)
        << LastErrorText();
    Write(c, {0, 0, 0x07, 0xE0, 0x01, 0x0C});
    EXPECT_TRUE(Receives(c.channel, {0, 0, 0x07, 0xE8, 0x41, 0x0C}));
}

void ExchangeVpw(const sContext& c) {
    Filter(c, {0xFF, 0xFF, 0xFF}, {0x48, 0x6B, 0x10});
    Write(c, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
    EXPECT_TRUE(Receives(c.channel, {0x48, 0x6B, 0x10, 0x41, 0x0C}));
}

std::uint8_t Sum(const tBytes& bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return sum;
}

// K-line: a request handed to the device, and a record from the line with
// its checksum byte after the message (ISO 9141-2 and ISO 14230 sum it).
void ExchangeKLine(const sContext& c, const tBytes& request, const tBytes& answer) {
    Write(c, request, 0, 0);
    tBytes record = answer;
    record.push_back(Sum(answer));
    FromEndpoint(c, record, static_cast<std::uint16_t>(answer.size()));
    EXPECT_TRUE(Receives(c.channel, answer));
}

void ExchangeIso9141(const sContext& c) {
    ExchangeKLine(c, {0x68, 0x6A, 0xF1, 0x01, 0x00}, {0x48, 0x6B, 0x11, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13});
}

void ExchangeIso14230(const sContext& c) {
    // Format byte with addresses and three data bytes, target, source, data.
    ExchangeKLine(c, {0xC2, 0x33, 0xF1, 0x01, 0x00}, {0x83, 0xF1, 0x11, 0x41, 0x00, 0xBE});
}

// J1939: the device claims the address the application protects, which the
// application hears; then a request for address claims goes out from it.
void ExchangeJ1939(const sContext& c) {
    std::uint8_t bytes[9] = {0xF9, 0x01, 0, 0, 0, 0, 0, 0, 0};
    SBYTE_ARRAY in{9, bytes};
    ASSERT_EQ(PassThruIoctl(c.channel, PROTECT_J1939_ADDR, &in, nullptr), STATUS_NOERROR) << LastErrorText();
    const auto got = ReadSome(c.channel, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].RxStatus & ADDRESS_CLAIMED, static_cast<std::uint32_t>(ADDRESS_CLAIMED));
    Write(c, {0x18, 0xEA, 0xFF, 0xF9, 0xFF, 0x00, 0xEE, 0x00}, CAN_29BIT_ID);
}

// J1587: a request (PID 0) for the coolant temperature, PID 110, from MID 128.
void ExchangeJ1708(const sContext& c) {
    Filter(c, {0xFF, 0xFF}, {0x80, 110});
    Write(c, {0xAC, 0x00, 110}, 0x00080000);
    EXPECT_TRUE(Receives(c.channel, {0x80, 110}));
}

// ALDL: the device takes the line, polls the controller, which answers.
void ExchangeGmUart(const sContext& c) {
    std::uint8_t poll = 0xF4;
    ASSERT_EQ(PassThruIoctl(c.channel, BECOME_MASTER, &poll, nullptr), STATUS_NOERROR) << LastErrorText();
    Filter(c, {0xFF}, {0xF4});
    Write(c, {0xF4, 0x57, 0x01, 0x00});
    EXPECT_TRUE(Receives(c.channel, {0xF4, 23 + 0x53, 0x01}));
}

// CEC1 is receive only: the source's frame arrives; a write is refused.
void ExchangeCec1(const sContext& c) {
    Filter(c, {0xFF, 0xFF}, {0x4F, 0x82});
    EXPECT_TRUE(Receives(c.channel, {0x4F, 0x82, 0x10, 0x00}));
    EXPECT_EQ(WriteOne(c.channel, SerialMsg(c.protocolId, {0x40, 0x04})).status, ERR_NOT_SUPPORTED);
}

struct sRow {
    const char* name;
    std::uint32_t protocolId;
    bool connects;                // false: accepted, but without a channel class
    std::uint32_t flags, baud;
    std::uint32_t pinParameter, pinValue;  // 0: fixed pins
    std::function<void(const sContext&)> exchange;
};

const std::vector<sRow>& Rows() {
    static const std::vector<sRow> rows = {
        {"J1850VPW", J1850VPW, true, 0, 10400, 0, 0, ExchangeVpw},
        {"J1850PWM", J1850PWM, false, 0, 41600, 0, 0, {}},
        {"ISO9141", ISO9141, true, 0, 10400, 0, 0, ExchangeIso9141},
        {"ISO14230", ISO14230, true, 0, 10400, 0, 0, ExchangeIso14230},
        {"CAN", CAN, true, 0, 500000, 0, 0, ExchangeCan},
        {"ISO15765", ISO15765, true, 0, 500000, 0, 0, ExchangeIso15765},
        {"SCI_A_ENGINE", SCI_A_ENGINE, false, 0, 7812, 0, 0, {}},
        {"SCI_A_TRANS", SCI_A_TRANS, false, 0, 7812, 0, 0, {}},
        {"SCI_B_ENGINE", SCI_B_ENGINE, false, 0, 7812, 0, 0, {}},
        {"SCI_B_TRANS", SCI_B_TRANS, false, 0, 7812, 0, 0, {}},
        {"J1850VPW_PS", J1850VPW_PS, true, 0, 10400, J1962_PINS, 0x0200, ExchangeVpw},
        {"J1850PWM_PS", J1850PWM_PS, false, 0, 41600, 0, 0, {}},
        {"ISO9141_PS", ISO9141_PS, true, 0, 10400, J1962_PINS, 0x070F, ExchangeIso9141},
        {"ISO14230_PS", ISO14230_PS, true, 0, 10400, J1962_PINS, 0x070F, ExchangeIso14230},
        {"CAN_PS", CAN_PS, true, 0, 500000, J1962_PINS, 0x060E, ExchangeCan},
        {"ISO15765_PS", ISO15765_PS, true, 0, 500000, J1962_PINS, 0x060E, ExchangeIso15765},
        {"SW_ISO15765_PS", SW_ISO15765_PS, false, 0, 33333, 0, 0, {}},
        {"SW_CAN_PS", SW_CAN_PS, false, 0, 33333, 0, 0, {}},
        {"GM_UART_PS", GM_UART_PS, true, 0, 8192, J1962_PINS, 0x0300, ExchangeGmUart},
        {"UART_ECHO_BYTE_PS", UART_ECHO_BYTE_PS, false, 0, 9600, 0, 0, {}},
        {"J1708_PS", J1708_PS, true, 0, 9600, J1708_PINS, 0x0102, ExchangeJ1708},
        {"KX_CEC1_PS", KX_CEC1_PS, true, 0, 125, J1962_PINS, 0x1D03, ExchangeCec1},
        {"KX_KW82_PS", KX_KW82_PS, false, 0, 10400, 0, 0, {}},
        {"J1939_PS", J1939_PS, true, CAN_29BIT_ID, 500000, J1939_PINS, 0x0304, ExchangeJ1939},
    };
    return rows;
}

void PrintTo(const sRow& row, std::ostream* out) { *out << row.name; }

class EveryProtocol : public testing::TestWithParam<sRow> {
protected:
    cChannelRig rig{eTransportKind::InProcess};
};

std::string RowName(const testing::TestParamInfo<sRow>& info) { return info.param.name; }

}  // namespace

TEST_P(EveryProtocol, ConnectsAndMovesAMessageEachWay) {
    const sRow& row = GetParam();
    std::uint32_t channel = 0;
    const sCallResult r = Connect(rig.DeviceId(), row.protocolId, row.flags, row.baud, channel);
    if (r.status == ERR_NOT_SUPPORTED && r.text.find("not available in this") != std::string::npos) FAIL() << r.text;
    if (!row.connects) {
        EXPECT_EQ(r.status, ERR_NOT_SUPPORTED) << r;
        EXPECT_EQ(r.text.rfind("Unknown or unsupported protocol ", 0), 0u) << r;
        return;
    }
    ASSERT_EQ(r.status, STATUS_NOERROR) << r;
    cScopedChannel scoped(channel);
    if (row.pinParameter != 0) {
        const sCallResult pins = SetConfigOf(channel, row.pinParameter, row.pinValue);
        ASSERT_EQ(pins.status, STATUS_NOERROR) << pins;
    }
    row.exchange(sContext{rig, channel, row.protocolId});
}

INSTANTIATE_TEST_SUITE_P(OnTheDefaultVehicle, EveryProtocol, testing::ValuesIn(Rows()), RowName);
