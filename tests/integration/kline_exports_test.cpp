// The K-line channels through the library's exports against the simulated
// Kestrix: connecting with the fixed and the pin-selected forms, the P2_MAX
// default, the configuration parameters as the device holds them, writes
// and repeat messages. In process for the tables, over the system's
// endpoint (a pty, a named pipe under wine) for a representative part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel_rig.h"

using namespace kxtest;
using kxsim::eTransportKind;

namespace {

constexpr std::uint32_t kWait = 20000;  // ms a read may wait for what the device is sure to send

struct sCall {
    std::int32_t status;
    std::string text;
};

sCall Result(std::int32_t status) { return {status, status == STATUS_NOERROR ? "" : LastErrorText()}; }

sCall SetConfig(std::uint32_t channel, std::uint32_t parameter, std::uint32_t value) {
    SCONFIG entry{parameter, value};
    SCONFIG_LIST list{1, &entry};
    return Result(PassThruIoctl(channel, SET_CONFIG, &list, nullptr));
}

std::uint32_t GetConfig(std::uint32_t channel, std::uint32_t parameter) {
    SCONFIG entry{parameter, 0xDEADBEEF};
    SCONFIG_LIST list{1, &entry};
    EXPECT_EQ(PassThruIoctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastErrorText();
    return entry.Value;
}

PASSTHRU_MSG KMsg(std::uint32_t protocolId, const std::vector<std::uint8_t>& data) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = protocolId;
    m.DataSize = static_cast<std::uint32_t>(data.size());
    std::memcpy(m.Data, data.data(), data.size());
    return m;
}

// A connected K-line channel, disconnected at the end of the test.
class cKLineChannel {
public:
    cKLineChannel(cChannelRig& rig, std::uint32_t protocolId, std::uint32_t flags = 0, std::uint32_t baud = 10400) {
        const std::int32_t status = PassThruConnect(rig.DeviceId(), protocolId, flags, baud, &m_id);
        EXPECT_EQ(status, STATUS_NOERROR) << LastErrorText();
        if (status != STATUS_NOERROR) m_id = 0;
    }
    ~cKLineChannel() {
        if (m_id) PassThruDisconnect(m_id);
    }
    std::uint32_t Id() const { return m_id; }

private:
    std::uint32_t m_id = 0;
};

class KLineExports : public testing::TestWithParam<eTransportKind> {
protected:
    cChannelRig rig{GetParam()};
};

class KLineExportsInProcess : public testing::Test {
protected:
    cChannelRig rig{eTransportKind::InProcess};
};

std::string KindName(const testing::TestParamInfo<eTransportKind>& info) {
    return info.param == eTransportKind::InProcess ? "InProcess" : "SystemEndpoint";
}

}  // namespace

TEST_P(KLineExports, AFixedPinChannelOpensWithP2MaxOne) {
    for (std::uint32_t protocol : {ISO9141, ISO14230}) {
        cKLineChannel channel(rig, protocol, 0, 10400);
        ASSERT_NE(channel.Id(), 0u);
        EXPECT_EQ(GetConfig(channel.Id(), P2_MAX), 1u);
        EXPECT_EQ(GetConfig(channel.Id(), DATA_RATE), 10400u);
        const sCall pins = SetConfig(channel.Id(), J1962_PINS, 0x070F);
        EXPECT_EQ(pins.status, ERR_FAILED);
        EXPECT_EQ(pins.text, "J1962_PINS only valid for *_PS ProtocolIDs");
    }
}

TEST_F(KLineExportsInProcess, ConnectRefusalsAndTheOneChannelRules) {
    struct Case {
        std::uint32_t protocol, flags, baud;
        std::int32_t status;
        const char* text;
    };
    const Case cases[] = {
        {ISO9141, 0, 4, ERR_INVALID_BAUDRATE, "Invalid baudrate 4"},
        {ISO9141, 0, 500001, ERR_INVALID_BAUDRATE, "Invalid baudrate 500001"},
        {ISO14230, 0x0100, 10400, ERR_INVALID_FLAGS,
         "KX_SNIFF_MODE, K_LINE_ONLY and CHECKSUM_DISABLED are the only valid ConnectFlags"},
        {ISO9141_PS, 0x0800, 10400, ERR_INVALID_FLAGS, "K_LINE_ONLY and CHECKSUM_DISABLED are the only valid ConnectFlags"},
    };
    for (const Case& c : cases) {
        std::uint32_t id = 0;
        EXPECT_EQ(PassThruConnect(rig.DeviceId(), c.protocol, c.flags, c.baud, &id), c.status) << c.text;
        // The application's buffer holds 79 characters and the zero.
        EXPECT_EQ(LastErrorText(), std::string(c.text).substr(0, 79));
    }
    for (std::uint32_t baud : {5u, 10401u, 500000u}) {
        cKLineChannel channel(rig, ISO9141, 0, baud);
        EXPECT_NE(channel.Id(), 0u) << baud;
    }
    // One ISO9141 channel per device; ISO 14230 shares its engine group.
    cKLineChannel first(rig, ISO9141, KX_SNIFF_MODE | CHECKSUM_DISABLED);
    ASSERT_NE(first.Id(), 0u);
    std::uint32_t id = 0;
    EXPECT_EQ(PassThruConnect(rig.DeviceId(), ISO9141, 0, 10400, &id), ERR_CHANNEL_IN_USE);
    EXPECT_EQ(LastErrorText(), "There's already a 3:ISO9141 channel open");
    EXPECT_EQ(PassThruConnect(rig.DeviceId(), ISO14230, 0, 10400, &id), ERR_CHANNEL_IN_USE);
}

TEST_F(KLineExportsInProcess, PinSelectedFormsOpenWhenTheirPinsAreSet) {
    struct Case {
        std::uint32_t protocol, flags, pins;
        kx::sPinPair held;
    };
    const Case cases[] = {
        {ISO14230_PS, 0, 0x070F, {7, 15}},
        {ISO9141_PS, ISO9141_K_LINE_ONLY, 0x0700, {7, 0}},
    };
    for (const Case& c : cases) {
        cKLineChannel channel(rig, c.protocol, c.flags);
        ASSERT_NE(channel.Id(), 0u);
        SCONFIG entry{P2_MAX, 0};
        SCONFIG_LIST list{1, &entry};
        EXPECT_EQ(PassThruIoctl(channel.Id(), GET_CONFIG, &list, nullptr), ERR_PIN_INVALID);
        EXPECT_EQ(LastErrorText(), "Need to set J1962_PINS first");
        ASSERT_EQ(SetConfig(channel.Id(), J1962_PINS, c.pins).status, STATUS_NOERROR) << LastErrorText();
        EXPECT_EQ(GetConfig(channel.Id(), P2_MAX), 1u) << "the K-line default, set once the channel is open";
        EXPECT_EQ(GetConfig(channel.Id(), J1962_PINS), c.pins);
        EXPECT_EQ(kx::Library().Channels().get(channel.Id())->Pins(), c.held);
        const sCall again = SetConfig(channel.Id(), J1962_PINS, c.pins);
        EXPECT_EQ(again.status, ERR_CHANNEL_IN_USE);
        EXPECT_EQ(again.text, "Channel is already assigned to pins");
    }
    // K_LINE_ONLY on the fixed form: pin 7 alone.
    cKLineChannel kOnly(rig, ISO9141, ISO9141_K_LINE_ONLY);
    ASSERT_NE(kOnly.Id(), 0u);
    EXPECT_EQ(kx::Library().Channels().get(kOnly.Id())->Pins(), (kx::sPinPair{7, 0}));
}

TEST_F(KLineExportsInProcess, ParametersReadBackAsTheDeviceHoldsThem) {
    cKLineChannel channel(rig, ISO14230);
    ASSERT_NE(channel.Id(), 0u);
    struct Row {
        std::uint32_t parameter, value;
    };
    const Row rows[] = {{DATA_RATE, 9600}, {P1_MAX, 2},  {P3_MIN, 55},   {P4_MIN, 5},          {W1_MAX, 300},
                        {W2_MAX, 20},      {W3_MAX, 20}, {W4_MIN, 50},   {W5_MIN, 300},        {TIDLE, 300},
                        {TINIL, 25},       {TWUP, 50},   {PARITY, 1},    {DATA_BITS, 1},       {FIVE_BAUD_MOD, 2},
                        {KX_PULLUP_VALUE, 1000},         {LOOPBACK, 1},  {P2_MAX, 40}};
    for (const Row& r : rows) {
        ASSERT_EQ(SetConfig(channel.Id(), r.parameter, r.value).status, STATUS_NOERROR) << LastErrorText();
        EXPECT_EQ(GetConfig(channel.Id(), r.parameter), r.value) << r.parameter;
    }
    const sCall w0 = SetConfig(channel.Id(), W0_MIN, 1);
    EXPECT_EQ(w0.status, ERR_NOT_SUPPORTED);
    EXPECT_EQ(w0.text, "Invalid parameter 25:W0_MIN");
}

TEST_P(KLineExports, ARepeatMessageRunsUntilStopped) {
    cKLineChannel channel(rig, ISO14230);
    ASSERT_NE(channel.Id(), 0u);
    struct {
        std::uint32_t interval, condition;
        PASSTHRU_MSG message, pattern, mask;
    } input;
    input.interval = 50;
    input.condition = REPEAT_MESSAGE_UNTIL_MATCH;
    input.message = KMsg(ISO14230, {0x82, 0x10, 0xF1, 0x3E, 0x01});
    input.pattern = KMsg(ISO14230, {0x82, 0xF1, 0x10, 0x7F});
    input.mask = KMsg(ISO14230, {0xFF, 0xFF, 0xFF, 0xFF});
    std::uint32_t id = 0;
    ASSERT_EQ(PassThruIoctl(channel.Id(), START_REPEAT_MESSAGE, &input, &id), STATUS_NOERROR) << LastErrorText();
    std::uint32_t running = 7;
    ASSERT_EQ(PassThruIoctl(channel.Id(), QUERY_REPEAT_MESSAGE, &id, &running), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(running, 1u);
    ASSERT_EQ(PassThruIoctl(channel.Id(), STOP_REPEAT_MESSAGE, &id, nullptr), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(PassThruIoctl(channel.Id(), QUERY_REPEAT_MESSAGE, &id, &running), ERR_INVALID_MSG_ID);

    // The message to repeat passes the periodic header rules.
    input.message = KMsg(ISO14230, {0x83, 0x10, 0xF1, 0x3E, 0x01});
    EXPECT_EQ(PassThruIoctl(channel.Id(), START_REPEAT_MESSAGE, &input, &id), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "Header (6) != Length (5) for FMT TGT SRC DATA [CS]");
}

TEST_P(KLineExports, WritesAreCheckedAndConfirmed) {
    cKLineChannel channel(rig, ISO14230);
    ASSERT_NE(channel.Id(), 0u);
    ASSERT_EQ(SetConfig(channel.Id(), LOOPBACK, 1).status, STATUS_NOERROR);
    std::vector<PASSTHRU_MSG> msgs = {KMsg(ISO14230, {0xC1, 0x33, 0xF1, 0x81}), KMsg(ISO14230, {0x81, 0x10, 0xF1})};
    std::uint32_t n = 2;
    EXPECT_EQ(PassThruWriteMsgs(channel.Id(), msgs.data(), &n, 2000), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "Minimum size is 4 for FMT TGT SRC DATA [CS]");
    EXPECT_EQ(n, 1u) << "the message before the refused one went out";
    PASSTHRU_MSG echo{};
    std::uint32_t one = 1;
    ASSERT_EQ(PassThruReadMsgs(channel.Id(), &echo, &one, kWait), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(echo.RxStatus, static_cast<std::uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(echo.DataSize, 4u);
}

INSTANTIATE_TEST_SUITE_P(Transports, KLineExports, testing::Values(eTransportKind::InProcess, eTransportKind::System),
                         KindName);
