// ISO 15765 channels through the library's exports against the simulated
// Kestrix, in process: the flow-control filters and what the device is given
// for them, the message checks, the reassembly of the frames the device
// forwards (checked against ISO 15765-2 framing), the transmit indications and
// echoes, the mixed format with raw CAN on the same channel, periodic
// messages on both sides, the parameters and the pin-selected form.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "channel_rig.h"
#include "iso_conversation.h"
#include "device/trace.h"
#include "ecu/ecu.h"
#include "session/device_values.h"
#include "session/vexa_codes.h"
#include "session/vexa_payloads.h"

using namespace kxtest;
using kx::vexa::cVexaAddress;

namespace {

constexpr std::uint32_t kWait = 20000;
constexpr std::uint32_t kIsoPid = ISO15765, kCanPid = CAN;
const cVexaAddress kIsoEndpoint(0x01, 0x06);  // the ISO engine on pins 6 and 14
const cVexaAddress kCanEndpoint(0x01, 0x05);  // its raw-CAN partner
const cVexaAddress kIsoEndpoint2(0x01, 0x16); // the ISO engine on pins 3 and 11
const cVexaAddress kCanEndpoint2(0x01, 0x15);

using tBytes = std::vector<std::uint8_t>;

std::string Text(std::int32_t status) { return status == STATUS_NOERROR ? "" : LastErrorText(); }

struct sResult {
    std::int32_t status;
    std::string text;
    friend bool operator==(const sResult& a, const sResult& b) { return a.status == b.status && a.text == b.text; }
    friend std::ostream& operator<<(std::ostream& os, const sResult& r) { return os << r.status << " '" << r.text << "'"; }
};
const sResult kOk{STATUS_NOERROR, ""};

// Reads until `wanted` messages came or the time-out passed.
std::vector<PASSTHRU_MSG> Read(std::uint32_t channel, std::uint32_t wanted, std::uint32_t timeout = kWait) {
    std::vector<PASSTHRU_MSG> msgs(wanted ? wanted : 1);
    std::uint32_t n = wanted ? wanted : 1;
    PassThruReadMsgs(channel, msgs.data(), &n, timeout);
    msgs.resize(n);
    return msgs;
}

sResult Set(std::uint32_t channel, std::uint32_t parameter, std::uint32_t value) {
    SCONFIG entry{parameter, value};
    SCONFIG_LIST list{1, &entry};
    const std::int32_t status = PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    return {status, Text(status)};
}

std::optional<std::uint32_t> Get(std::uint32_t channel, std::uint32_t parameter) {
    SCONFIG entry{parameter, 0xDEAD};
    SCONFIG_LIST list{1, &entry};
    if (PassThruIoctl(channel, GET_CONFIG, &list, nullptr) != STATUS_NOERROR) return std::nullopt;
    return entry.Value;
}

sResult WriteOne(std::uint32_t channel, PASSTHRU_MSG msg, std::uint32_t timeout = 2000) {
    std::uint32_t n = 1;
    const std::int32_t status = PassThruWriteMsgs(channel, &msg, &n, timeout);
    return {status, Text(status)};
}

PASSTHRU_MSG IsoMsg(std::uint32_t id, tBytes data = {}, std::uint32_t txFlags = 0, std::uint32_t protocolId = ISO15765) {
    return CanMsg(id, std::move(data), txFlags, protocolId);
}

// Flow-control filter messages: identifier (and the address byte) only.
struct sFc {
    std::uint32_t pattern, flowControl;
    std::uint32_t txFlags = 0;
    int address = -1;  // extended addressing: the address byte of both
    std::uint32_t maskId = 0xFFFFFFFF;
    std::uint32_t protocolId = ISO15765;
};

sResult StartFc(std::uint32_t channel, const sFc& f, std::uint32_t* id = nullptr) {
    tBytes extra;
    if (f.address >= 0) extra.push_back(static_cast<std::uint8_t>(f.address));
    const std::uint32_t flags = f.txFlags | (f.address >= 0 ? ISO15765_ADDR_TYPE : 0);
    PASSTHRU_MSG mask =
        IsoMsg(f.maskId, f.address >= 0 ? tBytes{0xFF} : tBytes{}, flags & ~ISO15765_FRAME_PAD, f.protocolId);
    PASSTHRU_MSG pattern = IsoMsg(f.pattern, extra, flags & ~ISO15765_FRAME_PAD, f.protocolId);
    PASSTHRU_MSG flow = IsoMsg(f.flowControl, extra, flags, f.protocolId);
    std::uint32_t filterId = 0;
    const std::int32_t status = PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filterId);
    if (id) *id = filterId;
    return {status, Text(status)};
}

// A frame as the device forwards it: identifier big-endian, then the bytes.
tBytes Frame(std::uint32_t id, tBytes bytes) {
    tBytes f{static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
             static_cast<std::uint8_t>(id)};
    f.insert(f.end(), bytes.begin(), bytes.end());
    return f;
}

// The ISO 15765-2 frames of `payload` on `id` (extended addressing with
// `address` >= 0): a single frame, or a first frame and consecutive frames;
// every frame padded to 8 data bytes with 0xCC except, with `padLast` false,
// the last one.
std::vector<tBytes> Segments(std::uint32_t id, const tBytes& payload, int address = -1, bool padLast = true) {
    std::vector<tBytes> frames;
    const std::size_t room = address >= 0 ? 7 : 8;  // data bytes after the address byte
    auto start = [&] {
        tBytes f = Frame(id, {});
        if (address >= 0) f.push_back(static_cast<std::uint8_t>(address));
        return f;
    };
    auto finish = [&](tBytes f, bool last) {
        if (!last || padLast) f.resize(12, 0xCC);
        frames.push_back(std::move(f));
    };
    if (payload.size() <= room - 1) {
        tBytes f = start();
        f.push_back(static_cast<std::uint8_t>(payload.size()));
        f.insert(f.end(), payload.begin(), payload.end());
        finish(std::move(f), true);
        return frames;
    }
    tBytes f = start();
    f.push_back(static_cast<std::uint8_t>(0x10 | (payload.size() >> 8)));
    f.push_back(static_cast<std::uint8_t>(payload.size()));
    std::size_t at = room - 2;
    f.insert(f.end(), payload.begin(), payload.begin() + static_cast<long>(at));
    finish(std::move(f), false);
    for (std::uint8_t sn = 1; at < payload.size(); sn = static_cast<std::uint8_t>((sn + 1) & 0x0F)) {
        tBytes c = start();
        c.push_back(static_cast<std::uint8_t>(0x20 | sn));
        const std::size_t n = std::min(room - 1, payload.size() - at);
        c.insert(c.end(), payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n));
        at += n;
        finish(std::move(c), at == payload.size());
    }
    return frames;
}

tBytes Payload(std::size_t n, std::uint8_t seed = 0) {
    tBytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
    return p;
}

// The frames the device received, formatted, while `body` runs.
template <class F>
std::vector<kxsim::sTraceEvent> FramesSentDuring(cChannelRig& rig, F&& body) {
    auto seen = std::make_shared<std::vector<kxsim::sTraceEvent>>();
    auto lock = std::make_shared<std::mutex>();
    rig.Device([&](kxsim::cSimDevice& d) {
        d.SetTraceSink([seen, lock](const kxsim::sTraceEvent& e) {
            if (e.kind != kxsim::eTraceKind::FromHost) return;
            std::lock_guard<std::mutex> g(*lock);
            seen->push_back(e);
        });
    });
    body();
    rig.Device([](kxsim::cSimDevice& d) { d.SetTraceSink(nullptr); });
    std::lock_guard<std::mutex> g(*lock);
    return *seen;
}

std::uint16_t U16(const tBytes& f, std::size_t at) { return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8)); }
std::uint32_t U32(const tBytes& f, std::size_t at) {
    return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
}

// command, destination resource, and the payload's first word (table, ioctl or value id).
struct sSent {
    std::uint16_t command;
    std::uint8_t resource;
    std::uint32_t first;
    friend bool operator==(const sSent& a, const sSent& b) {
        return a.command == b.command && a.resource == b.resource && a.first == b.first;
    }
    friend std::ostream& operator<<(std::ostream& os, const sSent& s) {
        return os << std::hex << "cmd " << s.command << " r=" << int(s.resource) << " word " << s.first << std::dec;
    }
};

std::vector<sSent> Summary(const std::vector<kxsim::sTraceEvent>& events) {
    std::vector<sSent> out;
    for (const auto& e : events)
        if (e.frame.size() >= 12)
            out.push_back({U16(e.frame, 4), e.frame[1], e.frame.size() >= 16 ? U32(e.frame, 12) : 0u});
    return out;
}

class IsoChannel : public testing::Test {
protected:
    explicit IsoChannel(kxsim::sDeviceConfig config = CanDevice())
        : rig(kxsim::eTransportKind::InProcess, std::move(config)) {}
    void TearDown() override {
        for (std::uint32_t id : m_channels) PassThruDisconnect(id);
    }

    std::uint32_t Connect(std::uint32_t protocolId = ISO15765, std::uint32_t flags = 0) {
        std::uint32_t id = 0;
        const std::int32_t status = PassThruConnect(rig.DeviceId(), protocolId, flags, 500000, &id);
        EXPECT_EQ(status, STATUS_NOERROR) << LastErrorText();
        if (status == STATUS_NOERROR) m_channels.push_back(id);
        return id;
    }
    void Disconnect(std::uint32_t id) {
        EXPECT_EQ(PassThruDisconnect(id), STATUS_NOERROR) << LastErrorText();
        m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), id), m_channels.end());
    }

    void Inject(const tBytes& frame, std::uint32_t status = 0, cVexaAddress from = kIsoEndpoint) {
        ASSERT_TRUE(rig.Device([&](kxsim::cSimDevice& d) { return d.InjectInbound(from, frame, status); }));
    }
    void InjectAll(const std::vector<tBytes>& frames, std::uint32_t status = 0) {
        for (const tBytes& f : frames) Inject(f, status);
    }

    cChannelRig rig;
    std::vector<std::uint32_t> m_channels;
};

}  // namespace

// ---- Connect and flow-control filters ------------------------------------------

TEST_F(IsoChannel, ConnectOpensTheIsoEndpointAndAFilterGoesToTableTwoInItsFrame) {
    std::uint32_t channel = 0;
    const auto opened = FramesSentDuring(rig, [&] { channel = Connect(); });
    const std::vector<sSent> expectedOpen = {{kx::vexa::cOpenChannel, 0x06, 0}, {kx::vexa::cSetPin, 0x06, 0}};
    ASSERT_GE(Summary(opened).size(), 1u);
    EXPECT_EQ(Summary(opened)[0], expectedOpen[0]);
    for (const sSent& s : Summary(opened)) EXPECT_NE(s.resource, 0x05) << "the partner is not opened by the host";

    std::uint32_t filterId = 0;
    const auto added = FramesSentDuring(rig, [&] {
        EXPECT_EQ(StartFc(channel, {0x7E8, 0x7E0, ISO15765_FRAME_PAD, -1, 0x7FF}, &filterId), kOk);
    });
    ASSERT_EQ(added.size(), 1u);
    const tBytes& f = added[0].frame;
    ASSERT_EQ(f.size(), 31u);
    EXPECT_EQ(U16(f, 4), kx::vexa::cTableAddEntry);
    EXPECT_EQ(f[1], 0x06);
    EXPECT_EQ(U32(f, 12), 2u);                   // table 2
    EXPECT_EQ(U32(f, 16), ISO15765_FRAME_PAD);   // the flow-control message's TxFlags
    EXPECT_EQ(f[20], 0x00);                      // first data byte of the mask (0x000007FF)
    EXPECT_EQ(tBytes(f.begin() + 21, f.begin() + 26), (tBytes{0, 0, 7, 0xE8, 0}));
    EXPECT_EQ(tBytes(f.begin() + 26, f.begin() + 31), (tBytes{0, 0, 7, 0xE0, 0}));
    EXPECT_NE(filterId, 0u);

    const auto removed = FramesSentDuring(rig, [&] {
        EXPECT_EQ(PassThruStopMsgFilter(channel, filterId), STATUS_NOERROR) << LastErrorText();
    });
    ASSERT_EQ(Summary(removed).size(), 1u);
    EXPECT_EQ(Summary(removed)[0], (sSent{kx::vexa::cTableRemoveEntry, 0x06, 2}));
    EXPECT_EQ(PassThruStopMsgFilter(channel, filterId), ERR_INVALID_FILTER_ID);
    EXPECT_EQ(LastErrorText(), "Invalid FilterID: " + std::to_string(filterId));
}

TEST_F(IsoChannel, FlowControlFilterRefusalsInTheirOrder) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(StartFc(channel, {0x7E8, 0x7E0}), kOk);
    struct sCase {
        const char* what;
        std::function<void(PASSTHRU_MSG&, PASSTHRU_MSG&, PASSTHRU_MSG&)> change;
        sResult expected;
    };
    const sCase cases[] = {
        {"pattern ProtocolID", [](auto&, auto& p, auto&) { p.ProtocolID = CAN; },
         {ERR_MSG_PROTOCOL_ID, "ProtocolID must equal 6:ISO15765 (was 5:CAN)"}},
        {"flow-control DataSize 13", [](auto&, auto&, auto& f) { f.DataSize = 13; },
         {ERR_INVALID_MSG, "DataSize must be between 1 and 12 (was 13)"}},
        {"pattern and flow-control sizes", [](auto& m, auto& p, auto&) { p.DataSize = m.DataSize = 5; },
         {ERR_INVALID_MSG, "pPatternMsg->DataSize (5) and pFlowControlMsg->DataSize (4) must be equal"}},
        {"mask and pattern sizes", [](auto& m, auto&, auto&) { m.DataSize = 3; },
         {ERR_INVALID_MSG, "pMaskMsg->DataSize (3) and pPatternMsg->DataSize (4) must be equal"}},
        {"mask TxFlags", [](auto& m, auto&, auto&) { m.TxFlags = CAN_29BIT_ID; },
         {ERR_INVALID_MSG, "pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal"}},
        {"flow-control TxFlags", [](auto&, auto&, auto& f) { f.TxFlags = CAN_29BIT_ID; },
         {ERR_INVALID_MSG, "pMsg->TxFlags must be equal (except padding) for all 3 pointers"}},
        {"extended addressing needs 5 bytes",
         [](auto& m, auto& p, auto& f) { m.TxFlags = p.TxFlags = f.TxFlags = ISO15765_ADDR_TYPE; },
         {ERR_INVALID_MSG, "With ISO15765_ADDR_TYPE set, DataSize (4) must be 5"}},
        {"normal addressing needs 4 bytes", [](auto& m, auto& p, auto& f) { m.DataSize = p.DataSize = f.DataSize = 5; },
         {ERR_INVALID_MSG, "With ISO15765_ADDR_TYPE unset, DataSize (5) must be 4"}},
        {"29-bit on an 11-bit channel",
         [](auto& m, auto& p, auto& f) { m.TxFlags = p.TxFlags = f.TxFlags = CAN_29BIT_ID; },
         {ERR_INVALID_MSG, "Channel opened for 11-bit-only, cannot establish a 29-bit filter"}},
        {"identifier range", [](auto&, auto& p, auto&) { p.Data[2] = 0x08; },
         {ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN filter"}},
        {"same pattern", [](auto&, auto& p, auto& f) { p.Data[3] = 0xE8; f.Data[3] = 0xE1; },
         {ERR_NOT_UNIQUE, "There's already a filter with that identifier"}},
        {"same flow-control identifier", [](auto&, auto& p, auto& f) { p.Data[3] = 0xE9; f.Data[3] = 0xE0; },
         {ERR_NOT_UNIQUE, "There's already a filter with that identifier"}},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        PASSTHRU_MSG mask = IsoMsg(0xFFFFFFFF), pattern = IsoMsg(0x7E9), flow = IsoMsg(0x7E1);
        c.change(mask, pattern, flow);
        std::uint32_t id = 0xDEAD;
        const std::int32_t status = PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id);
        EXPECT_EQ((sResult{status, Text(status)}), c.expected);
        EXPECT_EQ(id, 0u);
    }
    // 64 at most on one channel.
    for (std::uint32_t i = 1; i < 64; ++i) ASSERT_EQ(StartFc(channel, {0x100 + i, 0x200 + i}), kOk) << i;
    EXPECT_EQ(StartFc(channel, {0x300, 0x400}), (sResult{ERR_EXCEEDED_LIMIT, "Only 64 filters are permitted total"}));
    EXPECT_EQ(PassThruIoctl(channel, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(StartFc(channel, {0x300, 0x400}), kOk);
    // Pass and block filters need the mixed format.
    PASSTHRU_MSG mask = IsoMsg(0x7FF, {}, 0, CAN), pattern = IsoMsg(0x123, {}, 0, CAN);
    std::uint32_t id = 0;
    EXPECT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id), ERR_FAILED);
    EXPECT_EQ(LastErrorText(), "ISO15765 cannot establish Pass/Block filters");
}

// ---- Transmit checks ----------------------------------------------------------------

TEST_F(IsoChannel, TransmitChecksAndTheSingleFrameLimitOfBothAddressings) {
    const std::uint32_t channel = Connect();
    const sResult noFc{ERR_NO_FLOW_CONTROL, "Cannot send segmented message, no matching Flow Control Filter"};
    struct sCase {
        const char* what;
        PASSTHRU_MSG msg;
        sResult expected;
    };
    const sCase cases[] = {
        {"CAN ProtocolID with mixed format off", IsoMsg(0x7E0, {1}, 0, CAN),
         {ERR_MSG_PROTOCOL_ID, "ProtocolID must equal 6:ISO15765"}},
        {"identifier only", IsoMsg(0x7E0), kOk},
        {"below the identifier", [] { auto m = IsoMsg(0x7E0); m.DataSize = 3; return m; }(),
         {ERR_INVALID_MSG, "DataSize must be between 4 and 4099 (was 3)"}},
        {"extended, identifier only", IsoMsg(0x7E0, {}, ISO15765_ADDR_TYPE),
         {ERR_INVALID_MSG, "DataSize must be between 5 and 4100 (was 4)"}},
        {"11 bytes: one frame", IsoMsg(0x7E0, Payload(7)), kOk},
        {"12 bytes: segmented", IsoMsg(0x7E0, Payload(8)), noFc},
        // An extended single frame holds 6 data bytes: DataSize 11 is one frame.
        {"extended, 11 bytes: one frame", IsoMsg(0x7E0, Payload(7), ISO15765_ADDR_TYPE), kOk},
        {"extended, 12 bytes: segmented", IsoMsg(0x7E0, Payload(8), ISO15765_ADDR_TYPE), noFc},
        {"29-bit on an 11-bit channel", IsoMsg(0x7E0, {1}, CAN_29BIT_ID),
         {ERR_INVALID_MSG, "Channel opened for 11-bit-only, cannot send a 29-bit message"}},
        {"identifier range", IsoMsg(0x800, {1}),
         {ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN channel"}},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t n = 1;
        PASSTHRU_MSG msg = c.msg;
        const std::int32_t status = PassThruWriteMsgs(channel, &msg, &n, 0);
        if (c.expected.status == STATUS_NOERROR) {
            // Whatever the device makes of it, the library let it through.
            EXPECT_NE(status, ERR_NO_FLOW_CONTROL) << LastErrorText();
            EXPECT_NE(status, ERR_INVALID_MSG) << LastErrorText();
        } else {
            EXPECT_EQ((sResult{status, Text(status)}), c.expected);
        }
    }
    // A filter whose flow-control identifier is the message's lets it through the check.
    ASSERT_EQ(StartFc(channel, {0x7E8, 0x7E0}), kOk);
    std::uint32_t n = 1;
    PASSTHRU_MSG msg = IsoMsg(0x7E0, Payload(20));
    EXPECT_NE(PassThruWriteMsgs(channel, &msg, &n, 0), ERR_NO_FLOW_CONTROL) << LastErrorText();
    msg = IsoMsg(0x7E1, Payload(20));
    n = 1;
    EXPECT_EQ(PassThruWriteMsgs(channel, &msg, &n, 0), ERR_NO_FLOW_CONTROL) << LastErrorText();
}

// ---- Reassembly -------------------------------------------------------------------------

// Frames under one filter (7E8, and the extended one 6F1 with address F1)
// and what the application reads from them: the start indication of a first
// frame, then the message; broken receptions deliver nothing.
TEST_F(IsoChannel, ReassemblyOfTheForwardedFrames) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(StartFc(channel, {0x7E8, 0x7E0}), kOk);
    ASSERT_EQ(StartFc(channel, {0x6F1, 0x6F0, 0, 0xF1}), kOk);

    struct sExpected {
        std::uint32_t rxStatus;
        tBytes data;  // identifier (and address byte) and payload
    };
    auto message = [](std::uint32_t id, const tBytes& payload, std::uint32_t status = 0, int address = -1) {
        tBytes d = Frame(id, {});
        if (address >= 0) d.push_back(static_cast<std::uint8_t>(address));
        d.insert(d.end(), payload.begin(), payload.end());
        return sExpected{status | (address >= 0 ? ISO15765_ADDR_TYPE : 0u), d};
    };
    auto start = [](std::uint32_t id, int address = -1) {
        tBytes d = Frame(id, {});
        if (address >= 0) d.push_back(static_cast<std::uint8_t>(address));
        return sExpected{START_OF_MESSAGE | (address >= 0 ? ISO15765_ADDR_TYPE : 0u), d};
    };
    auto join = [](std::vector<tBytes> a, const std::vector<tBytes>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const tBytes p20 = Payload(20), p4095 = Payload(4095, 3), p300 = Payload(300, 9);
    std::vector<tBytes> wrongSn = Segments(0x7E8, p20);
    wrongSn[2][4] = 0x21;  // the second consecutive frame repeats number 1
    std::vector<tBytes> missingCf = Segments(0x7E8, p20);
    missingCf.erase(missingCf.begin() + 1);
    const tBytes p21 = Payload(21);
    std::vector<tBytes> shortFinal = Segments(0x7E8, p21, -1, false);  // the last frame holds 1 byte

    struct sCase {
        const char* what;
        std::vector<tBytes> frames;
        std::vector<sExpected> expected;
    };
    const sCase cases[] = {
        {"single frame", Segments(0x7E8, {0x41, 0x0C, 0x1A, 0xF8}), {message(0x7E8, {0x41, 0x0C, 0x1A, 0xF8})}},
        {"unpadded single frame: padding error", {Frame(0x7E8, {0x02, 0x41, 0x00})},
         {message(0x7E8, {0x41, 0x00}, ISO15765_PADDING_ERROR)}},
        {"single frame of 7", Segments(0x7E8, Payload(7)), {message(0x7E8, Payload(7))}},
        {"single frame announcing 8", {Frame(0x7E8, {0x08, 1, 2, 3, 4, 5, 6, 7})}, {}},
        {"single frame of length 0", {Frame(0x7E8, {0x00, 1, 2, 3, 4, 5, 6, 7})}, {}},
        // The frame holds 2 bytes but announces 7: nothing that did not arrive is delivered.
        {"short single frame announcing more than it holds", {Frame(0x7E8, {0x07, 0x41, 0x0C})}, {}},
        {"frame without PCI", {Frame(0x7E8, {})}, {}},
        {"first and consecutive frames", Segments(0x7E8, p20), {start(0x7E8), message(0x7E8, p20)}},
        {"4095 bytes, sequence numbers wrapping", Segments(0x7E8, p4095), {start(0x7E8), message(0x7E8, p4095)}},
        {"short final frame: padding error", shortFinal,
         {start(0x7E8), message(0x7E8, p21, ISO15765_PADDING_ERROR)}},
        {"first frame announcing 7", {Frame(0x7E8, {0x10, 0x07, 1, 2, 3, 4, 5, 6})}, {}},
        {"first frame announcing 4096", {Frame(0x7E8, {0x10, 0x00, 1, 2, 3, 4, 5, 6})}, {}},
        {"first frame without its length byte", {Frame(0x7E8, {0x10})}, {}},
        {"repeated sequence number", wrongSn, {start(0x7E8)}},
        {"missing consecutive frame", missingCf, {start(0x7E8)}},
        {"consecutive frame while idle", {Frame(0x7E8, {0x21, 1, 2, 3, 4, 5, 6, 7})}, {}},
        {"a first frame interrupts a reception",
         join({Segments(0x7E8, p20)[0], Segments(0x7E8, p20)[1]}, Segments(0x7E8, p300)),
         {start(0x7E8), start(0x7E8), message(0x7E8, p300)}},
        {"a single frame interrupts a reception", join({Segments(0x7E8, p20)[0]}, Segments(0x7E8, {0x7E, 0x00})),
         {start(0x7E8), message(0x7E8, {0x7E, 0x00})}},
        {"flow-control frame ignored", {Frame(0x7E8, {0x30, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC})}, {}},
        {"extended single frame of 6", Segments(0x6F1, Payload(6), 0xF1), {message(0x6F1, Payload(6), 0, 0xF1)}},
        {"extended single frame announcing 7", {Frame(0x6F1, {0xF1, 0x07, 1, 2, 3, 4, 5, 6})}, {}},
        {"extended segmented", Segments(0x6F1, p300, 0xF1), {start(0x6F1, 0xF1), message(0x6F1, p300, 0, 0xF1)}},
        {"extended address that matches no filter", Segments(0x6F1, Payload(3), 0xF2), {}},
        {"identifier of no filter", Segments(0x7E9, Payload(3)), {}},
    };
    const tBytes sentinel = {0x03, 0x7F, 0x22, 0x31, 0xCC, 0xCC, 0xCC, 0xCC};
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        InjectAll(c.frames);
        Inject(Frame(0x7E8, sentinel));  // also ends any reception the case left open
        const std::vector<PASSTHRU_MSG> got = Read(channel, static_cast<std::uint32_t>(c.expected.size() + 1));
        ASSERT_EQ(got.size(), c.expected.size() + 1);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].ProtocolID, kIsoPid);
            EXPECT_EQ(got[i].RxStatus, c.expected[i].rxStatus);
            EXPECT_EQ(got[i].TxFlags, 0u);
            EXPECT_EQ(BytesOf(got[i]), c.expected[i].data);
            const bool isStart = (c.expected[i].rxStatus & START_OF_MESSAGE) != 0;
            EXPECT_EQ(got[i].ExtraDataIndex, isStart ? 0u : got[i].DataSize);
        }
        EXPECT_EQ(BytesOf(got.back()), Frame(0x7E8, {0x7F, 0x22, 0x31}));
    }
}

TEST_F(IsoChannel, TwentyNineBitFramesMatchOnlyTwentyNineBitFilters) {
    const std::uint32_t channel = Connect(ISO15765, CAN_ID_BOTH);
    ASSERT_EQ(StartFc(channel, {0x18DAF110, 0x18DA10F1, CAN_29BIT_ID}), kOk);
    ASSERT_EQ(StartFc(channel, {0x7E8, 0x7E0}), kOk);
    const tBytes payload = Payload(100);
    InjectAll(Segments(0x18DAF110, payload), CAN_29BIT_ID);
    InjectAll(Segments(0x18DAF110, Payload(3)));  // same bytes, 11-bit status: no filter
    InjectAll(Segments(0x7E8, Payload(3)));
    const auto got = Read(channel, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].RxStatus, START_OF_MESSAGE | CAN_29BIT_ID);
    EXPECT_EQ(got[1].RxStatus, CAN_29BIT_ID);
    tBytes expected = Frame(0x18DAF110, payload);
    EXPECT_EQ(BytesOf(got[1]), expected);
    EXPECT_EQ(BytesOf(got[2]), Frame(0x7E8, Payload(3)));
}

// A receive time-out names its filter by the device's entry handle: that
// filter's reception is abandoned, the other filter's goes on.
TEST_F(IsoChannel, AReceiveTimeoutAbandonsTheNamedFiltersReception) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(StartFc(channel, {0x7E8, 0x7E0}), kOk);
    ASSERT_EQ(StartFc(channel, {0x7E9, 0x7E1}), kOk);
    std::uint32_t handle = 0;
    rig.Device([&](kxsim::cSimDevice& d) {
        for (const kxsim::cSimChannel* c : d.Channels())
            if (const auto* e = c->Endpoint(kIsoEndpoint))
                for (const auto& fc : e->flowControl)
                    if (fc.pattern[3] == 0xE8) handle = fc.handle;
    });
    ASSERT_NE(handle, 0u);
    for (std::uint32_t code : {kx::vexa::iMsgRxCFTimeout, kx::vexa::iMsgRxCFInvalid, kx::vexa::iMsgRxFCTimeout}) {
        SCOPED_TRACE(code);
        const auto a = Segments(0x7E8, Payload(30)), b = Segments(0x7E9, Payload(30, 5));
        Inject(a[0]);
        Inject(b[0]);
        // Both receptions are under way once their start indications are read.
        const auto starts = Read(channel, 2);
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[0].RxStatus, START_OF_MESSAGE);
        EXPECT_EQ(starts[1].RxStatus, START_OF_MESSAGE);
        rig.Device([&](kxsim::cSimDevice& d) { d.InjectIndication(kIsoEndpoint, code, handle); });
        InjectAll({a.begin() + 1, a.end()});
        InjectAll({b.begin() + 1, b.end()});
        const auto got = Read(channel, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(BytesOf(got[0]), Frame(0x7E9, Payload(30, 5))) << "only the other filter's message";
        EXPECT_EQ(Read(channel, 1, 0).size(), 0u);
    }
}

// ---- Transmit indications, echoes, mixed format -----------------------------------------

TEST_F(IsoChannel, AnIsoMessageGivesATransmitIndicationAndWithLoopbackItsEcho) {
    const std::uint32_t channel = Connect();
    for (bool loopback : {false, true}) {
        for (std::uint32_t flags : {0u, std::uint32_t{ISO15765_ADDR_TYPE}}) {
            SCOPED_TRACE(testing::Message() << "loopback " << loopback << " flags " << flags);
            ASSERT_EQ(Set(channel, LOOPBACK, loopback), kOk);
            const PASSTHRU_MSG msg = IsoMsg(0x7E0, {0xF1, 0x02, 0x10, 0x01}, flags);
            ASSERT_EQ(WriteOne(channel, msg), kOk);
            const auto got = Read(channel, loopback ? 2 : 1);
            ASSERT_EQ(got.size(), loopback ? 2u : 1u);
            EXPECT_EQ(got[0].RxStatus, TX_MSG_TYPE | TX_INDICATION | flags);
            EXPECT_EQ(got[0].DataSize, flags ? 5u : 4u);
            EXPECT_EQ(got[0].ExtraDataIndex, 0u);
            EXPECT_EQ(BytesOf(got[0]), tBytes(msg.Data, msg.Data + got[0].DataSize));
            if (loopback) {
                EXPECT_EQ(got[1].RxStatus, TX_MSG_TYPE | flags);
                EXPECT_EQ(BytesOf(got[1]), BytesOf(msg));
            }
            EXPECT_EQ(Read(channel, 1, 0).size(), 0u);
        }
    }
}

TEST_F(IsoChannel, MixedFormatDecidesWhatRawCanFramesReachTheApplication) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(StartFc(channel, {0x7E8, 0x7E0}), kOk);
    const tBytes raw = Frame(0x123, {1, 2, 3});
    const tBytes sentinel = Segments(0x7E8, {0x50, 0x01})[0];

    // OFF: a frame of no filter is dropped.
    Inject(raw, 0, kCanEndpoint);
    Inject(sentinel);
    auto got = Read(channel, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ProtocolID, kIsoPid);
    EXPECT_EQ(Read(channel, 1, 0).size(), 0u);

    // ON: it arrives as a CAN message; ISO frames stay ISO only.
    ASSERT_EQ(Set(channel, CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ON), kOk);
    EXPECT_EQ(Get(channel, CAN_MIXED_FORMAT), CAN_MIXED_FORMAT_ON);
    Inject(raw, 0, kCanEndpoint);
    Inject(sentinel);
    got = Read(channel, 2);
    ASSERT_EQ(got.size(), 2u);
    // The two endpoints' records may arrive in either order.
    if (got[0].ProtocolID == kIsoPid) std::swap(got[0], got[1]);
    EXPECT_EQ(got[0].ProtocolID, kCanPid);
    EXPECT_EQ(BytesOf(got[0]), raw);
    EXPECT_EQ(got[1].ProtocolID, kIsoPid);
    EXPECT_EQ(Read(channel, 1, 0).size(), 0u);

    // ALL_FRAMES: the frames of ISO messages too, after what they completed.
    ASSERT_EQ(Set(channel, CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ALL_FRAMES), kOk);
    Inject(sentinel);
    got = Read(channel, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ProtocolID, kIsoPid);
    EXPECT_EQ(got[1].ProtocolID, kCanPid);
    EXPECT_EQ(BytesOf(got[1]), sentinel);

    // Raw CAN messages go out through the CAN endpoint in the same write.
    std::vector<PASSTHRU_MSG> msgs = {IsoMsg(0x7E0, {0x3E, 0x00}), IsoMsg(0x123, {9, 9}, 0, CAN)};
    std::uint32_t n = 2;
    const auto sent = FramesSentDuring(rig, [&] {
        EXPECT_EQ(PassThruWriteMsgs(channel, msgs.data(), &n, 2000), STATUS_NOERROR) << LastErrorText();
    });
    std::vector<std::uint8_t> destinations;
    for (const sSent& s : Summary(sent))
        if (s.command == kx::vexa::cOutboundData) destinations.push_back(s.resource);
    EXPECT_EQ(destinations, (tBytes{0x06, 0x05}));
    msgs[1].ProtocolID = CAN_PS;
    EXPECT_EQ(PassThruWriteMsgs(channel, msgs.data(), &n, 2000), ERR_MSG_PROTOCOL_ID);
    EXPECT_EQ(LastErrorText(), "ProtocolID must equal 6:ISO15765 or 5:CAN");
}

// With ALL_FRAMES the device's segment and flow-control echoes and the
// single frames the host sent arrive as CAN messages with TX_MSG_TYPE.
TEST_F(IsoChannel, AllFramesEchoesTheFramesSent) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(Set(channel, CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ALL_FRAMES), kOk);
    ASSERT_EQ(Set(channel, ISO15765_PAD_VALUE, 0x55), kOk);

    struct sCase {
        PASSTHRU_MSG msg;
        tBytes frame;
    };
    const sCase singles[] = {
        {IsoMsg(0x6E0, {0x3E, 0x00}), Frame(0x6E0, {0x02, 0x3E, 0x00})},
        {IsoMsg(0x6E0, {0x3E, 0x00}, ISO15765_FRAME_PAD), Frame(0x6E0, {0x02, 0x3E, 0x00, 0x55, 0x55, 0x55, 0x55, 0x55})},
        {IsoMsg(0x6E0, {0xF1, 0x3E}, ISO15765_ADDR_TYPE), Frame(0x6E0, {0xF1, 0x01, 0x3E})},
        {IsoMsg(0x6E0, Payload(7)), [] {
             tBytes f = Frame(0x6E0, {0x07});
             const tBytes p = Payload(7);
             f.insert(f.end(), p.begin(), p.end());
             return f;
         }()},
    };
    for (const sCase& c : singles) {
        ASSERT_EQ(WriteOne(channel, c.msg), kOk);
        const auto got = Read(channel, 2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].ProtocolID, kCanPid);
        EXPECT_EQ(got[0].RxStatus, TX_MSG_TYPE);
        EXPECT_EQ(got[0].TxFlags, c.msg.TxFlags);
        EXPECT_EQ(BytesOf(got[0]), c.frame);
        EXPECT_EQ(got[1].RxStatus & TX_INDICATION, TX_INDICATION);
    }

    kx::vexa::sSegmentEcho segment;
    const tBytes ff = Frame(0x7E0, {0x10, 0x14, 1, 2, 3, 4, 5, 6});
    std::copy(ff.begin(), ff.end(), segment.frame.begin());
    segment.length = 12;
    segment.status = ISO15765_FRAME_PAD;
    kx::vexa::sSegmentEcho fc = segment;
    const tBytes fcFrame = Frame(0x7E0, {0x30, 0x00, 0x00});
    std::fill(fc.frame.begin(), fc.frame.end(), 0);
    std::copy(fcFrame.begin(), fcFrame.end(), fc.frame.begin());
    fc.length = 40;  // cut to 12
    rig.Device([&](kxsim::cSimDevice& d) {
        d.InjectFrame(kx::vexa::MakeSegmentIndication(kIsoEndpoint, 0, 0, kx::vexa::iMsgTxDoneSegment, 7, segment));
        d.InjectFrame(kx::vexa::MakeSegmentIndication(kIsoEndpoint, 0, 0, kx::vexa::iMsgTxDoneFC, 8, fc));
    });
    const auto got = Read(channel, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(BytesOf(got[0]), ff);
    EXPECT_EQ(got[0].RxStatus, TX_MSG_TYPE);
    EXPECT_EQ(got[0].TxFlags, ISO15765_FRAME_PAD);
    EXPECT_EQ(got[0].Timestamp, 7u);
    EXPECT_EQ(got[1].DataSize, 12u);
    EXPECT_EQ(tBytes(got[1].Data, got[1].Data + 7), fcFrame);

    // Without ALL_FRAMES neither echo reaches the application.
    ASSERT_EQ(Set(channel, CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ON), kOk);
    ASSERT_EQ(WriteOne(channel, IsoMsg(0x6E0, {0x3E, 0x00})), kOk);
    rig.Device([&](kxsim::cSimDevice& d) {
        d.InjectFrame(kx::vexa::MakeSegmentIndication(kIsoEndpoint, 0, 0, kx::vexa::iMsgTxDoneSegment, 7, segment));
        d.InjectInbound(kCanEndpoint, Frame(0x123, {1}));
    });
    const auto after = Read(channel, 2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].RxStatus, TX_MSG_TYPE | TX_INDICATION);
    EXPECT_EQ(BytesOf(after[1]), Frame(0x123, {1}));
    EXPECT_EQ(Read(channel, 1, 0).size(), 0u);
}

// Switching the mixed format empties the CAN side's periodic messages and
// filters and the ISO endpoint's queues, in that order.
TEST_F(IsoChannel, SwitchingTheMixedFormatClearsTheCanSide) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(Set(channel, CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ON), kOk);
    PASSTHRU_MSG mask = IsoMsg(0x7FF, {}, 0, CAN), pattern = IsoMsg(0x123, {}, 0, CAN);
    std::uint32_t filterId = 0, msgId = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filterId), STATUS_NOERROR)
        << LastErrorText();
    PASSTHRU_MSG periodic = IsoMsg(0x123, {1}, 0, CAN);
    ASSERT_EQ(PassThruStartPeriodicMsg(channel, &periodic, &msgId, 1000), STATUS_NOERROR) << LastErrorText();

    const auto sent = FramesSentDuring(rig, [&] { EXPECT_EQ(Set(channel, CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ALL_FRAMES), kOk); });
    using namespace kx::vexa;
    const std::vector<sSent> expected = {
        {cTableClear, 0x05, 4}, {cTableClear, 0x05, 0}, {cTableClear, 0x05, 1},
        {cIoctl, 0x06, 2},      {cIoctl, 0x06, 3},      {cSetValue, 0x06, 0x2D},
    };
    EXPECT_EQ(Summary(sent), expected);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(U32(sent[5].frame, 16), 1u);  // ALL_FRAMES: device value 1
    EXPECT_EQ(PassThruStopMsgFilter(channel, filterId), ERR_INVALID_FILTER_ID);
    EXPECT_EQ(PassThruStopPeriodicMsg(channel, msgId), ERR_INVALID_MSG_ID);
    EXPECT_EQ(Set(channel, CAN_MIXED_FORMAT, 3),
              (sResult{ERR_INVALID_IOCTL_VALUE, "32768:CAN_MIXED_FORMAT=3 invalid. Acceptable values: 0, 1, and 2"}));

    // A CAN-side pass filter is stopped on the CAN endpoint's table 0.
    ASSERT_EQ(PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filterId), STATUS_NOERROR)
        << LastErrorText();
    const auto stopped = FramesSentDuring(rig, [&] { EXPECT_EQ(PassThruStopMsgFilter(channel, filterId), STATUS_NOERROR); });
    EXPECT_EQ(Summary(stopped), (std::vector<sSent>{{cTableRemoveEntry, 0x05, 0}}));
}

TEST_F(IsoChannel, TenPeriodicMessagesSplitBetweenTheSides) {
    const std::uint32_t channel = Connect();
    PASSTHRU_MSG tooLong = IsoMsg(0x7E0, Payload(8));
    std::uint32_t id = 0;
    EXPECT_EQ(PassThruStartPeriodicMsg(channel, &tooLong, &id, 100), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "DataSize must be between 4 and 11 (was 12)");
    PASSTHRU_MSG can = IsoMsg(0x123, {1}, 0, CAN);
    EXPECT_EQ(PassThruStartPeriodicMsg(channel, &can, &id, 100), ERR_MSG_PROTOCOL_ID) << "mixed format off";
    ASSERT_EQ(Set(channel, CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ON), kOk);

    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 10; ++i) {
        PASSTHRU_MSG m = i % 2 ? IsoMsg(0x7DF, {0x01, 0x00}) : IsoMsg(0x100 + i, {1}, 0, CAN);
        ASSERT_EQ(PassThruStartPeriodicMsg(channel, &m, &id, 1000), STATUS_NOERROR) << i << LastErrorText();
        ids.push_back(id);
    }
    for (PASSTHRU_MSG m : {IsoMsg(0x7DF, {0x01, 0x00}), IsoMsg(0x200, {1}, 0, CAN)}) {
        EXPECT_EQ(PassThruStartPeriodicMsg(channel, &m, &id, 1000), ERR_EXCEEDED_LIMIT);
        EXPECT_EQ(LastErrorText(), "Only 10 periodics are permitted total");
    }
    rig.Device([&](kxsim::cSimDevice& d) {
        const auto* c = d.Channel(kIsoEndpoint);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Endpoint(kIsoEndpoint)->periodic.size(), 5u);
        EXPECT_EQ(c->Endpoint(kCanEndpoint)->periodic.size(), 5u);
    });
    EXPECT_EQ(PassThruStopPeriodicMsg(channel, ids[1]), STATUS_NOERROR) << LastErrorText();  // an ISO one
    EXPECT_EQ(PassThruStopPeriodicMsg(channel, ids[0]), STATUS_NOERROR) << LastErrorText();  // a CAN one
    EXPECT_EQ(PassThruIoctl(channel, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR) << LastErrorText();
    for (std::uint32_t i : ids) EXPECT_EQ(PassThruStopPeriodicMsg(channel, i), ERR_INVALID_MSG_ID);
}

// ---- Parameters and pins ------------------------------------------------------------------

TEST_F(IsoChannel, ParametersGoToTheIsoEndpoint) {
    const std::uint32_t channel = Connect();
    struct sCase {
        std::uint32_t parameter, value;
        sResult expected;
        std::uint32_t deviceValue;  // the id the device holds it under; 0 none
    };
    using namespace kx::vexa;
    const sCase cases[] = {
        {ISO15765_BS, 8, kOk, eValueIso15765Bs},
        {ISO15765_BS, 256, {ERR_INVALID_IOCTL_VALUE, "30:ISO15765_BS=256 invalid. Must be between 0 and 255"}, 0},
        {ISO15765_STMIN, 20, kOk, eValueIso15765Stmin},
        {BS_TX, 0xFFFF, kOk, eValueBsTx},
        {BS_TX, 4, kOk, eValueBsTx},
        {BS_TX, 0xFFFE, {ERR_INVALID_IOCTL_VALUE, "34:BS_TX=65534 invalid. Must be between 0 and 255"}, 0},
        {STMIN_TX, 0xFFFF, kOk, eValueStminTx},
        {ISO15765_WFT_MAX, 3, kOk, eValueIso15765WftMax},
        {ISO15765_PAD_VALUE, 0xAA, kOk, eValueIso15765PadValue},
        {N_AS_MAX, 0, {ERR_INVALID_IOCTL_VALUE, "44:N_AS_MAX=0 invalid. Must be between 1 and 65535"}, 0},
        {N_BS_MAX, 1000, kOk, eValueNBsMax},
        {N_CR_MAX, 1000, kOk, eValueNCrMax},
        {N_CS_MIN, 0, kOk, eValueNCsMin},
        {KX_HALF_DUPLEX, 1, kOk, eValueHalfDuplex},
        {KX_HALF_DUPLEX, 2, {ERR_INVALID_IOCTL_VALUE, "268435463:KX_HALF_DUPLEX=2 invalid. Acceptable values: 0, and 1"}, 0},
        {DATA_RATE, 250000, kOk, eValueDataRate},
        {DATA_RATE, 250001, {ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 250001"}, 0},
        {J1962_PINS, 0x060E, {ERR_CHANNEL_IN_USE, "Channel is already assigned to pins"}, 0},
        {P1_MAX, 1, {ERR_NOT_SUPPORTED, "Invalid parameter 7:P1_MAX"}, 0},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.parameter << "=" << c.value);
        EXPECT_EQ(Set(channel, c.parameter, c.value), c.expected);
        if (c.deviceValue == 0) continue;
        EXPECT_EQ(Get(channel, c.parameter), c.value);
        rig.Device([&](kxsim::cSimDevice& d) {
            const auto* e = d.Channel(kIsoEndpoint)->Endpoint(kIsoEndpoint);
            ASSERT_TRUE(e->params.count(c.deviceValue));
            EXPECT_EQ(e->params.at(c.deviceValue), c.value);
        });
    }
    EXPECT_EQ(Get(channel, J1962_PINS), 0x060Eu);
    EXPECT_EQ(Get(channel, CAN_MIXED_FORMAT), 0u);
}

// ISO15765_PS: J1962_PINS opens both endpoints; pins another channel holds
// are refused with the pin status applications test for.
TEST_F(IsoChannel, PinSelectedChannelOpensBothEndpointsOnItsPins) {
    Connect();  // holds pins 6 and 14
    const std::uint32_t ps = Connect(ISO15765_PS);
    EXPECT_EQ(Set(ps, J1962_PINS, 0x060E), (sResult{ERR_PIN_IN_USE, "Another channel is already using these pins"}));
    EXPECT_EQ(Set(ps, ISO15765_BS, 1), (sResult{ERR_PIN_INVALID, "Need to set J1962_PINS first"}));

    const auto opened = FramesSentDuring(rig, [&] { EXPECT_EQ(Set(ps, J1962_PINS, 0x030B), kOk); });
    using namespace kx::vexa;
    std::vector<sSent> opens;
    for (const sSent& s : Summary(opened))
        if (s.command == cOpenChannel || s.command == cSetPin) opens.push_back({s.command, s.resource, 0});
    EXPECT_EQ(opens, (std::vector<sSent>{{cOpenChannel, 0x16, 0}, {cOpenChannel, 0x15, 0}, {cSetPin, 0x16, 0}}));
    EXPECT_EQ(Get(ps, J1962_PINS), 0x030Bu);
    EXPECT_EQ(Set(ps, J1962_PINS, 0x030B), (sResult{ERR_CHANNEL_IN_USE, "Channel is already assigned to pins"}));

    // It works as an ISO channel, on both of its endpoints.
    ASSERT_EQ(StartFc(ps, {0x7E8, 0x7E0, 0, -1, 0xFFFFFFFF, ISO15765_PS}), kOk);
    ASSERT_EQ(Set(ps, CAN_MIXED_FORMAT, CAN_MIXED_FORMAT_ON), kOk);
    Inject(Segments(0x7E8, {0x41, 0x00})[0], 0, kIsoEndpoint2);
    Inject(Frame(0x123, {1}), 0, kCanEndpoint2);
    const auto got = Read(ps, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].ProtocolID, ISO15765_PS);
    EXPECT_EQ(got[1].ProtocolID, CAN_PS);
    // A CAN_PS message goes to the CAN endpoint (no node on these pins acknowledges it).
    const auto sent = FramesSentDuring(rig, [&] { WriteOne(ps, IsoMsg(0x123, {2}, 0, CAN_PS), 0); });
    ASSERT_EQ(Summary(sent).size(), 1u);
    EXPECT_EQ(Summary(sent)[0].command, kx::vexa::cOutboundData);
    EXPECT_EQ(Summary(sent)[0].resource, 0x15);
}

// Flow-control filters change on application threads while the reader
// thread matches every frame against them.
TEST_F(IsoChannel, FiltersChangeWhileFramesAreReassembled) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(StartFc(channel, {0x7E8, 0x7E0}), kOk);
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (std::uint32_t round = 0; round < 300; ++round) {
            std::uint32_t ids[8] = {};
            for (std::uint32_t i = 0; i < 8; ++i) StartFc(channel, {0x600 + i, 0x500 + i}, &ids[i]);
            for (std::uint32_t i = 0; i < 8; i += 2) PassThruStopMsgFilter(channel, ids[i]);
            if (round % 4 == 3) {
                PassThruIoctl(channel, CLEAR_MSG_FILTERS, nullptr, nullptr);
                StartFc(channel, {0x7E8, 0x7E0});
            } else {
                for (std::uint32_t i = 1; i < 8; i += 2) PassThruStopMsgFilter(channel, ids[i]);
            }
        }
        done.store(true);
    });
    while (!done.load()) {
        rig.Device([&](kxsim::cSimDevice& d) {
            for (std::uint32_t f = 0; f < 8; ++f) d.InjectInbound(kIsoEndpoint, Segments(0x600 + f, Payload(20))[0]);
            for (const tBytes& f : Segments(0x7E8, Payload(40))) d.InjectInbound(kIsoEndpoint, f);
        });
        Read(channel, 100, 0);
    }
    changer.join();
    EXPECT_EQ(rig.Session().ConnectionStatus(), kx::eConnectionStatus::DEVICE_CONNECTED);
}

// ---- Whole conversations with the simulated ECUs -----------------------------------------

namespace {

// The device with, besides the engine (OBD-II and UDS on 7E0/7E8), ECUs on
// 29-bit identifiers, with extended addressing and unpadded frames, and
// three whose ISO 15765-2 transport misbehaves once.
kxsim::sDeviceConfig ConversationDevice() {
    kxsim::sDeviceConfig c = CanDevice();
    auto add = [&c](const std::string& name, const std::string& keys) {
        kxsim::sEcuConfig e;
        e.name = name;
        e.bus = "hs-can";
        e.kind = "obd2";
        e.settingsJson = R"({"name": ")" + name + R"(", "bus": "hs-can", "kind": "obd2", )" + keys + "}";
        c.vehicle.ecus.push_back(e);
    };
    add("body", R"("extended": true, "address": "0x40", "uds": {})");
    add("gateway", R"("request_id": "0x6F0", "response_id": "0x6F1", "extended_addressing": true, "address": "0x20",
        "tester_address": "0xF1", "padding": false, "uds": {})");
    add("no-fc", R"("request_id": "0x7E3", "response_id": "0x7EB", "faults": {"no_flow_control": 1}, "uds": {})");
    add("drop-cf", R"("request_id": "0x7E4", "response_id": "0x7EC", "faults": {"drop_cf": 2}, "uds": {})");
    add("wrong-sn", R"("request_id": "0x7E5", "response_id": "0x7ED", "faults": {"wrong_sn_cf": 2}, "uds": {})");
    return c;
}

class IsoConversation : public IsoChannel {
protected:
    IsoConversation() : IsoChannel(ConversationDevice()) {}
};

tBytes Counting(std::size_t n) {
    tBytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

}  // namespace

TEST_F(IsoConversation, ObdAndUdsAnswersAndADownloadReadBackFromTheFlash) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(StartFc(channel, {0x7E8, 0x7E0, ISO15765_FRAME_PAD}), kOk);
    cIsoTester engine(&PassThruWriteMsgs, &PassThruReadMsgs, channel, ISO15765, 0x7E0);

    // Mode 01 PID 00: a single frame each way, with the transmit indication.
    const sIsoExchange pids = engine.Ask({0x01, 0x00});
    ASSERT_EQ(pids.answers.size(), 1u);
    ASSERT_EQ(pids.answers[0].size(), 6u);
    EXPECT_EQ(pids.answers[0][0], 0x41);
    ASSERT_EQ(pids.indications.size(), 1u);
    EXPECT_EQ(pids.indications[0].RxStatus, TX_MSG_TYPE | TX_INDICATION);
    EXPECT_EQ(BytesOf(pids.indications[0]), Frame(0x7E0, {}));
    EXPECT_TRUE(pids.starts.empty());

    // Mode 09 PID 02, the VIN: a segmented answer, announced by its start.
    const sIsoExchange vin = engine.Ask({0x09, 0x02});
    ASSERT_EQ(vin.answers.size(), 1u);
    ASSERT_EQ(vin.starts.size(), 1u);
    EXPECT_EQ(vin.starts[0].DataSize, 4u);
    ASSERT_EQ(vin.answers[0].size(), 20u);
    EXPECT_EQ(tBytes(vin.answers[0].begin(), vin.answers[0].begin() + 3), (tBytes{0x49, 0x02, 0x01}));
    for (std::size_t i = 3; i < 20; ++i) EXPECT_TRUE(std::isalnum(vin.answers[0][i])) << i;

    // ReadDataByIdentifier of the 1 KiB DID.
    EXPECT_EQ(engine.One({0x22, 0xF1, 0xA0}), Cat({0x62, 0xF1, 0xA0}, Counting(1024)));

    // 64 KiB in 4095-byte TransferData requests, then read back from the ECU's flash.
    const tBytes image = FlashImage(64 * 1024, 5);
    DownloadImage(engine, image, 0x10000);
    for (std::size_t at = 0; at < image.size(); at += 4096) {
        std::string hex;
        char b[3];
        for (std::size_t i = at; i < at + 4096; ++i) {
            std::snprintf(b, sizeof b, "%02X", image[i]);
            hex += b;
        }
        const std::string dump = rig.Device([&](kxsim::cSimDevice& d) {
            return d.Ecu("engine")->Control({"flash", std::to_string(0x10000 + at), "4096"});
        });
        ASSERT_EQ(dump, "ok 4096 " + hex) << "at " << at;
    }
}

TEST_F(IsoConversation, TwentyNineBitAndExtendedAddressingAndUnpaddedFrames) {
    const std::uint32_t channel = Connect(ISO15765, CAN_ID_BOTH);
    ASSERT_EQ(StartFc(channel, {0x18DAF140, 0x18DA40F1, CAN_29BIT_ID | ISO15765_FRAME_PAD}), kOk);
    // Answers carry the tester's address byte, requests the gateway's.
    PASSTHRU_MSG mask = IsoMsg(0xFFFFFFFF, {0xFF}, ISO15765_ADDR_TYPE), pattern = IsoMsg(0x6F1, {0xF1}, ISO15765_ADDR_TYPE),
                 flow = IsoMsg(0x6F0, {0x20}, ISO15765_ADDR_TYPE);
    std::uint32_t id = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id), STATUS_NOERROR)
        << LastErrorText();

    cIsoTester body(&PassThruWriteMsgs, &PassThruReadMsgs, channel, ISO15765, 0x18DA40F1,
                    ISO15765_FRAME_PAD | CAN_29BIT_ID);
    const sIsoExchange did = body.Ask({0x22, 0xF1, 0xA0});
    ASSERT_EQ(did.answers.size(), 1u);
    EXPECT_EQ(did.answers[0], Cat({0x62, 0xF1, 0xA0}, Counting(1024)));
    EXPECT_EQ(did.rxStatus[0], CAN_29BIT_ID);
    ASSERT_EQ(did.starts.size(), 1u);
    EXPECT_EQ(did.starts[0].RxStatus, START_OF_MESSAGE | CAN_29BIT_ID);
    EXPECT_EQ(BytesOf(did.starts[0]), Frame(0x18DAF140, {}));

    // Extended addressing, frames as long as their data: the final frame of
    // a segmented answer is short, and flagged.
    cIsoTester gateway(&PassThruWriteMsgs, &PassThruReadMsgs, channel, ISO15765, 0x6F0, 0, 0x20);
    const sIsoExchange vin = gateway.Ask({0x22, 0xF1, 0x90});
    ASSERT_EQ(vin.answers.size(), 1u);
    ASSERT_EQ(vin.answers[0].size(), 20u);
    EXPECT_EQ(tBytes(vin.answers[0].begin(), vin.answers[0].begin() + 3), (tBytes{0x62, 0xF1, 0x90}));
    EXPECT_EQ(vin.rxStatus[0], ISO15765_ADDR_TYPE | ISO15765_PADDING_ERROR);
    ASSERT_EQ(vin.starts.size(), 1u);
    EXPECT_EQ(BytesOf(vin.starts[0]), Frame(0x6F1, {0xF1}));
    ASSERT_EQ(vin.indications.size(), 1u);
    EXPECT_EQ(BytesOf(vin.indications[0]), Frame(0x6F0, {0x20}));
    // A single frame of 6 bytes with extended addressing (DataSize 11) needs no flow-control filter of its own.
    const sIsoExchange present = gateway.Ask({0x3E, 0x00});
    ASSERT_EQ(present.answers.size(), 1u);
    EXPECT_EQ(present.answers[0], (tBytes{0x7E, 0x00}));
}

// Each transport fault ends the write or the reception, within its timer,
// and the next request gets its answer.
TEST_F(IsoConversation, TimeoutsEndTheWriteOrTheReceptionAndTheChannelGoesOn) {
    const std::uint32_t channel = Connect();
    ASSERT_EQ(Set(channel, N_BS_MAX, 100), kOk);
    ASSERT_EQ(Set(channel, N_CR_MAX, 100), kOk);
    for (std::uint32_t i = 3; i <= 5; ++i) ASSERT_EQ(StartFc(channel, {0x7E8 + i, 0x7E0 + i, ISO15765_FRAME_PAD}), kOk);

    // No flow control from the ECU for a segmented request: the write fails.
    cIsoTester noFc(&PassThruWriteMsgs, &PassThruReadMsgs, channel, ISO15765, 0x7E3);
    const tBytes write = Cat({0x2E, 0xF1, 0x90}, Payload(17));
    const sIsoExchange failed = noFc.Ask(write, 3000);
    EXPECT_EQ(failed.writeStatus, ERR_TIMEOUT);
    EXPECT_EQ(LastErrorText(), "Only sent 0 of 1 messages");
    EXPECT_EQ(noFc.One({0x22, 0xF1, 0xA0}), Cat({0x62, 0xF1, 0xA0}, Counting(1024)));
    const sIsoExchange second = noFc.Ask(write);
    EXPECT_EQ(second.writeStatus, STATUS_NOERROR) << "the ECU's flow control comes this time";

    // A missing or misnumbered consecutive frame in an answer: nothing is
    // delivered for it, the start indication aside; the next answer is whole.
    for (std::uint32_t request : {0x7E4u, 0x7E5u}) {
        SCOPED_TRACE(request);
        cIsoTester ecu(&PassThruWriteMsgs, &PassThruReadMsgs, channel, ISO15765, request);
        const sIsoExchange broken = ecu.Ask({0x22, 0xF1, 0xA0}, 1000);
        EXPECT_EQ(broken.writeStatus, STATUS_NOERROR);
        EXPECT_EQ(broken.starts.size(), 1u);
        EXPECT_TRUE(broken.answers.empty());
        EXPECT_EQ(ecu.One({0x22, 0xF1, 0xA0}), Cat({0x62, 0xF1, 0xA0}, Counting(1024)));
    }
    EXPECT_EQ(rig.Session().ConnectionStatus(), kx::eConnectionStatus::DEVICE_CONNECTED);
}
