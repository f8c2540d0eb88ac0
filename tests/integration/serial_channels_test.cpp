// The single-line serial channels (J1850 VPW, J1708, GM UART, CEC1) through
// the library's exports against the simulated Kestrix of board type 7 and
// its default vehicle: the refusals of each class with their texts,
// configuration, traffic with the vehicle's nodes, the receive checks of
// each class on records the device sends as they are, sniff mode, breaks.
#include <gtest/gtest.h>

#include <optional>

#include "bus/serial_bus.h"
#include "channels/cPassThruChannelNormal.h"
#include "serial_channel_rig.h"
#include "session/vexa_codes.h"

using namespace kxtest;
using kxsim::eTransportKind;

namespace {

using tBytes = std::vector<std::uint8_t>;

std::uint32_t ChannelProtocol(std::uint32_t channel) {
    auto c = kx::Library().Channels().get(channel);
    return c ? c->GetProtocolID() : 0;
}

class SerialChannels : public testing::Test {
protected:
    std::uint32_t Open(std::uint32_t protocolId, std::uint32_t flags = 0) {
        const std::uint32_t id = ConnectSerial(rig.DeviceId(), SerialSetup(protocolId), flags);
        if (id) m_open.push_back(id);
        return id;
    }
    kx::vexa::cVexaAddress EndpointOf(std::uint32_t channel) {
        auto c = kx::Library().Channels().get(channel);
        return std::dynamic_pointer_cast<kx::cPassThruChannelNormal>(c)->DeviceAddress();
    }
    bool Inbound(std::uint32_t channel, const tBytes& data, std::uint32_t status = 0,
                 std::optional<std::uint16_t> declared = std::nullopt, std::optional<std::uint16_t> bus = std::nullopt) {
        const auto endpoint = EndpointOf(channel);
        return rig.Device([&](kxsim::cSimDevice& d) { return d.InjectInbound(endpoint, data, status, declared, bus); });
    }
    // A record that passes the channel's receive check, sent after a case's
    // record: the next message read is the case's when that was delivered,
    // else this one. Nothing waits for what does not come.
    tBytes SendMarker(std::uint32_t channel) {
        const std::uint32_t protocolId = ChannelProtocol(channel);
        if (protocolId == J1708_PS) {
            EXPECT_TRUE(Inbound(channel, {0x80, 0x7F, 0x01, 0x00}, 0, std::uint16_t{3}));
            return {0x80, 0x7F, 0x01};
        }
        if (protocolId == GM_UART_PS) {
            EXPECT_TRUE(Inbound(channel, {0xF0, 0x55, 0xBB}, 0, std::uint16_t{2}));
            return {0xF0, 0x55};
        }
        EXPECT_TRUE(Inbound(channel, {0x7F, 0x7E, 0x7D}));
        return {0x7F, 0x7E, 0x7D};
    }
    // The next message read is the marker.
    void ExpectMarker(std::uint32_t channel, const tBytes& marker) {
        const auto got = ReadSome(channel, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(tBytes(got[0].Data, got[0].Data + got[0].DataSize), marker);
    }
    bool OnBus(const char* bus, const tBytes& message, std::uint32_t flags = 0) {
        return rig.Device([&](kxsim::cSimDevice& d) { return d.InjectBusFrame(bus, message, flags); });
    }
    void TearDown() override {
        for (std::uint32_t id : m_open) PassThruDisconnect(id);
    }

    cChannelRig rig{eTransportKind::InProcess};

private:
    std::vector<std::uint32_t> m_open;
};

}  // namespace

// ---- Construction ---------------------------------------------------------------

TEST_F(SerialChannels, ConnectChecksTheBaudRateAndTheConnectFlagsOfEachClass) {
    struct sCase {
        std::uint32_t protocolId, flags, baud;
        std::int32_t status;
        const char* text;
    };
    const char* vpwFlags = "SNIFF_MODE is the only valid ConnectFlag";
    const char* j1708Flags = "KX_SNIFF_MODE and CHECKSUM_DISABLED are the only valid ConnectFlags";
    const char* none = "No ConnectFlags are valid here";
    const sCase cases[] = {
        {J1850VPW_PS, 0, 10400, STATUS_NOERROR, ""},
        {J1850VPW_PS, 0, 41600, STATUS_NOERROR, ""},
        {J1850VPW_PS, 0, 83300, STATUS_NOERROR, ""},
        {J1850VPW_PS, 0, 5, STATUS_NOERROR, ""},
        {J1850VPW_PS, 0, 500000, STATUS_NOERROR, ""},
        {J1850VPW_PS, 0, 4, ERR_INVALID_BAUDRATE, "Invalid baudrate 4"},
        {J1850VPW_PS, 0, 500001, ERR_INVALID_BAUDRATE, "Invalid baudrate 500001"},
        {J1850VPW_PS, KX_SNIFF_MODE, 10400, STATUS_NOERROR, ""},
        {J1850VPW_PS, KX_SNIFF_MODE | CHECKSUM_DISABLED, 10400, ERR_INVALID_FLAGS, vpwFlags},
        {J1850VPW_PS, 0x1, 4, ERR_INVALID_BAUDRATE, "Invalid baudrate 4"},  // the rate before the flags
        {J1708_PS, 0, 9600, STATUS_NOERROR, ""},
        {J1708_PS, 0, 19200, STATUS_NOERROR, ""},
        {J1708_PS, 0, 38400, STATUS_NOERROR, ""},
        {J1708_PS, 0, 57600, STATUS_NOERROR, ""},
        {J1708_PS, 0, 10400, ERR_INVALID_BAUDRATE, "Invalid baudrate 10400"},
        {J1708_PS, KX_SNIFF_MODE | CHECKSUM_DISABLED, 9600, STATUS_NOERROR, ""},
        {J1708_PS, 0x100, 9600, ERR_INVALID_FLAGS, j1708Flags},
        {GM_UART_PS, 0, 1, STATUS_NOERROR, ""},  // the device judges the rate
        {GM_UART_PS, 0, 0xFFFFFFFF, STATUS_NOERROR, ""},
        {GM_UART_PS, KX_SNIFF_MODE, 8192, ERR_INVALID_FLAGS, none},
        {KX_CEC1_PS, 0, 125, STATUS_NOERROR, ""},
        {KX_CEC1_PS, 0, 4, ERR_INVALID_BAUDRATE, "Invalid baudrate 4"},
        {KX_CEC1_PS, 0, 500001, ERR_INVALID_BAUDRATE, "Invalid baudrate 500001"},
        {KX_CEC1_PS, 0x200, 125, ERR_INVALID_FLAGS, none},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.protocolId << " flags " << c.flags << " baud " << c.baud);
        std::uint32_t channel = 0;
        const sCallResult r = Connect(rig.DeviceId(), c.protocolId, c.flags, c.baud, channel);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.text, c.text);
        if (r.status == STATUS_NOERROR) { EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR); }
    }
    // The fixed-pin form opens on pin 2 at once and holds it.
    std::uint32_t vpw = 0, second = 0;
    ASSERT_EQ(Connect(rig.DeviceId(), J1850VPW, 0, 10400, vpw).status, STATUS_NOERROR);
    EXPECT_EQ(Connect(rig.DeviceId(), J1850VPW, 0, 10400, second).text, "There's already a 1:J1850VPW channel open");
    std::uint32_t pins = 0;
    EXPECT_EQ(GetConfigOf(vpw, J1962_PINS, pins).status, STATUS_NOERROR);
    EXPECT_EQ(pins, 0x0200u);
    EXPECT_EQ(SetConfigOf(vpw, J1962_PINS, 0x0200).text, "J1962_PINS only valid for *_PS ProtocolIDs");
    EXPECT_EQ(PassThruDisconnect(vpw), STATUS_NOERROR);
}

// ---- Message checks ----------------------------------------------------------

// GM UART and CEC1 share their board's K-line sharing group: the tables
// below take one channel at a time, in the order of their rows.
TEST_F(SerialChannels, MessageChecksOfEachClassInTheirOrder) {
    const std::uint32_t vpw = J1850VPW, j1708 = J1708_PS, uart = GM_UART_PS, cec = KX_CEC1_PS;
    const tBytes big(4128, 0x11), j1708Big(4095, 0x11);
    enum class eCall { Write, Periodic };
    struct sCase {
        const char* what;
        std::uint32_t channel;
        eCall call;
        PASSTHRU_MSG msg;
        std::int32_t status;
        const char* text;
    };
    const sCase cases[] = {
        {"VPW 1 byte", vpw, eCall::Write, SerialMsg(J1850VPW, {0x68}), STATUS_NOERROR, ""},
        {"VPW 4128 bytes", vpw, eCall::Write, SerialMsg(J1850VPW, big), STATUS_NOERROR, ""},
        {"VPW empty", vpw, eCall::Write, SerialMsg(J1850VPW, {}), ERR_INVALID_MSG,
         "DataSize must be between 1 and 4128 (was 0)"},
        {"VPW other ProtocolID first", vpw, eCall::Write, SerialMsg(J1850VPW_PS, {}), ERR_MSG_PROTOCOL_ID,
         "ProtocolID must equal 1:J1850VPW (was 32768:J1850VPW_PS)"},
        {"VPW periodic of 12", vpw, eCall::Periodic, SerialMsg(J1850VPW, tBytes(12, 1)), STATUS_NOERROR, ""},
        {"VPW periodic of 13", vpw, eCall::Periodic, SerialMsg(J1850VPW, tBytes(13, 1)), ERR_INVALID_MSG,
         "DataSize must be between 1 and 12 (was 13)"},
        {"J1708 priority 1", j1708, eCall::Write, SerialMsg(J1708_PS, {0xAC, 0x00, 0x54}, 0x00010000), STATUS_NOERROR,
         ""},
        {"J1708 priority 8, 4095 bytes", j1708, eCall::Write, SerialMsg(J1708_PS, j1708Big, 0x00080000),
         STATUS_NOERROR, ""},
        {"J1708 4096 bytes", j1708, eCall::Write, SerialMsg(J1708_PS, tBytes(4096, 1), 0x00010000), ERR_INVALID_MSG,
         "DataSize must be between 1 and 4095 (was 4096)"},
        {"J1708 priority 0", j1708, eCall::Write, SerialMsg(J1708_PS, {0xAC}, 0), ERR_INVALID_MSG,
         "pMsg->TxFlags (0) Message Priority Bits are incorrect"},
        {"J1708 priority 9", j1708, eCall::Write, SerialMsg(J1708_PS, {0xAC}, 0x00090000), ERR_INVALID_MSG,
         "pMsg->TxFlags (589824) Message Priority Bits are incorrect"},
        {"J1708 size before priority", j1708, eCall::Write, SerialMsg(J1708_PS, {}, 0), ERR_INVALID_MSG,
         "DataSize must be between 1 and 4095 (was 0)"},
        {"J1708 periodic priority", j1708, eCall::Periodic, SerialMsg(J1708_PS, {0xAC}, 0x000F0000), ERR_INVALID_MSG,
         "pMsg->TxFlags (983040) Message Priority Bits are incorrect"},
        {"J1708 periodic of 13", j1708, eCall::Periodic, SerialMsg(J1708_PS, tBytes(13, 1), 0x10000),
         ERR_INVALID_MSG, "DataSize must be between 1 and 12 (was 13)"},
        {"J1708 periodic", j1708, eCall::Periodic, SerialMsg(J1708_PS, {0xAC, 0x00, 0x54}, 0x40000), STATUS_NOERROR,
         ""},
        {"GM UART length byte", uart, eCall::Write, SerialMsg(GM_UART_PS, {0xF4, 0x57, 0x01, 0x00}), STATUS_NOERROR,
         ""},
        {"GM UART wrong length byte", uart, eCall::Write, SerialMsg(GM_UART_PS, {0xF4, 0x56, 0x01, 0x00}),
         ERR_INVALID_MSG, "Expected Msg.Data[1]=57 for Msg.DataSize=4, was 56"},
        {"GM UART 1 byte", uart, eCall::Write, SerialMsg(GM_UART_PS, {0xF4}), ERR_INVALID_MSG,
         "DataSize must be between 2 and 172 (was 1)"},
        {"GM UART 173 bytes", uart, eCall::Write, SerialMsg(GM_UART_PS, tBytes(173, 0)), ERR_INVALID_MSG,
         "DataSize must be between 2 and 172 (was 173)"},
        {"GM UART periodic", uart, eCall::Periodic, SerialMsg(GM_UART_PS, {0xF4, 0x57, 0x01, 0x00}), ERR_NOT_SUPPORTED,
         "PassThruStartPeriodics not supported for GM UART."},
        {"CEC1 write", cec, eCall::Write, SerialMsg(KX_CEC1_PS, {0x40, 0x04}), ERR_NOT_SUPPORTED,
         "PassThruWriteMsgs not supported for CEC1."},
        {"CEC1 periodic", cec, eCall::Periodic, SerialMsg(KX_CEC1_PS, {0x40, 0x04}), ERR_NOT_SUPPORTED,
         "PassThruStartPeriodics not supported for CEC1."},
    };
    std::unique_ptr<cScopedChannel> channel;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!channel || ChannelProtocol(*channel) != c.channel) {
            channel.reset();
            channel = std::make_unique<cScopedChannel>(ConnectSerial(rig.DeviceId(), SerialSetup(c.channel)));
            ASSERT_TRUE(channel->Id());
        }
        sCallResult r{};
        if (c.call == eCall::Write) {
            r = WriteOne(*channel, c.msg, 5000);
        } else {
            std::uint32_t id = 0;
            PASSTHRU_MSG msg = c.msg;
            r = Result(PassThruStartPeriodicMsg(*channel, &msg, &id, 100));
            if (r.status == STATUS_NOERROR) { EXPECT_EQ(PassThruStopPeriodicMsg(*channel, id), STATUS_NOERROR); }
        }
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.text, c.text);
    }
}

TEST_F(SerialChannels, FilterChecksRunInEachClassesOrder) {
    const std::uint32_t vpw = J1850VPW_PS, j1708 = J1708_PS, uart = GM_UART_PS, cec = KX_CEC1_PS;
    // The mask names the wrong ProtocolID, the pattern is too long: the
    // message checked first decides the refusal.
    struct sCase {
        std::uint32_t channel, protocolId;
        bool maskFirst;
    };
    const sCase cases[] = {{vpw, J1850VPW_PS, false}, {j1708, J1708_PS, true}, {uart, GM_UART_PS, true},
                           {cec, KX_CEC1_PS, false}};
    for (const sCase& c0 : cases) {
        SCOPED_TRACE(c0.protocolId);
        cScopedChannel channel(ConnectSerial(rig.DeviceId(), SerialSetup(c0.channel)));
        ASSERT_TRUE(channel.Id());
        sCase c = c0;
        c.channel = channel;
        PASSTHRU_MSG mask = SerialMsg(CAN, {0xFF}), pattern = SerialMsg(c.protocolId, tBytes(13, 0));
        std::uint32_t id = 0;
        const sCallResult r = Result(PassThruStartMsgFilter(c.channel, PASS_FILTER, &mask, &pattern, nullptr, &id));
        EXPECT_EQ(r.status, c.maskFirst ? ERR_MSG_PROTOCOL_ID : ERR_INVALID_MSG) << r;
        // Then the two equality rules.
        mask = SerialMsg(c.protocolId, {0xFF, 0xFF});
        pattern = SerialMsg(c.protocolId, {0x48});
        EXPECT_EQ(Result(PassThruStartMsgFilter(c.channel, PASS_FILTER, &mask, &pattern, nullptr, &id)).text,
                  "pMaskMsg->DataSize (2) and pPatternMsg->DataSize (1) must be equal");
        mask = SerialMsg(c.protocolId, {0xFF}, 1);
        pattern = SerialMsg(c.protocolId, {0x48}, 2);
        EXPECT_EQ(Result(PassThruStartMsgFilter(c.channel, PASS_FILTER, &mask, &pattern, nullptr, &id)).text,
                  "pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal");
        mask = SerialMsg(c.protocolId, tBytes(12, 0xFF));
        pattern = SerialMsg(c.protocolId, tBytes(12, 0x00));
        EXPECT_EQ(Result(PassThruStartMsgFilter(c.channel, BLOCK_FILTER, &mask, &pattern, nullptr, &id)).status,
                  STATUS_NOERROR);
    }
}

// ---- Configuration ---------------------------------------------------------------

TEST_F(SerialChannels, ConfigurationParametersOfEachClass) {
    const std::uint32_t vpw = J1850VPW_PS, j1708 = J1708_PS, uart = GM_UART_PS, cec = KX_CEC1_PS;
    struct sCase {
        std::uint32_t channel, parameter, value;
        std::int32_t status;
        const char* text;
        std::optional<std::uint32_t> readBack;
    };
    const sCase cases[] = {
        {vpw, DATA_RATE, 41600, STATUS_NOERROR, "", 41600u},
        {vpw, DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 4", std::nullopt},
        {vpw, LOOPBACK, 1, STATUS_NOERROR, "", 1u},
        {vpw, LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, "3:LOOPBACK=2 invalid. Acceptable values: 0, and 1", std::nullopt},
        {vpw, PARITY, 0, ERR_NOT_SUPPORTED, "Invalid parameter 22:PARITY", std::nullopt},
        {vpw, J1962_PINS, 0x0200, ERR_CHANNEL_IN_USE, "Channel is already assigned to pins", 0x0200u},
        {j1708, DATA_RATE, 19200, STATUS_NOERROR, "", 19200u},
        {j1708, DATA_RATE, 10400, ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 10400", std::nullopt},
        {j1708, LOOPBACK, 7, STATUS_NOERROR, "", 1u},
        {j1708, PARITY, 2, STATUS_NOERROR, "", 2u},
        {j1708, PARITY, 3, ERR_INVALID_IOCTL_VALUE, "22:PARITY=3 invalid. Acceptable values: 0, 1, and 2", std::nullopt},
        {j1708, DATA_BITS, 1, STATUS_NOERROR, "", 1u},
        {j1708, DATA_BITS, 0, STATUS_NOERROR, "", 0u},
        {j1708, 0x8050, 8, STATUS_NOERROR, "", 8u},
        {j1708, 0x8050, 9, ERR_INVALID_IOCTL_VALUE, nullptr, std::nullopt},
        {j1708, KX_RETRY_MAX, 2, STATUS_NOERROR, "", 2u},
        {j1708, KX_RETRY_MAX, 20, STATUS_NOERROR, "", 20u},
        {j1708, KX_RETRY_MAX, 1, ERR_INVALID_IOCTL_VALUE, nullptr, std::nullopt},
        {j1708, KX_RETRY_MAX, 21, ERR_INVALID_IOCTL_VALUE, nullptr, std::nullopt},
        {j1708, J1708_PINS, 0x0102, ERR_CHANNEL_IN_USE, "Channel is already assigned to pins", 0x0102u},
        {j1708, J1962_PINS, 0x0607, ERR_NOT_SUPPORTED, "J1962_PINS pins not supported 1543", std::nullopt},
        {uart, DATA_RATE, 1, STATUS_NOERROR, "", 1u},
        {uart, LOOPBACK, 5, STATUS_NOERROR, "", 1u},
        {uart, PARITY, 0, ERR_NOT_SUPPORTED, "Invalid parameter 22:PARITY", std::nullopt},
        {uart, J1708_PINS, 0x0102, ERR_NOT_SUPPORTED, "Invalid parameter 32830:J1708_PINS", std::nullopt},
        {cec, DATA_RATE, 125, STATUS_NOERROR, "", 125u},
        {cec, DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 4", std::nullopt},
        {cec, LOOPBACK, 0, ERR_NOT_SUPPORTED, "Invalid parameter 3:LOOPBACK", std::nullopt},
        // What the application set reads back, though the CEC1 pin lies
        // above the connector's numbers.
        {cec, J1962_PINS, 0x1D03, ERR_CHANNEL_IN_USE, "Channel is already assigned to pins", 0x1D03u},
    };
    std::unique_ptr<cScopedChannel> channel;
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "ProtocolID " << c.channel << " parameter " << c.parameter << " = " << c.value);
        if (!channel || ChannelProtocol(*channel) != c.channel) {
            channel.reset();
            channel = std::make_unique<cScopedChannel>(ConnectSerial(rig.DeviceId(), SerialSetup(c.channel)));
            ASSERT_TRUE(channel->Id());
        }
        const sCallResult r = SetConfigOf(*channel, c.parameter, c.value);
        EXPECT_EQ(r.status, c.status) << r;
        if (c.text) { EXPECT_EQ(r.text, c.text); }
        if (c.readBack) {
            std::uint32_t value = 0;
            const sCallResult g = GetConfigOf(*channel, c.parameter, value);
            EXPECT_EQ(g.status, STATUS_NOERROR) << g;
            EXPECT_EQ(value, *c.readBack);
        }
    }
}

TEST_F(SerialChannels, J1708PinsFromTheJ1962ConnectorReadBackAsSet) {
    struct sCase {
        std::uint32_t parameter, value;
        std::uint32_t j1962ReadBack;
    };
    // J1962 pins 12 and 7 or 12 and 13 put the channel on the device's
    // J1708 pins; J1708_PINS and J1939_PINS reach the same pins.
    const sCase cases[] = {{J1962_PINS, 0x0C07, 0x0C07}, {J1962_PINS, 0x0C0D, 0x0C0D}, {J1708_PINS, 0x0102, 0x1B1C},
                           {J1939_PINS, 0x0607, 0x1B1C}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint32_t channel = 0;
        ASSERT_EQ(Connect(rig.DeviceId(), J1708_PS, 0, 9600, channel).status, STATUS_NOERROR);
        cScopedChannel scoped(channel);
        ASSERT_EQ(SetConfigOf(channel, c.parameter, c.value).status, STATUS_NOERROR) << LastErrorText();
        std::uint32_t value = 0;
        EXPECT_EQ(GetConfigOf(channel, J1962_PINS, value).status, STATUS_NOERROR);
        EXPECT_EQ(value, c.j1962ReadBack);
        EXPECT_EQ(GetConfigOf(channel, J1708_PINS, value).status, STATUS_NOERROR);
        EXPECT_EQ(value, 0x0102u);
        // A refused second setting leaves the read-back as it was.
        EXPECT_EQ(SetConfigOf(channel, J1962_PINS, c.value == 0x0C07 ? 0x0C0D : 0x0C07).status, ERR_CHANNEL_IN_USE);
        EXPECT_EQ(GetConfigOf(channel, J1962_PINS, value).status, STATUS_NOERROR);
        EXPECT_EQ(value, c.j1962ReadBack);
    }
}

// ---- Traffic with the vehicle's nodes --------------------------------------------------

TEST_F(SerialChannels, VpwObdRequestsAreAnsweredByThePcm) {
    const std::uint32_t vpw = Open(J1850VPW);
    ASSERT_TRUE(vpw);
    ASSERT_EQ(PassFilter(vpw, J1850VPW, {0xFF, 0xFF, 0xFF}, {0x48, 0x6B, 0x10}).status, STATUS_NOERROR);
    // Mode 01 PID 0C: the device sends header and data, the CRC is its own.
    ASSERT_EQ(WriteOne(vpw, SerialMsg(J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x0C})).status, STATUS_NOERROR);
    auto got = ReadSome(vpw, 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].DataSize, 7u) << "header, 41 0C and two data bytes, no CRC";
    EXPECT_EQ(tBytes(got[0].Data, got[0].Data + 5), (tBytes{0x48, 0x6B, 0x10, 0x41, 0x0C}));
    EXPECT_EQ(got[0].RxStatus, 0u);
    EXPECT_EQ(got[0].ProtocolID, J1850VPW);
    // Mode 09 PID 02: the VIN in five frames.
    ASSERT_EQ(WriteOne(vpw, SerialMsg(J1850VPW, {0x68, 0x6A, 0xF1, 0x09, 0x02})).status, STATUS_NOERROR);
    got = ReadSome(vpw, 5);
    ASSERT_EQ(got.size(), 5u);
    std::string vin;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].DataSize, 10u);
        EXPECT_EQ(got[i].Data[5], i + 1);
        vin.append(got[i].Data + 6, got[i].Data + 10);
    }
    EXPECT_EQ(vin.substr(3), "1KXSIM00000000001");
    // The device does not hear its own frames, though a filter lets them
    // through: without loopback the answer comes first; with it, the echo.
    ASSERT_EQ(PassFilter(vpw, J1850VPW, {0xFF, 0xFF, 0xFF}, {0x68, 0x6A, 0xF1}).status, STATUS_NOERROR);
    const PASSTHRU_MSG speed = SerialMsg(J1850VPW, {0x68, 0x6A, 0xF1, 0x01, 0x0D});
    ASSERT_EQ(WriteOne(vpw, speed).status, STATUS_NOERROR);
    got = ReadSome(vpw, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(tBytes(got[0].Data, got[0].Data + 5), (tBytes{0x48, 0x6B, 0x10, 0x41, 0x0D}));
    ASSERT_EQ(SetConfigOf(vpw, LOOPBACK, 1).status, STATUS_NOERROR);
    ASSERT_EQ(WriteOne(vpw, speed).status, STATUS_NOERROR);
    got = ReadSome(vpw, 2);
    ASSERT_EQ(got.size(), 2u) << "the echo and the answer";
    EXPECT_EQ(got[0].RxStatus, static_cast<std::uint32_t>(TX_MSG_TYPE));
    EXPECT_EQ(tBytes(got[0].Data, got[0].Data + got[0].DataSize), tBytes(speed.Data, speed.Data + 5));
    EXPECT_EQ(tBytes(got[1].Data, got[1].Data + 5), (tBytes{0x48, 0x6B, 0x10, 0x41, 0x0D}));
    EXPECT_EQ(SendMarker(vpw), tBytes({0x7F, 0x7E, 0x7D}));
    ExpectMarker(vpw, {0x7F, 0x7E, 0x7D});
}

TEST_F(SerialChannels, J1708EngineBroadcastsAndAnswersARequest) {
    const std::uint32_t j1708 = Open(J1708_PS);
    ASSERT_TRUE(j1708);
    // The broadcast of PIDs 84, 190 and 110 from MID 128, without its checksum.
    ASSERT_EQ(PassFilter(j1708, J1708_PS, {0xFF, 0xFF}, {0x80, 84}).status, STATUS_NOERROR);
    auto got = ReadSome(j1708, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(tBytes(got[0].Data, got[0].Data + got[0].DataSize), (tBytes{0x80, 84, 0, 190, 0x48, 0x0D, 110, 194}));
    ASSERT_EQ(PassThruIoctl(j1708, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    ASSERT_EQ(PassThruIoctl(j1708, CLEAR_RX_BUFFER, nullptr, nullptr), STATUS_NOERROR);
    // A request for PID 110 (PID 0, request parameter), at priority 8.
    ASSERT_EQ(PassFilter(j1708, J1708_PS, {0xFF, 0xFF}, {0x80, 110}).status, STATUS_NOERROR);
    ASSERT_EQ(WriteOne(j1708, SerialMsg(J1708_PS, {0xAC, 0x00, 110}, 0x00080000)).status, STATUS_NOERROR);
    got = ReadSome(j1708, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(tBytes(got[0].Data, got[0].Data + got[0].DataSize), (tBytes{0x80, 110, 194}));
}

TEST_F(SerialChannels, GmUartPollsAreAnsweredAfterBecomeMaster) {
    const std::uint32_t uart = Open(GM_UART_PS);
    ASSERT_TRUE(uart);
    ASSERT_EQ(PassFilter(uart, GM_UART_PS, {0xFF}, {0xF4}).status, STATUS_NOERROR);
    const PASSTHRU_MSG poll = SerialMsg(GM_UART_PS, {0xF4, 0x57, 0x01, 0x00});
    ASSERT_EQ(WriteOne(uart, poll).status, STATUS_NOERROR);
    // The line's own master polls: the controller stays silent, and the next
    // frame on the line (F4 55 with its checksum) is the first to arrive.
    ASSERT_TRUE(OnBus("gm-uart", {0xF4, 0x55}));
    ExpectMarker(uart, {0xF4, 0x55});

    std::uint8_t pollId = 0xF4;
    ASSERT_EQ(Result(PassThruIoctl(uart, BECOME_MASTER, &pollId, nullptr)).status, STATUS_NOERROR) << LastErrorText();
    ASSERT_EQ(WriteOne(uart, poll).status, STATUS_NOERROR);
    const auto got = ReadSome(uart, 1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].DataSize, 23u) << "the checksum byte stays with the device";
    EXPECT_EQ(got[0].Data[0], 0xF4);
    EXPECT_EQ(got[0].Data[1], 23 + 0x53);
}

TEST_F(SerialChannels, BecomeMasterRefusals) {
    std::uint32_t bare = 0;  // connected before the other takes the line's resource
    ASSERT_EQ(Connect(rig.DeviceId(), GM_UART_PS, 0, 8192, bare).status, STATUS_NOERROR);
    cScopedChannel scoped(bare);
    const std::uint32_t uart = Open(GM_UART_PS), vpw = Open(J1850VPW);
    ASSERT_TRUE(uart && vpw);
    std::uint8_t id = 1;
    std::uint32_t out = 0;
    struct sCase {
        std::uint32_t channel;
        void* in;
        void* out;
        std::int32_t status;
        const char* text;
    };
    const sCase cases[] = {
        {vpw, &id, nullptr, ERR_INVALID_IOCTL_ID, "This IoctlID is only valid for GM UART"},
        {uart, nullptr, nullptr, ERR_NULL_PARAMETER, "Parameter pInput cannot be NULL"},
        {uart, &id, &out, ERR_FAILED, "Parameter pOutput must be NULL"},
        // A channel without pins has no endpoint to ask.
        {bare, &id, nullptr, ERR_PIN_INVALID, "Need to set J1962_PINS first"},
        {0x7FFFFFF1, &id, nullptr, ERR_INVALID_CHANNEL_ID, "ChannelID 2147483633 is invalid"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.text);
        const sCallResult r = Result(PassThruIoctl(c.channel, BECOME_MASTER, c.in, c.out));
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_EQ(r.text, c.text);
    }
}

TEST_F(SerialChannels, Cec1ReceivesTheSourceThroughItsFilters) {
    const std::uint32_t cec = Open(KX_CEC1_PS);
    ASSERT_TRUE(cec);
    ASSERT_EQ(PassFilter(cec, KX_CEC1_PS, {0xFF, 0xFF}, {0x4F, 0x82}).status, STATUS_NOERROR);
    const auto got = ReadSome(cec, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(tBytes(got[0].Data, got[0].Data + got[0].DataSize), (tBytes{0x4F, 0x82, 0x10, 0x00}));
    EXPECT_EQ(got[0].RxStatus, 0u);
}

// ---- Receive checks on the records the device sends ----------------------------------

TEST_F(SerialChannels, VpwPassesOnlyTheStatusSniffModeAllows) {
    struct sCase {
        std::uint32_t status;
        bool normal, sniff;  // delivered outside and in sniff mode
    };
    const sCase cases[] = {{0, true, true}, {0x10000000, false, true}, {0x40000000, false, false},
                           {0x10000001, false, false}, {0x00000004, false, false}};
    const tBytes answer{0x48, 0x6B, 0x10, 0x41, 0x0C, 0x0D, 0x48};
    for (const std::uint32_t flags : {0u, static_cast<std::uint32_t>(KX_SNIFF_MODE)}) {
        const std::uint32_t channel = ConnectSerial(rig.DeviceId(), SerialSetup(J1850VPW_PS), flags);
        ASSERT_TRUE(channel);
        cScopedChannel scoped(channel);
        for (const sCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " status " << c.status);
            const bool delivered = flags != 0 ? c.sniff : c.normal;
            ASSERT_TRUE(Inbound(channel, answer, c.status));
            const tBytes marker = SendMarker(channel);
            if (delivered) {
                const auto got = ReadSome(channel, 1);
                ASSERT_EQ(got.size(), 1u);
                EXPECT_EQ(got[0].RxStatus, c.status);
            }
            ExpectMarker(channel, marker);
        }
        // A frame with a wrong CRC on the line: the device marks it, only
        // sniff mode shows it.
        ASSERT_EQ(PassFilter(channel, J1850VPW_PS, {0xFF}, {0x48}).status, STATUS_NOERROR);
        ASSERT_TRUE(OnBus("vpw", {0x48, 0x6B, 0x10, 0x41, 0x05, 0x7B}, kxsim::kInjectBadCheck));
        ASSERT_TRUE(OnBus("vpw", {0x48, 0x6B, 0x10, 0x41, 0x05, 0x7C}));
        const auto got = ReadSome(channel, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].DataSize, 6u);
        EXPECT_EQ(got[0].RxStatus, flags != 0 ? 0x10000000u : 0u);
        EXPECT_EQ(got[0].Data[5], flags != 0 ? 0x7B : 0x7C);
    }
}

TEST_F(SerialChannels, J1708ReceiveCheck) {
    struct sCase {
        const char* what;
        std::uint32_t flags;   // ConnectFlags
        std::uint32_t dataBits;
        tBytes bytes;          // message and checksum byte as the device sends them
        std::uint32_t status;
        std::optional<std::uint16_t> bus;  // bus byte count other than the bytes sent
        std::optional<std::uint32_t> rxStatus;  // none: dropped
    };
    const std::uint32_t sniff = KX_SNIFF_MODE, off = CHECKSUM_DISABLED;
    const sCase cases[] = {
        {"good", 0, 0, {0x80, 0x54, 0x2C}, 0, std::nullopt, 0u},
        {"bad checksum", 0, 0, {0x80, 0x54, 0x2D}, 0, std::nullopt, std::nullopt},
        {"bad checksum, sniffing", sniff, 0, {0x80, 0x54, 0x2D}, 0, std::nullopt, 0x40000000u},
        {"receive error", 0, 0, {0x80, 0x54, 0x2C}, 0x40000000, std::nullopt, std::nullopt},
        {"receive error, sniffing", sniff, 0, {0x80, 0x54, 0x2C}, 0x40000000, std::nullopt, 0x40000000u},
        {"other status bits are masked", 0, 0, {0x80, 0x54, 0x2C}, 0x10000004, std::nullopt, 0u},
        {"checksum disabled", off, 0, {0x80, 0x54, 0x2D}, 0, std::nullopt, 0u},
        {"one byte on the bus", 0, 0, {0x80, 0x80}, 0, std::uint16_t{1}, std::nullopt},
        {"one byte on the bus, sniffing", sniff, 0, {0x80, 0x80}, 0, std::uint16_t{1}, std::nullopt},
        {"seven data bits", 0, 1, {0x80, 0x54, 0xAC}, 0, std::nullopt, 0u},
        {"seven data bits, eight bits do not count", 0, 1, {0x80, 0x54, 0x2D}, 0, std::nullopt, std::nullopt},
        // The record claims more bus bytes than the frame carries: dropped,
        // the checksum is never looked for past the frame.
        {"bus count beyond the frame", 0, 0, {0x80, 0x54, 0x2C}, 0, std::uint16_t{40}, std::nullopt},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t channel = ConnectSerial(rig.DeviceId(), SerialSetup(J1708_PS), c.flags);
        ASSERT_TRUE(channel);
        cScopedChannel scoped(channel);
        if (c.dataBits) {
            ASSERT_EQ(SetConfigOf(channel, DATA_BITS, c.dataBits).status, STATUS_NOERROR);
        }
        const std::uint16_t message = static_cast<std::uint16_t>(c.bytes.size() - 1);
        ASSERT_TRUE(Inbound(channel, c.bytes, c.status, message, c.bus));
        const tBytes marker = SendMarker(channel);
        if (c.rxStatus) {
            const auto got = ReadSome(channel, 1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].RxStatus, *c.rxStatus);
            EXPECT_EQ(got[0].DataSize, message) << "the message without its checksum byte";
            EXPECT_EQ(got[0].ExtraDataIndex, message);
        }
        ExpectMarker(channel, marker);
    }
    // A record whose message count claims more than the frame holds.
    const std::uint32_t channel = ConnectSerial(rig.DeviceId(), SerialSetup(J1708_PS));
    cScopedChannel scoped(channel);
    ASSERT_TRUE(Inbound(channel, {0x80, 0x54, 0x2C}, 0, std::uint16_t{300}, std::uint16_t{301}));
    ExpectMarker(channel, SendMarker(channel));
    // A bad checksum on the line, and one right, from the bus.
    ASSERT_EQ(PassFilter(channel, J1708_PS, {0xFF}, {0x81}).status, STATUS_NOERROR);
    ASSERT_TRUE(OnBus("j1708", {0x81, 0x01}, kxsim::kInjectBadCheck));
    ASSERT_TRUE(OnBus("j1708", {0x81, 0x02}));
    const auto got = ReadSome(channel, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Data[1], 0x02);
}

TEST_F(SerialChannels, GmUartReceiveCheck) {
    const std::uint32_t uart = Open(GM_UART_PS);
    ASSERT_TRUE(uart);
    struct sCase {
        const char* what;
        tBytes bytes;  // message and checksum byte
        std::optional<std::uint16_t> message, bus;
        bool delivered;
    };
    tBytes longest(172, 0x00);
    longest[1] = static_cast<std::uint8_t>(172 + 0x53);
    std::uint8_t sum = 0;
    for (std::uint8_t b : longest) sum = static_cast<std::uint8_t>(sum + b);
    longest.push_back(static_cast<std::uint8_t>(0x100 - sum));
    tBytes tooLong = longest;
    tooLong.insert(tooLong.begin() + 2, 0);
    tooLong[1] = static_cast<std::uint8_t>(173 + 0x53);
    const sCase cases[] = {
        {"F0 55 and its checksum", {0xF0, 0x55, 0xBB}, 2, std::nullopt, true},
        {"the length byte is wrong", {0xF0, 0x56, 0xBA}, 2, std::nullopt, false},
        {"the checksum is wrong", {0xF0, 0x55, 0xBC}, 2, std::nullopt, false},
        {"172 message bytes", longest, 172, std::nullopt, true},
        {"174 bytes on the bus", tooLong, 173, std::nullopt, false},
        {"two bytes on the bus", {0xF0, 0x55, 0xBB}, 2, std::uint16_t{2}, false},
        {"one message byte", {0xF0, 0x55, 0xBB}, 1, std::nullopt, false},
        {"bus count beyond the frame", {0xF0, 0x55, 0xBB}, 2, std::uint16_t{9}, false},
        {"no checksum byte in the frame", {0xF0, 0x55}, 2, std::uint16_t{3}, false},
        {"message count beyond the frame", {0xF0, 0x55, 0xBB}, 90, std::uint16_t{91}, false},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Inbound(uart, c.bytes, 0x40000000, c.message, c.bus));  // the receive-error bit is not looked at
        const tBytes marker = SendMarker(uart);
        if (c.delivered) {
            const auto got = ReadSome(uart, 1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].DataSize, *c.message);
            EXPECT_EQ(got[0].RxStatus, 0u);
        }
        ExpectMarker(uart, marker);
    }
}

// ---- Breaks ------------------------------------------------------------------------

TEST_F(SerialChannels, ABreakOnTheLineIsAnRxBreakMessage) {
    struct sCase {
        std::uint32_t protocolId, flags;
        bool reported;
    };
    const sCase cases[] = {{J1850VPW, 0, true},      {J1850VPW_PS, KX_SNIFF_MODE, true}, {J1708_PS, 0, false},
                           {J1708_PS, KX_SNIFF_MODE, true}, {GM_UART_PS, 0, true}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.protocolId << " flags " << c.flags);
        const sSerialSetup& s = SerialSetup(c.protocolId);
        const std::uint32_t channel = ConnectSerial(rig.DeviceId(), s, c.flags);
        ASSERT_TRUE(channel);
        cScopedChannel scoped(channel);
        ASSERT_TRUE(OnBus(s.bus, {}, kxsim::kInjectBreak));
        // The break's start and end reach the host before the marker; only
        // the start is a message.
        const tBytes marker = SendMarker(channel);
        if (c.reported) {
            const auto got = ReadSome(channel, 1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].RxStatus, static_cast<std::uint32_t>(RX_BREAK));
            EXPECT_EQ(got[0].DataSize, 0u);
            EXPECT_EQ(got[0].ProtocolID, c.protocolId);
        }
        ExpectMarker(channel, marker);
    }
}
