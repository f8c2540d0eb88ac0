// ISO 9141 and ISO 14230 channels over the device's wire protocol, on a
// simulated K line with its ECUs, on a clock moved by hand: transmission
// with the checksum and the tester's timing, receive records, frame ends,
// indications, the five-baud and fast initialisations and their outcomes,
// repeat messages, and channels that go away in the middle.
#include <algorithm>
#include <deque>

#include "bus/kline_bus.h"
#include "ecu/ecu.h"
#include "session/device_values.h"
#include "scenario/scenario.h"
#include "sim_harness.h"

namespace kxsimtest {
namespace {

const cVexaAddress kIso9141{0x01, 3};
const cVexaAddress kIso14230{0x01, 4};
constexpr std::uint32_t kChecksumDisabled = 0x200;
constexpr std::uint32_t kRxError = 0x40000000;
constexpr std::uint64_t kByte = 962;  // 10 bits at 10400 bit/s, in microseconds

using tBytes = std::vector<std::uint8_t>;

// A device on a K line (pins 7 and 15, 10400 bit/s) with the given ECUs.
kxsim::sDeviceConfig KLineDevice(const std::string& timing, const std::string& ecus) {
    const std::string text = R"({"devices": [ {"serial": "SIMRAXO010001230",
        "boards": [ {"slot": 1, "type": 7, "status": "firmware", "bootloader": {"valid": true, "carried": true},
                     "firmware": {"valid": true, "carried": true}} ],
        "vehicle": {"buses": [ {"name": "k", "kind": "kline", "pins": [7, 15], "baud": 10400, "timing": ")" +
                             timing + R"("} ], "ecus": [ )" + ecus + R"( ]}} ]})";
    return kxsim::ParseScenario(text).devices.at(0);
}

const char* const kKwpEcu = R"({"name": "engine", "bus": "k", "kind": "kwp2000", "address": "0x10",
    "dtcs": [ {"code": "P0301", "status": "0xE0"}, {"code": "C0035", "status": "0x60"} ]})";
const char* const kObdEcu = R"({"name": "obd", "bus": "k", "kind": "obd2", "address": "0x10",
    "pids": {"0x0C": "0D 48"}, "dtcs": ["P0301", "P0420", "P0171", "P0300"]})";

struct sRecord {
    std::uint32_t status = 0;
    std::uint32_t timestamp = 0;
    std::uint16_t busBytes = 0;
    tBytes message;
    tBytes trailer;  // what follows the counted bytes
    friend bool operator==(const sRecord& a, const sRecord& b) {
        return a.status == b.status && a.busBytes == b.busBytes && a.message == b.message && a.trailer == b.trailer;
    }
};
std::ostream& operator<<(std::ostream& o, const sRecord& r) {
    o << std::hex << "{status " << r.status << " bus " << r.busBytes << " [";
    for (auto b : r.message) o << " " << int(b);
    o << " ] cs [";
    for (auto b : r.trailer) o << " " << int(b);
    return o << " ]}";
}

// A receive record as the host reads it, from payload offset `at`.
sRecord RecordAt(const cByteReader& p, std::size_t at) {
    sRecord r;
    r.status = p.U32(at);
    r.timestamp = p.U32(at + 4);
    r.busBytes = p.U16(at + 8);
    const std::size_t n = p.U16(at + 10);
    r.message = p.Bytes(at + 12, n).ToVector();
    if (p.Size() > at + 12 + n) r.trailer = p.Bytes(at + 12 + n, p.Size() - at - 12 - n).ToVector();
    return r;
}

sRecord Rec(tBytes message, tBytes trailer, std::uint16_t bus, std::uint32_t status = 0) {
    sRecord r;
    r.status = status;
    r.busBytes = bus;
    r.message = std::move(message);
    r.trailer = std::move(trailer);
    return r;
}

std::uint8_t Sum(const tBytes& b) {
    std::uint8_t s = 0;
    for (auto x : b) s = static_cast<std::uint8_t>(s + x);
    return s;
}
tBytes WithSum(tBytes b) {
    b.push_back(Sum(b));
    return b;
}

class SimKLine : public ::testing::Test {
protected:
    void Use(const std::string& timing, const std::string& ecus) { model = std::make_unique<cModel>(KLineDevice(timing, ecus)); }
    cModel& M() { return *model; }

    void Open(cVexaAddress at, std::uint32_t flags = 0, bool passAll = true) {
        ASSERT_EQ(Retval(M().Ask(at, sOpenChannel{flags, 10400})), eSuccess);
        ASSERT_EQ(Retval(M().Ask(at, sSetPin{1, 7, 15})), eSuccess);
        if (!passAll) return;
        sTableAddFilter f;
        f.mask = keep({0x00});
        f.pattern = keep({0x00});
        ASSERT_EQ(Retval(M().Ask(at, f)), eSuccess);
    }
    void Set(cVexaAddress at, std::uint32_t id, std::uint32_t value) {
        ASSERT_EQ(Retval(M().Ask(at, sSetValue{id, value})), eSuccess);
    }
    // Sends a message as a write of one; the frames that came at once.
    std::vector<cWireFrame> Write(cVexaAddress at, tBytes data) {
        sOutboundData m;
        m.data = keep(std::move(data));
        return M().Exchange(MakeRequest(at, M().NextMaj(), m, 1));
    }
    void Inject(tBytes bytes, std::uint32_t status = 0) { ASSERT_TRUE(M().device.InjectBusFrame("k", bytes, status)); }

    // Everything the device sent within `ms`, sorted by kind.
    struct sSeen {
        std::vector<sRecord> records;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> indications;  // code, timestamp
        std::vector<cWireFrame> responses;
        std::vector<std::uint16_t> order;  // commands in arrival order
    };
    sSeen After(std::uint64_t ms) {
        M().AdvanceMs(ms);
        sSeen s;
        for (const cWireFrame& f : M().TakeFrames()) {
            const sFrameHeader h = f.Header();
            s.order.push_back(h.command);
            const cByteReader p = f.Payload();
            if (h.command == cInboundData) s.records.push_back(RecordAt(p, 0));
            else if (h.command == cIndication) s.indications.push_back({p.U32(0), p.U32(4)});
            else s.responses.push_back(f);
        }
        return s;
    }
    const kxsim::cBus& Bus() { return *M().device.Buses().Named("k"); }
    std::string Ecu(const std::string& command) {
        std::vector<std::string> words;
        std::string w;
        for (char c : command + " ") {
            if (c != ' ') w += c;
            else if (!w.empty()) words.push_back(std::move(w)), w.clear();
        }
        return M().device.Ecu(words.front())->Control(std::vector<std::string>(words.begin() + 1, words.end()));
    }

    // A request whose answer comes later: what comes at once waits for After.
    void Send(const cWireFrame& request) {
        M().Packet(request);
    }
    // Five-baud initialisation: the answer's retval and bytes.
    std::pair<std::uint32_t, tBytes> FiveBaud(cVexaAddress at, std::uint8_t address, std::uint64_t ms = 4000) {
        const cWireFrame request = MakeRequest(at, M().NextMaj(), sIoctlFiveBaudInit{address});
        Send(request);
        const sSeen s = After(ms);
        EXPECT_EQ(s.responses.size(), 1u);
        if (s.responses.empty()) return {0xFFFFFFFF, {}};
        cModel::CheckResponse(request, s.responses[0]);
        const auto r = sFiveBaudInitResp::Read(s.responses[0].Payload());
        EXPECT_EQ(r->bytes.size(), r->declaredCount);
        return {r->retval, r->bytes.ToVector()};
    }
    // Fast initialisation: the answer frame (none when it has not come within `ms`).
    std::optional<cWireFrame> FastInit(cVexaAddress at, tBytes request, bool want, std::uint64_t ms = 1000) {
        sIoctlFastInit f;
        f.wantResponse = want ? 1 : 0;
        f.data = keep(std::move(request));
        const cWireFrame frame = MakeRequest(at, M().NextMaj(), f);
        Send(frame);
        sSeen s = After(ms);
        fastRecords = s.records;
        if (s.responses.empty()) return std::nullopt;
        cModel::CheckResponse(frame, s.responses[0]);
        return s.responses[0];
    }

    cByteSpan keep(tBytes b) {
        kept.push_back(std::move(b));
        return cByteSpan(kept.back());
    }

    std::unique_ptr<cModel> model;
    std::deque<tBytes> kept;
    std::vector<sRecord> fastRecords;
};

TEST_F(SimKLine, AMessageGoesOutWithItsChecksumInTheTestersTimingAndIsConfirmedNotEchoed) {
    struct sRow {
        cVexaAddress at;
        std::uint32_t flags;
        std::uint32_t dataBits;
        tBytes data;
        tBytes wire;
        unsigned bits;
    };
    const sRow rows[] = {
        {kIso9141, 0, 0, {0x68, 0x6A, 0xF1, 0x01, 0x00}, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0xC4}, 10},
        {kIso14230, 0, 0, {0xC1, 0x33, 0xF1, 0x81}, {0xC1, 0x33, 0xF1, 0x81, 0x66}, 10},
        {kIso14230, kChecksumDisabled, 0, {0x81, 0x10, 0xF1, 0x81, 0x03}, {0x81, 0x10, 0xF1, 0x81, 0x03}, 10},
        // Seven data bits: the bytes and the checksum keep their low seven; 9 bits a byte.
        {kIso9141, 0, 1, {0x68, 0x6A, 0xF1, 0x01, 0x0D}, {0x68, 0x6A, 0x71, 0x01, 0x0D, 0x51}, 9},
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.data));
        Use("wire", "");
        Open(r.at, r.flags);
        if (r.dataBits) Set(r.at, eValueDataBits, r.dataBits);
        const std::uint64_t t0 = M().clock.NowMicros();
        const auto now = Write(r.at, r.data);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(Retval(now[0]), eMsgQueued);
        const sSeen s = After(200);
        EXPECT_TRUE(s.records.empty());  // the echo stays in the device
        ASSERT_EQ(s.indications.size(), 1u);
        EXPECT_EQ(s.indications[0].first, iMsgTxDone);
        // Its bytes, with P4_MIN (default 10: 5 ms) between them.
        const std::uint64_t n = r.wire.size();
        EXPECT_EQ(s.indications[0].second, t0 + n * kxsim::cKLineBus::ByteMicros(10400, r.bits) + (n - 1) * 5000);
        ASSERT_FALSE(Bus().Log().empty());
        EXPECT_EQ(Bus().Log().back().message, r.wire);
        EXPECT_TRUE(Bus().Log().back().fromDevice);
    }
}

TEST_F(SimKLine, ReceivedFramesCarryTheirChecksumAfterTheCountedBytes) {
    const tBytes obd = {0x48, 0x6B, 0x10, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
    const tBytes kwp = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};
    struct sRow {
        const char* what;
        cVexaAddress at;
        std::uint32_t flags;
        tBytes wire;
        std::uint32_t injectStatus;
        std::vector<sRecord> records;
    };
    const sRow rows[] = {
        {"ISO 9141", kIso9141, 0, WithSum(obd), 0, {Rec(obd, {Sum(obd)}, 10)}},
        // The device passes a wrong checksum on: checking it is the host's.
        {"wrong checksum", kIso9141, 0, {0x48, 0x6B, 0x10, 0x41, 0x00, 0x00}, 0,
         {Rec({0x48, 0x6B, 0x10, 0x41, 0x00}, {0x00}, 6)}},
        {"framing errors", kIso9141, 0, WithSum(obd), kxsim::cKLineBus::kInjectErrors,
         {Rec(obd, {Sum(obd)}, 10, kRxError)}},
        {"FMT TGT SRC DATA", kIso14230, 0, WithSum(kwp), 0, {Rec(kwp, {Sum(kwp)}, 7)}},
        {"FMT TGT SRC LEN DATA", kIso14230, 0, WithSum({0x80, 0xF1, 0x10, 0x03, 0xC1, 0xEF, 0x8F}), 0,
         {Rec({0x80, 0xF1, 0x10, 0x03, 0xC1, 0xEF, 0x8F}, {0xC3}, 8)}},
        {"FMT DATA", kIso14230, 0, WithSum({0x03, 0xC1, 0xEF, 0x8F}), 0, {Rec({0x03, 0xC1, 0xEF, 0x8F}, {0x42}, 5)}},
        {"FMT LEN DATA", kIso14230, 0, WithSum({0x00, 0x01, 0x7E}), 0, {Rec({0x00, 0x01, 0x7E}, {0x7F}, 4)}},
        // Two frames in one burst part by their headers.
        {"two frames", kIso14230, 0, {0x81, 0xF1, 0x10, 0x7E, 0xE0, 0x01, 0x7E, 0x7F}, 0,
         {Rec({0x81, 0xF1, 0x10, 0x7E}, {0xE0}, 5), Rec({0x01, 0x7E}, {0x7F}, 3)}},
        // A frame that stops short of its header's length is a receive error.
        {"cut short", kIso14230, 0, {0x83, 0xF1, 0x10, 0xC1}, 0, {Rec({0x83, 0xF1, 0x10}, {0xC1}, 4, kRxError)}},
        // Address mode 01 announces no length: the frame ends with the burst.
        {"address mode 01", kIso14230, 0, {0x48, 0x6B, 0x10, 0x41, 0x00, 0x44}, 0,
         {Rec({0x48, 0x6B, 0x10, 0x41, 0x00}, {0x44}, 6)}},
        {"checksum disabled", kIso14230, kChecksumDisabled, WithSum(kwp), 0, {Rec(WithSum(kwp), {}, 7)}},
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(r.what);
        Use("instant", "");
        Open(r.at, r.flags);
        Inject(r.wire, r.injectStatus);
        const sSeen s = After(1);
        EXPECT_EQ(s.records, r.records);
        // Each frame announced as it starts, before its record.
        std::vector<std::uint16_t> expected;
        for (std::size_t i = 0; i < r.records.size(); ++i) {
            expected.push_back(cIndication);
            expected.push_back(cInboundData);
        }
        if (r.records.size() == 1) {
            EXPECT_EQ(s.order, expected);
        }
        EXPECT_EQ(std::count(s.order.begin(), s.order.end(), cIndication), static_cast<long>(r.records.size()));
        for (const auto& i : s.indications) EXPECT_EQ(i.first, iMsgRxStart);
    }
}

TEST_F(SimKLine, OnTheWireAnIso9141FrameEndsWithAGapLongerThanP1Max) {
    struct sRow {
        std::uint32_t p1Max;  // half milliseconds
        std::uint64_t gapMs;
        std::size_t frames;
    };
    // Default P1_MAX 40: 20 ms.
    const sRow rows[] = {{40, 0, 1}, {40, 19, 1}, {40, 21, 2}, {100, 40, 1}, {100, 60, 2}};
    for (const sRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.p1Max) + "/" + std::to_string(r.gapMs));
        Use("wire", "");
        Open(kIso9141);
        Set(kIso9141, eValueP1Max, r.p1Max);
        Inject({0x48, 0x6B, 0x10});
        M().Advance(3 * kByte);
        M().AdvanceMs(r.gapMs);
        const std::uint64_t second = M().clock.NowMicros();
        Inject({0x41, 0x00});
        const sSeen s = After(200);
        ASSERT_EQ(s.records.size(), r.frames);
        if (r.frames == 1) {
            EXPECT_EQ(s.records[0].message, (tBytes{0x48, 0x6B, 0x10, 0x41}));
            EXPECT_EQ(s.records[0].trailer, (tBytes{0x00}));
        }
        // A record's time is when its last byte ended.
        EXPECT_EQ(s.records.back().timestamp, static_cast<std::uint32_t>(second + 2 * kByte));
    }
}

TEST_F(SimKLine, BreaksAreIndicatedAndOnlyFramesStartedWithAPassFilterAnnounced) {
    Use("wire", "");
    Open(kIso9141, 0, false);
    Inject({0x48, 0x6B}, kxsim::cKLineBus::kInjectBreak);
    sSeen s = After(100);
    ASSERT_EQ(s.indications.size(), 2u);
    EXPECT_EQ(s.indications[0].first, iMsgRxBreakStart);
    EXPECT_EQ(s.indications[1].first, iMsgRxBreakStop);
    EXPECT_EQ(s.indications[1].second - s.indications[0].second, 2 * kByte);
    // No pass filter: the frame is not announced, and its record passes no filter.
    EXPECT_TRUE(s.records.empty());
}

TEST_F(SimKLine, EveryFiveBaudOutcomeComesFromAFault) {
    struct sRow {
        const char* faults;  // the ECU's control command
        std::uint8_t address;
        std::uint32_t retval;
        tBytes bytes;  // address read back, sync, KB1, KB2, the ECU's inverted address
        const char* state = "ok asleep";  // the ECU's afterwards
    };
    const sRow rows[] = {
        {"init=none", 0x33, eSuccess, {0x33, 0x55, 0x08, 0x08, 0xCC}, "ok ready"},
        {"init=none", 0x10, eSuccess, {0x10, 0x55, 0x08, 0x08, 0xEF}, "ok ready"},  // its own address
        {"init=none", 0x11, eInitTimeout, {0x11}},                      // nobody there
        {"init=silent", 0x33, eInitTimeout, {0x33}},
        {"init=sync_only", 0x33, eInitTimeout, {0x33, 0x55}},
        {"init=one_key_byte", 0x33, eInitTimeout, {0x33, 0x55, 0x08}},
        {"init=wrong_key_bytes", 0x33, eFiveBaudInitFailed, {0x33, 0x55, 0x88, 0x88}},
        {"init=wrong_inverted_address", 0x33, eFiveBaudInitFailed, {0x33, 0x55, 0x08, 0x08, 0x33}, "ok ready"},
        {"hold_low=1", 0x33, eFiveBaudInitFailed, {}},  // the address could not be sent
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(std::string(r.faults) + " " + std::to_string(r.address));
        Use("wire", kObdEcu);
        Open(kIso9141);
        ASSERT_EQ(Ecu(std::string("obd faults ") + r.faults), "ok");
        const auto [retval, bytes] = FiveBaud(kIso9141, r.address);
        EXPECT_EQ(retval, r.retval);
        EXPECT_EQ(bytes, r.bytes);
        EXPECT_EQ(Ecu("obd state"), r.state);
    }
}

TEST_F(SimKLine, FiveBaudModesDecideTheInversions) {
    struct sRow {
        std::uint32_t mode;
        const char* ecu;  // how the ECU behaves
        tBytes bytes;
        bool testerInverts;  // the device sent the inverted KB2
    };
    const std::string base = R"({"name": "obd", "bus": "k", "kind": "obd2", "key_bytes": "94 94")";
    const sRow rows[] = {
        {0, R"(})", {0x33, 0x55, 0x94, 0x94, 0xCC}, true},
        {1, R"(, "inverted_address": false})", {0x33, 0x55, 0x94, 0x94}, true},
        {2, R"(, "inverted_kb2": false})", {0x33, 0x55, 0x94, 0x94, 0xCC}, false},
        {3, R"(, "inverted_kb2": false, "inverted_address": false})", {0x33, 0x55, 0x94, 0x94}, false},
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(r.mode);
        Use("wire", base + r.ecu);
        Open(kIso9141);
        Set(kIso9141, eValueFiveBaudMod, r.mode);
        const auto [retval, bytes] = FiveBaud(kIso9141, 0x33);
        EXPECT_EQ(retval, eSuccess);
        EXPECT_EQ(bytes, r.bytes);
        const bool inverted = std::any_of(Bus().Log().begin(), Bus().Log().end(), [](const kxsim::sBusLogEntry& e) {
            return e.fromDevice && e.message == tBytes{0x6B};
        });
        EXPECT_EQ(inverted, r.testerInverts);
        EXPECT_EQ(Ecu("obd state"), "ok ready");
    }
}

TEST_F(SimKLine, TheFiveBaudAnswerComesOnlyOnceTheAddressAndKeyBytesTookTheirTime) {
    Use("wire", kObdEcu);
    Open(kIso9141);
    const cWireFrame request = MakeRequest(kIso9141, M().NextMaj(), sIoctlFiveBaudInit{0x33});
    EXPECT_TRUE(M().Exchange(request).empty());
    // 2 s for the address, 60 ms W1, 5 and 1 ms W2/W3, 50 ms W4_MIN, 25 ms for the ECU's inverse, five bytes.
    EXPECT_TRUE(After(2000 + 60 + 6 + 50 + 25).responses.empty());
    const sSeen s = After(10);
    ASSERT_EQ(s.responses.size(), 1u);
    EXPECT_EQ(Retval(s.responses[0]), eSuccess);
    EXPECT_TRUE(s.records.empty());  // the init's bytes are the answer's, not received frames
}

TEST_F(SimKLine, FastInitReturnsTheEcusAnswerInItsResponseOnly) {
    Use("wire", kKwpEcu);
    Open(kIso14230);
    // TIDLE does not apply to a line that never carried anything.
    const std::uint64_t t0 = M().clock.NowMicros();
    const auto answer = FastInit(kIso14230, {0xC1, 0x33, 0xF1, 0x81}, true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Retval(*answer), eSuccess);
    const sRecord r = RecordAt(answer->Payload(), 8);
    const tBytes positive = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F};
    EXPECT_EQ(r, Rec(positive, {Sum(positive)}, 7));
    EXPECT_TRUE(fastRecords.empty());
    // TWUP 50 ms, five request bytes 5 ms apart, P2 25 ms, seven answer bytes back to back.
    EXPECT_EQ(r.timestamp, t0 + 50000 + 5 * kByte + 4 * 5000 + 25000 + 7 * kByte);
    EXPECT_EQ(Ecu("engine state"), "ok ready");

    // Without wanting the response: the answer comes as soon as the request is out; the ECU's answer is then a received frame.
    const auto plain = FastInit(kIso14230, {0x81, 0x10, 0xF1, 0x81}, false, 1000);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->Payload().Size(), 8u);
    EXPECT_EQ(Retval(*plain), eSuccess);
    ASSERT_EQ(fastRecords.size(), 1u);
    EXPECT_EQ(fastRecords[0].message, positive);
}

TEST_F(SimKLine, FastInitWithoutAnAnswerTimesOutAfterTheRequestsTimeOut) {
    Use("wire", R"({"name": "engine", "bus": "k", "kind": "kwp2000", "fast_init": false})");
    Open(kIso14230);
    EXPECT_FALSE(FastInit(kIso14230, {0xC1, 0x33, 0xF1, 0x81}, true, 7900));
    const sSeen s = After(200);
    ASSERT_EQ(s.responses.size(), 1u);
    EXPECT_EQ(Retval(s.responses[0]), eInitTimeout);
    EXPECT_EQ(s.responses[0].Payload().Size(), 8u);
    EXPECT_EQ(Ecu("engine state"), "ok asleep");
}

TEST_F(SimKLine, AKwpSessionAnswersInTheRequestsHeaderForm) {
    Use("instant", kKwpEcu);
    Open(kIso14230);
    ASSERT_TRUE(FastInit(kIso14230, {0x81, 0x10, 0xF1, 0x81}, true));
    const std::string vin = "1KXSIM00000000001";
    tBytes identification = {0x93, 0xF1, 0x10, 0x5A, 0x90};
    identification.insert(identification.end(), vin.begin(), vin.end());
    struct sRow {
        tBytes request;  // without its checksum
        tBytes answer;   // header and data; empty: none
    };
    const sRow rows[] = {
        {{0x82, 0x10, 0xF1, 0x1A, 0x90}, identification},
        {{0x82, 0x10, 0xF1, 0x21, 0x01}, {0x86, 0xF1, 0x10, 0x61, 0x01, 0x03, 0x52, 0x82, 0x8C}},
        {{0x80, 0x10, 0xF1, 0x02, 0x21, 0x01}, {0x80, 0xF1, 0x10, 0x06, 0x61, 0x01, 0x03, 0x52, 0x82, 0x8C}},
        {{0x02, 0x21, 0x01}, {0x06, 0x61, 0x01, 0x03, 0x52, 0x82, 0x8C}},
        {{0x00, 0x01, 0x3E}, {0x00, 0x01, 0x7E}},
        {{0xC2, 0x33, 0xF1, 0x21, 0x01}, {0x86, 0xF1, 0x10, 0x61, 0x01, 0x03, 0x52, 0x82, 0x8C}},
        {{0x81, 0x10, 0xF1, 0x3E}, {0x81, 0xF1, 0x10, 0x7E}},
        {{0x82, 0x10, 0xF1, 0x3E, 0x02}, {}},  // no response required
        {{0x84, 0x10, 0xF1, 0x18, 0x00, 0xFF, 0x00}, {0x88, 0xF1, 0x10, 0x58, 0x02, 0x03, 0x01, 0xE0, 0x40, 0x35, 0x60}},
        {{0x84, 0x10, 0xF1, 0x18, 0x02, 0x40, 0x00}, {0x85, 0xF1, 0x10, 0x58, 0x01, 0x40, 0x35, 0x60}},
        {{0x84, 0x10, 0xF1, 0x18, 0x07, 0xFF, 0x00}, {0x83, 0xF1, 0x10, 0x7F, 0x18, 0x12}},
        {{0x83, 0x10, 0xF1, 0x14, 0x00, 0x00}, {0x83, 0xF1, 0x10, 0x54, 0x00, 0x00}},
        {{0x84, 0x10, 0xF1, 0x18, 0x00, 0xFF, 0x00}, {0x85, 0xF1, 0x10, 0x58, 0x01, 0x40, 0x35, 0x60}},
        {{0x83, 0x10, 0xF1, 0x14, 0x12, 0x34}, {0x83, 0xF1, 0x10, 0x7F, 0x14, 0x31}},
        {{0x82, 0x10, 0xF1, 0x21, 0x77}, {0x83, 0xF1, 0x10, 0x7F, 0x21, 0x31}},
        {{0x82, 0x10, 0xF1, 0x1A, 0x55}, {0x83, 0xF1, 0x10, 0x7F, 0x1A, 0x12}},
        {{0x81, 0x10, 0xF1, 0x99}, {0x83, 0xF1, 0x10, 0x7F, 0x99, 0x11}},
        {{0x81, 0x11, 0xF1, 0x3E}, {}},  // another ECU's address
        {{0x82, 0x10, 0xF1, 0x10, 0x85}, {0x82, 0xF1, 0x10, 0x50, 0x85}},
        {{0x81, 0x10, 0xF1, 0x82}, {0x81, 0xF1, 0x10, 0xC2}},
        {{0x81, 0x10, 0xF1, 0x3E}, {}},  // communication stopped
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.request));
        Write(kIso14230, r.request);
        const sSeen s = After(100);
        if (r.answer.empty()) {
            EXPECT_TRUE(s.records.empty());
            continue;
        }
        ASSERT_EQ(s.records.size(), 1u);
        EXPECT_EQ(s.records[0], Rec(r.answer, {Sum(r.answer)}, static_cast<std::uint16_t>(r.answer.size() + 1)));
    }
}

TEST_F(SimKLine, TheEcuAnswersP2AfterTheRequestAndTheTesterKeepsP3) {
    Use("wire", R"({"name": "engine", "bus": "k", "kind": "kwp2000", "p2_ms": 40})");
    Open(kIso14230);
    ASSERT_TRUE(FastInit(kIso14230, {0x81, 0x10, 0xF1, 0x81}, true));
    Set(kIso14230, eValueP4Min, 0);
    After(1000);
    auto confirmed = [](const sSeen& s) {
        for (const auto& i : s.indications)
            if (i.first == iMsgTxDone) return std::optional<std::uint32_t>(i.second);
        return std::optional<std::uint32_t>();
    };
    const std::uint64_t t0 = M().clock.NowMicros();
    Write(kIso14230, {0x81, 0x10, 0xF1, 0x3E});
    sSeen s = After(50);
    EXPECT_EQ(confirmed(s), std::optional<std::uint32_t>(t0 + 5 * kByte));
    ASSERT_EQ(s.records.size(), 1u);
    const std::uint64_t answered = t0 + 5 * kByte + 40000 + 5 * kByte;
    EXPECT_EQ(s.records[0].timestamp, answered);
    // The next request waits P3_MIN (110: 55 ms) after the answer's last byte.
    Write(kIso14230, {0x81, 0x10, 0xF1, 0x3E});
    s = After(400);
    EXPECT_EQ(confirmed(s), std::optional<std::uint32_t>(answered + 55000 + 5 * kByte));
    EXPECT_EQ(s.records.size(), 1u);
}

TEST_F(SimKLine, AnIso9141ObdEcuAnswersModes01And09AfterItsFiveBaudInit) {
    Use("instant", kObdEcu);
    Open(kIso9141);
    // Asleep: no answer.
    Write(kIso9141, {0x68, 0x6A, 0xF1, 0x01, 0x0C});
    EXPECT_TRUE(After(200).records.empty());
    ASSERT_EQ(FiveBaud(kIso9141, 0x33).first, eSuccess);
    const tBytes h = {0x48, 0x6B, 0x10};
    auto with = [&](tBytes data) {
        tBytes out = h;
        out.insert(out.end(), data.begin(), data.end());
        return out;
    };
    const std::string vin = "1KXSIM00000000001";
    struct sRow {
        tBytes request;
        std::vector<tBytes> answers;  // data after the header
    };
    const sRow rows[] = {
        {{0x01, 0x0C}, {{0x41, 0x0C, 0x0D, 0x48}}},
        {{0x01, 0x0C, 0x0D}, {}},  // one PID a request on the K line
        {{0x09, 0x00}, {{0x49, 0x00, 0x01, 0xFC, 0x00, 0x00, 0x00}}},
        {{0x09, 0x01}, {{0x49, 0x01, 0x05}}},
        {{0x09, 0x02},
         {{0x49, 0x02, 0x01, 0x00, 0x00, 0x00, '1'},
          {0x49, 0x02, 0x02, 'K', 'X', 'S', 'I'},
          {0x49, 0x02, 0x03, 'M', '0', '0', '0'},
          {0x49, 0x02, 0x04, '0', '0', '0', '0'},
          {0x49, 0x02, 0x05, '0', '0', '0', '1'}}},
        {{0x03}, {{0x43, 0x03, 0x01, 0x04, 0x20, 0x01, 0x71}, {0x43, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}}},
        {{0x04}, {{0x44}}},
        {{0x03}, {{0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}},
        {{0x01, 0x01}, {{0x41, 0x01, 0x00, 0x07, 0xE5, 0x00}}},
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(::testing::PrintToString(r.request));
        tBytes request = {0x68, 0x6A, 0xF1};
        request.insert(request.end(), r.request.begin(), r.request.end());
        Write(kIso9141, request);
        const sSeen s = After(400);
        ASSERT_EQ(s.records.size(), r.answers.size());
        for (std::size_t i = 0; i < r.answers.size(); ++i) {
            const tBytes m = with(r.answers[i]);
            EXPECT_EQ(s.records[i], Rec(m, {Sum(m)}, static_cast<std::uint16_t>(m.size() + 1)));
        }
    }
    // Five seconds without a request: asleep again (P3 max).
    After(5000);
    EXPECT_EQ(Ecu("obd state"), "ok asleep");
}

TEST_F(SimKLine, RepeatMessagesStopByTheEcusAnswers) {
    struct sRow {
        std::uint8_t condition;  // 0 until a match, 1 while matching
        tBytes pattern;          // against the answer 81 F1 10 7E
        std::size_t sent;        // transmissions by the time it stopped
    };
    const sRow rows[] = {
        {0, {0x00, 0x00, 0x00, 0x7E}, 1},  // the first answer matches
        {1, {0x00, 0x00, 0x00, 0x7F}, 1},  // the first answer does not match
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(r.condition);
        Use("instant", kKwpEcu);
        Open(kIso14230);
        ASSERT_TRUE(FastInit(kIso14230, {0x81, 0x10, 0xF1, 0x81}, true));
        const std::size_t before = Bus().Log().size();
        sTableAddRepeat rep;
        rep.interval = 100;
        rep.condition = r.condition;
        rep.message = keep({0x81, 0x10, 0xF1, 0x3E});
        rep.mask = keep({0x00, 0x00, 0x00, 0xFF});
        rep.pattern = keep(r.pattern);
        const std::uint32_t handle = sTableAddEntryResp::Read(M().Ask(kIso14230, rep).Payload())->handle;
        auto running = [&] {
            return sQueryRepeatResp::Read(M().Ask(kIso14230, sIoctlQueryRepeat{0, handle}).Payload())->running;
        };
        EXPECT_TRUE(running());
        After(500);
        EXPECT_FALSE(running());
        std::size_t sent = 0;
        for (std::size_t i = before; i < Bus().Log().size(); ++i) sent += Bus().Log()[i].fromDevice ? 1 : 0;
        EXPECT_EQ(sent, r.sent);
    }
    // While the answers match, it goes on.
    Use("instant", kKwpEcu);
    Open(kIso14230);
    ASSERT_TRUE(FastInit(kIso14230, {0x81, 0x10, 0xF1, 0x81}, true));
    sTableAddRepeat rep;
    rep.interval = 100;
    rep.condition = 1;
    rep.message = keep({0x81, 0x10, 0xF1, 0x3E});
    rep.mask = keep({0x00, 0x00, 0x00, 0xFF});
    rep.pattern = keep({0x00, 0x00, 0x00, 0x7E});
    const std::uint32_t handle = sTableAddEntryResp::Read(M().Ask(kIso14230, rep).Payload())->handle;
    EXPECT_GE(After(1000).records.size(), 9u);
    EXPECT_TRUE(sQueryRepeatResp::Read(M().Ask(kIso14230, sIoctlQueryRepeat{0, handle}).Payload())->running);
}

TEST_F(SimKLine, AChannelThatGoesAwayInTheMiddleOfAnInitLeavesNothingBehind) {
    for (std::uint32_t ioctl : {0u, 1u}) {
        SCOPED_TRACE(ioctl);
        Use("wire", kKwpEcu);
        Open(kIso14230);
        if (ioctl == 0) M().Exchange(MakeRequest(kIso14230, M().NextMaj(), sIoctlFiveBaudInit{0x33}));
        sIoctlFastInit f;
        f.wantResponse = 1;
        f.data = keep({0x81, 0x10, 0xF1, 0x81});
        if (ioctl == 1) M().Exchange(MakeRequest(kIso14230, M().NextMaj(), f));
        Write(kIso14230, {0x81, 0x10, 0xF1, 0x3E});
        M().AdvanceMs(ioctl == 0 ? 1000 : 10);  // the address, or the wake-up pattern, under way
        EXPECT_EQ(Retval(M().Ask(kIso14230, sCloseChannel{})), eSuccess);
        const sSeen s = After(10000);
        EXPECT_TRUE(s.responses.empty());
        EXPECT_TRUE(s.records.empty());
        // The line is free again and the ECU still wakes.
        Open(kIso14230);
        const auto again = FastInit(kIso14230, {0x81, 0x10, 0xF1, 0x81}, true);
        ASSERT_TRUE(again);
        EXPECT_EQ(Retval(*again), eSuccess);
    }
}

TEST_F(SimKLine, MalformedInitialisationsAreRefusedAtOnce) {
    Use("instant", kKwpEcu);
    Open(kIso14230);
    struct sRow {
        tBytes payload;
        std::uint32_t retval;
    };
    const sRow rows[] = {
        {{0x00, 0x00, 0x00, 0x00}, eInvalidMsgLength},  // five-baud without its address
        {{0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, eInvalidMsgLength},  // fast init cut short
        // DataSize 4 with two request bytes.
        {{0x01, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x1F, 0, 0, 4, 0, 0, 0, 0x81, 0x10}, eInvalidMsgLength},
    };
    for (const sRow& r : rows) {
        cWireFrame f(sFrameHeader{kIso14230, kHostAddress, cIoctl, M().NextMaj(), 0}, r.payload.size());
        std::copy(r.payload.begin(), r.payload.end(), f.Bytes().begin() + kHeaderSize);
        EXPECT_EQ(Retval(M().Ask(f)), r.retval);
    }
}

}  // namespace
}  // namespace kxsimtest

namespace kxsimtest {
namespace {

TEST(SimKLineScenario, TheShippedKLineScenarioWakesBothItsEcus) {
    cModel m(kxsim::LoadScenarioFile(KXSIM_SOURCE_DIR "/scenarios/kline.json").devices.at(0));
    ASSERT_EQ(Retval(m.Ask(kIso9141, sOpenChannel{0, 10400})), eSuccess);
    ASSERT_EQ(Retval(m.Ask(kIso9141, sSetPin{1, 7, 15})), eSuccess);
    m.Packet(MakeRequest(kIso9141, m.NextMaj(), sIoctlFiveBaudInit{0x33}));
    m.AdvanceMs(3000);
    auto frames = m.TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    const auto fiveBaud = sFiveBaudInitResp::Read(frames[0].Payload());
    EXPECT_EQ(fiveBaud->retval, eSuccess);
    EXPECT_EQ(fiveBaud->bytes.ToVector(), (tBytes{0x33, 0x55, 0x08, 0x08, 0xCC}));
    EXPECT_EQ(m.device.Ecu("obd")->Control({"state"}), "ok ready");
    EXPECT_EQ(m.device.Ecu("engine")->Control({"state"}), "ok asleep");
    ASSERT_EQ(Retval(m.Ask(kIso9141, sCloseChannel{})), eSuccess);

    ASSERT_EQ(Retval(m.Ask(kIso14230, sOpenChannel{0, 10400})), eSuccess);
    ASSERT_EQ(Retval(m.Ask(kIso14230, sSetPin{1, 7, 0})), eSuccess);  // K only
    sIoctlFastInit f;
    f.wantResponse = 1;
    const tBytes start = {0x81, 0x10, 0xF1, 0x81};
    f.data = cByteSpan(start);
    m.Packet(MakeRequest(kIso14230, m.NextMaj(), f));
    m.AdvanceMs(1000);
    frames = m.TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Retval(frames[0]), eSuccess);
    EXPECT_EQ(RecordAt(frames[0].Payload(), 8).message, (tBytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(m.device.Ecu("engine")->Control({"state"}), "ok ready");
}

// An initialisation is answered when it is over, not when it is asked for:
// a fault rule on it acts on that later answer.
TEST(SimKLineScenario, AFaultOnAnInitialisationActsOnItsLaterAnswer) {
    struct sRow {
        kxsim::eFaultAction action;
        std::size_t answers;  // frames the host gets for the request
        bool sameTag;         // the answer carries the request's maj_tID
    };
    const sRow rows[] = {
        {kxsim::eFaultAction::Withhold, 0, true},
        {kxsim::eFaultAction::WrongMaj, 1, false},
        {kxsim::eFaultAction::Duplicate, 2, true},
        {kxsim::eFaultAction::Garbage, 1, true},
    };
    for (const sRow& row : rows) {
        SCOPED_TRACE(kxsim::FaultActionName(row.action));
        cModel m(kxsim::LoadScenarioFile(KXSIM_SOURCE_DIR "/scenarios/kline.json").devices.at(0));
        ASSERT_EQ(Retval(m.Ask(kIso14230, sOpenChannel{0, 10400})), eSuccess);
        ASSERT_EQ(Retval(m.Ask(kIso14230, sSetPin{1, 7, 0})), eSuccess);
        kxsim::sFaultRule rule;
        rule.command = cIoctl;
        rule.argument = eIoctlFastInit;
        rule.action = row.action;
        rule.length = 40;
        m.device.AddFault(rule);
        sIoctlFastInit f;
        f.wantResponse = 1;
        const tBytes start = {0x81, 0x10, 0xF1, 0x81};
        f.data = cByteSpan(start);
        const cWireFrame request = MakeRequest(kIso14230, m.NextMaj(), f);
        m.Packet(request);
        m.AdvanceMs(1000);
        const auto frames = m.TakeFrames();
        ASSERT_EQ(frames.size(), row.answers);
        for (const cWireFrame& answer : frames) {
            EXPECT_EQ(answer.Header().command, cIoctlResp);
            EXPECT_EQ(answer.Header().majTid == request.Header().majTid, row.sameTag);
            EXPECT_EQ(Retval(answer), eSuccess);
        }
        if (row.action == kxsim::eFaultAction::Withhold) {
            m.device.ReleaseWithheld();
            m.Collect();
            EXPECT_EQ(m.TakeFrames().size(), 1u);
        }
    }
}

}  // namespace
}  // namespace kxsimtest
