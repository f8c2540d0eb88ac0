// The K-line channel classes against a scripted device that answers as the
// test says: the device requests of connecting, configuring and the two
// initialisations, exactly as sent; what the receive path makes of records
// and indications a real device may send, malformed ones included; and the
// message, periodic, repeat and filter rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "channels/cISOSerial.h"
#include "errors.h"
#include "session/device_values.h"
#include "session_rig.h"

using namespace kx;
using namespace kx::vexa;
using namespace kxtest;

namespace {

constexpr cVexaAddress kIso9141{0x01, 0x03};
constexpr cVexaAddress kIso14230{0x01, 0x04};

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A device that opens, switches pins and keeps values; cIoctl requests go to
// `ioctl` (when set), which returns the answer or none (a device that keeps
// quiet is not what these tests are about: the default answers eSuccess).
class cKLineDevice {
public:
    explicit cKLineDevice(SessionRig& rig) {
        rig.device.SetResponder([this](const cWireFrame& request, cScriptedDevice& device) {
            std::optional<cWireFrame> answer = Answer(request);
            if (answer) device.Send(*answer);
        });
    }

    std::function<std::optional<cWireFrame>(const cWireFrame&)> ioctl;
    std::uint32_t refuseSetValue = 0;  // a device parameter whose cSetValue is refused

    std::vector<cWireFrame> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    std::vector<std::uint16_t> Commands() {
        std::vector<std::uint16_t> out;
        for (const cWireFrame& f : Requests()) out.push_back(f.Header().command);
        return out;
    }
    std::map<std::uint32_t, std::uint32_t> Values() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.clear();
    }

private:
    std::optional<cWireFrame> Answer(const cWireFrame& request) {
        const sFrameHeader h = request.Header();
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
        switch (h.command) {
            case cSetValue: {
                const std::uint32_t id = request.Payload().U32(0);
                if (id == refuseSetValue) return MakeResponse(h, sStatusResp{eNotSupported, std::nullopt});
                m_values[id] = request.Payload().U32(4);
                return MakeResponse(h, sStatusResp{});
            }
            case cGetValue: {
                sGetValueResp r;
                r.value = m_values[request.Payload().U32(0)];
                return MakeResponse(h, r);
            }
            case cIoctl:
                if (ioctl) return ioctl(request);
                return MakeResponse(h, sStatusResp{});
            default: return MakeResponse(h, sStatusResp{});
        }
    }

    std::mutex m_lock;
    std::vector<cWireFrame> m_requests;
    std::map<std::uint32_t, std::uint32_t> m_values;
};

sChannelSetup KLineSetup(cPassThruState& session, std::uint32_t protocolId, std::uint32_t flags = 0,
                    std::uint32_t baud = 10400) {
    sChannelSetup setup;
    setup.session = std::shared_ptr<cPassThruState>(std::shared_ptr<void>(), &session);
    setup.channelId = 11;
    setup.protocolId = protocolId;
    setup.connectFlags = flags;
    setup.baudRate = baud;
    const bool fixed = protocolId == ISO9141 || protocolId == ISO14230;
    if (fixed) {
        setup.address = protocolId == ISO9141 ? kIso9141 : kIso14230;
        setup.pins = {7, (flags & ISO9141_K_LINE_ONLY) ? 0u : 15u};
    }
    return setup;
}

template <class C>
std::shared_ptr<C> Open(cPassThruState& session, std::uint32_t protocolId, std::uint32_t flags = 0) {
    auto channel = std::make_shared<C>(KLineSetup(session, protocolId, flags));
    channel->RegisterAddress();
    return channel;
}

PASSTHRU_MSG Msg(std::uint32_t protocolId, const Bytes& data, std::uint32_t txFlags = 0) {
    PASSTHRU_MSG m;
    std::memset(&m, 0xCC, sizeof m);
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<std::uint32_t>(data.size());  // may claim more than Data holds
    if (!data.empty()) std::memcpy(m.Data, data.data(), std::min(data.size(), sizeof m.Data));
    return m;
}

// A cInboundData frame from `src`: the message bytes, then `trailing` (the
// checksum byte); `claimed` other than the size makes the record lie.
cWireFrame Inbound(cVexaAddress src, const Bytes& message, const Bytes& trailing, std::uint32_t status = 0,
                   std::optional<std::uint16_t> claimed = std::nullopt, std::uint32_t timestamp = 1234) {
    sRxRecord r;
    r.status = status;
    r.timestamp = timestamp;
    r.busByteCount = static_cast<std::uint16_t>(message.size() + trailing.size());
    r.data = cByteSpan(message);
    r.trailing = cByteSpan(trailing);
    cWireFrame frame = MakeUnsolicited(src, 0, 0, r);
    if (claimed) {
        frame.Bytes()[12 + 10] = static_cast<std::uint8_t>(*claimed);
        frame.Bytes()[12 + 11] = static_cast<std::uint8_t>(*claimed >> 8);
    }
    return frame;
}

std::uint8_t Sum(const Bytes& bytes) {
    unsigned s = 0;
    for (std::uint8_t b : bytes) s += b;
    return static_cast<std::uint8_t>(s);
}

// Reads one message, waiting for it; then the FIFO must be empty.
PASSTHRU_MSG ReadOne(cPassThruChannel& channel) {
    PASSTHRU_MSG msg{};
    EXPECT_EQ(channel.ReadMsgs(&msg, 1, 5000), 1u);
    PASSTHRU_MSG more{};
    EXPECT_EQ(channel.ReadMsgs(&more, 1, 0), 0u) << "a message that should have been dropped";
    return msg;
}

template <class F>
std::optional<std::pair<std::int32_t, std::string>> Refusal(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (const vexaErrorBase& e) {
        return std::make_pair(e.Status(), Narrow(e.TextString()));
    }
}

// ---- Connecting -------------------------------------------------------------

TEST(KLineChannel, FixedPinsOpenConnectThenSetP2MaxToOne) {
    SessionRig rig;
    cKLineDevice device(rig);
    for (std::uint32_t protocol : {ISO9141, ISO14230}) {
        device.Clear();
        const std::uint32_t flags = KX_SNIFF_MODE | ISO9141_K_LINE_ONLY | CHECKSUM_DISABLED;
        std::shared_ptr<cISOSerial> channel;
        if (protocol == ISO9141)
            channel = std::make_shared<cISO9141>(KLineSetup(rig.S(), protocol, flags));
        else
            channel = std::make_shared<cISO14230>(KLineSetup(rig.S(), protocol, flags));
        const auto requests = device.Requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].Header().command, cOpenChannel);
        EXPECT_EQ(requests[0].Payload().U32(0), flags);
        EXPECT_EQ(requests[0].Payload().U32(4), 10400u);
        EXPECT_EQ(requests[1].Header().command, cSetPin);
        EXPECT_EQ(requests[1].Payload().U32(4), 7u);
        EXPECT_EQ(requests[1].Payload().U32(8), 0u) << "K_LINE_ONLY: no L line";
        EXPECT_EQ(requests[2].Header().command, cSetValue);
        EXPECT_EQ(requests[2].Payload().U32(0), eValueP2Max);
        EXPECT_EQ(requests[2].Payload().U32(4), 1u);
        EXPECT_TRUE(channel->SniffMode());
    }
}

TEST(KLineChannel, AConnectWhoseP2SettingFailsLeavesNothingOpen) {
    SessionRig rig;
    cKLineDevice device(rig);
    device.refuseSetValue = eValueP2Max;
    EXPECT_TRUE(Refusal([&] { cISO9141 channel(KLineSetup(rig.S(), ISO9141)); }));
    EXPECT_EQ(device.Commands(), (std::vector<std::uint16_t>{cOpenChannel, cSetPin, cSetValue, cCloseChannel}));
}

TEST(KLineChannel, ConstructionRefusalsSendNothing) {
    SessionRig rig;
    cKLineDevice device(rig);
    struct Case {
        std::uint32_t protocol, flags, baud;
        std::int32_t status;
        std::string text;
    };
    const Case cases[] = {
        {ISO9141, 0, 4, ERR_INVALID_BAUDRATE, "Invalid baudrate 4"},
        {ISO14230, 0, 500001, ERR_INVALID_BAUDRATE, "Invalid baudrate 500001"},
        {ISO9141, 0x100, 10400, ERR_INVALID_FLAGS,
         "KX_SNIFF_MODE, K_LINE_ONLY and CHECKSUM_DISABLED are the only valid ConnectFlags"},
        {ISO14230_PS, 0x2, 10400, ERR_INVALID_FLAGS, "K_LINE_ONLY and CHECKSUM_DISABLED are the only valid ConnectFlags"},
        {ISO9141_PS, 0x100, 4, ERR_INVALID_BAUDRATE, "Invalid baudrate 4"},  // the rate first
    };
    for (const Case& c : cases) {
        const auto refusal = Refusal([&] {
            if (c.protocol == ISO9141 || c.protocol == ISO9141_PS)
                cISO9141 channel(KLineSetup(rig.S(), c.protocol, c.flags, c.baud));
            else
                cISO14230 channel(KLineSetup(rig.S(), c.protocol, c.flags, c.baud));
        });
        ASSERT_TRUE(refusal) << c.text;
        EXPECT_EQ(refusal->first, c.status);
        EXPECT_EQ(refusal->second, c.text);
    }
    EXPECT_TRUE(device.Requests().empty());
    // The sniff flag is accepted on the _PS forms too, though their text does not name it.
    EXPECT_FALSE(Refusal([&] { cISO9141 channel(KLineSetup(rig.S(), ISO9141_PS, KX_SNIFF_MODE, 5)); }));
    EXPECT_FALSE(Refusal([&] { cISO14230 channel(KLineSetup(rig.S(), ISO14230_PS, 0, 500000)); }));
}

// ---- Configuration ----------------------------------------------------------

TEST(KLineChannel, ParametersGoToTheirDeviceValues) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto k9141 = Open<cISO9141>(rig.S(), ISO9141);
    struct Row {
        std::uint32_t parameter, value, deviceValue;
    };
    const Row rows[] = {
        {DATA_RATE, 9600, 0x04}, {P1_MAX, 1, 0x07},        {P2_MAX, 0xFFFF, 0x47}, {P3_MIN, 55, 0x08},
        {P4_MIN, 5, 0x09},       {W1_MAX, 300, 0x0B},      {W2_MAX, 20, 0x0C},     {W3_MAX, 20, 0x0D},
        {W4_MIN, 50, 0x50},      {TIDLE, 300, 0x10},       {TINIL, 25, 0x11},      {TWUP, 50, 0x12},
        {PARITY, 2, 0x13},       {DATA_BITS, 1, 0x1F},     {FIVE_BAUD_MOD, 3, 0x20}, {KX_PULLUP_VALUE, 510, 0x31},
        {W0_MIN, 300, 0x0A},
    };
    for (const Row& r : rows) {
        k9141->SetConfig(r.parameter, r.value);
        EXPECT_EQ(device.Values()[r.deviceValue], r.value) << r.parameter;
        std::uint32_t read = 0;
        k9141->GetConfig(r.parameter, read);
        EXPECT_EQ(read, r.value) << r.parameter;
    }
    EXPECT_EQ(k9141->BaudRate(), 9600u);
    EXPECT_EQ(k9141->DataBits(), 1u);
    k9141->SetConfig(LOOPBACK, 1);
    EXPECT_TRUE(k9141->Loopback());

    auto k14230 = std::make_shared<cISO14230>(KLineSetup(rig.S(), ISO14230_PS));
    k14230->SetConfig(W5_MIN, 300);
    EXPECT_EQ(device.Values()[0x0F], 300u);
}

TEST(KLineChannel, ParameterRefusals) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto k9141 = Open<cISO9141>(rig.S(), ISO9141);
    auto k14230 = Open<cISO14230>(rig.S(), ISO14230);
    device.Clear();
    struct Case {
        cISOSerial* channel;
        std::uint32_t parameter, value;
        std::int32_t status;
        std::string text;
    };
    const Case cases[] = {
        {k9141.get(), DATA_RATE, 4, ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 4"},
        {k9141.get(), DATA_RATE, 500001, ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 500001"},
        {k9141.get(), P1_MAX, 0, ERR_INVALID_IOCTL_VALUE, "7:P1_MAX=0 invalid. Must be between 1 and 65535"},
        {k9141.get(), P3_MIN, 0x10000, ERR_INVALID_IOCTL_VALUE, "10:P3_MIN=65536 invalid. Must be between 0 and 65535"},
        {k9141.get(), PARITY, 3, ERR_INVALID_IOCTL_VALUE, "22:PARITY=3 invalid. Acceptable values: 0, 1, and 2"},
        {k9141.get(), DATA_BITS, 2, ERR_INVALID_IOCTL_VALUE, "32:DATA_BITS=2 invalid. Acceptable values: 0, and 1"},
        {k14230.get(), FIVE_BAUD_MOD, 4, ERR_INVALID_IOCTL_VALUE,
         "33:FIVE_BAUD_MOD=4 invalid. Acceptable values: 0, 1, 2, and 3"},
        {k14230.get(), KX_PULLUP_VALUE, 501, ERR_INVALID_IOCTL_VALUE,
         "65544:KX_PULLUP_VALUE=501 invalid. Acceptable values: 0, 500, 510, and 1000"},
        {k14230.get(), LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, "3:LOOPBACK=2 invalid. Acceptable values: 0, and 1"},
        {k14230.get(), W0_MIN, 1, ERR_NOT_SUPPORTED, "Invalid parameter 25:W0_MIN"},
        {k9141.get(), W5_MIN, 1, ERR_NOT_SUPPORTED, "Invalid parameter 18:W5_MIN"},
        {k9141.get(), ISO15765_BS, 1, ERR_NOT_SUPPORTED, "Invalid parameter 30:ISO15765_BS"},
        {k9141.get(), J1962_PINS, 0x0700, ERR_FAILED, "J1962_PINS only valid for *_PS ProtocolIDs"},
    };
    for (const Case& c : cases) {
        const auto refusal = Refusal([&] { c.channel->SetConfig(c.parameter, c.value); });
        ASSERT_TRUE(refusal) << c.text;
        EXPECT_EQ(refusal->first, c.status) << c.text;
        EXPECT_EQ(refusal->second, c.text);
    }
    EXPECT_TRUE(device.Requests().empty()) << "a refused value reaches no device";
    EXPECT_EQ(k9141->DataBits(), 0u);
}

// ---- Message rules ----------------------------------------------------------

TEST(KLineChannel, MessagePeriodicRepeatAndFilterRules) {
    SessionRig rig;
    cKLineDevice device(rig);
    // Pin-selected channels without pins: the checks alone, nothing sent.
    cISO9141 k9141(KLineSetup(rig.S(), ISO9141_PS));
    cISO14230 k14230(KLineSetup(rig.S(), ISO14230_PS));
    cISO14230 kNoCs(KLineSetup(rig.S(), ISO14230_PS, CHECKSUM_DISABLED));
    const Bytes big(4129, 0x40);
    const Bytes thirteen = {0x80, 0x10, 0xF1, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        std::function<void()> check;
        std::string refusal;  // "" passes
    };
    const Case cases[] = {
        {"9141 4128", [&] { k9141.CheckTransmitMsg(Msg(ISO9141_PS, Bytes(4128, 1))); }, ""},
        {"9141 4129", [&] { k9141.CheckTransmitMsg(Msg(ISO9141_PS, big)); }, "DataSize must be between 1 and 4128 (was 4129)"},
        {"9141 empty", [&] { k9141.CheckTransmitMsg(Msg(ISO9141_PS, {})); }, "DataSize must be between 1 and 4128 (was 0)"},
        {"9141 protocol", [&] { k9141.CheckTransmitMsg(Msg(ISO9141, {1})); },
         "ProtocolID must equal 32770:ISO9141_PS (was 3:ISO9141)"},
        {"9141 periodic 13", [&] { k9141.CheckPeriodicMsg(Msg(ISO9141_PS, Bytes(13, 1))); },
         "DataSize must be between 1 and 12 (was 13)"},
        {"14230 header", [&] { k14230.CheckTransmitMsg(Msg(ISO14230_PS, {0x83, 0x10, 0xF1, 0x3E, 0x01})); },
         "Header (6) != Length (5) for FMT TGT SRC DATA [CS]"},
        {"14230 minimum", [&] { k14230.CheckTransmitMsg(Msg(ISO14230_PS, {0x80, 0x10, 0xF1})); },
         "Minimum size is 5 for FMT TGT SRC LEN DATA [CS]"},
        {"14230 mode 01 4128", [&] { k14230.CheckTransmitMsg(Msg(ISO14230_PS, Bytes(4128, 0x40))); }, ""},
        {"14230 mode 01 4129", [&] { k14230.CheckTransmitMsg(Msg(ISO14230_PS, big)); },
         "DataSize must be between 1 and 4128 (was 4129)"},
        {"14230 checksum supplied", [&] { kNoCs.CheckTransmitMsg(Msg(ISO14230_PS, {0x81, 0x10, 0xF1, 0x81, 0x03})); }, ""},
        {"14230 write 13", [&] { k14230.CheckTransmitMsg(Msg(ISO14230_PS, thirteen)); }, ""},
        {"14230 periodic 13", [&] { k14230.CheckPeriodicMsg(Msg(ISO14230_PS, thirteen)); },
         "DataSize must be between 5 and 12 (was 13)"},
        {"14230 periodic mode 01 256", [&] { k14230.CheckPeriodicMsg(Msg(ISO14230_PS, Bytes(256, 0x40))); },
         "DataSize must be between 1 and 255 (was 256)"},
        {"filter 13", [&] { k9141.CheckFilterMsgs(Msg(ISO9141_PS, {1}), Msg(ISO9141_PS, Bytes(13, 1))); },
         "DataSize must be between 1 and 12 (was 13)"},
        {"filter sizes", [&] { k14230.CheckFilterMsgs(Msg(ISO14230_PS, {1, 2}), Msg(ISO14230_PS, {1})); },
         "pMaskMsg->DataSize (2) and pPatternMsg->DataSize (1) must be equal"},
        {"filter flags", [&] { k14230.CheckFilterMsgs(Msg(ISO14230_PS, {1}, 4), Msg(ISO14230_PS, {1})); },
         "pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal"},
    };
    for (const Case& c : cases) {
        const auto refusal = Refusal(c.check);
        if (c.refusal.empty()) {
            EXPECT_FALSE(refusal) << c.name << ": " << (refusal ? refusal->second : "");
        } else {
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_EQ(refusal->second, c.refusal) << c.name;
        }
    }

    // Repeat messages: the message to repeat by the periodic rules, pattern and
    // mask by the same range, then the shape of mask and pattern.
    sRepeatMessageSetup repeat;
    repeat.message = Msg(ISO14230_PS, {0x82, 0x10, 0xF1, 0x3E, 0x01});
    repeat.pattern = Msg(ISO14230_PS, {0x82, 0xF1, 0x10, 0x7E});
    repeat.mask = Msg(ISO14230_PS, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_FALSE(Refusal([&] { k14230.CheckRepeatMsg(repeat); }));
    sRepeatMessageSetup shortPattern = repeat;
    shortPattern.pattern = Msg(ISO14230_PS, {0x82, 0xF1, 0x10});
    shortPattern.mask = Msg(ISO14230_PS, {0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Refusal([&] { k14230.CheckRepeatMsg(shortPattern); })->second, "DataSize must be between 4 and 12 (was 3)");
    sRepeatMessageSetup mismatch = repeat;
    mismatch.mask = Msg(ISO14230_PS, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Refusal([&] { k14230.CheckRepeatMsg(mismatch); })->second,
              "pMaskMsg->DataSize (5) and pPatternMsg->DataSize (4) must be equal");
    sRepeatMessageSetup r9141;
    r9141.message = Msg(ISO9141_PS, Bytes(13, 1));
    r9141.pattern = r9141.mask = Msg(ISO9141_PS, {1});
    EXPECT_EQ(Refusal([&] { k9141.CheckRepeatMsg(r9141); })->second, "DataSize must be between 1 and 12 (was 13)");
    EXPECT_TRUE(device.Requests().empty());
}

// ---- Receive path -------------------------------------------------------------

TEST(KLineChannel, RecordsAreCheckedBeforeDelivery) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto channel = Open<cISO9141>(rig.S(), ISO9141);
    const Bytes answer = {0x48, 0x6B, 0x11, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x13};
    // A bad checksum, an RX error and a record whose count runs past its
    // frame are dropped; the good frame after them arrives alone.
    rig.device.Send(Inbound(kIso9141, answer, {static_cast<std::uint8_t>(Sum(answer) + 1)}));
    rig.device.Send(Inbound(kIso9141, answer, {Sum(answer)}, kKLineRxError));
    rig.device.Send(Inbound(kIso9141, answer, {Sum(answer)}, 0, 200));
    rig.device.Send(Inbound(kIso9141, answer, {}));
    rig.device.Send(Inbound(kIso9141, answer, {Sum(answer)}, 0, std::nullopt, 777));
    const PASSTHRU_MSG msg = ReadOne(*channel);
    EXPECT_EQ(msg.ProtocolID, static_cast<std::uint32_t>(ISO9141));
    EXPECT_EQ(msg.RxStatus, 0u);
    EXPECT_EQ(msg.Timestamp, 777u);
    EXPECT_EQ(msg.DataSize, answer.size()) << "the checksum byte is not a message byte";
    EXPECT_EQ(msg.ExtraDataIndex, answer.size());
    EXPECT_EQ(Bytes(msg.Data, msg.Data + msg.DataSize), answer);

    // With DATA_BITS 1 the sum is compared in seven bits.
    channel->SetConfig(DATA_BITS, 1);
    rig.device.Send(Inbound(kIso9141, answer, {static_cast<std::uint8_t>(Sum(answer) & 0x7F)}, 0, std::nullopt, 778));
    EXPECT_EQ(ReadOne(*channel).Timestamp, 778u);
}

TEST(KLineChannel, SniffModeMarksWhatItDelivers) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto channel = Open<cISO14230>(rig.S(), ISO14230, KX_SNIFF_MODE);
    const Bytes kwp = {0x82, 0xF1, 0x10, 0x7E, 0x00};
    rig.device.Send(Inbound(kIso14230, kwp, {static_cast<std::uint8_t>(Sum(kwp) ^ 0x10)}, 0x100));
    const PASSTHRU_MSG bad = ReadOne(*channel);
    EXPECT_EQ(bad.RxStatus, kKLineRxError) << "a bad checksum marked; other device bits masked off";
    EXPECT_EQ(bad.DataSize, kwp.size());
    rig.device.Send(Inbound(kIso14230, {0x83, 0xF1, 0x10, 0x7E}, {0}));  // header says 6 bytes
    rig.device.Send(Inbound(kIso14230, kwp, {Sum(kwp)}, 0, 40));         // claims more than the frame holds
    rig.device.Send(Inbound(kIso14230, kwp, {Sum(kwp)}, 0, std::nullopt, 99));
    const PASSTHRU_MSG good = ReadOne(*channel);
    EXPECT_EQ(good.RxStatus, 0u);
    EXPECT_EQ(good.Timestamp, 99u);
}

TEST(KLineChannel, ChecksumDisabledDeliversTheReceivedChecksumAsData) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto channel = Open<cISO14230>(rig.S(), ISO14230, CHECKSUM_DISABLED);
    const Bytes withCs = {0x82, 0xF1, 0x10, 0x7E, 0x00, 0x77};  // any last byte: nobody checks it
    rig.device.Send(Inbound(kIso14230, withCs, {}));
    const PASSTHRU_MSG msg = ReadOne(*channel);
    EXPECT_EQ(Bytes(msg.Data, msg.Data + msg.DataSize), withCs);
}

TEST(KLineChannel, IndicationsBecomeMessages) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto normal = Open<cISO9141>(rig.S(), ISO9141);
    auto sniff = Open<cISO14230>(rig.S(), ISO14230, KX_SNIFF_MODE);
    for (cVexaAddress a : {kIso9141, kIso14230}) {
        rig.device.Send(MakeIndication(a, 0, 0, iMsgRxBreakStart, 10));
        rig.device.Send(MakeIndication(a, 0, 0, iMsgRxBreakStop, 11));
        rig.device.Send(MakeIndication(a, 0, 0, iMsgRxStart, 12));
    }
    const PASSTHRU_MSG start = ReadOne(*normal);
    EXPECT_EQ(start.RxStatus, static_cast<std::uint32_t>(START_OF_MESSAGE));
    EXPECT_EQ(start.ProtocolID, static_cast<std::uint32_t>(ISO9141));
    EXPECT_EQ(start.Timestamp, 12u);
    EXPECT_EQ(start.DataSize, 0u);
    EXPECT_EQ(start.ExtraDataIndex, 0u);
    PASSTHRU_MSG two[2];
    ASSERT_EQ(sniff->ReadMsgs(two, 2, 5000), 2u);
    EXPECT_EQ(two[0].RxStatus, static_cast<std::uint32_t>(RX_BREAK));
    EXPECT_EQ(two[0].Timestamp, 10u);
    EXPECT_EQ(two[1].RxStatus, static_cast<std::uint32_t>(START_OF_MESSAGE));
    // Other codes are the common channel's.
    rig.device.Send(MakeIndication(kIso9141, 0, 0, iMsgRxQueueOvflw, 13));
    rig.device.Send(MakeIndication(kIso9141, 0, 0, iMsgRxStart, 14));
    EXPECT_EQ(ReadOne(*normal).Timestamp, 14u);
    EXPECT_TRUE(normal->TakeReceiveOverflow());
}

// ---- Fast initialisation ----------------------------------------------------------

cWireFrame FastInitAnswer(const cWireFrame& request, std::uint32_t retval, const Bytes& message, const Bytes& trailing,
                          std::optional<std::uint16_t> claimed = std::nullopt) {
    sFastInitResp resp;
    resp.retval = retval;
    sRxRecord r;
    r.timestamp = 4321;
    r.busByteCount = static_cast<std::uint16_t>(message.size() + trailing.size());
    r.data = cByteSpan(message);
    r.trailing = cByteSpan(trailing);
    resp.record = r;
    cWireFrame frame = MakeResponse(request.Header(), resp);
    if (claimed) {
        frame.Bytes()[12 + 8 + 10] = static_cast<std::uint8_t>(*claimed);
        frame.Bytes()[12 + 8 + 11] = static_cast<std::uint8_t>(*claimed >> 8);
    }
    return frame;
}

TEST(KLineChannel, FastInitSendsTheRequestAndReturnsTheCheckedAnswer) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto channel = Open<cISO14230>(rig.S(), ISO14230);
    const Bytes answer = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};  // StartCommunication positive, key bytes 8F EF
    device.ioctl = [&](const cWireFrame& request) {
        return std::optional<cWireFrame>(FastInitAnswer(request, eSuccess, answer, {Sum(answer)}));
    };
    device.Clear();
    const PASSTHRU_MSG request = Msg(ISO14230, {0x81, 0x10, 0xF1, 0x81}, 0x40);
    PASSTHRU_MSG response;
    std::memset(&response, 0xCC, sizeof response);
    response.TxFlags = 0x1234;
    channel->FastInit(&request, &response);

    const cWireFrame sent = device.Requests().at(0);
    EXPECT_EQ(sent.Header().command, cIoctl);
    EXPECT_EQ(sent.Header().dest, kIso14230);
    EXPECT_EQ(sent.Size(), 32u + 4u);
    const cByteReader p = sent.Payload();
    EXPECT_EQ(p.U32(0), 1u);
    EXPECT_EQ(p.U32(4), 1u) << "a response is wanted";
    EXPECT_EQ(p.U32(8), 0u) << "the request's own TxFlags are not sent";
    EXPECT_EQ(p.U32(12), 8000u);
    EXPECT_EQ(p.U16(16), 4u);
    EXPECT_EQ(Bytes(p.Bytes(20, 4).begin(), p.Bytes(20, 4).end()), (Bytes{0x81, 0x10, 0xF1, 0x81}));

    EXPECT_EQ(response.ProtocolID, static_cast<std::uint32_t>(ISO14230));
    EXPECT_EQ(response.RxStatus, 0u);
    EXPECT_EQ(response.TxFlags, 0x1234u) << "left as the caller gave it";
    EXPECT_EQ(response.Timestamp, 4321u);
    EXPECT_EQ(Bytes(response.Data, response.Data + response.DataSize), answer);
    EXPECT_EQ(response.ExtraDataIndex, response.DataSize);

    // No response wanted, no request: the return code alone.
    device.Clear();
    device.ioctl = [](const cWireFrame& request) {
        return std::optional<cWireFrame>(MakeResponse(request.Header(), sStatusResp{}));
    };
    channel->FastInit(nullptr, nullptr);
    const cWireFrame bare = device.Requests().at(0);
    EXPECT_EQ(bare.Size(), 32u);
    EXPECT_EQ(bare.Payload().U32(4), 0u);
    EXPECT_EQ(bare.Payload().U16(16), 0u);
}

TEST(KLineChannel, FastInitFailures) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto k14230 = Open<cISO14230>(rig.S(), ISO14230);
    const Bytes answer = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};
    const std::string dropped = "ISO14230 response required. Got a frame, but it was dropped as invalid";
    struct Case {
        const char* name;
        std::uint32_t retval;
        Bytes message, trailing;
        std::optional<std::uint16_t> claimed;
        std::int32_t status;
        std::string text;  // part of the text
    };
    const Case cases[] = {
        {"device failure", eInitTimeout, answer, {Sum(answer)}, std::nullopt, ERR_FAILED, "Firmware error"},
        {"bad checksum", eSuccess, answer, {static_cast<std::uint8_t>(Sum(answer) + 1)}, std::nullopt, ERR_FAILED, dropped},
        {"bad header", eSuccess, {0x84, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}, {0}, std::nullopt, ERR_FAILED, dropped},
        {"count past the frame", eSuccess, answer, {Sum(answer)}, 300, ERR_FAILED, dropped},
        {"no checksum byte", eSuccess, answer, {}, std::nullopt, ERR_FAILED, dropped},
    };
    for (const Case& c : cases) {
        device.ioctl = [&](const cWireFrame& request) {
            return std::optional<cWireFrame>(FastInitAnswer(request, c.retval, c.message, c.trailing, c.claimed));
        };
        PASSTHRU_MSG response{};
        const auto refusal = Refusal([&] { k14230->FastInit(nullptr, &response); });
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_EQ(refusal->first, c.status) << c.name;
        EXPECT_NE(refusal->second.find(c.text), std::string::npos) << c.name << ": " << refusal->second;
    }
    // A request the channel may not send never reaches the device.
    device.Clear();
    const PASSTHRU_MSG bad = Msg(ISO14230, {0x83, 0x10, 0xF1, 0x3E, 0x01});
    EXPECT_EQ(Refusal([&] { k14230->FastInit(&bad, nullptr); })->first, ERR_INVALID_MSG);
    EXPECT_TRUE(device.Requests().empty());
}

// A device's answer longer than a message: DataSize is cut to 4128 and
// ExtraDataIndex with it, so an application indexing by ExtraDataIndex stays
// inside the data.
TEST(KLineChannel, FastInitAnswerLongerThanAMessageIsCutWithItsIndex) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto channel = Open<cISO9141>(rig.S(), ISO9141);
    Bytes answer(5000);
    for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<std::uint8_t>(i);
    device.ioctl = [&](const cWireFrame& request) {
        return std::optional<cWireFrame>(FastInitAnswer(request, eSuccess, answer, {Sum(answer)}));
    };
    PASSTHRU_MSG response{};
    channel->FastInit(nullptr, &response);
    EXPECT_EQ(response.DataSize, 4128u);
    EXPECT_EQ(response.ExtraDataIndex, 4128u);
    EXPECT_EQ(response.Data[4127], answer[4127]);
}

// In sniff mode a bad answer is returned, but marked as the receive path marks it.
TEST(KLineChannel, FastInitInSniffModeMarksABadAnswer) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto channel = Open<cISO14230>(rig.S(), ISO14230, KX_SNIFF_MODE);
    const Bytes answer = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};
    device.ioctl = [&](const cWireFrame& request) {
        return std::optional<cWireFrame>(
            FastInitAnswer(request, eSuccess, answer, {static_cast<std::uint8_t>(Sum(answer) + 1)}));
    };
    PASSTHRU_MSG response{};
    channel->FastInit(nullptr, &response);
    EXPECT_EQ(response.RxStatus, kKLineRxError);
    EXPECT_EQ(Bytes(response.Data, response.Data + response.DataSize), answer);
}

// ---- Five-baud initialisation -------------------------------------------------

cWireFrame FiveBaudAnswer(const cWireFrame& request, std::uint32_t retval, const Bytes& bytes) {
    sFiveBaudInitResp resp;
    resp.retval = retval;
    resp.bytes = cByteSpan(bytes);
    return MakeResponse(request.Header(), resp);
}

TEST(KLineChannel, FiveBaudInitFillsOnlyTheCallersArray) {
    SessionRig rig;
    cKLineDevice device(rig);
    auto channel = Open<cISO9141>(rig.S(), ISO9141);
    Bytes report = {0x33, 0x55, 0x08, 0x08, 0xCC};
    std::uint32_t retval = eSuccess;
    device.ioctl = [&](const cWireFrame& request) {
        return std::optional<cWireFrame>(FiveBaudAnswer(request, retval, report));
    };
    device.Clear();
    std::uint8_t keys[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    SBYTE_ARRAY out{1, keys};
    channel->FiveBaudInit(0x33, out);
    const cWireFrame sent = device.Requests().at(0);
    EXPECT_EQ(sent.Size(), 17u);
    EXPECT_EQ(sent.Payload().U32(0), 0u);
    EXPECT_EQ(sent.Payload().U8(4), 0x33);
    EXPECT_EQ(out.NumOfBytes, 1u);
    EXPECT_EQ(keys[0], 0x08);
    EXPECT_EQ(keys[1], 0xEE) << "the array holds one byte: nothing is written past it";

    out = SBYTE_ARRAY{4, keys};
    channel->FiveBaudInit(0x33, out);
    EXPECT_EQ(out.NumOfBytes, 2u);
    EXPECT_EQ(keys[1], 0x08);
    EXPECT_EQ(keys[2], 0xEE);

    // Both key bytes but a failed initialisation: the bytes are stored, then the failure.
    retval = eFiveBaudInitFailed;
    report = {0x33, 0x55, 0x94, 0x94};
    out = SBYTE_ARRAY{2, keys};
    const auto failed = Refusal([&] { channel->FiveBaudInit(0x33, out); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->first, ERR_FAILED);
    EXPECT_EQ(failed->second, "Failed (521) despite getting both KeyBytes");
    EXPECT_EQ(out.NumOfBytes, 2u);
    EXPECT_EQ(keys[0], 0x94);

    // A return code outside the three: the device's failure.
    retval = eTimeout;
    out = SBYTE_ARRAY{2, keys};
    const auto other = Refusal([&] { channel->FiveBaudInit(0x33, out); });
    ASSERT_TRUE(other);
    EXPECT_NE(other->second.find("Firmware error"), std::string::npos) << other->second;
}

}  // namespace
