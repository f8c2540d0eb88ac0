// ECUs on the simulated CAN bus speaking ISO 15765-2 themselves, seen from a
// tester node on the bus: single, first, consecutive and flow-control frames
// as the standard lays them out, the ECU's own flow control, its pacing by
// the tester's, addressing, timeouts on the device clock, and the faults it
// commits on demand. Every expected frame is written out from the standard.
#include <gtest/gtest.h>

#include <string>

#include "bus/can_bus.h"
#include "bus_context.h"
#include "ecu/can_diagnostic_ecu.h"
#include "isotp_support.h"

namespace {

using namespace kxsim;
using tBytes = std::vector<std::uint8_t>;
using kxsimtest::Frame;

struct sHeard {
    sCanFrame frame;
    std::uint64_t micros;
};

struct sTester final : iCanNode {
    void OnCanFrame(const sCanFrame& f, std::uint64_t micros) override { heard.push_back({f, micros}); }
    std::uint32_t CanBaud() const override { return 0; }
    std::vector<sHeard> heard;
};

tBytes Data(const sCanFrame& f) { return tBytes(f.data.begin(), f.data.begin() + f.dlc); }

// A bus at 500 kbit/s with one ECU and a tester; the clock moves by hand.
class cRig {
public:
    explicit cRig(sCanEcuSettings settings, eBusTiming timing = eBusTiming::Instant) : m_bus(Config(timing), m_context) {
        m_ecu = std::make_unique<cCanDiagnosticEcu>("engine", std::move(settings), m_bus, m_context.Scheduler());
        m_bus.Attach(&m_tester);
    }
    static sCanEcuSettings Engine() {
        sCanEcuSettings s;
        s.obd2.pids = cObd2Service::IdleEngine();
        s.uds = sUdsData{};
        s.uds->dids = cUdsService::DefaultDids(s.obd2.vin);
        return s;
    }
    void Send(std::uint32_t id, const tBytes& data, bool extended = false) {
        m_bus.Transmit(&m_tester, Frame(id, data, extended));
    }
    void RunMs(std::uint64_t ms) { m_context.Run(m_context.now + ms * 1000); }
    std::vector<tBytes> Take() {
        std::vector<tBytes> out;
        for (const sHeard& h : m_tester.heard) out.push_back(Data(h.frame));
        m_tester.heard.clear();
        return out;
    }
    std::vector<sHeard>& Heard() { return m_tester.heard; }
    std::uint64_t Now() const { return m_context.now; }
    cCanDiagnosticEcu& Ecu() { return *m_ecu; }

private:
    static sBusConfig Config(eBusTiming timing) {
        sBusConfig c;
        c.name = "hs-can";
        c.kind = eBusKind::Can;
        c.baud = 500000;
        c.timing = timing;
        return c;
    }
    kxsimtest::cBusContext m_context;
    cCanBus m_bus;
    sTester m_tester;
    std::unique_ptr<cCanDiagnosticEcu> m_ecu;
};

tBytes Text(const std::string& s) { return tBytes(s.begin(), s.end()); }

TEST(SimIsoTpEcu, AVinIsAFirstFrameThenConsecutiveFramesPacedByTheTestersFlowControl) {
    cRig rig(cRig::Engine());
    rig.Send(0x7E0, {0x02, 0x09, 0x02, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    // 49 02 01 and 17 characters: 20 bytes, a first frame of length 0x014.
    const tBytes vin = Text("1KXSIM00000000001");
    auto frames = rig.Take();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (tBytes{0x10, 0x14, 0x49, 0x02, 0x01, vin[0], vin[1], vin[2]}));
    // Nothing more until the tester's flow control.
    rig.RunMs(100);
    EXPECT_TRUE(rig.Take().empty());
    rig.Send(0x7E0, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    frames = rig.Take();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (tBytes{0x21, vin[3], vin[4], vin[5], vin[6], vin[7], vin[8], vin[9]}));
    EXPECT_EQ(frames[1], (tBytes{0x22, vin[10], vin[11], vin[12], vin[13], vin[14], vin[15], vin[16]}));
}

// Consecutive frames of a 1 KiB DID counted out block by block: sequence
// numbers 1 .. F then 0, a wait for flow control after every BS frames, and
// at least STmin between two of them.
TEST(SimIsoTpEcu, BlockSizeAndSeparationTimeOfTheTesterAreHonoured) {
    const struct {
        const char* what;
        std::uint8_t bs;
        std::uint8_t stMin;
        std::uint64_t gapMicros;
    } cases[] = {
        {"no blocks, back to back", 0, 0x00, 0},
        {"blocks of 8, 5 ms apart", 8, 0x05, 5000},
        {"blocks of 1, 300 us apart", 1, 0xF3, 300},
        {"a reserved STmin means 127 ms", 4, 0x80, 127000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cRig rig(cRig::Engine(), eBusTiming::Wire);
        rig.Send(0x7E0, {0x03, 0x22, 0xF1, 0xA0, 0, 0, 0, 0});
        rig.RunMs(10);
        auto frames = rig.Take();
        ASSERT_EQ(frames.size(), 1u);
        // 62 F1 A0 and 1024 bytes: 1027 = 0x403.
        ASSERT_EQ(frames[0][0], 0x14);
        ASSERT_EQ(frames[0][1], 0x03);
        tBytes message(frames[0].begin() + 2, frames[0].end());
        std::uint8_t sn = 1;
        std::uint64_t lastAt = 0;
        while (message.size() < 1027) {
            rig.Send(0x7E0, {0x30, c.bs, c.stMin, 0, 0, 0, 0, 0});
            rig.RunMs(c.bs ? c.bs * (c.gapMicros / 1000 + 1) + 10 : 500);  // within N_Bs
            const std::vector<sHeard> block = rig.Heard();
            rig.Heard().clear();
            ASSERT_FALSE(block.empty());
            const std::size_t expected = c.bs ? std::min<std::size_t>(c.bs, (1027 - message.size() + 6) / 7) : block.size();
            ASSERT_EQ(block.size(), expected);
            for (std::size_t i = 0; i < block.size(); ++i) {
                const tBytes d = Data(block[i].frame);
                ASSERT_EQ(d[0], 0x20 | sn);
                sn = (sn + 1) & 0x0F;
                const std::size_t take = std::min<std::size_t>(7, 1027 - message.size());
                message.insert(message.end(), d.begin() + 1, d.begin() + 1 + static_cast<std::ptrdiff_t>(take));
                if (i > 0) EXPECT_GE(block[i].micros - lastAt, c.gapMicros);
                lastAt = block[i].micros;
            }
        }
        ASSERT_EQ(message.size(), 1027u);
        EXPECT_EQ(message[0], 0x62);
        for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(message[3 + i], static_cast<std::uint8_t>(i));
    }
}

// The ECU's own flow control for a multi-frame request, with its BS and STmin.
TEST(SimIsoTpEcu, TheEcuSendsItsOwnFlowControlWithItsBlockSizeAndStmin) {
    sCanEcuSettings s = cRig::Engine();
    s.transport.blockSize = 2;
    s.transport.stMin = 0x0A;
    cRig rig(s);
    // 2E F1 90 and a new VIN (20 bytes) in a programming-free extended session: first unlock.
    rig.Send(0x7E0, {0x02, 0x10, 0x03, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    EXPECT_EQ(rig.Take(), (std::vector<tBytes>{{0x06, 0x50, 0x03, 0x00, 0x32, 0x01, 0xF4, 0x00}}));
    const tBytes vin = Text("WKX00000000000042");
    tBytes request{0x2E, 0xF1, 0x90};
    request.insert(request.end(), vin.begin(), vin.end());
    rig.Send(0x7E0, {0x10, 0x14, request[0], request[1], request[2], request[3], request[4], request[5]});
    rig.RunMs(1);
    EXPECT_EQ(rig.Take(), (std::vector<tBytes>{{0x30, 0x02, 0x0A, 0, 0, 0, 0, 0}}));
    rig.Send(0x7E0, {0x21, request[6], request[7], request[8], request[9], request[10], request[11], request[12]});
    rig.RunMs(1);
    EXPECT_TRUE(rig.Take().empty());  // the block is not full yet
    rig.Send(0x7E0, {0x22, request[13], request[14], request[15], request[16], request[17], request[18], request[19]});
    rig.RunMs(1);
    // The block of two is full, the message too: no further flow control, the answer.
    rig.RunMs(5);
    // Locked: security access denied.
    EXPECT_EQ(rig.Take(), (std::vector<tBytes>{{0x03, 0x7F, 0x2E, 0x33, 0, 0, 0, 0}}));
}

TEST(SimIsoTpEcu, MalformedAndStrayFramesAreIgnoredAndAReceptionEndsOnItsErrors) {
    const struct {
        const char* what;
        std::vector<tBytes> frames;
        std::vector<tBytes> heard;
    } cases[] = {
        {"a single frame of length 0", {{0x00, 0x3E, 0x00}}, {}},
        {"a single frame longer than the frame", {{0x05, 0x3E, 0x00}}, {}},
        {"a consecutive frame out of the blue", {{0x21, 1, 2, 3, 4, 5, 6, 7}}, {}},
        {"a flow control out of the blue", {{0x30, 0, 0, 0, 0, 0, 0, 0}}, {}},
        {"a first frame that would fit a single frame", {{0x10, 0x05, 0x22, 0xF1, 0x90, 0, 0, 0}}, {}},
        {"a short first frame", {{0x10, 0x09, 0x22, 0xF1}}, {}},
        {"a first frame too long for the ECU: overflow", {{0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0, 0}},
         {{0x32, 0x00, 0x00, 0, 0, 0, 0, 0}}},
        {"a wrong sequence number ends the reception",
         {{0x10, 0x08, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1}, {0x22, 0x8C, 0, 0, 0, 0, 0, 0}, {0x21, 0x8C, 0, 0, 0, 0, 0, 0}},
         {{0x30, 0x00, 0x00, 0, 0, 0, 0, 0}}},
        {"a consecutive frame short of its bytes ends it",
         {{0x10, 0x0A, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1}, {0x21, 0x8C}}, {{0x30, 0x00, 0x00, 0, 0, 0, 0, 0}}},
        {"an unknown frame type", {{0x40, 0x3E, 0x00}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cRig rig(cRig::Engine());
        for (const tBytes& f : c.frames) {
            rig.Send(0x7E0, f);
            rig.RunMs(1);
        }
        rig.RunMs(100);
        EXPECT_EQ(rig.Take(), c.heard);
    }
}

TEST(SimIsoTpEcu, TimeoutsEndATransferOnTheDeviceClock) {
    // N_Cr: the tester stops after its first frame; a consecutive frame after N_Cr is not taken.
    sCanEcuSettings s = cRig::Engine();
    s.transport.nCrMicros = 150000;
    s.transport.nBsMicros = 200000;
    cRig rig(s);
    rig.Send(0x7E0, {0x10, 0x08, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1});
    rig.RunMs(149);
    EXPECT_EQ(rig.Take(), (std::vector<tBytes>{{0x30, 0x00, 0x00, 0, 0, 0, 0, 0}}));
    rig.RunMs(2);
    rig.Send(0x7E0, {0x21, 0x8C, 0, 0, 0, 0, 0, 0});
    rig.RunMs(50);
    EXPECT_TRUE(rig.Take().empty());
    // N_Bs: the ECU gives up its answer when no flow control comes, and
    // answers the next request as usual.
    rig.Send(0x7E0, {0x02, 0x09, 0x02, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    ASSERT_EQ(rig.Take().size(), 1u);  // the first frame
    rig.RunMs(200);
    rig.Send(0x7E0, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    EXPECT_TRUE(rig.Take().empty());
    rig.Send(0x7E0, {0x02, 0x3E, 0x00, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    EXPECT_EQ(rig.Take(), (std::vector<tBytes>{{0x02, 0x7E, 0x00, 0, 0, 0, 0, 0}}));
    // A wait frame restarts N_Bs; an overflow ends the answer.
    rig.Send(0x7E0, {0x02, 0x09, 0x02, 0, 0, 0, 0, 0});
    rig.RunMs(150);
    rig.Send(0x7E0, {0x31, 0x00, 0x00, 0, 0, 0, 0, 0});
    rig.RunMs(150);
    rig.Send(0x7E0, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    EXPECT_EQ(rig.Take().size(), 3u);  // FF, then both CFs
    rig.Send(0x7E0, {0x02, 0x09, 0x02, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    rig.Send(0x7E0, {0x32, 0x00, 0x00, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    rig.Send(0x7E0, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    EXPECT_EQ(rig.Take().size(), 1u);  // the first frame only
}

TEST(SimIsoTpEcu, AddressingElevenAndTwentyNineBitsAndExtended) {
    const struct {
        const char* what;
        bool extendedIds;
        bool extendedAddressing;
        std::uint32_t request;
        std::uint32_t response;
        std::uint32_t functional;
    } cases[] = {
        {"11-bit", false, false, 0x7E0, 0x7E8, 0x7DF},
        {"29-bit normal fixed", true, false, 0x18DA10F1, 0x18DAF110, 0x18DB33F1},
        {"11-bit extended addressing", false, true, 0x7E0, 0x7E8, 0x7DF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sCanEcuSettings s = cRig::Engine();
        s.transport.addressing = {c.functional, c.request, c.response, c.extendedIds,
                                  c.extendedAddressing ? std::optional<std::uint8_t>(0x10) : std::nullopt, 0xF1};
        cRig rig(s);
        const tBytes pre = c.extendedAddressing ? tBytes{0x10} : tBytes{};
        auto with = [&](std::uint8_t first, tBytes rest) {
            tBytes f = c.extendedAddressing ? tBytes{first} : tBytes{};
            f.insert(f.end(), rest.begin(), rest.end());
            f.resize(8);
            return f;
        };
        // Functional and physical requests, answered on the response identifier.
        for (std::uint32_t id : {c.functional, c.request}) {
            rig.Send(id, with(0x10, {0x02, 0x3E, 0x00}), c.extendedIds);
            rig.RunMs(5);
            ASSERT_EQ(rig.Heard().size(), 1u);
            EXPECT_EQ(rig.Heard()[0].frame.id, c.response);
            EXPECT_EQ(rig.Heard()[0].frame.extended, c.extendedIds);
            EXPECT_EQ(Data(rig.Heard()[0].frame), with(0xF1, {0x02, 0x7E, 0x00}));
            rig.Take();
        }
        // A multi-frame answer: with the address byte a first frame holds 5 bytes, a consecutive one 6.
        rig.Send(c.request, with(0x10, {0x02, 0x09, 0x02}), c.extendedIds);
        rig.RunMs(5);
        rig.Send(c.request, with(0x10, {0x30, 0x00, 0x00}), c.extendedIds);
        rig.RunMs(5);
        const auto frames = rig.Take();
        ASSERT_EQ(frames.size(), c.extendedAddressing ? 4u : 3u);
        EXPECT_EQ(frames[0], with(0xF1, {0x10, 0x14, 0x49, 0x02, 0x01, '1', 'K', 'X'}));  // cut to 8 bytes
        // Frames for another address, or with the other width, are not for this ECU.
        rig.Send(c.request, with(0x11, {0x02, 0x3E, 0x00}), !c.extendedIds);
        if (c.extendedAddressing) rig.Send(c.request, with(0x11, {0x02, 0x3E, 0x00}), c.extendedIds);
        rig.RunMs(5);
        EXPECT_TRUE(rig.Take().empty());
    }
}

TEST(SimIsoTpEcu, FunctionalRequestsAreSingleFramesOnly) {
    cRig rig(cRig::Engine());
    rig.Send(0x7DF, {0x10, 0x08, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1});
    rig.RunMs(5);
    EXPECT_TRUE(rig.Take().empty());  // no flow control for a functional first frame
}

TEST(SimIsoTpEcu, FaultsNoFlowControlAMissingConsecutiveFrameAWrongSequenceNumber) {
    const struct {
        const char* what;
        const char* faults;
        std::vector<std::uint8_t> pcis;  // the PCI bytes of the frames the tester hears
    } cases[] = {
        {"no fault", "", {0x10, 0x21, 0x22}},
        {"the second consecutive frame never comes", "drop_cf=2", {0x10, 0x21}},
        {"the first consecutive frame carries 2", "wrong_sn_cf=1", {0x10, 0x22, 0x22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cRig rig(cRig::Engine());
        std::vector<std::string> words{"faults"};
        if (*c.faults) words.push_back(c.faults);
        ASSERT_EQ(rig.Ecu().Control(words), "ok");
        rig.Send(0x7E0, {0x02, 0x09, 0x02, 0, 0, 0, 0, 0});
        rig.RunMs(5);
        rig.Send(0x7E0, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});
        rig.RunMs(5);
        std::vector<std::uint8_t> pcis;
        for (const tBytes& f : rig.Take()) pcis.push_back(f[0]);
        EXPECT_EQ(pcis, c.pcis);
        // One answer carries the fault; the next is whole.
        rig.Send(0x7E0, {0x02, 0x09, 0x02, 0, 0, 0, 0, 0});
        rig.RunMs(5);
        rig.Send(0x7E0, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0});
        rig.RunMs(5);
        EXPECT_EQ(rig.Take().size(), 3u);
    }
    // No flow control: the tester's first frame gets none, the next one does.
    cRig rig(cRig::Engine());
    ASSERT_EQ(rig.Ecu().Control({"faults", "no_flow_control=1"}), "ok");
    for (int i = 0; i < 2; ++i) {
        rig.Send(0x7E0, {0x10, 0x08, 0x22, 0xF1, 0x90, 0xF1, 0x87, 0xF1});
        rig.RunMs(5);
        EXPECT_EQ(rig.Take().size(), i == 0 ? 0u : 1u);
    }
}

TEST(SimIsoTpEcu, WithoutPaddingFramesAreAsLongAsTheirData) {
    sCanEcuSettings s = cRig::Engine();
    s.transport.padFrames = false;
    s.transport.pad = 0xAA;
    cRig rig(s);
    rig.Send(0x7E0, {0x02, 0x09, 0x02, 0, 0, 0, 0, 0});
    rig.RunMs(5);
    rig.Send(0x7E0, {0x30, 0x00, 0x00});
    rig.RunMs(5);
    const auto frames = rig.Take();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].size(), 8u);
    EXPECT_EQ(frames[2].size(), 8u);  // 20 = 6 + 7 + 7
    rig.Send(0x7E0, {0x02, 0x3E, 0x00});
    rig.RunMs(5);
    EXPECT_EQ(rig.Take(), (std::vector<tBytes>{{0x02, 0x7E, 0x00}}));
}

}  // namespace
