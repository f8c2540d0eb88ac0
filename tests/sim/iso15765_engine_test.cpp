// The device's ISO 15765 engine, driven over the wire protocol on a clock
// moved by hand: single frames, segmentation paced by the receiver's flow
// control (and by BS_TX / STMIN_TX), wait frames, the transmit timeouts, the
// device's own flow control for arriving first frames, every frame passed
// to the host whole, the receive timeouts with their filter, the all-frames
// echoes, write order across both endpoints, and whole UDS conversations
// with the simulated ECUs. Expected frames are written out from
// ISO 15765-2; ECU answers are checked against ISO 14229 and SAE J1979.
#include <algorithm>
#include <functional>

#include "bus/can_bus.h"
#include "ecu/ecu.h"
#include "isotp_support.h"
#include "session/device_values.h"
#include "sim_harness.h"

namespace kxsimtest {
namespace {

using tBytes = std::vector<std::uint8_t>;
using kxsim::sCanFrame;

const cVexaAddress kIso{0x01, 6};
const cVexaAddress kCan{0x01, 5};

constexpr std::uint32_t kPad = 0x40;
constexpr std::uint32_t kAddr = 0x80;
constexpr std::uint32_t k29 = 0x100;

tBytes Id(std::uint32_t id) {
    return {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id)};
}
tBytes Cat(tBytes a, const tBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
tBytes Counting(std::size_t n, std::uint8_t from = 0) {
    tBytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i);
    return out;
}

struct sHeard {
    sCanFrame frame;
    std::uint64_t micros;
    tBytes Data() const { return tBytes(frame.data.begin(), frame.data.begin() + frame.dlc); }
};

// A node of the vehicle's bus that the test speaks for: it acknowledges
// what it hears, records it, and may answer from inside a delivery.
struct sPeer final : kxsim::iCanNode {
    void OnCanFrame(const sCanFrame& f, std::uint64_t micros) override {
        heard.push_back({f, micros});
        if (onFrame) onFrame(f);
    }
    std::uint32_t CanBaud() const override { return 0; }
    std::vector<sHeard> heard;
    std::function<void(const sCanFrame&)> onFrame;
};

struct sInd {
    std::uint32_t code;
    std::uint16_t maj, min;
    cVexaAddress src;
    std::uint32_t word;
    std::uint32_t timestamp;
};

class SimIsoEngine : public ::testing::Test {
protected:
    // A vehicle with the high-speed bus only; the test's node speaks on it.
    void Start(kxsim::eBusTiming timing = kxsim::eBusTiming::Instant) {
        kxsim::sDeviceConfig c = cModel::Healthy();
        c.vehicle.ecus.clear();
        c.vehicle.buses.at(0).timing = timing;
        Start(c);
    }
    void Start(const kxsim::sDeviceConfig& c) {
        peer.heard.clear();
        peer.onFrame = nullptr;
        model = std::make_unique<cModel>(c);
        Bus().Attach(&peer);
        ASSERT_EQ(Retval(M().Ask(kIso, sOpenChannel{0x800, 500000})), eSuccess);
        ASSERT_EQ(Retval(M().Ask(kIso, sSetPin{1, 6, 14})), eSuccess);
    }
    kxsim::cCanBus& Bus() { return *dynamic_cast<kxsim::cCanBus*>(M().device.Buses().Named("hs-can")); }
    cModel& M() { return *model; }

    void Set(std::uint32_t id, std::uint32_t value) { ASSERT_EQ(Retval(M().Ask(kIso, sSetValue{id, value})), eSuccess); }
    // A flow-control filter: frames from `pattern` are the other side's, flow control goes out on `fc`.
    std::uint32_t AddFc(const tBytes& pattern, const tBytes& fc, std::uint32_t txFlags = 0) {
        sTableAddFlowControl f;
        f.txFlags = txFlags;
        f.maskByte = 0xFF;
        std::copy(pattern.begin(), pattern.end(), f.pattern.begin());
        std::copy(fc.begin(), fc.end(), f.flowControl.begin());
        const cWireFrame r = M().Ask(kIso, f);
        EXPECT_EQ(Retval(r), eSuccess);
        return sTableAddEntryResp::Read(r.Payload())->handle;
    }
    // One message of a write; the answers that came at once.
    std::vector<cWireFrame> Write(const tBytes& data, std::uint32_t txFlags = 0, std::uint16_t min = 1,
                                  cVexaAddress to = kIso) {
        if (min == m_lastMin + 1 || m_lastMin == 0) m_maj = M().NextMaj();
        m_lastMin = min == 1 ? 0 : min;
        kept.push_back(data);
        sOutboundData m;
        m.txFlags = txFlags;
        m.data = cByteSpan(kept.back());
        return M().Exchange(MakeRequest(to, m_maj, m, min));
    }
    std::uint16_t Maj() const { return m_maj; }
    void PeerSend(std::uint32_t id, const tBytes& data, bool extended = false) {
        Bus().Transmit(&peer, Frame(id, data, extended));
    }
    // Indications among the frames, in order.
    static std::vector<sInd> Indications(const std::vector<cWireFrame>& frames) {
        std::vector<sInd> out;
        for (const auto& f : frames) {
            if (f.Header().command != cIndication) continue;
            const auto i = sIndication::Read(f.Payload());
            out.push_back({i->code, f.Header().majTid, f.Header().minTid, f.Header().src, i->Word().value_or(0), i->timestamp});
        }
        return out;
    }
    // The message bytes of the records passed to the host, in order.
    static std::vector<tBytes> Records(const std::vector<cWireFrame>& frames, std::uint32_t* status = nullptr) {
        std::vector<tBytes> out;
        for (const auto& f : frames) {
            if (f.Header().command != cInboundData) continue;
            EXPECT_EQ(f.Header().src, kIso);
            const auto r = sRxRecord::Read(f.Payload());
            if (status) *status = r->status;
            out.push_back(r->data.ToVector());
        }
        return out;
    }
    std::vector<cWireFrame> After(std::uint64_t ms) {
        M().AdvanceMs(ms);
        return M().TakeFrames();
    }

    sPeer peer;  // outlives the model whose bus holds it
    std::unique_ptr<cModel> model;
    std::deque<tBytes> kept;

private:
    std::uint16_t m_maj = 0;
    std::uint16_t m_lastMin = 0;
};

TEST_F(SimIsoEngine, ShortMessagesGoAsOneSingleFrame) {
    const struct {
        const char* what;
        std::uint32_t txFlags;
        std::uint32_t padValue;
        tBytes message;
        sCanFrame want;
    } cases[] = {
        {"as long as its data", 0, 0, Cat(Id(0x7E0), {0x01, 0x0C}), Frame(0x7E0, {0x02, 0x01, 0x0C})},
        {"padded with the pad value", kPad, 0xAA, Cat(Id(0x7E0), {0x01, 0x0C}),
         Frame(0x7E0, {0x02, 0x01, 0x0C, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA})},
        {"seven bytes fill it", 0, 0, Cat(Id(0x7E0), Counting(7, 1)), Frame(0x7E0, Cat({0x07}, Counting(7, 1)))},
        {"the address byte first", kAddr, 0, Cat(Id(0x7E0), {0x10, 0x3E, 0x00}), Frame(0x7E0, {0x10, 0x02, 0x3E, 0x00})},
        {"six bytes after an address byte, padded", kAddr | kPad, 0x55, Cat(Id(0x7E0), Cat({0x10}, Counting(6, 1))),
         Frame(0x7E0, Cat({0x10, 0x06}, Counting(6, 1)))},
        {"a 29-bit identifier", k29, 0, Cat(Id(0x18DA10F1), {0x22, 0xF1, 0x90}),
         Frame(0x18DA10F1, {0x03, 0x22, 0xF1, 0x90}, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        Set(eValueIso15765PadValue, c.padValue);
        const auto answer = Write(c.message, c.txFlags);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(Retval(answer[0]), eMsgQueued);
        const auto ind = Indications(After(1));
        ASSERT_EQ(ind.size(), 1u);
        EXPECT_EQ(ind[0].code, iMsgTxDone);
        EXPECT_EQ(ind[0].min, 1);
        EXPECT_EQ(ind[0].src, kIso);
        ASSERT_EQ(peer.heard.size(), 1u);
        EXPECT_EQ(peer.heard[0].frame, c.want);
        peer.heard.clear();
    }
}

TEST_F(SimIsoEngine, ALongerMessageNeedsAFlowControlFilterForItsIdentifier) {
    Start();
    // Eight bytes do not fit a single frame: without a filter the write is refused, and its rest dropped.
    auto answer = Write(Cat(Id(0x7E0), Counting(8)), 0, 2);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(Retval(answer[0]), eMsgDiscardedNoFlowFilter);
    EXPECT_TRUE(Write(Cat(Id(0x7E0), {0x3E, 0x00}), 0, 1).empty());
    EXPECT_TRUE(After(10).empty());
    EXPECT_TRUE(peer.heard.empty());
    // DataSize 11 with an address byte is still a single frame.
    answer = Write(Cat(Id(0x7E0), Cat({0x10}, Counting(6))), kAddr);
    EXPECT_EQ(Retval(answer.at(0)), eMsgQueued);
    After(1);
    ASSERT_EQ(peer.heard.size(), 1u);
    EXPECT_EQ(peer.heard[0].Data(), Cat({0x10, 0x06}, Counting(6)));
    // Filters for another width, another address byte, or only a pattern of this identifier do not count.
    AddFc(Id(0x18DA10F1), Id(0x7E0), k29);
    AddFc(Cat(Id(0x7E9), {0xF1}), Cat(Id(0x7E0), {0x11}), kAddr);
    AddFc(Id(0x7E0), Id(0x7E1));
    EXPECT_EQ(Retval(Write(Cat(Id(0x7E0), Counting(8))).at(0)), eMsgDiscardedNoFlowFilter);
    EXPECT_EQ(Retval(Write(Cat(Id(0x7E0), Cat({0x10}, Counting(7))), kAddr).at(0)), eMsgDiscardedNoFlowFilter);
    AddFc(Id(0x7E8), Id(0x7E0));
    EXPECT_EQ(Retval(Write(Cat(Id(0x7E0), Counting(8))).at(0)), eMsgQueued);
    After(1);
    ASSERT_EQ(peer.heard.size(), 2u);
    EXPECT_EQ(peer.heard[1].Data(), Cat({0x10, 0x08}, Counting(6)));  // a first frame
}

TEST_F(SimIsoEngine, ConsecutiveFramesFollowTheFlowControlOrBsTxAndStminTx) {
    const struct {
        std::uint32_t bsTx, stminTx;
        std::uint8_t fcBs, fcSt;
        std::size_t block;   // consecutive frames per flow control; 0: all after one
        std::uint64_t gapUs;  // between consecutive frames of a block
    } cases[] = {
        {0xFFFF, 0xFFFF, 0, 0, 0, 0},        {0xFFFF, 0xFFFF, 2, 5, 2, 5000},
        {0xFFFF, 0xFFFF, 4, 0xF3, 4, 300},   {0xFFFF, 0xFFFF, 0, 0x80, 0, 127000},  // reserved STmin: 127 ms
        {0, 0xF5, 2, 20, 0, 500},            {3, 0xFFFF, 0, 1, 3, 1000},
    };
    // 121 bytes: a first frame with 6, seventeen consecutive frames (sequence numbers 1 .. 15, 0, 1), the last with 3.
    const tBytes payload = Counting(121, 0x40);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bsTx) + "/" + std::to_string(c.stminTx) + " fc " + std::to_string(c.fcBs) + "/" +
                     std::to_string(c.fcSt));
        Start();
        AddFc(Id(0x7E8), Id(0x7E0));
        Set(eValueNBsMax, 5000);
        Set(eValueBsTx, c.bsTx);
        Set(eValueStminTx, c.stminTx);
        Write(Cat(Id(0x7E0), payload));
        std::vector<std::size_t> blocks;
        bool done = false;
        for (int round = 0; round < 20 && !done; ++round) {
            const auto before = peer.heard.size();
            M().AdvanceMs(round == 0 ? 1 : 3000);
            for (const auto& i : Indications(M().TakeFrames())) done = done || i.code == iMsgTxDone;
            if (round > 0) blocks.push_back(peer.heard.size() - before);
            if (!done) PeerSend(0x7E8, {0x30, c.fcBs, c.fcSt});
        }
        ASSERT_TRUE(done);
        // The first frame, then the consecutive frames as the standard numbers and fills them.
        ASSERT_EQ(peer.heard.size(), 1u + 17u);
        EXPECT_EQ(peer.heard[0].Data(), Cat({0x10, 121}, tBytes(payload.begin(), payload.begin() + 6)));
        for (std::size_t k = 1; k <= 17; ++k) {
            const std::size_t from = 6 + (k - 1) * 7;
            const std::size_t n = std::min<std::size_t>(7, payload.size() - from);
            EXPECT_EQ(peer.heard[k].Data(),
                      Cat({static_cast<std::uint8_t>(0x20 | (k & 0x0F))},
                          tBytes(payload.begin() + static_cast<long>(from), payload.begin() + static_cast<long>(from + n))))
                << k;
        }
        std::vector<std::size_t> want;
        for (std::size_t left = 17; left != 0;) {
            const std::size_t b = c.block == 0 ? left : std::min(left, c.block);
            want.push_back(b);
            left -= b;
        }
        EXPECT_EQ(blocks, want);
        // Within a block the frames keep the separation time.
        std::size_t k = 1;
        for (std::size_t b : want) {
            for (std::size_t i = 1; i < b; ++i)
                EXPECT_EQ(peer.heard[k + i].micros - peer.heard[k + i - 1].micros, c.gapUs) << k + i;
            k += b;
        }
        peer.heard.clear();
    }
}

TEST_F(SimIsoEngine, WaitFramesRestartNBsUpToWftMaxAndOverflowEndsTheMessage) {
    const struct {
        const char* what;
        std::uint32_t wftMax;
        std::vector<tBytes> flowControls;  // one every 80 ms; N_Bs is 100 ms
        std::uint32_t outcome;
    } cases[] = {
        {"two waits then continue", 2, {{0x31, 0, 0}, {0x31, 0, 0}, {0x30, 0, 0}}, iMsgTxDone},
        {"a wait more than allowed", 1, {{0x31, 0, 0}, {0x31, 0, 0}}, iMsgTxFCTimeout},
        {"no wait allowed", 0, {{0x31, 0, 0}}, iMsgTxFCTimeout},
        {"overflow", 0, {{0x32, 0, 0}}, iMsgDiscardedMsgError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        AddFc(Id(0x7E8), Id(0x7E0));
        Set(eValueIso15765WftMax, c.wftMax);
        Set(eValueNBsMax, 100);
        Write(Cat(Id(0x7E0), Counting(20)), 0, 1);
        std::vector<sInd> ind = Indications(After(1));
        for (const tBytes& fc : c.flowControls) {
            EXPECT_TRUE(ind.empty());
            M().AdvanceMs(79);
            PeerSend(0x7E8, fc);
            ind = Indications(After(1));
        }
        if (ind.empty()) ind = Indications(After(200));
        ASSERT_EQ(ind.size(), 1u);
        EXPECT_EQ(ind[0].code, c.outcome);
        EXPECT_EQ(ind[0].maj, Maj());
        EXPECT_EQ(ind[0].min, 1);
        peer.heard.clear();
    }
}

TEST_F(SimIsoEngine, TransmitTimeoutsEndTheWriteOnTheDeviceClock) {
    const struct {
        const char* what;
        std::size_t payload;
        bool peerListens;    // else nobody takes the frames
        bool peerLeavesAfterFc;
        std::uint32_t param;  // the timer, set to 70 ms
        std::uint32_t code;
    } cases[] = {
        {"no flow control (N_Bs)", 20, true, false, eValueNBsMax, iMsgTxFCTimeout},
        {"a single frame nobody takes (N_As)", 3, false, false, eValueNAsMax, iMsgTxSFTimeout},
        {"a first frame nobody takes (N_As)", 20, false, false, eValueNAsMax, iMsgTxFFTimeout},
        {"a consecutive frame nobody takes (N_As)", 20, true, true, eValueNAsMax, iMsgTxCFTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        AddFc(Id(0x7E8), Id(0x7E0));
        Set(c.param, 70);
        if (!c.peerListens) Bus().Detach(&peer);
        if (c.peerLeavesAfterFc)
            peer.onFrame = [this](const sCanFrame& f) {
                if ((f.data[0] >> 4) != 1) return;
                Bus().Detach(&peer);  // it answers, then leaves the bus
                Bus().Transmit(nullptr, Frame(0x7E8, {0x30, 0, 0}));
            };
        // Two messages: the failure ends the write, the second is never sent.
        Write(Cat(Id(0x7E0), Counting(c.payload)), 0, 2);
        Write(Cat(Id(0x7E0), {0x3E, 0x00}), 0, 1);
        EXPECT_TRUE(Indications(After(69)).empty());
        const auto ind = Indications(After(2));
        ASSERT_EQ(ind.size(), 1u);
        EXPECT_EQ(ind[0].code, c.code);
        EXPECT_EQ(ind[0].maj, Maj());
        EXPECT_EQ(ind[0].min, 2);
        EXPECT_TRUE(Indications(After(500)).empty());
        // The channel goes on working.
        peer.onFrame = nullptr;
        Bus().Attach(&peer);
        Write(Cat(Id(0x7E0), {0x3E, 0x00}));
        const auto next = Indications(After(1));
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].code, iMsgTxDone);
        peer.heard.clear();
    }
}

TEST_F(SimIsoEngine, AFirstFrameGetsTheDevicesFlowControlAndEveryFrameReachesTheHost) {
    const struct {
        const char* what;
        std::uint32_t flags;  // of the filter
        std::uint32_t in, out;
        tBytes inAddress, outAddress;
    } cases[] = {
        {"11-bit, padded flow control", kPad, 0x7E8, 0x7E0, {}, {}},
        {"11-bit, flow control as long as its PCI", 0, 0x7E8, 0x7E0, {}, {}},
        {"29-bit", k29 | kPad, 0x18DAF110, 0x18DA10F1, {}, {}},
        {"extended addressing", kAddr, 0x7E8, 0x7E0, {0xF1}, {0x10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        AddFc(Cat(Id(c.in), c.inAddress), Cat(Id(c.out), c.outAddress), c.flags);
        Set(eValueIso15765Bs, 3);
        Set(eValueIso15765Stmin, 5);
        Set(eValueIso15765PadValue, 0xCC);
        const bool ext29 = (c.flags & k29) != 0;
        const std::size_t room = 7 - c.inAddress.size();
        // A 30-byte message: first frame, then consecutive frames; the device wants a flow control after three.
        const tBytes payload = Counting(30, 0x80);
        std::vector<tBytes> frames{Cat(c.inAddress, Cat({0x10, 30}, tBytes(payload.begin(), payload.begin() + static_cast<long>(room - 1))))};
        std::uint8_t sn = 1;
        for (std::size_t at = room - 1; at < payload.size(); at += room, ++sn) {
            const std::size_t n = std::min(room, payload.size() - at);
            tBytes cf = Cat(c.inAddress, {static_cast<std::uint8_t>(0x20 | sn)});
            cf.insert(cf.end(), payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n));
            cf.resize(8, 0x00);
            frames.push_back(cf);
        }
        tBytes fc = Cat(c.outAddress, {0x30, 0x03, 0x05});
        if (c.flags & kPad) fc.resize(8, 0xCC);
        std::vector<cWireFrame> got;
        std::size_t fcs = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            PeerSend(c.in, frames[i], ext29);
            const auto out = After(1);
            got.insert(got.end(), out.begin(), out.end());
            // Flow control after the first frame and after every third consecutive frame, none after the last.
            const bool wantFc = i == 0 || (i % 3 == 0 && i + 1 != frames.size());
            if (wantFc) {
                ASSERT_EQ(peer.heard.size(), 1u) << i;
                EXPECT_EQ(peer.heard[0].frame, Frame(c.out, fc, ext29)) << i;
                ++fcs;
            } else {
                EXPECT_TRUE(peer.heard.empty()) << i;
            }
            peer.heard.clear();
        }
        EXPECT_EQ(fcs, 1u + (frames.size() - 2) / 3);
        EXPECT_TRUE(Indications(got).empty());
        std::uint32_t status = 0xFFFF;
        const auto records = Records(got, &status);
        ASSERT_EQ(records.size(), frames.size());
        for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(records[i], Cat(Id(c.in), frames[i])) << i;
        EXPECT_EQ(status, ext29 ? 0x100u : 0u);
        // Nothing is waited for any more: no timeout follows.
        EXPECT_TRUE(Indications(After(3000)).empty());
    }
}

TEST_F(SimIsoEngine, ReceiveErrorsAreIndicatedWithTheFilterAndTheNextMessageArrives) {
    const tBytes ff = {0x10, 20, 1, 2, 3, 4, 5, 6};
    const struct {
        const char* what;
        std::vector<tBytes> frames;  // from the ECU, 10 ms apart
        bool peerLeaves;             // after its first frame: the device's flow control finds nobody
        std::uint32_t code;          // 0: none
        std::uint64_t afterMs;       // from the last frame
        tBytes deviceFc;             // what the device answered the first frame with
    } cases[] = {
        {"no consecutive frame (N_Cr)", {ff}, false, iMsgRxCFTimeout, 120, {0x30, 0, 0}},
        {"a missing consecutive frame (N_Cr)", {ff, {0x21, 7, 8, 9, 10, 11, 12, 13}}, false, iMsgRxCFTimeout, 120, {0x30, 0, 0}},
        {"a wrong sequence number", {ff, {0x22, 7, 8, 9, 10, 11, 12, 13}}, false, iMsgRxCFInvalid, 0, {0x30, 0, 0}},
        {"the device's flow control not taken (N_Ar)", {ff}, true, iMsgRxFCTimeout, 90, {}},
        {"more than 4095 bytes", {{0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 1, 2}}, false, 0, 0, {0x32, 0, 0}},
        {"a first frame of seven bytes", {{0x10, 7, 1, 2, 3, 4, 5, 6}}, false, 0, 0, {}},
        {"a first frame short of its frame", {{0x10, 20, 1, 2, 3}}, false, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        const std::uint32_t handle = AddFc(Id(0x7E8), Id(0x7E0));
        Set(eValueNCrMax, 120);
        Set(eValueNArMax, 90);
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            PeerSend(0x7E8, c.frames[i]);
            if (i == 0 && c.peerLeaves) Bus().Detach(&peer);
            EXPECT_TRUE(i + 1 == c.frames.size() || Indications(After(10)).empty());
        }
        std::vector<sInd> ind = Indications(After(1));
        if (c.afterMs > 1) {
            EXPECT_TRUE(ind.empty());
            M().AdvanceMs(c.afterMs - 2);
            EXPECT_TRUE(Indications(M().TakeFrames()).empty());
            ind = Indications(After(1));
        }
        if (c.code == 0) {
            EXPECT_TRUE(ind.empty());
        } else {
            ASSERT_EQ(ind.size(), 1u);
            EXPECT_EQ(ind[0].code, c.code);
            EXPECT_EQ(ind[0].word, handle);  // the host resets this filter's message
            EXPECT_EQ(ind[0].src, kIso);
            EXPECT_EQ(ind[0].maj, 0);
            EXPECT_EQ(ind[0].min, 0);
        }
        if (c.deviceFc.empty()) {
            for (const auto& h : peer.heard) EXPECT_NE(h.frame.data[0] >> 4, 3) << "no flow control";
        } else {
            ASSERT_FALSE(peer.heard.empty());
            EXPECT_EQ(peer.heard[0].Data(), c.deviceFc);
        }
        EXPECT_TRUE(Indications(After(1000)).empty());
        // The next message arrives and gets its flow control.
        Bus().Attach(&peer);
        peer.heard.clear();
        PeerSend(0x7E8, ff);
        After(1);
        ASSERT_EQ(peer.heard.size(), 1u);
        EXPECT_EQ(peer.heard[0].Data(), (tBytes{0x30, 0, 0}));
    }
}

TEST_F(SimIsoEngine, AllFramesEchoesEverySegmentAndFlowControlTheDeviceSends) {
    for (std::uint32_t mixed : {0u, 1u}) {
        SCOPED_TRACE(mixed);
        Start();
        AddFc(Id(0x7E8), Id(0x7E0), kPad);
        // The host's switch of the mixed format, in its order.
        EXPECT_EQ(Retval(M().Ask(kCan, sTableClear{eTablePeriodic})), eSuccess);
        EXPECT_EQ(Retval(M().Ask(kCan, sTableClear{eTablePassFilter})), eSuccess);
        EXPECT_EQ(Retval(M().Ask(kCan, sTableClear{eTableBlockFilter})), eSuccess);
        EXPECT_EQ(Retval(M().Ask(kIso, tIoctlPlain<eIoctlClearTxQueue>{})), eSuccess);
        EXPECT_EQ(Retval(M().Ask(kIso, tIoctlPlain<eIoctlClearRxQueue>{})), eSuccess);
        Set(eValueMixedFormat, mixed);
        peer.onFrame = [this](const sCanFrame& f) {
            if ((f.data[0] >> 4) == 1) PeerSend(0x7E8, {0x30, 0, 0});
        };
        // A single frame (the host echoes it itself), then 14 bytes: a first frame and two consecutive frames.
        Write(Cat(Id(0x7E0), {0x3E, 0x00}), 0, 2);
        Write(Cat(Id(0x7E0), Counting(14)), 0, 1);
        std::vector<cWireFrame> got = After(5);
        // And a message arriving: the device's flow control.
        peer.onFrame = nullptr;
        PeerSend(0x7E8, {0x10, 9, 1, 2, 3, 4, 5, 6});
        const auto more = After(1);
        got.insert(got.end(), more.begin(), more.end());
        std::vector<std::uint32_t> codes;
        for (const auto& i : Indications(got)) codes.push_back(i.code);
        if (mixed == 0) {
            EXPECT_EQ(codes, (std::vector<std::uint32_t>{iMsgTxDone, iMsgTxDone}));
            continue;
        }
        EXPECT_EQ(codes, (std::vector<std::uint32_t>{iMsgTxDone, iMsgTxDoneSegment, iMsgTxDoneSegment, iMsgTxDoneSegment,
                                                     iMsgTxDone, iMsgTxDoneFC}));
        // Each echo: the frame's TxFlags, its twelve bytes and its byte count, tag 0:0, from the ISO endpoint.
        const struct {
            std::uint32_t status;
            tBytes bytes;
        } want[] = {
            {0, Cat(Id(0x7E0), {0x10, 14, 0, 1, 2, 3, 4, 5})},
            {0, Cat(Id(0x7E0), {0x21, 6, 7, 8, 9, 10, 11, 12})},
            {0, Cat(Id(0x7E0), {0x22, 13})},
            {kPad, Cat(Id(0x7E0), {0x30, 0, 0, 0, 0, 0, 0, 0})},
        };
        std::size_t k = 0;
        for (const auto& f : got) {
            const auto i = sIndication::Read(f.Payload());
            if (f.Header().command != cIndication || (i->code != iMsgTxDoneSegment && i->code != iMsgTxDoneFC)) continue;
            ASSERT_LT(k, std::size(want));
            EXPECT_EQ(f.Size(), 38u);
            EXPECT_EQ(f.Header().majTid, 0);
            EXPECT_EQ(f.Header().minTid, 0);
            EXPECT_EQ(f.Header().src, kIso);
            const auto echo = i->Segment();
            ASSERT_TRUE(echo);
            EXPECT_EQ(echo->status, want[k].status) << k;
            EXPECT_EQ(echo->length, want[k].bytes.size()) << k;
            EXPECT_EQ(tBytes(echo->frame.begin(), echo->frame.begin() + echo->length), want[k].bytes) << k;
            ++k;
        }
        EXPECT_EQ(k, std::size(want));
    }
}

TEST_F(SimIsoEngine, IsoAndRawCanMessagesOfOneWriteGoAndAreConfirmedInWriteOrder) {
    Start();
    AddFc(Id(0x7E8), Id(0x7E0));
    peer.onFrame = [this](const sCanFrame& f) {
        if (f.id == 0x7E0 && (f.data[0] >> 4) == 1) PeerSend(0x7E8, {0x30, 0, 2});
    };
    Write(Cat(Id(0x7E0), Counting(20)), 0, 3);
    Write(Cat(Id(0x123), {0xAB}), 0, 2, kCan);
    Write(Cat(Id(0x7E0), {0x3E, 0x00}), 0, 1);
    std::vector<std::pair<std::uint16_t, cVexaAddress>> confirmed;
    for (const auto& i : Indications(After(20))) {
        EXPECT_EQ(i.code, iMsgTxDone);
        confirmed.emplace_back(i.min, i.src);
    }
    EXPECT_EQ(confirmed, (std::vector<std::pair<std::uint16_t, cVexaAddress>>{{3, kIso}, {2, kCan}, {1, kIso}}));
    // On the bus: the first frame, the peer's flow control (not heard back), two consecutive frames, the raw frame, the single frame.
    std::vector<tBytes> bus;
    for (const auto& h : peer.heard) bus.push_back(Cat(Id(h.frame.id), h.Data()));
    EXPECT_EQ(bus, (std::vector<tBytes>{Cat(Id(0x7E0), {0x10, 20, 0, 1, 2, 3, 4, 5}), Cat(Id(0x7E0), {0x21, 6, 7, 8, 9, 10, 11, 12}),
                                        Cat(Id(0x7E0), {0x22, 13, 14, 15, 16, 17, 18, 19}), Cat(Id(0x123), {0xAB}),
                                        Cat(Id(0x7E0), {0x02, 0x3E, 0x00})}));
}

TEST_F(SimIsoEngine, PeriodicSingleFramesGoBetweenTheFramesOfOtherIdentifiersOnly) {
    Start();
    AddFc(Id(0x7E8), Id(0x7E0));
    Set(eValueNBsMax, 2000);
    // Tester present every 10 ms, functionally and to the ECU being written to.
    for (std::uint32_t id : {0x7DFu, 0x7E0u}) {
        kept.push_back(Cat(Id(id), {0x3E, 0x80}));
        sTableAddPeriodic p;
        p.interval = 10;
        p.data = cByteSpan(kept.back());
        ASSERT_EQ(Retval(M().Ask(kIso, p)), eSuccess);
    }
    Write(Cat(Id(0x7E0), Counting(20)));
    M().AdvanceMs(1);
    peer.heard.clear();
    // Half a second without flow control: the functional one goes on, the other waits, queued once.
    for (int i = 0; i < 500; ++i) M().AdvanceMs(1);
    std::size_t functional = 0, physical = 0;
    for (const auto& h : peer.heard) (h.frame.id == 0x7DF ? functional : physical) += 1;
    EXPECT_EQ(functional, 50u);
    EXPECT_EQ(physical, 0u);
    peer.heard.clear();
    PeerSend(0x7E8, {0x30, 0, 0});
    M().AdvanceMs(1);
    std::vector<std::uint8_t> pcis;
    for (const auto& h : peer.heard)
        if (h.frame.id == 0x7E0) pcis.push_back(h.frame.data[0]);
    EXPECT_EQ(pcis, (std::vector<std::uint8_t>{0x21, 0x22, 0x02}));  // the message's end, then the waiting one
    M().TakeFrames();
}

// ---- whole conversations with the simulated ECUs ---------------------------

// How the tester and the engine ECU address each other.
struct sAddressing {
    const char* what;
    const char* ecu;  // the engine ECU's scenario object
    tBytes pattern, flowControl;
    std::uint32_t flags;
};

class SimIsoConversation : public SimIsoEngine {
protected:
    void StartWith(const sAddressing& a, kxsim::eBusTiming timing = kxsim::eBusTiming::Instant) {
        kxsim::sDeviceConfig c = cModel::Healthy();
        c.vehicle.ecus.resize(1);
        c.vehicle.ecus[0].settingsJson = a.ecu;
        c.vehicle.buses.at(0).timing = timing;
        Start(c);
        AddFc(a.pattern, a.flowControl, a.flags);
        m_prefix = a.flowControl;
        m_flags = a.flags;
    }
    // A request to the ECU and the answers that came within `ms`.
    std::vector<tBytes> Request(const tBytes& request, std::uint64_t ms = 100) {
        Write(Cat(m_prefix, request), m_flags);
        std::vector<cWireFrame> got;
        for (std::uint64_t i = 0; i < ms; ++i) {
            const auto out = After(1);
            got.insert(got.end(), out.begin(), out.end());
        }
        std::size_t done = 0;
        for (const auto& ind : Indications(got)) {
            EXPECT_EQ(ind.code, iMsgTxDone);
            ++done;
        }
        EXPECT_EQ(done, 1u);
        return kxsimtest::Reassemble(Records(got), m_prefix.size());
    }
    tBytes One(const tBytes& request, std::uint64_t ms = 100) {
        const auto answers = Request(request, ms);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? tBytes{} : answers.back();
    }

private:
    tBytes m_prefix;
    std::uint32_t m_flags = 0;
};

const sAddressing kAddressings[] = {
    {"11-bit identifiers, the ECU's block size 8 and STmin 1 ms",
     R"({"name": "engine", "bus": "hs-can", "kind": "obd2", "uds": {}, "bs": 8, "stmin": 1})", Id(0x7E8), Id(0x7E0), kPad},
    {"29-bit identifiers", R"({"name": "engine", "bus": "hs-can", "kind": "obd2", "uds": {}, "extended": true})",
     Id(0x18DAF110), Id(0x18DA10F1), kPad | k29},
    {"extended addressing, frames as long as their data",
     R"({"name": "engine", "bus": "hs-can", "kind": "obd2", "uds": {}, "extended_addressing": true, "padding": false})",
     Cat(Id(0x7E8), {0xF1}), Cat(Id(0x7E0), {0x10}), kAddr},
};

TEST_F(SimIsoConversation, ObdAndUdsMultiFrameBothWaysIntoTheFlash) {
    for (const auto& a : kAddressings) {
        SCOPED_TRACE(a.what);
        StartWith(a);
        // SAE J1979 mode 09 PID 02: the VIN, one data item, 17 characters.
        EXPECT_EQ(One({0x09, 0x02}), Cat({0x49, 0x02, 0x01}, tBytes{'1', 'K', 'X', 'S', 'I', 'M', '0', '0', '0', '0', '0', '0',
                                                                    '0', '0', '0', '0', '1'}));
        // ISO 14229 ReadDataByIdentifier of the large record.
        const tBytes large = One({0x22, 0xF1, 0xA0});
        tBytes want = {0x62, 0xF1, 0xA0};
        for (int i = 0; i < 1024; ++i) want.push_back(static_cast<std::uint8_t>(i));
        EXPECT_EQ(large, want);
        // Programming session, security access (key = seed XOR 0x4B58534D), erase with response pending (0x78).
        EXPECT_EQ(One({0x10, 0x02}), (tBytes{0x50, 0x02, 0x00, 0x32, 0x01, 0xF4}));
        const tBytes seed = One({0x27, 0x01});
        ASSERT_EQ(seed.size(), 6u);
        const std::uint32_t key = (std::uint32_t{seed[2]} << 24 | std::uint32_t{seed[3]} << 16 | std::uint32_t{seed[4]} << 8 | seed[5]) ^
                                  0x4B58534Du;
        EXPECT_EQ(One({0x27, 0x02, std::uint8_t(key >> 24), std::uint8_t(key >> 16), std::uint8_t(key >> 8), std::uint8_t(key)}),
                  (tBytes{0x67, 0x02}));
        const auto erase = Request({0x31, 0x01, 0xFF, 0x00}, 400);
        ASSERT_GE(erase.size(), 2u);
        EXPECT_EQ(erase.front(), (tBytes{0x7F, 0x31, 0x78}));
        EXPECT_EQ(erase.back(), (tBytes{0x71, 0x01, 0xFF, 0x00, 0x00}));  // with its status record
        // Two TransferData blocks of 4095 bytes (service, counter, 4093 data bytes) at 0x1000.
        EXPECT_EQ(One({0x34, 0x00, 0x44, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x1F, 0xFA}), (tBytes{0x74, 0x20, 0x0F, 0xFF}));
        const tBytes image = Counting(2 * 4093, 7);
        for (std::uint8_t block = 1; block <= 2; ++block) {
            const auto from = image.begin() + (block - 1) * 4093;
            EXPECT_EQ(One(Cat({0x36, block}, tBytes(from, from + 4093)), 1500), (tBytes{0x76, block}));
        }
        EXPECT_EQ(One({0x37}), (tBytes{0x77}));
        for (std::size_t at = 0; at < image.size(); at += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, image.size() - at);
            std::string hex;
            char b[3];
            for (std::size_t i = 0; i < n; ++i) {
                std::snprintf(b, sizeof b, "%02X", image[at + i]);
                hex += b;
            }
            EXPECT_EQ(M().device.Ecu("engine")->Control({"flash", std::to_string(0x1000 + at), std::to_string(n)}),
                      "ok " + std::to_string(n) + " " + hex);
        }
    }
}

TEST_F(SimIsoConversation, OnAWireTimedBusConsecutiveFramesGoBackToBack) {
    StartWith({"default", R"({"name": "engine", "bus": "hs-can", "kind": "obd2", "uds": {}, "response_delay_ms": 0})",
               Id(0x7E8), Id(0x7E0), kPad},
              kxsim::eBusTiming::Wire);
    const std::uint64_t start = M().clock.NowMicros();
    // A 4095-byte TransferData outside a download: the ECU takes it whole and refuses it.
    EXPECT_EQ(One(Cat({0x36, 0x01}, Counting(4093)), 200), (tBytes{0x7F, 0x36, 0x24}));
    const auto& log = M().device.Buses().Named("hs-can")->Log();
    // From the first frame to the answer every frame follows the one before at once:
    // each ends one frame time after the previous one ended.
    std::size_t first = 0;
    while (first < log.size() && !(log[first].fromDevice && log[first].message.size() > 4 && log[first].message[4] == 0x1F)) ++first;
    ASSERT_LT(first, log.size());
    std::uint64_t sum = 0;
    std::size_t frames = 0;
    for (std::size_t i = first; i < log.size(); ++i) {
        const auto frame = kxsim::CanFrameOf(log[i].message, false);
        ASSERT_TRUE(frame);
        const std::uint64_t t = kxsim::cCanBus::WireMicros(*frame, 500000);
        sum += t;
        ++frames;
        if (i > first) EXPECT_EQ(log[i].micros - log[i - 1].micros, t) << i;
    }
    // First frame, flow control, 585 consecutive frames, the answer.
    EXPECT_EQ(frames, 1u + 1 + 585 + 1);
    EXPECT_EQ(log.back().micros - log[first].micros, sum - kxsim::cCanBus::WireMicros(*kxsim::CanFrameOf(log[first].message, false), 500000));
    EXPECT_GE(log[first].micros, start);
}

}  // namespace
}  // namespace kxsimtest
