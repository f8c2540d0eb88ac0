// The one-line description of frames used by traces.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hex_bytes.h"
#include "session/describe_frame.h"
#include "session/vexa_payloads.h"

using namespace kx::vexa;
using kxtest::HexBytes;

namespace {

// Checks the trace text of frames, first against exact lines and then against random input. Both
// overloads of the helper pass a pointer and a length to DescribeFrame, so built frames and
// hand-written bytes take the same path. The exact cases cover ordinary fields, escaped text,
// leftover bytes, an overstated count and a frame shorter than its header. The random test asks
// for nothing more than a non-empty line, and the last check bounds the length of the output.
std::wstring Describe(const cWireFrame& f) { return DescribeFrame(f.Data(), f.Size()); }
std::wstring Describe(const std::vector<std::uint8_t>& f) { return DescribeFrame(f.data(), f.size()); }

const cVexaAddress kChannel(0x01, 0x02);

}  // namespace

TEST(WireDescribe, KnownKindsShowTheirFields) {
    const std::vector<std::uint8_t> data = HexBytes("00 00 07 df");
    // The header is that of the request, destination first. MakeResponse swaps the two addresses
    // and sets the response bit, so the expected line runs from board 1 to the PC with command
    // 32786, which is 18 + 32768.
    const sFrameHeader setPin{kChannel, kHostAddress, cSetPin, 5, 0};
    const struct {
        std::wstring line;
        const wchar_t* expected;
    } cases[] = {
        {Describe(MakeRequest(kChannel, 5, sOutboundData{0, 0, 4, cByteSpan(data)}, 1)),
         L"8:cOutboundData b=00:board-PC r=$00 -> b=01:board-1 r=$02 t=0005:0001 TxFlags=0x00000000 Timeout=0 "
         L"DataSize=4 ExtraDataIndex=4 Data=[00 00 07 df]"},
        {Describe(MakeResponse(setPin, sStatusResp{eFailed, std::string("bad\x01pin")})),
         L"32786:cSetPinResp b=01:board-1 r=$02 -> b=00:board-PC r=$00 t=0005:0000 retval=7:eFailed "
         L"text=\"bad\\x01pin\""},
        {Describe(MakeAddressIndication(kChannel, iMsgAddressLost, 3, 0x80, 0x00)),
         L"10:cIndication b=01:board-1 r=$02 -> b=00:board-PC r=$00 t=0000:0000 code=282:iMsgAddressLost "
         L"Timestamp=3 Address=0x80 +[00]"},
        {Describe(MakeRequest(kChannel, 6, sTableRemoveEntry{eTablePeriodic, 7})),
         L"14:cTableRemoveEntry b=00:board-PC r=$00 -> b=01:board-1 r=$02 t=0006:0000 table=4:eTablePeriodic "
         L"handle=7"},
        // Bytes no field explains are shown, not dropped.
        {Describe(HexBytes("01 00 00 00 03 00 01 00 00 00 00 00 | aa bb")),
         L"3:cOpenDevice b=00:board-PC r=$00 -> b=01:board-1 r=$00 t=0001:0000 +[aa bb]"},
        // A declared count larger than the frame is reported.
        {Describe(HexBytes("00 00 01 02 09 00 00 00 00 00 00 00 | 00000000 00000000 0000 0300 41")),
         L"9:cInboundData b=01:board-1 r=$02 -> b=00:board-PC r=$00 t=0000:0000 RxStatus=0x00000000 Timestamp=0 "
         L"BusBytes=0 Data=[41](declared 3, frame holds 1)"},
        {Describe(HexBytes("99 00 00")), L"short frame (3 bytes) [99 00 00]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

// Arbitrary bytes behind the header of every command code, each in a buffer
// of exactly its length: the description never reads outside it.
TEST(WireDescribe, AnyBytesOfAnyKindAreDescribedSafely) {
    // The fixed seed gives the same frames on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::vector<std::uint16_t> commands;
    for (std::uint16_t c = 0; c <= 0x0115; ++c) {
        commands.push_back(c);
        commands.push_back(static_cast<std::uint16_t>(c | kResponseBit));
    }
    for (std::uint16_t command : commands) {
        for (int round = 0; round < 12; ++round) {
            // Lengths run from 12, a bare header, to 211 bytes.
            const std::size_t length = kHeaderSize + random() % 200;
            std::vector<std::uint8_t> frame(length);
            // About three bytes in four are below 8, so counts and table numbers are often
            // plausible and the field decoders get past their first check.
            for (std::uint8_t& b : frame) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 8);
            // The command goes in after the random fill, low byte first, or the fill would
            // overwrite it.
            frame[4] = static_cast<std::uint8_t>(command);
            frame[5] = static_cast<std::uint8_t>(command >> 8);
            // Clearing the upper three bytes of the first payload word leaves a value of 0 to 255.
            // The length check keeps frames of 12 to 15 bytes from being written past their end.
            if (round % 2 == 0 && length >= 16) frame[13] = frame[14] = frame[15] = 0;  // a small table / ioctl id
            EXPECT_FALSE(Describe(frame).empty());
        }
    }
    const std::vector<std::uint8_t> huge(70000, 0xFF);
    // Printed in full, 70000 bytes at two hex digits each would need at least 140000 characters.
    EXPECT_LT(Describe(huge).size(), 2000u);  // long runs of bytes are cut
}
