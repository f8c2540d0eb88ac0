// The refusals of the message calls and of a CAN channel's rules, each with
// its status and text, in the order the checks run; nothing refused reaches
// the device.
#include <gtest/gtest.h>

#include <functional>

#include "channel_rig.h"
#include "pointer_text.h"

using namespace kxtest;
using kxsim::eTransportKind;

namespace {

// One refused call with the status and text it must produce. The call is held as a function so
// that it runs inside ExpectRefusals, under its own trace label, and not while the table is being
// built.
struct sRefusal {
    const char* what;
    std::function<std::int32_t()> call;
    std::int32_t status;
    std::string text;
};

// Runs the cases in list order and reads the error text straight after each call, before the next
// refusal can replace it. A failed expectation doesn't stop the loop, so later cases still run,
// and the trace label tells which case failed.
void ExpectRefusals(const std::vector<sRefusal>& cases) {
    for (const sRefusal& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.status);
        // 79 characters plus the terminating zero fill the buffer. The text for the too-long third
        // message has 60 characters before the pointer and 18 after it, so a pointer of two or
        // more characters already pushes it past 79 and its end is cut. Shorter texts pass through
        // substr unchanged.
        EXPECT_EQ(LastErrorText(), c.text.substr(0, 79));  // what the 80-byte buffer holds
    }
}

class CanRules : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each test gets its own rig and must open
    // its own channels.
    cChannelRig rig{eTransportKind::InProcess};
};

}  // namespace

// Cases on one open channel, most with a single bad argument so that the expected refusal can have
// only one cause. Where two arguments are bad at once, the expected text shows which check comes
// first.
TEST_F(CanRules, MessageCallsCheckTheirArgumentsInOrder) {
    const std::uint32_t ch = rig.Connect();
    static PASSTHRU_MSG msgs[3];
    for (auto& m : msgs) m = CanMsg(0x100);
    // The calls write back through this count, so each case that passes its address sets it first.
    // Being static, it also keeps the one address that is built into the expected texts.
    static std::uint32_t n;
    static std::uint32_t id;
    PASSTHRU_MSG* const p = msgs;
    // Several refusals print the caller's pointer. The address is known only at run time, so those
    // expected texts are put together here instead of being written out as literals.
    auto ptr = [](const void* q) { return kxtest::PointerText(q); };
    // Appears in decimal in the error text, as 65535.
    const std::uint32_t unknown = 0xFFFF;
    // The whole table, texts included, is built before the first call runs. The lambdas refer to
    // locals of this test, which is sound because they are run and dropped within this one
    // statement. For reads, counts 0 and 10001 are refused, while 10000 passes the count check and
    // gets as far as the empty buffer.
    ExpectRefusals({
        {"read: unknown channel", [&] { n = 1; return PassThruReadMsgs(unknown, p, &n, 0); }, ERR_INVALID_CHANNEL_ID,
         "ChannelID 65535 is invalid"},
        {"read: no count", [&] { return PassThruReadMsgs(ch, p, nullptr, 0); }, ERR_NULL_PARAMETER,
         "Parameter pNumMsgs cannot be NULL"},
        {"read: count 0", [&] { n = 0; return PassThruReadMsgs(ch, p, &n, 0); }, ERR_FAILED,
         "Value NumMsgs (0) is unresonable. Is pNumMsgs (" + ptr(&n) + ") a bogus pointer?"},
        {"read: count 10001", [&] { n = 10001; return PassThruReadMsgs(ch, p, &n, 0); }, ERR_FAILED,
         "Value NumMsgs (10001) is unresonable. Is pNumMsgs (" + ptr(&n) + ") a bogus pointer?"},
        {"read: no messages", [&] { n = 1; return PassThruReadMsgs(ch, nullptr, &n, 0); }, ERR_NULL_PARAMETER,
         "Parameter pMsg cannot be NULL"},
        {"read: empty", [&] { n = 10000; return PassThruReadMsgs(ch, p, &n, 0); }, ERR_BUFFER_EMPTY,
         "Zero messages received"},
        {"write: no count", [&] { return PassThruWriteMsgs(ch, p, nullptr, 0); }, ERR_NULL_PARAMETER,
         "Parameter pNumMsgs cannot be NULL"},
        {"write: count 10001", [&] { n = 10001; return PassThruWriteMsgs(ch, p, &n, 0); }, ERR_FAILED,
         "Value NumMsgs (10001) is unresonable. Is pNumMsgs (" + ptr(&n) + ") a bogus pointer?"},
        {"write: no messages", [&] { n = 1; return PassThruWriteMsgs(ch, nullptr, &n, 0); }, ERR_NULL_PARAMETER,
         "Parameter pMsg cannot be NULL"},
        {"write: third too long",
         [&] {
             // One byte more than the 4128 that a message's Data array holds. Only the third
             // message is bad, so the index in the expected text must be 2.
             msgs[2].DataSize = 4129;
             n = 3;
             const std::int32_t s = PassThruWriteMsgs(ch, p, &n, 0);
             // The array is shared with the cases that follow, so the size goes back to 4, an
             // identifier with no data bytes.
             msgs[2].DataSize = 4;
             // The count is 0 although the first two messages are good: an impossible size refuses
             // the whole call. A message that breaks a channel rule is handled differently, and
             // the ones before it still count as sent.
             EXPECT_EQ(n, 0u);
             return s;
         },
         ERR_INVALID_MSG, "Value pMsg[2].DataSize (4129) is unreasonable. Is pNumMsgs (" + ptr(p) + ") a bogus pointer?"},
        {"periodic: no id", [&] { return PassThruStartPeriodicMsg(ch, p, nullptr, 100); }, ERR_NULL_PARAMETER,
         "Parameter pMsgID cannot be NULL"},
        {"periodic: no message", [&] { return PassThruStartPeriodicMsg(ch, nullptr, &id, 100); }, ERR_NULL_PARAMETER,
         "Parameter pMsg cannot be NULL"},
        {"periodic: interval 4", [&] { return PassThruStartPeriodicMsg(ch, p, &id, 4); }, ERR_INVALID_TIME_INTERVAL,
         "TimeInterval (4) must be between 5 and 65535"},
        {"periodic: interval 65536", [&] { return PassThruStartPeriodicMsg(ch, p, &id, 65536); },
         ERR_INVALID_TIME_INTERVAL, "TimeInterval (65536) must be between 5 and 65535"},
        {"periodic: class check first",
         [&] {
             // Both the size of 3 and the interval of 4 are bad. The size is the one reported, so
             // the message is checked against the channel's rules before the interval is.
             PASSTHRU_MSG shortMsg = CanMsg(0x100);
             shortMsg.DataSize = 3;
             return PassThruStartPeriodicMsg(ch, &shortMsg, &id, 4);
         },
         ERR_INVALID_MSG, "DataSize must be between 4 and 12 (was 3)"},
        {"stop periodic: unknown", [&] { return PassThruStopPeriodicMsg(ch, 0xABCDEF); }, ERR_INVALID_MSG_ID,
         "Invalid MsgID: 11259375"},
        {"filter: no id", [&] { return PassThruStartMsgFilter(ch, PASS_FILTER, p, p, nullptr, nullptr); },
         ERR_NULL_PARAMETER, "Parameter pFilterID cannot be NULL"},
        {"filter: type 0", [&] { return PassThruStartMsgFilter(ch, 0, p, p, nullptr, &id); }, ERR_FAILED,
         "FilterType 0:?filter? is invalid"},
        {"filter: no mask", [&] { return PassThruStartMsgFilter(ch, PASS_FILTER, nullptr, p, nullptr, &id); },
         ERR_NULL_PARAMETER, "Parameter pMaskMsg cannot be NULL"},
        {"filter: no pattern", [&] { return PassThruStartMsgFilter(ch, BLOCK_FILTER, p, nullptr, nullptr, &id); },
         ERR_NULL_PARAMETER, "Parameter pPatternMsg cannot be NULL"},
        {"filter: flow control message on a pass filter",
         [&] { return PassThruStartMsgFilter(ch, PASS_FILTER, p, p, p, &id); }, ERR_FAILED,
         "Parameter pFlowControlMsg must be NULL"},
        {"filter: flow control without its message",
         [&] { return PassThruStartMsgFilter(ch, FLOW_CONTROL_FILTER, p, p, nullptr, &id); }, ERR_NULL_PARAMETER,
         "Parameter pFlowControlMsg cannot be NULL"},
        {"filter: flow control on CAN", [&] { return PassThruStartMsgFilter(ch, FLOW_CONTROL_FILTER, p, p, p, &id); },
         ERR_FAILED, "Only ISO15675 can establish Flow Control filters"},
        {"stop filter: unknown", [&] { return PassThruStopMsgFilter(ch, 0xABCDEF); }, ERR_INVALID_FILTER_ID,
         "Invalid FilterID: 11259375"},
    });
}

// The connect flags decide which identifiers a channel takes: 0 means 11-bit only, CAN_29BIT_ID
// means 29-bit only, and CAN_ID_BOTH takes either, with the message's own flag choosing the range.
// Rows sit on both sides of the limits: 0x7FF passes and 0x800 fails, and 8 data bytes give size
// 12 and pass while 9 give 13 and fail.
TEST_F(CanRules, MessagesFollowTheChannelsIdentifierWidthAndRange) {
    struct sCase {
        std::uint32_t flags;
        PASSTHRU_MSG msg;
        std::int32_t status;
        std::string text;
    };
    // CanMsg counts the four identifier bytes in DataSize, so a size below 4 has to be set by
    // hand.
    const PASSTHRU_MSG tooShort = [] {
        PASSTHRU_MSG m = CanMsg(0x100);
        m.DataSize = 3;
        return m;
    }();
    const sCase cases[] = {
        {0, CanMsg(0x7FF), STATUS_NOERROR, ""},
        {0, CanMsg(0x100, {1, 2, 3, 4, 5, 6, 7, 8}), STATUS_NOERROR, ""},
        {0, CanMsg(0x100, {1, 2, 3, 4, 5, 6, 7, 8, 9}), ERR_INVALID_MSG, "DataSize must be between 4 and 12 (was 13)"},
        {0, tooShort, ERR_INVALID_MSG, "DataSize must be between 4 and 12 (was 3)"},
        {0, CanMsg(0x100, {}, 0, ISO15765), ERR_MSG_PROTOCOL_ID, "ProtocolID must equal 5:CAN (was 6:ISO15765)"},
        {0, CanMsg(0x800), ERR_INVALID_MSG, "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN channel"},
        {0, CanMsg(0x100, {}, CAN_29BIT_ID), ERR_INVALID_MSG,
         "Channel opened for 11-bit-only, cannot send a 29-bit message"},
        {CAN_29BIT_ID, CanMsg(0x100), ERR_INVALID_MSG, "Channel opened for 29-bit-only, cannot send an 11-bit message"},
        {CAN_29BIT_ID, CanMsg(0x1FFFFFFF, {}, CAN_29BIT_ID), STATUS_NOERROR, ""},
        {CAN_ID_BOTH, CanMsg(0x20000000, {}, CAN_29BIT_ID), ERR_INVALID_MSG,
         "Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN channel"},
        {CAN_ID_BOTH, CanMsg(0x7E0), STATUS_NOERROR, ""},
        {CAN_ID_BOTH | KX_SNIFF_MODE, CanMsg(0x7E0), ERR_NOT_SUPPORTED, "Listen Only mode, cannot send a message"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.text.empty() ? "accepted" : c.text);
        const std::uint32_t ch = rig.Connect(c.flags);
        // The table is const and the calls take a pointer to a writable message, so each row works
        // on a copy.
        PASSTHRU_MSG msg = c.msg;
        std::uint32_t n = 1;
        EXPECT_EQ(PassThruWriteMsgs(ch, &msg, &n, 1000), c.status);
        if (c.status != STATUS_NOERROR) {
            EXPECT_EQ(LastErrorText(), c.text);
            EXPECT_EQ(n, 0u);
            std::uint32_t id = 0;
            // Starting the same message as a periodic one must fail with the same status. The
            // interval of 100 lies within 5 to 65535, so it can't be the cause. This comes after
            // the text check because it sets an error of its own.
            EXPECT_EQ(PassThruStartPeriodicMsg(ch, &msg, &id, 100), c.status);
        }
    }
}

// Identifier 0x800 is too large for an 11-bit channel, so the third of five messages is refused.
// The count comes back as 2 for the messages ahead of it, and the two valid ones behind it are not
// sent.
TEST_F(CanRules, AValidationFailurePartWayStillSendsTheMessagesBeforeIt) {
    const std::uint32_t ch = rig.Connect();
    PASSTHRU_MSG msgs[5] = {CanMsg(1), CanMsg(2), CanMsg(0x800), CanMsg(4), CanMsg(5)};
    std::uint32_t n = 5;
    EXPECT_EQ(PassThruWriteMsgs(ch, msgs, &n, 1000), ERR_INVALID_MSG);
    EXPECT_EQ(LastErrorText(), "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN channel");
    EXPECT_EQ(n, 2u);
}

// Some rows break two rules and so fix the order of the checks. A 13-byte mask with a 4-byte
// pattern reports the size range, not the unequal sizes. A 29-bit mask with an 11-bit pattern on
// an 11-bit channel reports the unequal flags, not the channel's width.
TEST_F(CanRules, FiltersAreCheckedBeforeTheyReachTheDevice) {
    struct sCase {
        std::uint32_t flags;
        PASSTHRU_MSG mask, pattern;
        std::string text;
    };
    // Filters may be as short as 1 byte, unlike messages, which need the 4 identifier bytes. This
    // one serves as both mask and pattern, so sizes and flags match and the filter is accepted.
    PASSTHRU_MSG one = CanMsg(0);
    one.DataSize = 1;
    const sCase cases[] = {
        {0, CanMsg(0xFFFFFFFF), CanMsg(0x7E8, {1}), "pMaskMsg->DataSize (4) and pPatternMsg->DataSize (5) must be equal"},
        {0, CanMsg(0xFFFFFFFF, {}, CAN_29BIT_ID), CanMsg(0x7E8), "pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal"},
        {0, CanMsg(0xFFFFFFFF, {}, CAN_29BIT_ID), CanMsg(0x7E8, {}, CAN_29BIT_ID),
         "Channel opened for 11-bit-only, cannot create a 29-bit filter"},
        {CAN_29BIT_ID, CanMsg(0xFFFFFFFF), CanMsg(0x7E8), "Channel opened for 29-bit-only, cannot create an 11-bit filter"},
        {0, CanMsg(0xFFFFFFFF), CanMsg(0x800), "Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN filter"},
        {CAN_ID_BOTH, CanMsg(0xFFFFFFFF, {}, CAN_29BIT_ID), CanMsg(0x20000000, {}, CAN_29BIT_ID),
         "Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter"},
        {0, CanMsg(0xFFFFFFFF, {1, 2, 3, 4, 5, 6, 7, 8, 9}), CanMsg(0x7E8), "DataSize must be between 1 and 12 (was 13)"},
        {0, one, one, ""},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::uint32_t ch = rig.Connect(c.flags);
        PASSTHRU_MSG mask = c.mask, pattern = c.pattern;
        // Starts at a value other than 0, so the check below proves that a refused call itself
        // writes 0.
        std::uint32_t id = 99;
        const std::int32_t status = PassThruStartMsgFilter(ch, PASS_FILTER, &mask, &pattern, nullptr, &id);
        // An empty text marks a row that must be accepted. The other rows all share the status
        // ERR_INVALID_MSG, so only the text tells which rule refused them.
        if (c.text.empty()) {
            EXPECT_EQ(status, STATUS_NOERROR) << LastErrorText();
        } else {
            EXPECT_EQ(status, ERR_INVALID_MSG);
            EXPECT_EQ(LastErrorText(), c.text);
            EXPECT_EQ(id, 0u);
        }
    }
}

// 83333 is accepted and 83334 refused, so a rate one above a valid one is not rounded to it.
TEST_F(CanRules, ConnectRefusesBadRatesAndFlags) {
    for (std::uint32_t baud : {33300u, 83333u, 666667u, 1000000u}) {
        const std::uint32_t id = rig.Connect(0, baud);
        EXPECT_NE(id, 0u) << baud;
        EXPECT_EQ(PassThruDisconnect(id), STATUS_NOERROR);
    }
    struct sCase {
        std::uint32_t protocol, flags, baud;
        std::int32_t status;
        std::string text;
    };
    const sCase cases[] = {
        {CAN, 0, 83334, ERR_INVALID_BAUDRATE, "Invalid baudrate 83334"},
        {CAN_PS, 0, 83334, ERR_INVALID_BAUDRATE, "Invalid baudrate 83334"},
        {CAN, 0x1000, 500000, ERR_INVALID_FLAGS, "CAN_ID_BOTH and CAN_29BIT_ID are the only valid ConnectFlags"},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t id = 77;
        // Calls the API directly because rig.Connect hands back only an id, and these rows need
        // the status and what a refusal writes to the id.
        EXPECT_EQ(PassThruConnect(rig.DeviceId(), c.protocol, c.flags, c.baud, &id), c.status);
        EXPECT_EQ(LastErrorText(), c.text);
        EXPECT_EQ(id, 0u);
    }
}

// Connecting works without pins, but writing is refused until J1962_PINS is set. Stopping a filter
// skips the pin check, so an unknown filter id gets its own error even before the pins are set.
TEST_F(CanRules, ACanPsChannelWaitsForItsPins) {
    std::uint32_t id = 0;
    ASSERT_EQ(PassThruConnect(rig.DeviceId(), CAN_PS, 0, 500000, &id), STATUS_NOERROR) << LastErrorText();
    // The message still carries the plain CAN protocol on a CAN_PS channel, yet the first write
    // reports the missing pins, so the pin check comes before the protocol check. The protocol is
    // corrected before the second write.
    PASSTHRU_MSG msg = CanMsg(0x100);
    std::uint32_t n = 1;
    EXPECT_EQ(PassThruWriteMsgs(id, &msg, &n, 0), ERR_PIN_INVALID);
    EXPECT_EQ(LastErrorText(), "Need to set J1962_PINS first");
    EXPECT_EQ(PassThruStopMsgFilter(id, 12345), ERR_INVALID_FILTER_ID) << "no pin check";
    SCONFIG pins{J1962_PINS, 0x060E};
    SCONFIG_LIST list{1, &pins};
    ASSERT_EQ(PassThruIoctl(id, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastErrorText();
    msg.ProtocolID = CAN_PS;
    // A refused write can leave the count at 0, so it is set again before the retry.
    n = 1;
    EXPECT_EQ(PassThruWriteMsgs(id, &msg, &n, 1000), STATUS_NOERROR) << LastErrorText();
    EXPECT_EQ(PassThruDisconnect(id), STATUS_NOERROR);
}

// All rows share one channel and their order matters: a GET_CONFIG row reads back what an earlier
// SET_CONFIG row stored. DATA_RATE is set to 250000, for example, and the next row expects 250000.
TEST_F(CanRules, ConfigurationParametersOfACanChannel) {
    const std::uint32_t ch = rig.Connect();
    struct sCase {
        // For SET_CONFIG, value is what gets sent; for a GET_CONFIG that succeeds, it is what must
        // come back.
        std::uint32_t ioctl, parameter, value;
        std::int32_t status;
        std::string text;
    };
    const sCase cases[] = {
        {SET_CONFIG, LOOPBACK, 2, ERR_INVALID_IOCTL_VALUE, "3:LOOPBACK=2 invalid. Acceptable values: 0, and 1"},
        {SET_CONFIG, SYNC_JUMP_WIDTH, 101, ERR_INVALID_IOCTL_VALUE, "24:SYNC_JUMP_WIDTH=101 invalid. Must be between 0 and 100"},
        {SET_CONFIG, SYNC_JUMP_WIDTH, 100, STATUS_NOERROR, ""},
        {SET_CONFIG, DATA_RATE, 83334, ERR_INVALID_IOCTL_VALUE, "Invalid baudrate 83334"},
        {SET_CONFIG, DATA_RATE, 250000, STATUS_NOERROR, ""},
        {GET_CONFIG, DATA_RATE, 250000, STATUS_NOERROR, ""},
        {GET_CONFIG, SYNC_JUMP_WIDTH, 100, STATUS_NOERROR, ""},
        {SET_CONFIG, LOOPBACK, 1, STATUS_NOERROR, ""},
        {GET_CONFIG, LOOPBACK, 1, STATUS_NOERROR, ""},
        {SET_CONFIG, KX_PULLUP_VALUE, 2, ERR_INVALID_IOCTL_VALUE,
         "65544:KX_PULLUP_VALUE=2 invalid. Acceptable values: 0, and 1"},
        {SET_CONFIG, J1962_PINS, 0x060E, ERR_FAILED, "J1962_PINS only valid for *_PS ProtocolIDs"},
        {GET_CONFIG, J1962_PINS, 0, ERR_FAILED, "J1962_PINS only valid for *_PS ProtocolIDs"},
        {SET_CONFIG, J1939_PINS, 0x0304, ERR_NOT_SUPPORTED, "Invalid parameter 32829:J1939_PINS"},
        {GET_CONFIG, P1_MAX, 0, ERR_NOT_SUPPORTED, "Invalid parameter 7:P1_MAX"},
    };
    for (const sCase& c : cases) {
        // The numbers label the row because the accepted rows have no text to tell them apart.
        SCOPED_TRACE(testing::Message() << c.ioctl << " " << c.parameter << " " << c.value);
        // A read starts from 0, so a matching non-zero value afterwards must have come from the
        // call.
        SCONFIG entry{c.parameter, c.ioctl == SET_CONFIG ? c.value : 0};
        SCONFIG_LIST list{1, &entry};
        EXPECT_EQ(PassThruIoctl(ch, c.ioctl, &list, nullptr), c.status);
        // The else pairs with this if, not with one inside EXPECT_EQ, because GoogleTest's macros
        // are written to block that ambiguity. A refused read is checked for status and text only,
        // not for its value.
        if (c.status != STATUS_NOERROR) EXPECT_EQ(LastErrorText(), c.text);
        else if (c.ioctl == GET_CONFIG) EXPECT_EQ(entry.Value, c.value);
    }
}
