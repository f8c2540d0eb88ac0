// Faults on demand: what goes wrong with an answer, the link, the output
// stream, and what the device can be made to send unasked.
#include "link/slp_packet.h"
#include "sim_harness.h"

namespace kxsimtest {
namespace {

using kxsim::eFaultAction;
using kxsim::sFaultRule;

// Injects faults into a simulated device and checks what the host then receives. Rule gives a
// fault that matches a command at any address with any argument and is used up by one request;
// tests narrow or widen it through further fields and pass it to AddFault. Exchange sends a
// request and returns whatever frames come back, possibly none or two, while Ask is used where one
// answer is expected. Output that no request triggers is fetched with Collect or by advancing the
// clock, then taken with TakeFrames. After Replug the tests call HostOpened before they talk to
// the device again.
sFaultRule Rule(std::uint16_t command, eFaultAction action) {
    sFaultRule r;
    r.command = command;
    r.action = action;
    return r;
}

// Builds the request without sending it, so a test can keep it and compare the answer's header
// with it.
cWireFrame ValueRequest(cModel& m, std::uint32_t id) { return MakeRequest(kMainBoardAddress, m.NextMaj(), sGetValue{id}); }

TEST(SimFaults, AnswersCanBeWithheldDelayedOrReplaced) {
    cModel m;
    // The first echo is lost; the second is answered.
    m.device.AddFault(Rule(cEchoPacket, eFaultAction::Withhold));
    // The maj numbers are fixed at 1 and 2 so that the late answer below can be told from the one
    // already received.
    EXPECT_TRUE(m.Exchange(MakeRequest(kMainBoardAddress, 1, sEchoPacket{})).empty());
    EXPECT_EQ(m.Exchange(MakeRequest(kMainBoardAddress, 2, sEchoPacket{})).size(), 1u);
    // ... and comes late when released.
    m.device.ReleaseWithheld();
    // No request is pending here, so the released frame has to be fetched explicitly.
    m.Collect();
    auto late = m.TakeFrames();
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].Header().majTid, 1);

    sFaultRule delay = Rule(cGetValue, eFaultAction::Delay);
    delay.delayMs = 10500;  // past the host's 10 s wait
    m.device.AddFault(delay);
    const cWireFrame request = ValueRequest(m, 0x2F);
    EXPECT_TRUE(m.Exchange(request).empty());
    // 10499 + 1 makes the full 10500 ms: nothing may come one millisecond early, and the answer is
    // due exactly on time.
    m.AdvanceMs(10499);
    EXPECT_TRUE(m.TakeFrames().empty());
    m.AdvanceMs(1);
    late = m.TakeFrames();
    ASSERT_EQ(late.size(), 1u);
    // A delayed answer is otherwise an ordinary one and must meet the common rules for its own
    // request.
    cModel::CheckResponse(request, late[0]);

    // This action answers in place of the command, which is not carried out.
    sFaultRule answer = Rule(cOpenDevice, eFaultAction::Answer);
    answer.retval = eInvalidMsg;
    answer.text = "injected";
    m.device.AddFault(answer);
    const cWireFrame refused = m.Ask(kMainBoardAddress, sOpenDevice{});
    EXPECT_EQ(Retval(refused), eInvalidMsg);
    EXPECT_EQ(ErrorTextOf(refused.View()), std::optional<std::string>("injected"));
    EXPECT_FALSE(m.device.DeviceOpen());  // refused, so nothing happened
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sOpenDevice{})), eSuccess);  // the rule was used up
}

TEST(SimFaults, AnswersCanBeShortMisaddressedOrTwice) {
    cModel m;
    struct sRow {
        const char* what;
        sFaultRule rule;
        std::function<void(const cWireFrame& request, const std::vector<cWireFrame>& got)> check;
    };
    sFaultRule shortAnswer = Rule(cGetValue, eFaultAction::Short);
    shortAnswer.length = 16;
    sFaultRule wrongSource = Rule(cGetValue, eFaultAction::WrongSource);
    wrongSource.source = cVexaAddress(0x01, 0x05);
    sFaultRule noiseFirst = Rule(cGetValue, eFaultAction::Garbage);
    noiseFirst.length = 50;
    const sRow rows[] = {
        {"short", shortAnswer,
         [](const cWireFrame& q, const std::vector<cWireFrame>& got) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(got[0].Size(), 16u);
             EXPECT_EQ(got[0].Header().majTid, q.Header().majTid);
         }},
        {"wrong source", wrongSource,
         [](const cWireFrame& q, const std::vector<cWireFrame>& got) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(got[0].Header().src, cVexaAddress(0x01, 0x05));
             EXPECT_FALSE(AnswersRequest(got[0].Header(), q.Header()));
         }},
        {"wrong maj", Rule(cGetValue, eFaultAction::WrongMaj),
         [](const cWireFrame& q, const std::vector<cWireFrame>& got) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(got[0].Header().majTid, q.Header().majTid + 1);
         }},
        {"twice", Rule(cGetValue, eFaultAction::Duplicate),
         [](const cWireFrame&, const std::vector<cWireFrame>& got) {
             ASSERT_EQ(got.size(), 2u);
             EXPECT_EQ(got[0].Bytes(), got[1].Bytes());
         }},
        {"after noise", noiseFirst,
         [](const cWireFrame& q, const std::vector<cWireFrame>& got) {
             ASSERT_EQ(got.size(), 1u);
             EXPECT_TRUE(AnswersRequest(got[0].Header(), q.Header()));
         }},
        {nullptr, sFaultRule(), nullptr},
    };
    for (const sRow* r = rows; r->what; ++r) {
        SCOPED_TRACE(r->what);
        m.device.ClearFaults();
        m.device.AddFault(r->rule);
        const cWireFrame q = ValueRequest(m, 0x2F);
        r->check(q, m.Exchange(q));
    }
}

TEST(SimFaults, RulesPickTheirRequestsBySkipCountArgumentAndAddress) {
    cModel m;
    sFaultRule r = Rule(cGetValue, eFaultAction::Answer);
    r.argument = 0x03;
    r.skip = 1;
    r.count = 2;
    r.retval = eTimeout;
    m.device.AddFault(r);
    std::vector<std::uint32_t> got;
    // The first 0x03 is skipped, 0x2F does not match the argument and so uses up neither skip nor
    // count, the next two 0x03 time out, and the last finds the rule spent.
    for (std::uint32_t id : {0x03u, 0x2Fu, 0x03u, 0x03u, 0x03u}) got.push_back(Retval(m.Ask(ValueRequest(m, id))));
    EXPECT_EQ(got, (std::vector<std::uint32_t>{eSuccess, eSuccess, eTimeout, eTimeout, eSuccess}));

    sFaultRule forever = Rule(cGetString, eFaultAction::Answer);
    // A count of -1 is not used up, however many requests match.
    forever.count = -1;
    // The healthy device has no board at this address and would answer eNotSupported, so eFailed
    // can come only from the rule. The main board, asked for the same string, is not affected.
    forever.dest = cVexaAddress(0x02, 0);
    forever.retval = eFailed;
    m.device.AddFault(forever);
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sGetString{0})), eSuccess);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Retval(m.Ask(cVexaAddress(0x02, 0), sGetString{0})), eFailed);
}

TEST(SimFaults, TheLinkDropsNowOrAfterSomeFrames) {
    cModel m;
    // The third exchange is the one that loses the link: two are answered, the third gets nothing
    // and the device is gone.
    m.device.DropLinkAfterFrames(3);
    EXPECT_EQ(m.Exchange(ValueRequest(m, 0x2F)).size(), 1u);
    EXPECT_EQ(m.Exchange(ValueRequest(m, 0x2F)).size(), 1u);
    EXPECT_TRUE(m.Exchange(ValueRequest(m, 0x2F)).empty());
    EXPECT_EQ(m.device.UsbState(), kxsim::eUsbState::Absent);
    // Gone until replugged; no re-arrival of its own.
    m.AdvanceMs(60000);
    EXPECT_EQ(m.device.UsbState(), kxsim::eUsbState::Absent);
    m.device.Replug();
    m.device.HostOpened();
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sEchoPacket{})), eSuccess);

    // Here a command triggers the drop instead of a frame count; its answer is lost with the link.
    m.device.AddFault(Rule(cOpenDevice, eFaultAction::DropLink));
    EXPECT_TRUE(m.Exchange(MakeRequest(kMainBoardAddress, m.NextMaj(), sOpenDevice{})).empty());
    EXPECT_EQ(m.device.UsbState(), kxsim::eUsbState::Absent);
}

// A replugged device starts over: channels and pins gone, firmware started
// as the scenario has it, non-volatile data kept.
TEST(SimFaults, UnplugAndReplugIsAPowerCycle) {
    cModel m;
    // Gives the device an open channel with pins assigned, so that the empty lists after the
    // replug prove something.
    EXPECT_EQ(Retval(m.Ask(cVexaAddress(1, 5), sOpenChannel{0, 500000})), eSuccess);
    EXPECT_EQ(Retval(m.Ask(cVexaAddress(1, 5), sSetPin{1, 6, 14})), eSuccess);
    m.device.Unplug();
    // Requests sent while unplugged get no answer and raise no error in the exchange.
    EXPECT_TRUE(m.Exchange(ValueRequest(m, 0x2F)).empty());
    m.device.Replug();
    m.device.HostOpened();
    EXPECT_TRUE(m.device.Channels().empty());
    EXPECT_TRUE(m.device.Pins().All().empty());
    // The healthy configuration starts in firmware, so a restart must end there too.
    EXPECT_FALSE(m.device.InBootloader());
}

TEST(SimFaults, OutputCanBeSplitAndSpoiled) {
    cModel m;
    m.device.SplitOutput(5);
    // Drops the sizes recorded earlier, so the list below describes this one answer.
    m.chunks.clear();
    const cWireFrame answer = m.Ask(kMainBoardAddress, sEchoPacket{});  // 24 bytes with its header
    // 24 bytes in pieces of 5 give four full pieces and a rest of 4.
    EXPECT_EQ(m.chunks, (std::vector<std::size_t>{5, 5, 5, 5, 4}));
    // Zero turns splitting off, so the junk below is not cut up as well.
    m.device.SplitOutput(0);

    // Garbage, a header with a bad check word and one announcing 6145 bytes,
    // then a frame no request asked for: the host's line discipline skips
    // the junk byte by byte and still finds the frame.
    m.device.InjectGarbage(7);
    m.device.InjectBytes({0x0C, 0x00, 0xEA, 0x50, 0x01, 0x18, 0xE7, 0x49});
    m.device.InjectFrame(MakeIndicationWithWord(cVexaAddress(1, 5), 0, 0, iMsgRxQueueOvflw, 0, 0));
    m.Collect();
    const auto frames = m.TakeFrames();
    ASSERT_FALSE(frames.empty());
    // Checks the last frame alone, since what matters is that the indication after the junk is
    // found, not what the junk itself may yield.
    EXPECT_EQ(frames.back().Header().command, cIndication);
}

// Garbage is junk for the host to skip: 4 MiB of it hold no four
// that would pass for a packet header (which would swallow real packets).
TEST(SimFaults, GarbageHoldsNoPacketHeader) {
    cModel m;
    m.device.InjectGarbage(std::size_t{1} << 22);
    std::vector<std::uint8_t> bytes;
    for (const auto& chunk : m.device.TakeOutput()) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(bytes.size(), std::size_t{1} << 22);
    std::size_t headers = 0;
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        headers += kx::slp_header_valid(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8),
                                        static_cast<std::uint16_t>(bytes[i + 2] | bytes[i + 3] << 8));
    EXPECT_EQ(headers, 0u);
}

TEST(SimFaults, InboundRecordsCanLieAboutTheirLength) {
    cModel m;
    EXPECT_FALSE(m.device.InjectInbound(cVexaAddress(1, 5), {1, 2, 3}));  // not open
    EXPECT_EQ(Retval(m.Ask(cVexaAddress(1, 5), sOpenChannel{0, 500000})), eSuccess);
    // Five real bytes go out with a declared count of 4000.
    EXPECT_TRUE(m.device.InjectInbound(cVexaAddress(1, 5), {0, 0, 7, 0xE8, 1}, 0, 4000));
    m.AdvanceMs(1);
    const auto frames = m.TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    // 24 + 5 bytes: the frame grows with the real data, not with the declared count.
    EXPECT_EQ(frames[0].Size(), 29u);
    const auto record = sRxRecord::Read(frames[0].Payload());
    // Reading the record keeps the declared count as sent and takes the data from the bytes
    // present, so a reader must not use the count as the size of the data.
    EXPECT_EQ(record->declaredByteCount, 4000);
    EXPECT_EQ(record->data.size(), 5u);
}

}  // namespace
}  // namespace kxsimtest
