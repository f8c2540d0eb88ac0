// Payload types: every frame that one side builds, byte for byte, read back
// by the other side's reader; frames cut short and malformed counts.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hex_bytes.h"
#include "session/describe_frame.h"
#include "session/vexa_payloads.h"

using namespace kx::vexa;
using kxtest::HexBytes;
using kxtest::ToHex;

namespace {

// Drives both directions of the payload code from one table of cases. A case holds a built frame,
// its expected bytes in hex and a function that reads the frame as its receiver would and encodes
// the result again. The first test compares the bytes and the round trip, and the second feeds the
// same readers with shortened copies of the frames. The remaining tests look at single readers
// where the table can't: what is clipped, what fails the read, what reads as zero, which kinds are
// refused, and how a queue-full answer becomes a message count.
const cVexaAddress kChannel(0x01, 0x02);

// Reads a frame the way its receiver does and builds it again from what was
// read: equal bytes mean the reader recovered every field.
using tReread = std::function<std::optional<cWireFrame>(const cFrameView&)>;

// Makes the round-trip function for a payload type that its command identifies. It carries the
// received header over unchanged, so a difference in the rebuilt frame comes from the payload. A
// failed read is passed on as no value, which the tests tell apart from a wrong rebuild.
template <class P>
tReread With() {
    return [](const cFrameView& f) -> std::optional<cWireFrame> {
        const std::optional<P> p = ReadPayload<P>(f);
        if (!p) return std::nullopt;
        return MakeFrame(f.Header(), *p);
    };
}

// Through a variant reader, which must pick the alternative by its
// discriminating field.
template <class Variant, class Expected>
tReread WithVariant(std::optional<Variant> (*read)(const cByteReader&)) {
    // The reader is given the payload without the header, so its choice rests on the discriminator
    // in the payload and not on the command.
    return [read](const cFrameView& f) -> std::optional<cWireFrame> {
        const std::optional<Variant> v = read(f.Payload());
        // Reading successfully as another alternative counts as a failure too; otherwise two kinds
        // with similar layouts could be confused and still rebuild equal bytes.
        if (!v || !std::holds_alternative<Expected>(*v)) return std::nullopt;
        return MakeFrame(f.Header(), std::get<Expected>(*v));
    };
}

struct sCase {
    const char* name;
    // Built when the table is made, so an encoder that throws ends the test before its first
    // comparison.
    cWireFrame frame;
    const char* hex;  // header | payload
    tReread reread;
};

// Seven bytes, which the outbound case passes along with an ExtraDataIndex of 7. Both 16-bit
// fields therefore read 07 00 in the expected bytes; DataSize is the first of them.
const std::vector<std::uint8_t> kCanData = HexBytes("00 00 07 df 02 01 00");
// Five bytes, so the inbound case ends its fixed part with 09 00 05 00. Here the byte count is the
// second 16-bit field, after the bus byte count, unlike in outbound data where the size comes
// first.
const std::vector<std::uint8_t> kRxData = HexBytes("00 00 07 e8 41");
// In a filter frame the mask comes before the pattern and has no length of its own. The pattern
// length is sent, and the mask is what remains: 8 bytes less a pattern of 4 leaves this mask of 4.
const std::vector<std::uint8_t> kMask4 = HexBytes("ff ff ff ff");
const std::vector<std::uint8_t> kId7e8 = HexBytes("00 00 07 e8");
// Flow control frames do not carry the identifiers as given: each four-byte ID is followed by a
// zero byte, so this one becomes 00 00 07 e0 00, and a single ff stands ahead of the two.
const std::vector<std::uint8_t> kId7e0 = HexBytes("00 00 07 e0");
// The block filter case uses this with an empty pattern, so the pattern length is 0 and the lone
// ff must be read back as the mask.
const std::vector<std::uint8_t> kOneByteFF = HexBytes("ff");
const std::vector<std::uint8_t> kOneByte7E = HexBytes("7e");
// The fast init case sends these four bytes after the timeout 40 1f 00 00, which is 8000, and a
// size of 04 00.
const std::vector<std::uint8_t> kKwpRequest = HexBytes("c1 33 f1 81");
const std::vector<std::uint8_t> kKwpRepeat = HexBytes("c1 33 f1 3e");
// Six bytes inside a complete receive record, which the fast init response holds after its 8
// result bytes. The record has the same layout as an inbound data payload.
const std::vector<std::uint8_t> kKwpAnswer = HexBytes("83 f1 10 c1 ef 8f");
// The five-baud response announces these bytes with a 32-bit count, 04 00 00 00, not the 16-bit
// count of a receive record.
const std::vector<std::uint8_t> kKeyword = HexBytes("33 55 08 08");
const std::vector<std::uint8_t> kNv = HexBytes("78 56 34 12");
// The first word is 8, the size of the block itself. In the reflash start frame the block follows
// the 1000 (e8 03 00 00) directly and is followed by four zero bytes.
const std::vector<std::uint8_t> kHeaderBlock = HexBytes("08 00 00 00 aa bb cc dd");
const std::vector<std::uint8_t> kImageBytes = HexBytes("01 02 03");
// The length of a periodic message is one byte, so the frame ends in 02 01 3e.
const std::vector<std::uint8_t> kPeriodicData = HexBytes("01 3e");

// Describes a request as the device receives it, for building the matching response. The default
// maj_tID of 5 is what appears as 05 00 at bytes 6 and 7 of most expected frames.
sFrameHeader Req(cVexaAddress dest, std::uint16_t command, std::uint16_t majTid = 5) {
    return sFrameHeader{dest, kHostAddress, command, majTid, 0};
}

// Builds the shared table afresh on each call. A new payload type needs one entry here to be
// covered by both the layout test and the truncation test; the name appears in failure messages.
std::vector<sCase> Cases() {
    // The answers to this request show which min_tID is returned. A queued answer repeats the
    // request's 3 even though 2 is passed as the last argument, while the queue-full answer
    // carries that 2.
    const sFrameHeader outbound{kChannel, kHostAddress, cOutboundData, 9, 3};
    const sTableAddProtected protectedAddress{0x80, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Same address and name bytes as the entry added above, so the two payloads are identical and
    // the frames differ in the command alone, 0d against 0e.
    const sTableRemoveProtected unprotectedAddress{0x80, {1, 2, 3, 4, 5, 6, 7, 8}};
    sSegmentEcho echo;
    echo.status = 0x40;
    // The full 12 bytes are sent whatever the length says, and the length comes after them as 0c
    // 00.
    echo.frame = {0x00, 0x00, 0x07, 0xe0, 0x10, 0x14, 0x62, 0xf1, 0x90, 0x00, 0x00, 0x00};
    echo.length = 12;
    sBoardInfoResp boards;
    // One slot is filled and the others keep their defaults, which must go out as zero bytes: the
    // response has a fixed size of 180 bytes, 12 of header, 8 of result and 8 records of 20.
    boards.boards[0] = {BOARDTYPE_RAXO, BOARDSTATUS_FIRMWARE, 1, 1, 0x11111111, 0x22222222, 0x01010800, 0x01020200};

    // The expected bytes are written out by hand rather than computed, so an error shared by
    // encoder and reader still shows. Multi-byte values are little-endian: 500000 is 0x7A120 and
    // is sent as 20 a1 07 00. Results do not start at one common offset: a table handle stands at
    // payload offset 8, a value or string at 12, and the bytes of a get-data response at 16.
    return {
        // Requests of the host, read by the device.
        {"open device", MakeRequest(kMainBoardAddress, 5, sOpenDevice{}), "01 00 00 00 03 00 05 00 00 00 00 00",
         With<sOpenDevice>()},
        {"close device", MakeRequest(kMainBoardAddress, 5, sCloseDevice{}), "01 00 00 00 05 00 05 00 00 00 00 00",
         With<sCloseDevice>()},
        {"reset board", MakeRequest(kMainBoardAddress, 5, sResetBoard{}), "01 00 00 00 02 01 05 00 00 00 00 00",
         With<sResetBoard>()},
        {"start firmware", MakeRequest(kMainBoardAddress, 5, sJumpToFirmware{}),
         "01 00 00 00 03 01 05 00 00 00 00 00", With<sJumpToFirmware>()},
        {"echo", MakeRequest(kMainBoardAddress, 5, sEchoPacket{}), "01 00 00 00 00 01 05 00 00 00 00 00",
         With<sEchoPacket>()},
        {"board info", MakeRequest(kMainBoardAddress, 5, sGetBoardInfo{}), "01 00 00 00 09 01 05 00 00 00 00 00",
         With<sGetBoardInfo>()},
        {"close channel", MakeRequest(kChannel, 5, sCloseChannel{}), "01 02 00 00 07 00 05 00 00 00 00 00",
         With<sCloseChannel>()},
        {"open channel", MakeRequest(kChannel, 7, sOpenChannel{0x800, 500000}),
         "01 02 00 00 06 00 07 00 00 00 00 00 | 00 08 00 00 20 a1 07 00", With<sOpenChannel>()},
        {"outbound data", MakeFrame(outbound, sOutboundData{0x40, 100, 7, cByteSpan(kCanData)}),
         "01 02 00 00 08 00 09 00 03 00 00 00 | 40 00 00 00 64 00 00 00 07 00 07 00 00 00 07 df 02 01 00",
         With<sOutboundData>()},
        {"set value", MakeRequest(kMainBoardAddress, 5, sSetValue{1, 16000}),
         "01 00 00 00 0b 00 05 00 00 00 00 00 | 01 00 00 00 80 3e 00 00", With<sSetValue>()},
        {"get value", MakeRequest(kMainBoardAddress, 5, sGetValue{0x2F}),
         "01 00 00 00 0c 00 05 00 00 00 00 00 | 2f 00 00 00", With<sGetValue>()},
        {"set pin", MakeRequest(kChannel, 5, sSetPin{sSetPin::kConnect, 6, 14}),
         "01 02 00 00 12 00 05 00 00 00 00 00 | 01 00 00 00 06 00 00 00 0e 00 00 00", With<sSetPin>()},
        {"get string", MakeRequest(kMainBoardAddress, 5, sGetString{0}),
         "01 00 00 00 13 00 05 00 00 00 00 00 | 00 00 00 00", With<sGetString>()},
        {"get data", MakeRequest(kMainBoardAddress, 5, sGetData{kDataAreaNonVolatile, 40, 4}),
         "01 00 00 00 15 00 05 00 00 00 00 00 | 01 00 00 00 28 00 00 00 04 00 00 00", With<sGetData>()},
        {"set data", MakeRequest(kMainBoardAddress, 5, sSetData{kDataAreaNonVolatile, 4, kWriteGuard, cByteSpan(kNv)}),
         "01 00 00 00 14 00 05 00 00 00 00 00 | 01 00 00 00 04 00 00 00 04 00 00 00 e1 a9 43 57 78 56 34 12",
         With<sSetData>()},
        {"unprotect", MakeRequest(kMainBoardAddress, 5, sUnprotectBootloader{BoardIndex(0x02)}),
         "01 00 00 00 0c 01 05 00 00 00 00 00 | 02 00 00 00 de c0 07 b0 e1 a9 43 57", With<sUnprotectBootloader>()},
        {"reflash start", MakeRequest(kMainBoardAddress, 5, sReflashStart{1, 1000, cByteSpan(kHeaderBlock)}),
         "01 00 00 00 0a 01 05 00 00 00 00 00 | 01 00 00 00 01 00 00 00 e8 03 00 00 08 00 00 00 aa bb cc dd 00 00 00 00",
         WithVariant<tReflashRequest, sReflashStart>(ReadReflashRequest)},
        {"reflash continue", MakeRequest(kMainBoardAddress, 5, sReflashContinue{1, kWriteGuard, cByteSpan(kImageBytes)}),
         "01 00 00 00 0a 01 05 00 00 00 00 00 | 02 00 00 00 01 00 00 00 03 00 00 00 e1 a9 43 57 01 02 03",
         WithVariant<tReflashRequest, sReflashContinue>(ReadReflashRequest)},
        {"pass filter",
         MakeRequest(kChannel, 5,
                     sTableAddFilter{eTablePassFilter, sTableAddFilter::FlagsFromTxFlags(0x140), kFilterKindPass,
                                     cByteSpan(kMask4), cByteSpan(kId7e8)}),
         "01 02 00 00 0d 00 05 00 00 00 00 00 | 00 00 00 00 00 01 01 04 ff ff ff ff 00 00 07 e8",
         WithVariant<tTableAddEntry, sTableAddFilter>(ReadTableAddEntry)},
        {"block filter, empty pattern",
         MakeRequest(kChannel, 5, sTableAddFilter{eTableBlockFilter, 0, kFilterKindBlock, cByteSpan(kOneByteFF), {}}),
         "01 02 00 00 0d 00 05 00 00 00 00 00 | 01 00 00 00 00 00 02 00 ff",
         WithVariant<tTableAddEntry, sTableAddFilter>(ReadTableAddEntry)},
        {"flow control filter",
         MakeRequest(kChannel, 5,
                     sTableAddFlowControl::FromMessages(0x40, cByteSpan(kMask4), cByteSpan(kId7e8), cByteSpan(kId7e0))),
         "01 02 00 00 0d 00 05 00 00 00 00 00 | 02 00 00 00 40 00 00 00 ff 00 00 07 e8 00 00 00 07 e0 00",
         WithVariant<tTableAddEntry, sTableAddFlowControl>(ReadTableAddEntry)},
        {"periodic, no data", MakeRequest(kChannel, 5, sTableAddPeriodic{100, 0, {}}),
         "01 02 00 00 0d 00 05 00 00 00 00 00 | 04 00 00 00 64 00 00 00 00 00 00 00 00",
         WithVariant<tTableAddEntry, sTableAddPeriodic>(ReadTableAddEntry)},
        {"periodic", MakeRequest(kChannel, 5, sTableAddPeriodic{100, 0x40, cByteSpan(kPeriodicData)}),
         "01 02 00 00 0d 00 05 00 00 00 00 00 | 04 00 00 00 64 00 00 00 40 00 00 00 02 01 3e",
         WithVariant<tTableAddEntry, sTableAddPeriodic>(ReadTableAddEntry)},
        {"repeat",
         MakeRequest(kChannel, 5,
                     sTableAddRepeat{50, 0, 1, cByteSpan(kKwpRepeat), cByteSpan(kOneByteFF), cByteSpan(kOneByte7E)}),
         "01 02 00 00 0d 00 05 00 00 00 00 00 | 05 00 00 00 32 00 00 00 00 00 00 00 04 01 01 c1 33 f1 3e ff 7e",
         WithVariant<tTableAddEntry, sTableAddRepeat>(ReadTableAddEntry)},
        {"protect address", MakeRequest(kChannel, 5, protectedAddress),
         "01 02 00 00 0d 00 05 00 00 00 00 00 | 06 00 00 00 80 01 02 03 04 05 06 07 08",
         WithVariant<tTableAddEntry, sTableAddProtected>(ReadTableAddEntry)},
        {"unprotect address", MakeRequest(kChannel, 5, unprotectedAddress),
         "01 02 00 00 0e 00 05 00 00 00 00 00 | 06 00 00 00 80 01 02 03 04 05 06 07 08",
         WithVariant<tTableRemoveEntry, sTableRemoveProtected>(ReadTableRemoveEntry)},
        {"remove periodic", MakeRequest(kChannel, 5, sTableRemoveEntry{eTablePeriodic, 7}),
         "01 02 00 00 0e 00 05 00 00 00 00 00 | 04 00 00 00 07 00 00 00",
         WithVariant<tTableRemoveEntry, sTableRemoveEntry>(ReadTableRemoveEntry)},
        {"clear block filters", MakeRequest(kChannel, 5, sTableClear{eTableBlockFilter}),
         "01 02 00 00 10 00 05 00 00 00 00 00 | 01 00 00 00", With<sTableClear>()},
        {"five-baud init", MakeRequest(kChannel, 5, sIoctlFiveBaudInit{0x33}),
         "01 02 00 00 11 00 05 00 00 00 00 00 | 00 00 00 00 33",
         WithVariant<tIoctlRequest, sIoctlFiveBaudInit>(ReadIoctlRequest)},
        {"fast init", MakeRequest(kChannel, 5, sIoctlFastInit{1, 0, sIoctlFastInit::kTimeoutMs, 0, cByteSpan(kKwpRequest)}),
         "01 02 00 00 11 00 05 00 00 00 00 00 | 01 00 00 00 01 00 00 00 00 00 00 00 40 1f 00 00 04 00 00 00 c1 33 f1 81",
         WithVariant<tIoctlRequest, sIoctlFastInit>(ReadIoctlRequest)},
        {"clear tx", MakeRequest(kChannel, 5, sIoctlClearTxQueue{}),
         "01 02 00 00 11 00 05 00 00 00 00 00 | 02 00 00 00",
         WithVariant<tIoctlRequest, sIoctlClearTxQueue>(ReadIoctlRequest)},
        {"clear rx", MakeRequest(kChannel, 5, sIoctlClearRxQueue{}),
         "01 02 00 00 11 00 05 00 00 00 00 00 | 03 00 00 00",
         WithVariant<tIoctlRequest, sIoctlClearRxQueue>(ReadIoctlRequest)},
        {"become master", MakeRequest(kChannel, 5, sIoctlBecomeMaster{0x05}),
         "01 02 00 00 11 00 05 00 00 00 00 00 | 04 00 00 00 05",
         WithVariant<tIoctlRequest, sIoctlBecomeMaster>(ReadIoctlRequest)},
        {"query repeat", MakeRequest(kChannel, 5, sIoctlQueryRepeat{0, 9}),
         "01 02 00 00 11 00 05 00 00 00 00 00 | 05 00 00 00 00 00 00 00 09 00 00 00",
         WithVariant<tIoctlRequest, sIoctlQueryRepeat>(ReadIoctlRequest)},

        // Responses and unsolicited frames of the device, read by the host.
        {"status, success", MakeResponse(Req(kMainBoardAddress, cOpenDevice), sStatusResp{}),
         "00 00 01 00 03 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00", With<sStatusResp>()},
        {"status, refusal with text", MakeResponse(Req(kChannel, cSetPin), sStatusResp{eFailed, std::string("bad pin")}),
         "00 00 01 02 12 80 05 00 00 00 00 00 | 07 00 00 00 00 00 00 00 62 61 64 20 70 69 6e 00", With<sStatusResp>()},
        {"outbound queued", MakeOutboundDataResp(outbound, eMsgQueued, 2),
         "00 00 01 02 08 80 09 00 03 00 00 00 | 00 01 00 00 00 00 00 00", With<sStatusResp>()},
        {"outbound queue full", MakeOutboundDataResp(outbound, eMsgDiscardedQueueFull, 2),
         "00 00 01 02 08 80 09 00 02 00 00 00 | 01 01 00 00 00 00 00 00", With<sStatusResp>()},
        {"get value resp", MakeResponse(Req(kMainBoardAddress, cGetValue), sGetValueResp{eSuccess, 12345}),
         "00 00 01 00 0c 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 39 30 00 00",
         With<sGetValueResp>()},
        {"get string resp", MakeResponse(Req(kMainBoardAddress, cGetString), sGetStringResp{eSuccess, "ABC"}),
         "00 00 01 00 13 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 41 42 43 00",
         With<sGetStringResp>()},
        {"get data resp", MakeResponse(Req(kMainBoardAddress, cGetData), sGetDataResp{eSuccess, cByteSpan(kNv)}),
         "00 00 01 00 15 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 78 56 34 12",
         With<sGetDataResp>()},
        {"table add resp", MakeResponse(Req(kChannel, cTableAddEntry), sTableAddEntryResp{eSuccess, 42}),
         "00 00 01 02 0d 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 2a 00 00 00", With<sTableAddEntryResp>()},
        {"reflash resp", MakeResponse(Req(kMainBoardAddress, cReflashBoard), sReflashResp{eSuccess, 512}),
         "00 00 01 00 0a 81 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 00 02 00 00", With<sReflashResp>()},
        {"query repeat resp", MakeResponse(Req(kChannel, cIoctl), sQueryRepeatResp{eSuccess, true}),
         "00 00 01 02 11 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 01 00 00 00", With<sQueryRepeatResp>()},
        {"five-baud resp", MakeResponse(Req(kChannel, cIoctl), sFiveBaudInitResp{eSuccess, cByteSpan(kKeyword)}),
         "00 00 01 02 11 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 04 00 00 00 33 55 08 08",
         With<sFiveBaudInitResp>()},
        {"fast init resp",
         MakeResponse(Req(kChannel, cIoctl), sFastInitResp{eSuccess, sRxRecord{0, 1, 7, cByteSpan(kKwpAnswer)}}),
         "00 00 01 02 11 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 07 00 06 00 83 f1 10 c1 ef 8f",
         With<sFastInitResp>()},
        {"fast init resp, no record", MakeResponse(Req(kChannel, cIoctl), sFastInitResp{}),
         "00 00 01 02 11 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00", With<sFastInitResp>()},
        {"inbound data", MakeUnsolicited(kChannel, 0, 0, sRxRecord{0x100, 0x12345678, 9, cByteSpan(kRxData)}),
         "00 00 01 02 09 00 00 00 00 00 00 00 | 00 01 00 00 78 56 34 12 09 00 05 00 00 00 07 e8 41", With<sRxRecord>()},
        {"indication", MakeIndication(kChannel, 9, 1, iMsgTxDone, 1000),
         "00 00 01 02 0a 00 09 00 01 00 00 00 | 06 01 00 00 e8 03 00 00", With<sIndication>()},
        {"indication with handle", MakeIndicationWithWord(kChannel, 0, 0, iMsgTxDonePeriodic, 0, 0x11223344),
         "00 00 01 02 0a 00 00 00 00 00 00 00 | 0a 01 00 00 00 00 00 00 44 33 22 11", With<sIndication>()},
        {"address indication", MakeAddressIndication(kChannel, iMsgAddressClaimed, 5, 0x80, 0x25),
         "00 00 01 02 0a 00 00 00 00 00 00 00 | 1b 01 00 00 05 00 00 00 00 00 00 00 80 25", With<sIndication>()},
        {"segment indication", MakeSegmentIndication(kChannel, 9, 2, iMsgTxDoneSegment, 7, echo),
         "00 00 01 02 0a 00 09 00 02 00 00 00 | 0f 01 00 00 07 00 00 00 40 00 00 00 "
         "00 00 07 e0 10 14 62 f1 90 00 00 00 0c 00",
         With<sIndication>()},
        {"board info resp", MakeResponse(Req(kMainBoardAddress, cGetBoardInfo), boards),
         "00 00 01 00 09 81 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00 "
         "07 01 01 01 11 11 11 11 22 22 22 22 00 08 01 01 00 02 02 01 "
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000",
         With<sBoardInfoResp>()},
    };
}

}  // namespace

// Byte layout, whole-frame length, and the round trip through the receiver.
TEST(WirePayload, EveryFrameHasItsLayoutAndReadsBack) {
    for (const sCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> expected = HexBytes(c.hex);
        // Comparing hex text instead of vectors makes a failure show both frames in the notation
        // of the table.
        EXPECT_EQ(ToHex(c.frame.Bytes()), ToHex(expected));
        EXPECT_EQ(c.frame.Bytes()[10], 0);
        EXPECT_EQ(c.frame.Bytes()[11], 0);
        // Rereading starts from the built frame and not from the expected bytes, so a layout error
        // and a reader error are reported separately.
        const std::optional<cWireFrame> again = c.reread(c.frame.View());
        // The rebuilt frame is dereferenced next, so a failed read has to stop the test here.
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(ToHex(again->Bytes()), ToHex(c.frame.Bytes()));
        EXPECT_FALSE(DescribeFrame(c.frame.Data(), c.frame.Size()).empty());
    }
}

// Every prefix of every frame, in a buffer of exactly that size so that the
// sanitizer sees any read past the end: readers fail or clip, never overrun.
TEST(WirePayload, EveryPrefixOfEveryFrameReadsSafely) {
    for (const sCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Starts with the empty frame and stops one byte before the full size, which the
        // round-trip test already covers.
        for (std::size_t n = 0; n < c.frame.Size(); ++n) {
            const std::vector<std::uint8_t> cut(c.frame.Bytes().begin(), c.frame.Bytes().begin() + n);
            const std::optional<cWireFrame> again = c.reread(cFrameView(cut.data(), cut.size()));
            // A cut frame may be refused or accepted, depending on where the cut falls. If it is
            // accepted, rebuilding may yield more than the n bytes read, as with board
            // information, which returns to 180 bytes, but not more than the uncut frame.
            if (again) {
                EXPECT_LE(again->Size(), c.frame.Size());
            }
            EXPECT_FALSE(DescribeFrame(cut.data(), cut.size()).empty());
        }
    }
}

// What each reader makes of a frame that stops short: counts that the frame
// does not back are kept but the data clipped; result fields that are
// missing make the read fail; the board information reads missing bytes as 0.
TEST(WirePayload, ShortFramesClipCountsOrFailTheRead) {
    const auto Frame = [](const char* hex) { return HexBytes(hex); };

    // Retval only (the shortest response the session accepts): no value.
    const std::vector<std::uint8_t> statusOnly = Frame("00 00 01 00 0c 80 05 00 00 00 00 00 | 00 00 00 00 00 00 00 00");
    const cFrameView statusView(statusOnly.data(), statusOnly.size());
    // The value would start at payload offset 12, and the payload ends at 8. Failing the read
    // keeps a missing value from passing as a real 0.
    EXPECT_FALSE(ReadPayload<sGetValueResp>(statusView));
    EXPECT_FALSE(ReadPayload<sTableAddEntryResp>(statusView));
    EXPECT_FALSE(ReadPayload<sReflashResp>(statusView));  // must not read as "device has all"
    EXPECT_FALSE(ReadPayload<sQueryRepeatResp>(statusView));
    // Strings, data and the fast init record may be absent in a valid response, so these three
    // reads succeed and report the part as empty or missing.
    EXPECT_EQ(ReadPayload<sGetStringResp>(statusView)->text, "");
    EXPECT_FALSE(ReadPayload<sGetDataResp>(statusView)->Word());
    EXPECT_FALSE(ReadPayload<sFastInitResp>(statusView)->record);

    // A get-string text without its NUL ends with the frame.
    const std::vector<std::uint8_t> noNul = Frame("00 00 01 00 13 80 05 00 00 00 00 00 | 00000000 0000000000000000 4b 58");
    EXPECT_EQ(ReadPayload<sGetStringResp>(cFrameView(noNul.data(), noNul.size()))->text, "KX");

    // Receive record claiming 5 message bytes with 2 present.
    const std::vector<std::uint8_t> rx = Frame("00 00 01 02 09 00 00 00 00 00 00 00 | 00000000 00000000 0900 0500 aa bb");
    const auto record = ReadPayload<sRxRecord>(cFrameView(rx.data(), rx.size()));
    ASSERT_TRUE(record);
    // The count the sender declared survives next to the clipped data, so a caller can see that
    // bytes are missing; comparing it with the data size gives 5 against 2.
    EXPECT_EQ(record->declaredByteCount, 5);
    EXPECT_EQ(record->data.ToVector(), HexBytes("aa bb"));

    // Outbound data and fast init whose DataSize outruns the frame.
    const std::vector<std::uint8_t> out = Frame("01 02 00 00 08 00 09 00 01 00 00 00 | 00000000 00000000 ffff 0000 01");
    const auto message = ReadPayload<sOutboundData>(cFrameView(out.data(), out.size()));
    ASSERT_TRUE(message);
    // Taking the declared size of 65535 at its word would read far past the single byte that is
    // there.
    EXPECT_EQ(message->declaredDataSize, 0xFFFF);
    EXPECT_EQ(message->data.size(), 1u);

    // Filter whose pattern length exceeds what follows: no mask, pattern clipped.
    const std::vector<std::uint8_t> filter = Frame("01 02 00 00 0d 00 05 00 00 00 00 00 | 00000000 0000 01 09 11 22");
    const auto f = ReadPayload<sTableAddFilter>(cFrameView(filter.data(), filter.size()));
    ASSERT_TRUE(f);
    // Two bytes remain while the pattern claims 9. The mask is what is left in front of the
    // pattern, and the subtraction must stop at zero instead of wrapping to a huge size.
    EXPECT_TRUE(f->mask.empty());
    EXPECT_EQ(f->pattern.ToVector(), HexBytes("11 22"));
    EXPECT_EQ(f->declaredPatternSize, 9);

    // Repeat whose message size exceeds the frame: message clipped, the rest empty.
    const std::vector<std::uint8_t> repeat =
        Frame("01 02 00 00 0d 00 05 00 00 00 00 00 | 05000000 32000000 00000000 ff 03 01 c1 33");
    const auto r = ReadPayload<sTableAddRepeat>(cFrameView(repeat.data(), repeat.size()));
    ASSERT_TRUE(r);
    // The message claims 255 bytes and takes the two that are left, so nothing remains for mask
    // and pattern although their space was announced.
    EXPECT_EQ(r->message.ToVector(), HexBytes("c1 33"));
    EXPECT_TRUE(r->mask.empty());
    EXPECT_TRUE(r->pattern.empty());

    // Indication without the word at payload 8, and one cut inside it.
    const cWireFrame done = MakeIndication(kChannel, 9, 1, iMsgTxDone, 1);
    // This frame is 20 bytes long and ends where the extra word would begin.
    EXPECT_FALSE(ReadPayload<sIndication>(done.View())->Word());
    EXPECT_FALSE(ReadPayload<sIndication>(done.View())->Segment());
    const cWireFrame handle = MakeIndicationWithWord(kChannel, 0, 0, iMsgTxDonePeriodic, 0, 77);
    EXPECT_EQ(ReadPayload<sIndication>(handle.View())->Word(), 77u);
    // Three of the four bytes are present. A partial handle counts as absent and is not filled up
    // with zeros, as it could then name another entry.
    EXPECT_FALSE(ReadPayload<sIndication>(cFrameView(handle.Data(), handle.Size() - 1))->Word());
    // At 19 bytes the fixed part of 8 payload bytes is itself incomplete, so the whole read fails,
    // not just the word.
    EXPECT_FALSE(ReadPayload<sIndication>(cFrameView(handle.Data(), 19)));
}

TEST(WirePayload, BoardInfoShorterThan180BytesCountsMissingBytesAsZero) {
    sBoardInfoResp full;
    for (std::size_t i = 0; i < full.boards.size(); ++i) {
        // The type differs from slot to slot, 1 to 8, so records read in the wrong order or from a
        // wrong offset would not compare equal.
        full.boards[i] = {static_cast<std::uint8_t>(i + 1), BOARDSTATUS_FIRMWARE, 1, 1, 0x11111111, 0x22222222,
                          0x01010800, 0x01020200};
    }
    const cWireFrame frame = MakeResponse(Req(kMainBoardAddress, cGetBoardInfo), full);
    ASSERT_EQ(frame.Size(), 180u);
    EXPECT_EQ(ReadPayload<sBoardInfoResp>(frame.View())->boards, full.boards);

    // Cut inside record 0's firmware CRC: two of its bytes arrived.
    const std::vector<std::uint8_t> cut(frame.Bytes().begin(), frame.Bytes().begin() + 30);
    const auto info = ReadPayload<sBoardInfoResp>(cFrameView(cut.data(), cut.size()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->boards[0].type, 1);
    EXPECT_EQ(info->boards[0].bootloaderCrc, 0x11111111u);
    EXPECT_EQ(info->boards[0].firmwareCrc, 0x00002222u);
    EXPECT_EQ(info->boards[0].firmwareVersion, 0u);
    // Slots wholly beyond the cut must equal a default record, not repeat or leak bytes of the
    // first one.
    for (std::size_t i = 1; i < info->boards.size(); ++i) EXPECT_EQ(info->boards[i], sBoardWireRecord{}) << i;

    // Only the retval: every slot reads as "no board".
    const auto empty = ReadPayload<sBoardInfoResp>(cFrameView(frame.Data(), 16));
    ASSERT_TRUE(empty);
    for (const sBoardWireRecord& b : empty->boards) EXPECT_EQ(b.type, BOARDTYPE_NONE);
}

TEST(WirePayload, ReadersRefuseOtherKindsAndUnknownDiscriminators) {
    const cWireFrame periodic = MakeRequest(kChannel, 5, sTableAddPeriodic{100, 0, {}});
    // Periodic, repeat and filter entries share one command, so these reads must be turned down by
    // the table number in the payload: 4 is present where 5 or a filter table is expected.
    EXPECT_FALSE(ReadPayload<sTableAddRepeat>(periodic.View()));
    EXPECT_FALSE(ReadPayload<sTableAddFilter>(periodic.View()));
    EXPECT_FALSE(ReadPayload<sOpenChannel>(periodic.View()));  // another command

    // Table 3 is a gap between flow control, 2, and periodic, 4. The bytes after it are long
    // enough for a periodic entry, so the refusal comes from the number and not from the length.
    const std::vector<std::uint8_t> unknownTable = HexBytes("03 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_FALSE(ReadTableAddEntry(cByteReader(unknownTable)));
    // The ioctl codes in the case table run from 0 to 5, which makes 6 the first one unknown.
    const std::vector<std::uint8_t> unknownIoctl = HexBytes("06 00 00 00");
    EXPECT_FALSE(ReadIoctlRequest(cByteReader(unknownIoctl)));
    // 1 starts a reflash and 2 continues it; 3 is neither.
    const std::vector<std::uint8_t> unknownReflash = HexBytes("03 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_FALSE(ReadReflashRequest(cByteReader(unknownReflash)));
}

// A write of N messages carries min_tID N .. 1; a queue-full answer names
// the first message not taken, and never yields a count outside 0 .. N.
TEST(WirePayload, OutboundCountDownAndQueueFull) {
    const struct {
        std::uint32_t messages;
        std::uint16_t firstDiscarded;
        std::uint32_t queued;
    } cases[] = {{10, 3, 7}, {1, 1, 0}, {10, 10, 0}, {4, 9, 0}, {4, 0, 4}};
    // The result is the difference, held within range. Of 10 messages numbered 10 down to 1, a
    // first refusal at 3 means 10 to 4 were taken, which is 7. A refusal at 9 in a write of 4
    // would be negative and gives 0, and a number of 0 counts all 4 as taken.
    for (const auto& c : cases) EXPECT_EQ(QueuedBeforeDiscard(c.messages, c.firstDiscarded), c.queued);

    const std::vector<std::uint8_t> data = HexBytes("00 00 07 df 01 00");
    // A write of a single message starts and ends its countdown at 1.
    const cWireFrame single =
        MakeRequest(kChannel, 9, sOutboundData{0, 0, 6, cByteSpan(data)}, /*minTid=*/1);
    EXPECT_EQ(single.Header().minTid, 1);
    EXPECT_EQ(single.Size(), 24u + data.size());
}
