// The channel-endpoint framework every protocol family shares: opening and
// closing at the board's resource addresses, the ISO 15765 pair, values,
// tables, ioctls, transmit rounds and confirmations, periodic and repeat
// messages, receive filtering and the receive queue.
#include <algorithm>

#include "bus/can_bus.h"
#include "endpoint/engines/can_engine.h"
#include "sim_harness.h"

namespace kxsimtest {
namespace {

// Resources 5 and 6 form a pair: opening 6 brings 5 up with it, while 5 opened on its own keeps 6
// out. Resources 21 and 22 behave the same way, so the choice of address decides which opens can
// succeed later in a test.
const cVexaAddress kCan{0x01, 5};
const cVexaAddress kIso{0x01, 6};
const cVexaAddress kJ1939{0x01, 15};
const cVexaAddress kKLine{0x01, 3};

// Builds a message as the device carries it: the identifier in four bytes, high byte first, then
// the data. CanId(0x7E8, {1}) gives 00 00 07 E8 01. The identifier's width is not in these bytes;
// a 29-bit frame is marked by 0x100 in the status or flags beside them.
std::vector<std::uint8_t> CanId(std::uint32_t id, std::initializer_list<std::uint8_t> data = {}) {
    std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                     static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    out.insert(out.end(), data);
    return out;
}

// Keeps message bytes alive for the spans of the frames built from them.
struct sBytes {
    // push_back on a deque leaves references to the earlier elements valid, and nothing is ever
    // removed, so a span handed out early in a test still points at live bytes at its end.
    std::deque<std::vector<std::uint8_t>> kept;
    cByteSpan operator()(std::vector<std::uint8_t> bytes) {
        kept.push_back(std::move(bytes));
        return cByteSpan(kept.back());
    }
};

// The message only views data, so a temporary vector passed here directly would be at risk;
// callers put the bytes through sBytes first. Note the order of the arguments: min comes last in
// MakeRequest but before the data here.
cWireFrame Outbound(cVexaAddress dest, std::uint16_t maj, std::uint16_t min, cByteSpan data, std::uint32_t txFlags = 0) {
    sOutboundData message;
    message.txFlags = txFlags;
    message.data = data;
    return MakeRequest(dest, maj, message, min);
}

// The part of a frame that can be compared with a fixed expectation. Timestamps, handles and
// message bytes are left out, so a test that cares about those reads the payload itself.
struct sTag {
    std::uint16_t command;
    std::uint32_t code;  // retval or indication code
    std::uint16_t maj;
    std::uint16_t min;
    cVexaAddress src;
    friend bool operator==(const sTag& a, const sTag& b) {
        return a.command == b.command && a.code == b.code && a.maj == b.maj && a.min == b.min && a.src == b.src;
    }
};
// googletest finds this operator by argument-dependent lookup and uses it to print mismatches.
// Without it a failed comparison would show raw bytes. The numbers come out in hex.
std::ostream& operator<<(std::ostream& o, const sTag& t) {
    return o << std::hex << "{" << t.command << " " << t.code << " " << t.maj << ":" << t.min << " "
             << t.src.Value() << "}";
}

// Keeps the order of the frames, since most expectations here are about order as much as content.
// Retval supplies the code for answers and for indications alike.
std::vector<sTag> Tags(const std::vector<cWireFrame>& frames) {
    std::vector<sTag> out;
    for (const auto& f : frames) {
        const sFrameHeader h = f.Header();
        out.push_back({h.command, Retval(f), h.majTid, h.minTid, h.src});
    }
    return out;
}

sTag Queued(std::uint16_t maj, std::uint16_t min, cVexaAddress src) { return {cOutboundDataResp, eMsgQueued, maj, min, src}; }
sTag Full(std::uint16_t maj, std::uint16_t min, cVexaAddress src) {
    return {cOutboundDataResp, eMsgDiscardedQueueFull, maj, min, src};
}
// The confirmation that one message left the device. It repeats the maj and min of the message it
// belongs to and comes from the endpoint that message was written to.
sTag Done(std::uint16_t maj, std::uint16_t min, cVexaAddress src) { return {cIndication, iMsgTxDone, maj, min, src}; }

// googletest builds a new fixture for each test, so no channel, filter or queued message carries
// over. A test that needs another configuration calls Reconfigure before it opens anything.
class SimChannels : public ::testing::Test {
protected:
    // An ASSERT in a helper leaves only the helper: a failed open is reported, but the calling
    // test goes on. The same holds for Pins.
    void Open(cVexaAddress at, std::uint32_t flags = 0, std::uint32_t baud = 500000) {
        ASSERT_EQ(Retval(M().Ask(at, sOpenChannel{flags, baud})), eSuccess);
    }
    void Pins(cVexaAddress at, std::uint32_t a, std::uint32_t b) { ASSERT_EQ(Retval(M().Ask(at, sSetPin{1, a, b})), eSuccess); }
    // Derives the filter kind from the table, because the device refuses a kind that belongs to
    // the other table. Returns the handle needed to remove the entry. EXPECT is used because
    // ASSERT cannot be used in a function that returns a value. Pass 0x100 as flags for a filter
    // on 29-bit frames.
    std::uint32_t AddFilter(cVexaAddress at, std::uint32_t table, std::vector<std::uint8_t> mask,
                            std::vector<std::uint8_t> pattern, std::uint16_t flags = 0) {
        sTableAddFilter f;
        f.table = table;
        f.filterKind = table == eTablePassFilter ? kFilterKindPass : kFilterKindBlock;
        f.flags = flags;
        f.mask = bytes(std::move(mask));
        f.pattern = bytes(std::move(pattern));
        const cWireFrame r = M().Ask(at, f);
        EXPECT_EQ(Retval(r), eSuccess) << Describe(r);
        return sTableAddEntryResp::Read(r.Payload())->handle;
    }
    // Writes the messages as one write round; returns the answers that came at once.
    std::vector<sTag> Write(cVexaAddress at, std::uint16_t maj, std::size_t count) {
        std::vector<cWireFrame> got;
        for (std::size_t i = count; i >= 1; --i) {
            const auto out = M().Exchange(Outbound(at, maj, static_cast<std::uint16_t>(i), bytes(CanId(0x7E0, {1, 2, 3}))));
            got.insert(got.end(), out.begin(), out.end());
        }
        return Tags(got);
    }
    // Moves the simulated clock, so a wait of 100 ms costs no real time and the frames that fall
    // due in it are the same on each run.
    std::vector<sTag> After(std::uint64_t ms) {
        M().AdvanceMs(ms);
        return Tags(M().TakeFrames());
    }

    cModel& M() { return *model; }
    // Replaces the whole device. Open channels, pins and filters are lost, and a bus pointer taken
    // from the old model dangles, so call this first.
    void Reconfigure(const kxsim::sDeviceConfig& c) { model = std::make_unique<cModel>(c); }

    std::unique_ptr<cModel> model = std::make_unique<cModel>();
    sBytes bytes;
};

TEST_F(SimChannels, EndpointsOpenAtTheResourceAddressesOfTheBoardType) {
    // Every protocol resource of board type 7.
    for (std::uint8_t res : {1, 3, 4, 5, 12, 15, 16, 21, 27}) {
        // The cast makes the trace print a number; a uint8_t would be printed as a character.
        SCOPED_TRACE(static_cast<int>(res));
        EXPECT_EQ(Retval(M().Ask(cVexaAddress(1, res), sOpenChannel{0, 10400})), eSuccess);
    }
    // These two are refused because their partners 5 and 21 were opened in the loop above.
    for (std::uint8_t res : {6, 22}) EXPECT_EQ(Retval(M().Ask(cVexaAddress(1, res), sOpenChannel{0, 500000})), eChannelInUse);
    EXPECT_EQ(Retval(M().Ask(kCan, sOpenChannel{0, 500000})), eChannelInUse);
    EXPECT_EQ(Retval(M().Ask(cVexaAddress(1, 2), sOpenChannel{0, 500000})), eNotSupported);
    EXPECT_EQ(Retval(M().Ask(cVexaAddress(1, 0x81), sOpenChannel{0, 500000})), eNotSupported);
    // A closed endpoint counts as never opened: the second close and the value read that follows
    // are both refused with eInvalidChannelId.
    EXPECT_EQ(Retval(M().Ask(cVexaAddress(1, 16), sCloseChannel{})), eSuccess);
    EXPECT_EQ(Retval(M().Ask(cVexaAddress(1, 16), sCloseChannel{})), eInvalidChannelId);
    EXPECT_EQ(Retval(M().Ask(cVexaAddress(1, 16), sGetValue{4})), eInvalidChannelId);
    // Closing the device closes the channels that the loop left open, without a close request for
    // each.
    EXPECT_EQ(Retval(M().Ask(kMainBoardAddress, sCloseDevice{})), eSuccess);
    EXPECT_TRUE(M().device.Channels().empty());
}

TEST_F(SimChannels, AnIsoChannelOwnsItsRawCanPartner) {
    Open(kIso, 0, 500000);
    // The raw-CAN endpoint answers without being opened, and opening it is harmless.
    auto rate = sGetValueResp::Read(M().Ask(kCan, sGetValue{4}).Payload());
    EXPECT_EQ(rate->retval, eSuccess);
    EXPECT_EQ(rate->value, 500000u);
    // Unlike a second open of a channel that was opened on its own, this one succeeds, and it
    // takes effect: the rate of the raw side changes from 500000 to 250000.
    Open(kCan, 0, 250000);
    EXPECT_EQ(sGetValueResp::Read(M().Ask(kCan, sGetValue{4}).Payload())->value, 250000u);
    Pins(kIso, 6, 14);
    // Closing the ISO endpoint closes both and frees the pins.
    EXPECT_EQ(Retval(M().Ask(kIso, sCloseChannel{})), eSuccess);
    EXPECT_EQ(Retval(M().Ask(kCan, sGetValue{4})), eInvalidChannelId);
    EXPECT_TRUE(M().device.Pins().All().empty());
    // A raw CAN channel already on the wires keeps an ISO channel out.
    Open(kCan);
    EXPECT_EQ(Retval(M().Ask(kIso, sOpenChannel{0, 500000})), eChannelInUse);
    // The second pair on pins 3 and 11.
    Open(cVexaAddress(1, 22));
    // Nobody opened resource 21; it answers because its partner 22 was opened just before.
    EXPECT_EQ(Retval(M().Ask(cVexaAddress(1, 21), sGetValue{4})), eSuccess);
}

TEST_F(SimChannels, ValuesStartAtTheirDefaultsAndReadBackWhatWasSet) {
    // Opening kIso also makes kCan available, which is why the table below can have kCan rows.
    Open(kIso, 0, 500000);
    Open(kKLine, 0, 10400);
    Open(cVexaAddress(1, 4), 0, 10400);
    struct sRow {
        cVexaAddress at;
        std::uint32_t id;
        std::uint32_t value;  // expected; kNone when not held
    };
    // Marks a value that the endpoint does not hold. None of the expected defaults equals it.
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    const sRow rows[] = {
        {kIso, 0x04, 500000},   {kIso, 0x1D, 0xFFFF},   {kIso, 0x1E, 0xFFFF}, {kIso, 0x2D, 0},      {kIso, 0x23, 1000},
        {kIso, 0x07, kNone},    {kCan, 0x14, 80},       {kCan, 0x1B, kNone},  {kKLine, 0x07, 40},   {kKLine, 0x0A, 300},
        {kKLine, 0x0F, kNone},  {kKLine, 0x47, 100},    {kKLine, 0x14, kNone}, {cVexaAddress(1, 4), 0x0F, 300},
        {cVexaAddress(1, 4), 0x0A, kNone},
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.at.Resource()) + "/" + std::to_string(r.id));
        const cWireFrame f = M().Ask(r.at, sGetValue{r.id});
        // A value the endpoint does not hold is refused for writing as well as for reading.
        if (r.value == kNone) {
            EXPECT_EQ(Retval(f), eNotSupported);
            EXPECT_EQ(Retval(M().Ask(r.at, sSetValue{r.id, 1})), eNotSupported);
            continue;
        }
        EXPECT_EQ(sGetValueResp::Read(f.Payload())->value, r.value);
        // 1234 is none of the defaults in the table, so reading it back proves that the write was
        // stored.
        EXPECT_EQ(Retval(M().Ask(r.at, sSetValue{r.id, 1234})), eSuccess);
        EXPECT_EQ(sGetValueResp::Read(M().Ask(r.at, sGetValue{r.id}).Payload())->value, 1234u);
    }
}

TEST_F(SimChannels, TableEntriesGetHandlesUniqueOnTheDevice) {
    Open(kIso);
    Pins(kIso, 6, 14);
    Open(kJ1939, 0x100, 250000);
    // The rows further down pick handles by position: 0 is the pass filter, 1 the block filter, 2
    // the flow-control entry, 3 the periodic on kIso, 4 the periodic on kCan and 5 the J1939
    // claim. An entry added in between shifts them.
    std::vector<std::uint32_t> handles;
    handles.push_back(AddFilter(kCan, eTablePassFilter, {0xFF}, {0x07}));
    handles.push_back(AddFilter(kCan, eTableBlockFilter, {0xFF}, {0x08}));
    const std::array<std::uint8_t, 5> pattern{0, 0, 7, 0xE8, 0};
    const std::array<std::uint8_t, 5> fcId{0, 0, 7, 0xE0, 0};
    sTableAddFlowControl fc;
    fc.pattern = pattern;
    fc.flowControl = fcId;
    const cWireFrame fcAnswer = M().Ask(kIso, fc);
    handles.push_back(sTableAddEntryResp::Read(fcAnswer.Payload())->handle);
    // The same flow-control entry a second time is a duplicate, and on the raw side it is refused
    // for another reason: that endpoint has no flow-control table.
    EXPECT_EQ(Retval(M().Ask(kIso, fc)), eNotUnique);
    EXPECT_EQ(Retval(M().Ask(kCan, fc)), eNotSupported);
    sTableAddPeriodic p;
    p.interval = 100;
    p.data = bytes(CanId(0x123, {2, 1, 0}));
    handles.push_back(sTableAddEntryResp::Read(M().Ask(kIso, p).Payload())->handle);
    handles.push_back(sTableAddEntryResp::Read(M().Ask(kCan, p).Payload())->handle);
    sTableAddProtected claim;
    claim.address = 0xF9;
    claim.name = {1, 2, 3, 4, 5, 6, 7, 8};
    handles.push_back(sTableAddEntryResp::Read(M().Ask(kJ1939, claim).Payload())->handle);
    // std::unique only finds equal neighbours, so the handles are sorted first. This is done on a
    // copy because the rows below need the original positions.
    std::vector<std::uint32_t> sorted = handles;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(std::count(handles.begin(), handles.end(), 0u), 0);

    struct sRow {
        const char* what;
        cVexaAddress at;
        cWireFrame request;
        std::uint32_t retval;
    };
    // Same name, different address: the refusal shows that the name alone must be unique.
    sTableAddProtected sameName = claim;
    sameName.address = 0x80;
    sTableAddFilter wrongKind;
    wrongKind.table = eTablePassFilter;
    wrongKind.filterKind = kFilterKindBlock;
    wrongKind.mask = bytes({0xFF});
    wrongKind.pattern = bytes({0x01});
    // Starts from the entry with the wrong kind and corrects the kind, so the only thing left to
    // refuse is a two-byte mask against a one-byte pattern.
    sTableAddFilter uneven = wrongKind;
    uneven.filterKind = kFilterKindPass;
    uneven.mask = bytes({0xFF, 0xFF});
    sTableAddPeriodic tooFast = p;
    tooFast.interval = 4;
    sTableRemoveProtected release;
    release.address = 0xF9;
    release.name = claim.name;
    // The requests run in this order against one device, and some depend on the ones before. The
    // second removal of the pass filter fails only because the first succeeded, and the same goes
    // for the release of the J1939 address. The last row, without a text, ends the loop.
    const sRow rows[] = {
        {"same NAME twice", kJ1939, MakeRequest(kJ1939, 1, sameName), eNotUnique},
        {"filter kind of the other table", kCan, MakeRequest(kCan, 2, wrongKind), eInvalidEntry},
        {"mask and pattern of different lengths", kCan, MakeRequest(kCan, 3, uneven), eInvalidEntry},
        {"periodic faster than 5 ms", kIso, MakeRequest(kIso, 4, tooFast), eInvalidTimeInterval},
        {"remove a filter by the periodic's handle", kCan,
         MakeRequest(kCan, 5, sTableRemoveEntry{eTablePassFilter, handles[4]}), eInvalidFilterId},
        {"remove the pass filter", kCan, MakeRequest(kCan, 6, sTableRemoveEntry{eTablePassFilter, handles[0]}), eSuccess},
        {"remove it again", kCan, MakeRequest(kCan, 7, sTableRemoveEntry{eTablePassFilter, handles[0]}), eInvalidFilterId},
        {"remove the periodic", kIso, MakeRequest(kIso, 8, sTableRemoveEntry{eTablePeriodic, handles[3]}), eSuccess},
        {"clear the flow-control table", kIso, MakeRequest(kIso, 9, sTableClear{eTableFlowControl}), eSuccess},
        {"clear an unknown table", kIso, MakeRequest(kIso, 10, sTableClear{3}), eInvalidId},
        {"release the J1939 address", kJ1939, MakeRequest(kJ1939, 11, release), eSuccess},
        {"release it again", kJ1939, MakeRequest(kJ1939, 12, release), eInvalidValue},
        {"query a repeat that does not exist", kKLine, MakeRequest(kIso, 13, sIoctlQueryRepeat{0, 999}), eInvalidMsgId},
        {"five-baud init on a CAN channel", kIso, MakeRequest(kIso, 14, sIoctlFiveBaudInit{0x33}), eNotSupported},
        {"ioctl 9", kIso, MakeRequest(kIso, 15, tIoctlPlain<9>{}), eInvalidIoctlId},
        {nullptr, kIso, cWireFrame(), 0},
    };
    for (const sRow* r = rows; r->what; ++r) {
        SCOPED_TRACE(r->what);
        EXPECT_EQ(Retval(M().Ask(r->request)), r->retval);
    }
    // The periodic on the CAN side runs on; the ISO one was removed. (Each
    // transmission takes the device's 250 us.)
    M().TakeFrames();
    // The interval is 100 ms, so a window of 101 ms has room for exactly one transmission, and it
    // must come from kCan.
    const auto tags = After(101);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0], (sTag{cIndication, iMsgTxDonePeriodic, 0, 0, kCan}));
}

TEST_F(SimChannels, PeriodicMessagesGoOutOnTimeWithTheirHandle) {
    Open(kCan);
    Pins(kCan, 6, 14);
    sTableAddPeriodic p;
    p.interval = 25;
    p.data = bytes(CanId(0x123, {2, 1, 0}));
    const cWireFrame added = M().Ask(kCan, p);
    const std::uint32_t handle = sTableAddEntryResp::Read(added.Payload())->handle;
    // The first transmission comes one full interval after the entry is added, not at once.
    EXPECT_TRUE(After(24).empty());
    M().AdvanceMs(2);  // due at 25 ms, out 250 us later
    const auto frames = M().TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    // A periodic message belongs to no write, so its confirmation carries 0:0. The handle in the
    // indication's word is what tells the host which entry was sent.
    EXPECT_EQ(Tags(frames)[0], (sTag{cIndication, iMsgTxDonePeriodic, 0, 0, kCan}));
    EXPECT_EQ(sIndication::Read(frames[0].Payload())->Word(), std::optional<std::uint32_t>(handle));
    // The clock goes from 26 to 126 ms, which covers the transmissions due at 50, 75, 100 and 125
    // ms.
    EXPECT_EQ(After(100).size(), 4u);
    // Switches off only the reports to the host. The log below proves that sending goes on: one
    // frame, then four reported, then four unreported make nine.
    M().device.SetPeriodicIndications(false);
    EXPECT_TRUE(After(100).empty());
    // Still transmitted on the bus, 4 more times.
    const kxsim::cBus* bus = M().device.Buses().All().front();
    EXPECT_EQ(bus->Log().size(), 9u);
    EXPECT_EQ(bus->Log().back().message, CanId(0x123, {2, 1, 0}));
    EXPECT_TRUE(bus->Log().back().fromDevice);
    EXPECT_EQ(Retval(M().Ask(kCan, sTableClear{eTablePeriodic})), eSuccess);
    M().AdvanceMs(100);
    EXPECT_EQ(bus->Log().size(), 9u);
}

TEST_F(SimChannels, RepeatMessagesRunUntilAReceivedMessageMatches) {
    Open(kKLine, 0, 10400);
    Pins(kKLine, 7, 15);
    sTableAddRepeat r;
    r.interval = 50;
    r.condition = 0;  // until a match
    r.message = bytes({0x68, 0x6A, 0xF1, 0x01, 0x00});
    r.mask = bytes({0xFF, 0x00, 0x00, 0xFF});
    r.pattern = bytes({0x48, 0x00, 0x00, 0x41});
    const cWireFrame added = M().Ask(kKLine, r);
    const std::uint32_t handle = sTableAddEntryResp::Read(added.Payload())->handle;
    auto running = [&] {
        const cWireFrame q = M().Ask(kKLine, sIoctlQueryRepeat{0xDEADBEEF, handle});
        return sQueryRepeatResp::Read(q.Payload())->running;
    };
    M().AdvanceMs(120);
    EXPECT_TRUE(running());
    const std::string bus = "kline-7";
    const kxsim::cBus* kLine = M().device.Buses().All().back();
    ASSERT_EQ(kLine->Config().name, bus);
    EXPECT_EQ(kLine->Log().size(), 3u);  // at 0, 50 and 100 ms
    ASSERT_TRUE(M().device.InjectBusFrame(bus, {0x48, 0x6B, 0x10, 0x42, 0x00}));
    EXPECT_TRUE(running());
    ASSERT_TRUE(M().device.InjectBusFrame(bus, {0x48, 0x6B, 0x10, 0x41, 0x00}));
    EXPECT_FALSE(running());
    M().AdvanceMs(200);
    EXPECT_EQ(kLine->Log().size(), 5u);  // the two injected frames only
}

TEST_F(SimChannels, AWriteGetsOneAnswerAndEveryMessageItsConfirmationInOrder) {
    Open(kCan);
    Pins(kCan, 6, 14);
    // The write as a whole gets one answer, and it comes with message 1, the last one sent.
    EXPECT_EQ(Write(kCan, 7, 3), (std::vector<sTag>{Queued(7, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(7, 3, kCan), Done(7, 2, kCan), Done(7, 1, kCan)}));
    // Each confirmation: code, timestamp, a zero word.
    M().device.SetPerFrameOutboundResponses(true);
    EXPECT_EQ(Write(kCan, 8, 2), (std::vector<sTag>{Queued(8, 2, kCan), Queued(8, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(8, 2, kCan), Done(8, 1, kCan)}));
}

TEST_F(SimChannels, QueueFullNamesTheFirstMessageNotTakenAndTheResendCompletesTheWrite) {
    Open(kCan);
    Pins(kCan, 6, 14);
    // Messages 4 and 3 are taken, 2 is refused and 1, which arrives after the refusal, is dropped
    // without an answer. The number in the refusal is therefore where the host has to start again.
    M().device.QueueFullAt(2);
    EXPECT_EQ(Write(kCan, 9, 4), (std::vector<sTag>{Full(9, 2, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(9, 4, kCan), Done(9, 3, kCan)}));
    // The resend: messages 2 and 1 with the same tags.
    std::vector<cWireFrame> resend;
    for (std::uint16_t min : {2, 1}) {
        const auto out = M().Exchange(Outbound(kCan, 9, min, bytes(CanId(0x7E0))));
        resend.insert(resend.end(), out.begin(), out.end());
    }
    // The resend continues write 9 under its old number, and message 1 gets the answer that the
    // first round never gave.
    EXPECT_EQ(Tags(resend), (std::vector<sTag>{Queued(9, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(9, 2, kCan), Done(9, 1, kCan)}));
}

TEST_F(SimChannels, AFullQueueRefusesOnlyWhenItHoldsNothingOlderThanThisWrite) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    // With two places and 1 ms per message, messages 4 and 3 of the first write fill the queue and
    // 2 is refused. Later, writes 2 and 3 put four messages in, two more than the depth.
    c.timing.txQueueDepth = 2;
    c.timing.txFrameMicros = 1000;
    Reconfigure(c);
    Open(kCan);
    Pins(kCan, 6, 14);
    EXPECT_EQ(Write(kCan, 1, 4), (std::vector<sTag>{Full(1, 2, kCan)}));
    EXPECT_EQ(After(5), (std::vector<sTag>{Done(1, 4, kCan), Done(1, 3, kCan)}));
    // Two older messages fill the queue: a new write is taken anyway, so the
    // next confirmation the host sees is never one of another write's.
    EXPECT_EQ(Write(kCan, 2, 2), (std::vector<sTag>{Queued(2, 1, kCan)}));
    EXPECT_EQ(Write(kCan, 3, 2), (std::vector<sTag>{Queued(3, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(2, 2, kCan), Done(2, 1, kCan), Done(3, 2, kCan), Done(3, 1, kCan)}));
}

TEST_F(SimChannels, AFailedMessageEndsItsWrite) {
    Open(kCan);
    Pins(kCan, 6, 14);
    // The write is already fully accepted when message 2 fails on its way out. Message 3 is
    // confirmed, 2 reports the failure, and 1 is given up without a word, so the bus log holds a
    // single frame.
    M().device.FailMessageAt(2, iMsgDiscardedNoAck);
    EXPECT_EQ(Write(kCan, 4, 3), (std::vector<sTag>{Queued(4, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(4, 3, kCan), sTag{cIndication, iMsgDiscardedNoAck, 4, 2, kCan}}));
    EXPECT_EQ(M().device.Buses().All().front()->Log().size(), 1u);
    // The next write is whole again.
    EXPECT_EQ(Write(kCan, 5, 1), (std::vector<sTag>{Queued(5, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(5, 1, kCan)}));
}

TEST_F(SimChannels, ConfirmationFaultsMissOrSwapOne) {
    Open(kCan);
    Pins(kCan, 6, 14);
    // The fault acts once: the next write also has a message 2, and that one is confirmed.
    M().device.SkipConfirmationAt(2);
    Write(kCan, 1, 3);
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(1, 3, kCan), Done(1, 1, kCan)}));
    // Message 3 trades places with the one after it, so 2 is confirmed before 3 and message 1
    // stays last.
    M().device.SwapConfirmationsAt(3);
    Write(kCan, 2, 3);
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(2, 2, kCan), Done(2, 3, kCan), Done(2, 1, kCan)}));
}

TEST_F(SimChannels, MessagesToBothEndpointsOfAnIsoChannelAreConfirmedInWriteOrder) {
    Open(kIso);
    Pins(kIso, 6, 14);
    std::vector<cWireFrame> got;
    // Both endpoints share one write: the messages go out as 3:4 to kIso, 3:3 to kCan, 3:2 to kIso
    // and 3:1 to kCan. The single answer comes from kCan because it received message 1.
    const cVexaAddress order[] = {kIso, kCan, kIso, kCan};
    for (std::uint16_t i = 0; i < 4; ++i) {
        const auto out = M().Exchange(Outbound(order[i], 3, static_cast<std::uint16_t>(4 - i), bytes(CanId(0x7E0, {static_cast<std::uint8_t>(i)}))));
        got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_EQ(Tags(got), (std::vector<sTag>{Queued(3, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(3, 4, kIso), Done(3, 3, kCan), Done(3, 2, kIso), Done(3, 1, kCan)}));
}

TEST_F(SimChannels, ListenOnlyChannelsAndClearedQueuesSendNothing) {
    Open(kCan, kxsim::cCanEngine::kListenOnly);
    // The refusal comes at once as the answer to the write; nothing is queued and no confirmation
    // follows.
    EXPECT_EQ(Write(kCan, 1, 1), (std::vector<sTag>{{cOutboundDataResp, eFailed, 1, 1, kCan}}));
    // The flags are given when the channel is opened, and a second open would be refused with
    // eChannelInUse, so the channel is closed first.
    EXPECT_EQ(Retval(M().Ask(kCan, sCloseChannel{})), eSuccess);
    Open(kCan);
    Pins(kCan, 6, 14);
    Write(kCan, 2, 5);
    M().TakeFrames();
    EXPECT_EQ(Retval(M().Ask(kCan, sIoctlClearTxQueue{})), eSuccess);
    // The message on the bus finishes; the other four never go out.
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(2, 5, kCan)}));
}

TEST_F(SimChannels, ReceivedMessagesPassTheFiltersOfTheEndpoint) {
    Open(kCan, kxsim::cCanEngine::kCanIdBoth);
    Pins(kCan, 6, 14);
    const std::string bus = "hs-can";
    // Injects one frame and returns the messages that reach the host because of it. Checks on the
    // way that they come from kCan, carry maj 0 because they answer no request, and keep the
    // status they were injected with.
    auto received = [&](std::vector<std::uint8_t> data, std::uint32_t status = 0) {
        EXPECT_TRUE(M().device.InjectBusFrame(bus, data, status));
        M().AdvanceMs(1);
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& f : M().TakeFrames()) {
            EXPECT_EQ(f.Header().command, cInboundData);
            EXPECT_EQ(f.Header().src, kCan);
            EXPECT_EQ(f.Header().majTid, 0);
            const auto r = sRxRecord::Read(f.Payload());
            EXPECT_EQ(r->declaredByteCount, r->data.size());
            EXPECT_EQ(r->status, status);
            out.push_back(r->data.ToVector());
        }
        return out;
    };
    // No pass filter: nothing.
    EXPECT_TRUE(received(CanId(0x7E8, {1})).empty());
    // The last mask byte, F0, ignores the low four bits, so identifiers 7E0 to 7EF pass. 7E8 gives
    // E0 and matches; 7D8 gives D0 and does not.
    AddFilter(kCan, eTablePassFilter, {0xFF, 0xFF, 0xFF, 0xF0}, {0x00, 0x00, 0x07, 0xE0});
    EXPECT_EQ(received(CanId(0x7E8, {1})), (std::vector<std::vector<std::uint8_t>>{CanId(0x7E8, {1})}));
    EXPECT_TRUE(received(CanId(0x7D8, {1})).empty());
    // The filter is for 11-bit frames; a 29-bit one takes 29-bit frames only.
    EXPECT_TRUE(received(CanId(0x7E8, {1}), 0x100).empty());
    AddFilter(kCan, eTablePassFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0x18, 0xDA, 0xF1, 0x10}, 0x100);
    EXPECT_EQ(received(CanId(0x18DAF110, {1}), 0x100).size(), 1u);
    // 7E9 also matches the pass filter above, so its absence shows that a block filter wins over a
    // pass filter. 7EA shows that the block is limited to its one identifier.
    AddFilter(kCan, eTableBlockFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE9});
    EXPECT_TRUE(received(CanId(0x7E9, {1})).empty());
    EXPECT_EQ(received(CanId(0x7EA)).size(), 1u);
    // Clearing the receive queue drops what the host has not been sent yet.
    EXPECT_TRUE(M().device.InjectBusFrame(bus, CanId(0x7E8, {2})));
    // The clock has not moved since the injection, so the frame is still in the device. The one
    // frame that comes back is the answer to this request.
    EXPECT_EQ(Tags(M().Exchange(MakeRequest(kCan, M().NextMaj(), sIoctlClearRxQueue{}))).size(), 1u);
    M().AdvanceMs(1);
    EXPECT_TRUE(M().TakeFrames().empty());
}

TEST_F(SimChannels, AReceiveQueueThatOverflowsSaysSo) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    // Three of the five frames fit. The fourth and fifth are lost together and produce one
    // overflow indication, placed after the three that were kept.
    c.timing.rxQueueDepth = 3;
    Reconfigure(c);
    Open(kCan);
    Pins(kCan, 6, 14);
    AddFilter(kCan, eTablePassFilter, {0x00}, {0x00});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(M().device.InjectBusFrame("hs-can", CanId(0x100 + i)));
    M().AdvanceMs(1);
    const auto tags = Tags(M().TakeFrames());
    ASSERT_EQ(tags.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tags[i].command, cInboundData);
    EXPECT_EQ(tags[3], (sTag{cIndication, iMsgRxQueueOvflw, 0, 0, kCan}));
}

TEST_F(SimChannels, FlowControlPatternsGoToTheIsoEndpointOtherFramesToTheCanSide) {
    Open(kIso);
    Pins(kIso, 6, 14);
    sTableAddFlowControl fc;
    fc.pattern = {0, 0, 7, 0xE8, 0};
    fc.flowControl = {0, 0, 7, 0xE0, 0};
    EXPECT_EQ(Retval(M().Ask(kIso, fc)), eSuccess);
    AddFilter(kCan, eTablePassFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x01, 0x23});
    // 7E8 matches the flow-control pattern and goes to kIso, 123 matches the pass filter on kCan,
    // and 456 matches neither and is dropped, which leaves two.
    for (auto frame : {CanId(0x7E8, {0x02, 0x41, 0x00}), CanId(0x123, {1}), CanId(0x456, {1})})
        EXPECT_TRUE(M().device.InjectBusFrame("hs-can", frame));
    M().AdvanceMs(1);
    const auto tags = Tags(M().TakeFrames());
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].src, kIso);
    EXPECT_EQ(tags[1].src, kCan);
}

// ---- CAN on the vehicle's bus ----------------------------------------------

struct sFrameRow {
    std::uint16_t command;
    cVexaAddress src;
    std::uint16_t maj;
    std::uint16_t min;
    std::uint32_t code;  // retval, indication code, or the receive status of an inbound record
    std::vector<std::uint8_t> data;  // inbound records: the message bytes
};

// Like Tags, but with the message bytes. An inbound record has no return code, so its code is
// replaced by the receive status: 0 for an 11-bit frame, 0x100 for a 29-bit one.
std::vector<sFrameRow> Rows(const std::vector<cWireFrame>& frames) {
    std::vector<sFrameRow> out;
    for (const auto& f : frames) {
        const sFrameHeader h = f.Header();
        sFrameRow r{h.command, h.src, h.majTid, h.minTid, Retval(f), {}};
        if (h.command == cInboundData) {
            const auto rx = sRxRecord::Read(f.Payload());
            r.code = rx->status;
            r.data = rx->data.ToVector();
        }
        out.push_back(r);
    }
    return out;
}

void ExpectRows(const std::vector<cWireFrame>& frames, const std::vector<sFrameRow>& want) {
    const auto got = Rows(frames);
    // Has to stop the comparison on a difference in size, or the loop would index past the end of
    // the shorter list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].command, want[i].command);
        EXPECT_EQ(got[i].src, want[i].src);
        EXPECT_EQ(got[i].maj, want[i].maj);
        EXPECT_EQ(got[i].min, want[i].min);
        EXPECT_EQ(got[i].code, want[i].code);
        EXPECT_EQ(got[i].data, want[i].data);
    }
}

TEST_F(SimChannels, TheEngineEcuAnswersAnObdRequestOnRawCan) {
    Open(kCan, 0, 500000);
    Pins(kCan, 6, 14);
    AddFilter(kCan, eTablePassFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x07, 0xE8});
    // 7DF 02 01 0C: mode 01, PID 0C (engine speed), padded to eight bytes.
    const auto answer = M().Exchange(Outbound(kCan, 5, 1, bytes(CanId(0x7DF, {0x02, 0x01, 0x0C, 0, 0, 0, 0, 0}))));
    ExpectRows(answer, {{cOutboundDataResp, kCan, 5, 1, eMsgQueued, {}}});
    M().AdvanceMs(5);
    const auto frames = M().TakeFrames();
    // The confirmation of the request comes first, then the ECU's answer. They are checked one by
    // one because the engine speed in the answer is not a fixed number.
    ASSERT_EQ(frames.size(), 2u);
    ExpectRows({frames[0]}, {{cIndication, kCan, 5, 1, iMsgTxDone, {}}});
    const auto rx = Rows({frames[1]});
    EXPECT_EQ(rx[0].command, cInboundData);
    EXPECT_EQ(rx[0].src, kCan);
    EXPECT_EQ(rx[0].code, 0u);  // an 11-bit frame
    const std::vector<std::uint8_t>& m = rx[0].data;
    ASSERT_EQ(m.size(), 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(m.begin(), m.begin() + 7), CanId(0x7E8, {0x04, 0x41, 0x0C}));
    // The message is four identifier bytes and eight data bytes, so the speed sits in bytes 7 and
    // 8, in quarters of a revolution per minute. 0C 80 would be (256 * 12 + 128) / 4 = 800. The
    // limits below only ask for a plausible idle speed.
    const double rpm = (256.0 * m[7] + m[8]) / 4;  // SAE J1979 PID 0C
    EXPECT_GT(rpm, 400);
    EXPECT_LT(rpm, 1500);
    // The answer came after the request was on the bus.
    const auto rxTime = sRxRecord::Read(frames[1].Payload())->timestamp;
    EXPECT_GT(rxTime, sIndication::Read(frames[0].Payload())->timestamp);
}

TEST_F(SimChannels, AChannelAtAnotherRateIsNotAcknowledgedAndHearsNothing) {
    Open(kCan, 0, 250000);  // the bus runs at 500 kbit/s
    Pins(kCan, 6, 14);
    AddFilter(kCan, eTablePassFilter, {0x00}, {0x00});
    // A wrong rate does not show when the write is accepted; it shows only when the first message
    // is put on the bus.
    EXPECT_EQ(Write(kCan, 3, 3), (std::vector<sTag>{Queued(3, 1, kCan)}));
    // The first message finds no acknowledgement; the rest of its write is abandoned.
    EXPECT_EQ(After(10), (std::vector<sTag>{{cIndication, iMsgDiscardedNoAck, 3, 3, kCan}}));
    ASSERT_TRUE(M().device.InjectBusFrame("hs-can", CanId(0x7E8, {1})));
    EXPECT_TRUE(After(1).empty());
    // At the bus's rate it works.
    EXPECT_EQ(Retval(M().Ask(kCan, sSetValue{0x04, 500000})), eSuccess);
    EXPECT_EQ(Write(kCan, 4, 1), (std::vector<sTag>{Queued(4, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(4, 1, kCan)}));
}

TEST_F(SimChannels, TheRestOfAFailedWriteIsDroppedUnanswered) {
    Open(kCan);
    Pins(kCan, 6, 14);
    // Here the failure hits the first message, before the rest has been sent. The indication
    // therefore takes the place of the queued answer, and the host hears nothing more about write
    // 7.
    M().device.FailMessageAt(3, iMsgDiscardedBusFault);
    EXPECT_EQ(Tags(M().Exchange(Outbound(kCan, 7, 3, bytes(CanId(0x123))))),
              (std::vector<sTag>{{cIndication, iMsgDiscardedBusFault, 7, 3, kCan}}));
    // Frames 2 and 1 arrive after the failure: no answer, no confirmation, nothing on the bus.
    EXPECT_TRUE(Write(kCan, 7, 2).empty());
    EXPECT_TRUE(After(10).empty());
    for (const kxsim::sBusLogEntry& e : M().device.Buses().Named("hs-can")->Log()) EXPECT_FALSE(e.fromDevice);
    // The next write is served.
    EXPECT_EQ(Write(kCan, 8, 1), (std::vector<sTag>{Queued(8, 1, kCan)}));
}

TEST_F(SimChannels, QueueFullIsNeverDeclaredBeforeAMessageOfTheWriteIsQueued) {
    Open(kCan);
    Pins(kCan, 6, 14);
    // At the first message nothing of this write is queued: the host would
    // wait for a confirmation that never comes. The device takes it.
    M().device.QueueFullAt(3);
    EXPECT_EQ(Write(kCan, 2, 3), (std::vector<sTag>{Queued(2, 1, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(2, 3, kCan), Done(2, 2, kCan), Done(2, 1, kCan)}));
    // Forced, it breaks the rule: the host's next confirmation is an older write's.
    Write(kCan, 3, 2);
    M().device.QueueFullAt(2, /*force*/ true);
    EXPECT_EQ(Write(kCan, 4, 2), (std::vector<sTag>{Full(4, 2, kCan)}));
    EXPECT_EQ(After(10), (std::vector<sTag>{Done(3, 2, kCan), Done(3, 1, kCan)}));
}

TEST_F(SimChannels, AChannelTakesTheIdentifierWidthsItWasOpenedFor) {
    struct sCase {
        std::uint32_t connectFlags;
        bool takes11;
        bool takes29;
    };
    const sCase cases[] = {{0, true, false}, {kxsim::cCanEngine::kCan29BitId, false, true},
                           {kxsim::cCanEngine::kCanIdBoth, true, true}};
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.connectFlags);
        // A fresh device for each case, so that no open channel or filter of the previous one can
        // affect the result.
        Reconfigure(cModel::Healthy());
        Open(kCan, c.connectFlags);
        Pins(kCan, 6, 14);
        AddFilter(kCan, eTablePassFilter, {0x00}, {0x00});
        // One open filter for each width, so the filters let both frames through and only the
        // connect flags decide which arrive.
        AddFilter(kCan, eTablePassFilter, {0x00}, {0x00}, 0x100);
        ASSERT_TRUE(M().device.InjectBusFrame("hs-can", CanId(0x123, {1})));
        ASSERT_TRUE(M().device.InjectBusFrame("hs-can", CanId(0x123, {2}), 0x100));
        std::vector<std::uint32_t> statuses;
        // The comma operator moves the clock before the frames are taken; the other way round the
        // list would be empty.
        for (const auto& f : (M().AdvanceMs(1), M().TakeFrames())) statuses.push_back(sRxRecord::Read(f.Payload())->status);
        std::vector<std::uint32_t> want;
        if (c.takes11) want.push_back(0);
        if (c.takes29) want.push_back(0x100);
        EXPECT_EQ(statuses, want);
        // The flag 0x100 makes this a 29-bit message. A channel opened for 11 bits alone refuses
        // it at once with eInvalidMsg.
        const auto written = Tags(M().Exchange(Outbound(kCan, 9, 1, bytes(CanId(0x123)), 0x100)));
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].code, c.takes29 ? static_cast<std::uint32_t>(eMsgQueued) : static_cast<std::uint32_t>(eInvalidMsg));
    }
}

TEST_F(SimChannels, TheDeviceNeverForwardsItsOwnFrames) {
    Open(kCan);
    Pins(kCan, 6, 14);
    // This filter lets any 11-bit frame through, so the periodic and the write below would reach
    // the host if the device heard itself.
    AddFilter(kCan, eTablePassFilter, {0x00}, {0x00});
    sTableAddPeriodic p;
    p.interval = 10;
    p.data = bytes(CanId(0x321, {1}));
    ASSERT_EQ(Retval(M().Ask(kCan, p)), eSuccess);
    Write(kCan, 1, 2);
    for (const sTag& t : After(50)) EXPECT_NE(t.command, cInboundData);
}

TEST_F(SimChannels, PeriodicMessagesAreCountedOnTheDeviceClock) {
    Open(kCan);
    Pins(kCan, 6, 14);
    sTableAddPeriodic p;
    p.interval = 10;
    p.data = bytes(CanId(0x321, {1, 2}));
    const std::uint32_t handle = sTableAddEntryResp::Read(M().Ask(kCan, p).Payload())->handle;
    // An interval of 10 ms gives 100 transmissions, due at 10, 20 and so on up to 1000 ms. Without
    // the extra 500 us the last would still be on its way.
    M().AdvanceMs(1000);
    M().Advance(500);  // the last one is due at 1000 ms and out 250 us later
    const auto frames = M().TakeFrames();
    ASSERT_EQ(frames.size(), 100u);
    std::uint32_t last = 0;
    for (const auto& f : frames) {
        EXPECT_EQ(Tags({f})[0], (sTag{cIndication, iMsgTxDonePeriodic, 0, 0, kCan}));
        const auto i = sIndication::Read(f.Payload());
        EXPECT_EQ(i->Word(), std::optional<std::uint32_t>(handle));
        if (last != 0) {
            // Exactly 10000 us apart: the interval runs from one due time to the next. If it began
            // when a message had gone out, the 250 us of sending would add up.
            EXPECT_EQ(i->timestamp - last, 10000u);
        }
        last = i->timestamp;
    }
    std::size_t onBus = 0;
    for (const kxsim::sBusLogEntry& e : M().device.Buses().Named("hs-can")->Log()) onBus += e.fromDevice ? 1 : 0;
    EXPECT_EQ(onBus, 100u);
}

TEST_F(SimChannels, WithWireTimingAMessageTakesItsFrameTime) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    c.vehicle.buses[0].timing = kxsim::eBusTiming::Wire;
    Reconfigure(c);
    Open(kCan);
    Pins(kCan, 6, 14);
    Write(kCan, 1, 3);
    const auto frames = M().TakeFrames();
    M().AdvanceMs(5);
    const auto done = M().TakeFrames();
    ASSERT_EQ(done.size(), 3u);
    // Must match what Write sends, 7E0 with 1, 2, 3, because stuff bits make the frame time depend
    // on the content. Three data bytes are 47 + 24 = 71 bits before stuffing, which is at least
    // 142 us at 500 kbit/s.
    kxsim::sCanFrame frame;
    frame.id = 0x7E0;
    frame.dlc = 3;
    frame.data = {1, 2, 3};
    const std::uint64_t t = kxsim::cCanBus::WireMicros(frame, 500000);
    EXPECT_EQ(sIndication::Read(done[1].Payload())->timestamp - sIndication::Read(done[0].Payload())->timestamp, t);
    EXPECT_EQ(sIndication::Read(done[2].Payload())->timestamp - sIndication::Read(done[1].Payload())->timestamp, t);
}

TEST_F(SimChannels, ScenarioTrafficArrivesInOrder) {
    kxsim::sDeviceConfig c = cModel::Healthy();
    kxsim::sTrafficConfig burst;
    burst.bus = "hs-can";
    burst.message = CanId(0x100, {0, 0});
    burst.count = 300;  // more than the device's receive queue holds at once
    // Leaves time to open the channel, set the pins and add the filter before the first frame of
    // the burst.
    burst.startMs = 5;
    burst.sequence = true;
    c.vehicle.traffic.push_back(burst);
    Reconfigure(c);
    Open(kCan);
    Pins(kCan, 6, 14);
    AddFilter(kCan, eTablePassFilter, {0xFF, 0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x01, 0x00});
    M().AdvanceMs(10);
    const auto frames = M().TakeFrames();
    ASSERT_EQ(frames.size(), 300u);  // passed on one by one: no overflow
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto r = sRxRecord::Read(frames[i].Payload());
        ASSERT_TRUE(r);
        // The burst counts in its last two data bytes, high byte first: frame 258 carries 01 02. A
        // lost or swapped frame would show here.
        EXPECT_EQ(r->data.ToVector(), CanId(0x100, {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}));
    }
    // Injected all at once, more than it holds overflows the queue: said once.
    ASSERT_TRUE(M().device.InjectBusFrame("hs-can", CanId(0x100, {1, 1}), 0, 300));
    M().AdvanceMs(1);
    const auto tags = Tags(M().TakeFrames());
    // Of the 300 frames 256 are kept, and the 44 that are lost share one indication, which makes
    // 257.
    ASSERT_EQ(tags.size(), 257u);
    EXPECT_EQ(tags.back(), (sTag{cIndication, iMsgRxQueueOvflw, 0, 0, kCan}));
}

}  // namespace
}  // namespace kxsimtest
