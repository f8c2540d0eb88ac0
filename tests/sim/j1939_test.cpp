// The device's J1939 channel on the truck network of scenarios/j1939.json:
// address claim and its contest, filtering in the J1939 layout, the raw
// forwarding of transport frames with the device's own CTS and
// acknowledge, the transport protocol on transmit and its failures, the
// receive time-outs, and transport frames that lie. The network's ECUs are
// checked against SAE J1939-21/71/73 (identifiers, PGNs, byte layouts).
#include <algorithm>

#include "bus/j1939_transport.h"
#include "ecu/ecu.h"
#include "scenario/scenario.h"
#include "sim_harness.h"

namespace kxsimtest {
namespace {

using kxsim::j1939::tName;

const cVexaAddress kJ1939{0x01, 15};
constexpr std::uint32_t k29 = 0x100;

kxsim::sDeviceConfig TruckDevice() {
    return kxsim::LoadScenarioFile(std::string(KXSIM_SOURCE_DIR) + "/scenarios/j1939.json").devices.at(0);
}

std::vector<std::uint8_t> Id(std::uint32_t id) {
    return {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
            static_cast<std::uint8_t>(id)};
}
std::uint32_t IdOf(const std::vector<std::uint8_t>& m) {
    return std::uint32_t{m[0]} << 24 | std::uint32_t{m[1]} << 16 | std::uint32_t{m[2]} << 8 | m[3];
}
std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// NAMEs as they go on the bus; the rival at 0xF9 has 0x4000000000001000.
const tName kStrongName = {0x01, 0, 0, 0, 0, 0, 0, 0x00};
const tName kWeakName = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct sRecord {
    std::vector<std::uint8_t> data;
    std::uint32_t timestamp = 0;
};

class SimJ1939 : public ::testing::Test {
protected:
    SimJ1939() { Reset(); }
    // A fresh device with the J1939 channel open on pins 6 and 14.
    void Reset() {
        model = std::make_unique<cModel>(TruckDevice());
        records.clear();
        indications.clear();
        EXPECT_EQ(Ask(sOpenChannel{k29, 250000}), eSuccess);
        EXPECT_EQ(Ask(sSetPin{1, 6, 14}), eSuccess);
    }
    template <class P>
    std::uint32_t Ask(const P& payload) {
        return Retval(model->Ask(kJ1939, payload));
    }
    void Filter(std::vector<std::uint8_t> mask, std::vector<std::uint8_t> pattern) {
        sTableAddFilter f;
        f.table = eTablePassFilter;
        f.filterKind = kFilterKindPass;
        f.flags = k29;
        f.mask = Keep(std::move(mask));
        f.pattern = Keep(std::move(pattern));
        ASSERT_EQ(Ask(f), eSuccess);
    }
    std::uint32_t Protect(std::uint8_t address, const tName& name) {
        sTableAddProtected p;
        p.address = address;
        p.name = name;
        return Ask(p);
    }
    // Claims an address nobody holds and waits until the claim stands.
    void Claim(std::uint8_t address) {
        ASSERT_EQ(Protect(address, kStrongName), eSuccess);
        m().AdvanceMs(260);
        ASSERT_EQ(Indications(iMsgAddressClaimed).size(), 1u);
    }
    // One write of one message; the answers that came at once.
    std::vector<cWireFrame> Write(std::uint16_t maj, std::vector<std::uint8_t> data) {
        sOutboundData o;
        o.txFlags = k29;
        o.data = Keep(std::move(data));
        return m().Exchange(MakeRequest(kJ1939, maj, o, 1));
    }
    cByteSpan Keep(std::vector<std::uint8_t> bytes) {
        kept.push_back(std::move(bytes));
        return cByteSpan(kept.back());
    }
    // Takes the frames the device sent; records and indications apart.
    void Take() {
        for (const cWireFrame& f : m().TakeFrames()) {
            if (f.Header().command == cInboundData) {
                const auto r = sRxRecord::Read(f.Payload());
                if (r) records.push_back({r->data.ToVector(), r->timestamp});
            } else if (f.Header().command == cIndication) {
                indications.push_back(f);
            }
        }
    }
    std::vector<sIndication> Indications(std::uint32_t code) {
        Take();
        std::vector<sIndication> out;
        for (const cWireFrame& f : indications)
            if (auto i = sIndication::Read(f.Payload()); i && i->code == code) out.push_back(*i);
        return out;
    }
    std::vector<sRecord> Records() {
        Take();
        return records;
    }
    // The frames on the bus from `source` with PGN `pf` (PDU1 PGNs by their PF).
    std::vector<kxsim::sBusLogEntry> OnBus(std::uint8_t pf, std::optional<std::uint8_t> source = std::nullopt) {
        std::vector<kxsim::sBusLogEntry> out;
        for (const auto& e : m().device.Buses().All().front()->Log())
            if (e.message.size() >= 4 && e.message[1] == pf && (!source || e.message[3] == *source)) out.push_back(e);
        return out;
    }
    // The last frame on the bus with this identifier (and first data byte).
    std::optional<kxsim::sBusLogEntry> Find(std::uint32_t id, std::optional<std::uint8_t> control = std::nullopt) {
        const auto& log = m().device.Buses().All().front()->Log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->message.size() >= 5 && IdOf(it->message) == id && (!control || it->message[4] == *control)) return *it;
        return std::nullopt;
    }
    std::string Ecu(const std::string& name, const std::string& command) {
        return m().device.Ecu(name)->Control({command});
    }
    void Inject(std::vector<std::uint8_t> frame) { ASSERT_TRUE(m().device.InjectBusFrame("j1939", frame, k29)); }

    std::unique_ptr<cModel> model;
    cModel& m() { return *model; }
    std::deque<std::vector<std::uint8_t>> kept;
    std::vector<sRecord> records;
    std::vector<cWireFrame> indications;
};

TEST_F(SimJ1939, AnAddressIsClaimedAfter250msUnopposedOrLostToAHigherPriorityName) {
    struct sCase {
        const char* what;
        std::uint8_t address;
        tName name;
        bool claimed;
        const char* rival;  // the rival's state afterwards
    };
    const sCase cases[] = {
        {"free address", 0xF1, kWeakName, true, "ok address=249 held"},
        {"the rival's address, our NAME first", 0xF9, kStrongName, true, "ok address=249 lost"},
        {"the rival's address, its NAME first", 0xF9, kWeakName, false, "ok address=249 held"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        ASSERT_EQ(Protect(c.address, c.name), eSuccess);
        m().AdvanceMs(240);
        EXPECT_TRUE(Indications(iMsgAddressClaimed).empty()) << "not before 250 ms";
        // Our claim on the bus: PGN 0xEE00 to everyone, priority 6, the NAME as data.
        auto claims = OnBus(0xEE, c.address);
        claims.erase(std::remove_if(claims.begin(), claims.end(), [](const auto& e) { return !e.fromDevice; }),
                     claims.end());
        ASSERT_FALSE(claims.empty());
        EXPECT_EQ(claims.front().message, Cat(Id(0x18EEFF00u | c.address), {c.name.begin(), c.name.end()}));
        m().AdvanceMs(20);
        const auto claimed = Indications(iMsgAddressClaimed);
        const auto lost = Indications(iMsgAddressLost);
        ASSERT_EQ(claimed.size(), c.claimed ? 1u : 0u);
        ASSERT_EQ(lost.size(), c.claimed ? 0u : 1u);
        const sIndication& outcome = c.claimed ? claimed[0] : lost[0];
        EXPECT_EQ(outcome.AddressByte(), std::optional<std::uint8_t>(c.address));
        EXPECT_EQ(Ecu("rival", "state"), c.rival);
        // The loser says Cannot Claim: the claim PGN from the null address 254.
        const auto cannot = OnBus(0xEE, 0xFE);
        EXPECT_EQ(cannot.size(), c.address == 0xF9 ? 1u : 0u);
        if (!c.claimed) {
            EXPECT_EQ(cannot.front().message, Cat(Id(0x18EEFFFE), {c.name.begin(), c.name.end()}));
        }
    }
}

TEST_F(SimJ1939, ReleasingAProtectedAddressReportsItLostAndARequestForClaimsIsAnswered) {
    Claim(0xF1);
    // Another node asks everyone for their claims (Request, PGN 59904, for 0xEE00).
    const std::size_t before = OnBus(0xEE, 0xF1).size();
    Inject(Cat(Id(0x18EAFF42), {0x00, 0xEE, 0x00}));
    m().AdvanceMs(5);
    EXPECT_EQ(OnBus(0xEE, 0xF1).size(), before + 1);
    sTableRemoveProtected release;
    release.address = 0xF1;
    release.name = kStrongName;
    // The answer first, then the indication.
    const auto out = m().Exchange(MakeRequest(kJ1939, 99, release));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Retval(out[0]), eSuccess);
    indications.push_back(out[1]);
    const auto lost = Indications(iMsgAddressLost);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].AddressByte(), std::optional<std::uint8_t>(0xF1));
    EXPECT_EQ(Protect(0xF1, kStrongName), eSuccess) << "the address may be protected again";
}

TEST_F(SimJ1939, SingleFramesAreFilteredInTheJ1939LayoutAndForwardedRaw) {
    // EEC1 (PGN 61444) from the engine, priority 3: 0C F0 04 00, to everyone.
    // Its first data byte is 0xF1: a filter that wants 0xF1 in byte 4 (the
    // destination) passes nothing; one that wants 0xFF there passes it.
    Filter({0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0xF0, 0x04, 0x00, 0xF1});
    m().AdvanceMs(100);
    EXPECT_TRUE(Records().empty()) << "filtered on the raw bytes";
    Filter({0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0xF0, 0x04, 0x00, 0xFF});
    m().AdvanceMs(1000);
    const auto r = Records();
    ASSERT_GE(r.size(), 99u);
    ASSERT_LE(r.size(), 101u);
    for (const sRecord& x : r) {
        ASSERT_EQ(x.data.size(), 12u) << "identifier and eight bytes, no destination inserted";
        EXPECT_EQ(IdOf(x.data), 0x0CF00400u);
    }
    EXPECT_NEAR(static_cast<double>(r[50].timestamp - r[40].timestamp), 100000.0, 1.0) << "every 10 ms";
    // Engine speed in bytes 4 and 5 of the data, 0.125 rpm per bit, changing.
    auto rpm = [](const sRecord& x) { return (x.data[4 + 3] | x.data[4 + 4] << 8) / 8.0; };
    EXPECT_GE(rpm(r[0]), 800.0);
    EXPECT_LE(rpm(r[0]), 1600.0);
    EXPECT_NE(rpm(r[0]), rpm(r[50]));
}

TEST_F(SimJ1939, ABroadcastAnswerIsForwardedAsRawTransportFrames) {
    // The VIN (PGN 65260) as a message header: PGN bytes, then source and destination free.
    Filter({0x00, 0xFF, 0xFF, 0x00, 0x00}, {0x00, 0xFE, 0xEC, 0x00, 0x00});
    // A global Request (PGN 59904) for the VIN from 0xF1, as one frame: 18 EA FF F1, destination FF.
    ASSERT_FALSE(Write(1, Cat(Id(0x18EAFFF1), {0xFF, 0xEC, 0xFE, 0x00})).empty());
    m().AdvanceMs(300);
    const auto r = Records();
    ASSERT_EQ(r.size(), 4u) << "BAM announce and three TP.DT";
    // TP.CM BAM: 1C EC FF 00, control 0x20, 18 bytes, 3 packets, FF, PGN 00 FE EC (LSB first).
    EXPECT_EQ(r[0].data, Cat(Id(0x1CECFF00), {0x20, 18, 0, 3, 0xFF, 0xEC, 0xFE, 0x00}));
    std::string vin;
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(IdOf(r[i].data), 0x1CEBFF00u);
        EXPECT_EQ(r[i].data[4], i) << "sequence";
        vin.append(r[i].data.begin() + 5, r[i].data.end());
        EXPECT_GE(r[i].timestamp - r[i - 1].timestamp, 50000u) << "the broadcast gap";
    }
    EXPECT_EQ(vin.substr(0, 18), "1KXJ1939SIM000001*");
    EXPECT_EQ(vin.substr(18), std::string(3, '\xFF')) << "padding";
}

TEST_F(SimJ1939, ADirectedTransferToAClaimedAddressIsAnsweredByTheDeviceAndForwarded) {
    Claim(0xF1);
    Filter({0x00, 0xFF, 0x00, 0x00, 0x00}, {0x00, 0xEF, 0x00, 0x00, 0x00});  // proprietary A, PGN 0xEF00
    m().AdvanceMs(1000);  // the body controller sends at 500 ms, then every second
    const auto r = Records();
    ASSERT_EQ(r.size(), 1u + 15u) << "RTS and 15 TP.DT for 100 bytes";
    EXPECT_EQ(r[0].data, Cat(Id(0x1CECF121), {0x10, 100, 0, 15, 0xFF, 0x00, 0xEF, 0x00}));
    for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].data[4], i);
    // The device's CTS (all 15 packets from 1: below the CTS block of 16) and
    // its end-of-message acknowledge, from 0xF1 to 0x21.
    const auto answers = OnBus(0xEC, 0xF1);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].message, Cat(Id(0x1CEC21F1), {0x11, 15, 1, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
    EXPECT_EQ(answers[1].message, Cat(Id(0x1CEC21F1), {0x13, 100, 0, 15, 0xFF, 0x00, 0xEF, 0x00}));
}

TEST_F(SimJ1939, LongWritesGoByTheTransportProtocolFromAClaimedSource) {
    Claim(0xF1);
    // 100 bytes of proprietary A to the engine: RTS/CTS.
    std::vector<std::uint8_t> directed = Cat(Id(0x18EF00F1), {0x00});
    for (int i = 0; i < 100; ++i) directed.push_back(static_cast<std::uint8_t>(i));
    Write(1, directed);
    m().AdvanceMs(100);
    EXPECT_EQ(Indications(iMsgTxDone).size(), 1u);
    EXPECT_EQ(Ecu("engine", "received"), "ok count=1 pgn=61184 size=100");
    EXPECT_EQ(OnBus(0xEC, 0x00).size(), 2u) << "the engine's CTS and acknowledge";

    // 20 bytes to everyone: BAM, the frames 50 ms apart.
    std::vector<std::uint8_t> global = Cat(Id(0x18FEF1F1), {0xFF});
    global.resize(5 + 20, 0x33);
    Write(2, global);
    m().AdvanceMs(400);
    EXPECT_EQ(Indications(iMsgTxDone).size(), 2u);
    const auto bam = Find(0x1CECFFF1);
    ASSERT_TRUE(bam);
    EXPECT_EQ(bam->message, Cat(Id(0x1CECFFF1), {0x20, 20, 0, 3, 0xFF, 0xF1, 0xFE, 0x00}));
    auto data = OnBus(0xEB, 0xF1);
    ASSERT_GE(data.size(), 3u);
    data.erase(data.begin(), data.end() - 3);
    EXPECT_GE(data[0].micros - bam->micros, 50000u);
    EXPECT_GE(data[2].micros - data[1].micros, 50000u);
}

TEST_F(SimJ1939, TransmitFailuresAreReported) {
    // More than 13 bytes from a source the device has not claimed.
    std::vector<std::uint8_t> unclaimed = Cat(Id(0x18EF00F2), {0x00});
    unclaimed.resize(20, 0x11);
    const auto answer = Write(1, unclaimed);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(Retval(answer[0]), iMsgTxLostClaimAddr);

    // An RTS to an address nobody has: no CTS within T3, so the device aborts.
    Claim(0xF1);
    std::vector<std::uint8_t> silent = Cat(Id(0x18EF55F1), {0x55});
    silent.resize(30, 0x22);
    Write(2, silent);
    m().AdvanceMs(1200);
    EXPECT_TRUE(Indications(iMsgTxT3Timeout).empty());
    m().AdvanceMs(100);
    const auto failed = Indications(iMsgTxT3Timeout);
    ASSERT_EQ(failed.size(), 1u);
    const auto abort = Find(0x1CEC55F1, 0xFF);
    ASSERT_TRUE(abort);
    EXPECT_EQ(abort->message, Cat(Id(0x1CEC55F1), {0xFF, 3, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
}

TEST_F(SimJ1939, ReceiveTimeoutsNameTheTransferAndOnlyForTransfersTheHostSaw) {
    Claim(0xF1);
    Filter({0x00}, {0x00});
    // A BAM announced by 0x42 whose packets never come: T1 (750 ms).
    Inject(Cat(Id(0x1CECFF42), {0x20, 20, 0, 3, 0xFF, 0x00, 0xFF, 0x00}));
    // An RTS from 0x43 to us whose packets never come after our CTS: T2 (1250 ms).
    Inject(Cat(Id(0x1CECF143), {0x10, 20, 0, 3, 0xFF, 0x00, 0xEF, 0x00}));
    m().AdvanceMs(700);
    EXPECT_TRUE(Indications(iMsgRxT1Timeout).empty());
    m().AdvanceMs(100);
    const auto t1 = Indications(iMsgRxT1Timeout);
    ASSERT_EQ(t1.size(), 1u);
    EXPECT_EQ(t1[0].AddressByte(), std::optional<std::uint8_t>(0xFF));
    EXPECT_EQ(t1[0].SourceByte(), std::optional<std::uint8_t>(0x42));
    m().AdvanceMs(500);
    const auto t2 = Indications(iMsgRxT2Timeout);
    ASSERT_EQ(t2.size(), 1u);
    EXPECT_EQ(t2[0].AddressByte(), std::optional<std::uint8_t>(0xF1));
    EXPECT_EQ(t2[0].SourceByte(), std::optional<std::uint8_t>(0x43));
    // The device said CTS, then gave up with an abort for time-out.
    EXPECT_TRUE(Find(0x1CEC43F1, 0x11));
    const auto abort = Find(0x1CEC43F1, 0xFF);
    ASSERT_TRUE(abort);
    EXPECT_EQ(abort->message, Cat(Id(0x1CEC43F1), {0xFF, 3, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
}

TEST_F(SimJ1939, SendersThatFallSilentRunOutTheDevicesT1AndT2) {
    Claim(0xF1);
    Filter({0x00, 0xFF, 0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x21, 0x00, 0x00});  // the rival's broadcast
    Filter({0x00, 0xFF, 0x00, 0x00, 0xFF}, {0x00, 0xDF, 0x00, 0x00, 0xF1});  // its transfer to 0xF1
    m().AdvanceMs(5000);
    const auto t1 = Indications(iMsgRxT1Timeout);
    const auto t2 = Indications(iMsgRxT2Timeout);
    ASSERT_EQ(t1.size(), 1u);
    EXPECT_EQ(t1[0].AddressByte(), std::optional<std::uint8_t>(0xFF));
    EXPECT_EQ(t1[0].SourceByte(), std::optional<std::uint8_t>(0xF9));
    ASSERT_EQ(t2.size(), 1u);
    EXPECT_EQ(t2[0].AddressByte(), std::optional<std::uint8_t>(0xF1));
    EXPECT_EQ(t2[0].SourceByte(), std::optional<std::uint8_t>(0xF9));
    // Forwarded: the BAM and its one packet, the RTS.
    const auto r = Records();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(IdOf(r[0].data), 0x1CECFFF9u);
    EXPECT_EQ(IdOf(r[1].data), 0x1CEBFFF9u);
    EXPECT_EQ(IdOf(r[2].data), 0x1CECF1F9u);
}

TEST_F(SimJ1939, TransportFramesThatLieEndTheirTransferAndNothingBreaks) {
    Claim(0xF1);
    Filter({0x00}, {0x00});
    const std::vector<std::vector<std::uint8_t>> lies = {
        Cat(Id(0x1CECF144), {0x10, 0, 0, 0, 0xFF, 0x00, 0xEF, 0x00}),        // RTS of 0 bytes
        Cat(Id(0x1CECF145), {0x10, 0xFF, 0x07, 0xFF, 0xFF, 0x00, 0xEF, 0x00}),  // 2047 bytes
        Cat(Id(0x1CECF146), {0x10, 100, 0, 3, 0xFF, 0x00, 0xEF, 0x00}),        // 3 packets for 100 bytes
        Cat(Id(0x1CECF147), {0x10, 20}),                                      // cut short
        Cat(Id(0x1CEBF148), {0x01, 1, 2, 3, 4, 5, 6, 7}),                     // data without an announcement
    };
    for (const auto& lie : lies) Inject(lie);
    m().AdvanceMs(5);
    // No CTS for any of them; the well-formed but impossible ones are aborted.
    for (const auto& e : OnBus(0xEC, 0xF1)) EXPECT_NE(e.message[4], 0x11) << "no CTS";
    // A transfer whose packets jump a sequence number is aborted at the jump.
    Inject(Cat(Id(0x1CECF149), {0x10, 20, 0, 3, 0xFF, 0x00, 0xEF, 0x00}));
    Inject(Cat(Id(0x1CEBF149), {0x01, 1, 2, 3, 4, 5, 6, 7}));
    Inject(Cat(Id(0x1CEBF149), {0x03, 1, 2, 3, 4, 5, 6, 7}));
    m().AdvanceMs(5);
    const auto abort = Find(0x1CEC49F1, 0xFF);
    ASSERT_TRUE(abort);
    EXPECT_EQ(abort->message, Cat(Id(0x1CEC49F1), {0xFF, 7, 0xFF, 0xFF, 0xFF, 0x00, 0xEF, 0x00}));
    EXPECT_TRUE(Indications(iMsgRxT1Timeout).empty());
    EXPECT_TRUE(Indications(iMsgRxT2Timeout).empty());
}

// ---- The network's ECUs ------------------------------------------------------------

TEST_F(SimJ1939, TheEngineAnswersRequestsAsTheStandardsLayThemOut) {
    Claim(0xF1);
    Filter({0x00}, {0x00});
    m().AdvanceMs(1100);
    Records();
    records.clear();
    struct sCase {
        const char* what;
        std::uint32_t requestId;  // to the engine (0x00) or to everyone
        std::uint32_t pgn;
        std::uint32_t answerId;  // the first frame of the answer
        std::vector<std::uint8_t> answer;  // its data
    };
    const sCase cases[] = {
        // Component identification "make*model*serial*unit*", 30 bytes: RTS/CTS to the requester.
        {"component id, directed", 0x18EA00F1, 65259, 0x1CECF100, {0x10, 30, 0, 5, 0xFF, 0xEB, 0xFE, 0x00}},
        {"VIN, global: BAM", 0x18EAFFF1, 65260, 0x1CECFF00, {0x20, 18, 0, 3, 0xFF, 0xEC, 0xFE, 0x00}},
        // DM2: lamps, then SPN 190 FMI 2 occurrence 5: 190 = 0xBE.
        {"DM2", 0x18EA00F1, 65227, 0x18FECB00, {0x04, 0xFF, 0xBE, 0x00, 0x02, 0x05, 0xFF, 0xFF}},
        // DM11 is acknowledged (PGN 59392, control 0) to everyone, naming the requester.
        {"DM11", 0x18EA00F1, 65235, 0x18E8FF00, {0x00, 0xFF, 0xFF, 0xFF, 0xF1, 0xD3, 0xFE, 0x00}},
        // After DM11 no fault is left: DM1 with zero DTC.
        {"DM1 after DM11", 0x18EA00F1, 65226, 0x18FECA00, {0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}},
        // A PGN the engine lacks: negative acknowledge.
        {"unknown PGN", 0x18EA00F1, 65000, 0x18E8FF00, {0x01, 0xFF, 0xFF, 0xFF, 0xF1, 0xE8, 0xFD, 0x00}},
    };
    std::uint16_t maj = 1;
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.what);
        records.clear();
        Write(maj++, Cat(Id(c.requestId), {static_cast<std::uint8_t>(c.requestId >> 8), static_cast<std::uint8_t>(c.pgn),
                                           static_cast<std::uint8_t>(c.pgn >> 8), static_cast<std::uint8_t>(c.pgn >> 16)}));
        m().AdvanceMs(400);
        const auto r = Records();
        const auto it = std::find_if(r.begin(), r.end(), [&](const sRecord& x) {
            return IdOf(x.data) == c.answerId && std::vector<std::uint8_t>(x.data.begin() + 4, x.data.end()) == c.answer;
        });
        EXPECT_NE(it, r.end());
    }
}

TEST_F(SimJ1939, DM1GoesByBamEverySecondWithMoreThanOneActiveFault) {
    Filter({0x00, 0xFF, 0xFF, 0x00, 0x00}, {0x00, 0xFE, 0xCA, 0x00, 0x00});
    m().AdvanceMs(2150);
    auto r = Records();
    // Two faults: 2 lamp bytes and 8 DTC bytes, BAM of 10 bytes in 2 packets, twice.
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].data, Cat(Id(0x1CECFF00), {0x20, 10, 0, 2, 0xFF, 0xCA, 0xFE, 0x00}));
    // SPN 100 FMI 1 OC 3, SPN 110 FMI 0 OC 1 (SPN 100 = 0x64, 110 = 0x6E).
    EXPECT_EQ(r[1].data, Cat(Id(0x1CEBFF00), {1, 0x04, 0xFF, 0x64, 0x00, 0x01, 0x03, 0x6E}));
    EXPECT_EQ(r[2].data, Cat(Id(0x1CEBFF00), {2, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_NEAR(static_cast<double>(r[3].timestamp - r[0].timestamp), 1000000.0, 1000.0);
    // One fault: a single frame.
    EXPECT_EQ(Ecu("engine", "faults"), "error: faults N, at most 400");
    EXPECT_EQ(m().device.Ecu("engine")->Control({"faults", "1"}), "ok");
    records.clear();
    m().AdvanceMs(1000);
    r = Records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(IdOf(r[0].data), 0x18FECA00u);
}

}  // namespace
}  // namespace kxsimtest
