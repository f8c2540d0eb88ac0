// The frame header, safe byte access, transaction identifiers and response
// matching.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hex_bytes.h"
#include "session/cTransactionCounter.h"
#include "session/vexa_payloads.h"

using namespace kx::vexa;
using kxtest::HexBytes;
using kxtest::ToHex;

// Exercises the lowest layer of the protocol: encoding and decoding the 12-byte header, bounded
// reads and writes, request numbering and the pairing of responses with requests. Reading is
// lenient and clips or zero-fills what is absent, while building is strict and refuses a message
// that does not fit its frame or its length field. The later tests combine these parts, reading
// the return code and error text out of whole frames and encoding into a caller's buffer with a
// given capacity.
TEST(WireFrame, HeaderIsLittleEndianWithReservedBytesZero) {
    const sFrameHeader h{cVexaAddress(0x01, 0x02), kHostAddress, cGetBoardInfoResp, 0x1234, 0xABCD};
    const cWireFrame frame = MakeFrame(h, sEchoPacket{});
    // In wire order: destination 01 02, source 00 00, command 0x8109, maj_tID 0x1234, min_tID
    // 0xABCD and two reserved bytes.
    EXPECT_EQ(ToHex(frame.Bytes()), "01 02 00 00 09 81 34 12 cd ab 00 00");
    EXPECT_EQ(frame.Header(), h);

    // Reserved bytes from a sender are ignored, not echoed.
    std::vector<std::uint8_t> raw = frame.Bytes();
    raw[10] = 0x55;
    raw[11] = 0xAA;
    EXPECT_EQ(sFrameHeader::Decode(raw.data(), raw.size()), h);
    // Eleven bytes are one short of a header, so decoding yields no value instead of a partly
    // filled header.
    EXPECT_FALSE(sFrameHeader::Decode(raw.data(), 11).has_value());

    // A view over too few bytes can still be asked for its header and payload: it answers with a
    // default header and an empty payload.
    const cFrameView shortView(raw.data(), 5);
    EXPECT_FALSE(shortView.HasHeader());
    EXPECT_EQ(shortView.Header(), sFrameHeader{});
    EXPECT_EQ(shortView.Payload().Size(), 0u);
}

TEST(WireFrame, ReaderCountsMissingBytesAsZeroAndClips) {
    const std::vector<std::uint8_t> bytes = HexBytes("11 22 33 44 55");
    const cByteReader r(bytes);
    EXPECT_EQ(r.U32(0), 0x44332211u);
    EXPECT_EQ(r.U32(2), 0x00554433u);  // two bytes short
    EXPECT_EQ(r.U16(4), 0x0055u);
    EXPECT_EQ(r.U32(5), 0u);
    EXPECT_EQ(r.U64(1), 0x0000000055443322ull);
    EXPECT_EQ(r.U32(SIZE_MAX - 1), 0u);  // no wrap-around of offset + width
    EXPECT_TRUE(r.Has(1, 4));
    EXPECT_FALSE(r.Has(2, 4));
    // Adding 2 to SIZE_MAX would wrap to 1, which lies inside the five bytes, so the check must
    // not be made on the plain sum.
    EXPECT_FALSE(r.Has(SIZE_MAX, 2));
    EXPECT_EQ(r.Bytes(3, 10).ToVector(), HexBytes("44 55"));
    EXPECT_TRUE(r.Bytes(9, 1).empty());
    EXPECT_EQ(r.Sub(4).Size(), 1u);

    const std::vector<std::uint8_t> text = {'a', 'b', 0, 'c'};
    EXPECT_EQ(cByteReader(text).Text(0), "ab");
    EXPECT_EQ(cByteReader(text).Text(3), "c");  // no NUL: ends with the range
    EXPECT_EQ(cByteReader(text).Text(4), "");
    EXPECT_EQ(cByteReader().Text(0), "");
}

TEST(WireFrame, WriterRefusesWhatDoesNotFitAndEverythingAfter) {
    // The zero fill matters: the last two bytes are expected to be 00 as proof that the refused
    // writes left them alone.
    std::array<std::uint8_t, 6> buffer{};
    cByteWriter w(buffer.data(), buffer.size());
    w.U32(0x04030201);
    w.U32(0xFFFFFFFF);  // does not fit: nothing of it is written
    w.U8(0x99);         // would fit, but the writer has overflowed
    EXPECT_TRUE(w.Overflowed());
    // The count covers accepted bytes and stays at 4 after the two refused writes.
    EXPECT_EQ(w.Written(), 4u);
    EXPECT_EQ(ToHex(buffer.data(), buffer.size()), "01 02 03 04 00 00");
}

TEST(WireFrame, TransactionIdsRunOneTo255AndNeverZero) {
    cTransactionCounter counter;
    for (std::uint16_t expected = 1; expected <= 255; ++expected) ASSERT_EQ(counter.Next(), expected);
    // Peek shows the raw next value, which is 0 after 255 was taken; Next steps over it and hands
    // out 1.
    EXPECT_EQ(counter.Peek(), 0);  // wrapped
    EXPECT_EQ(counter.Next(), 1);  // the 256th request carries 1, not 0
    EXPECT_EQ(counter.Next(), 2);

    // Reset sets the value that the following Next returns, not the last one used.
    counter.Reset(255);
    EXPECT_EQ(counter.Next(), 255);
    EXPECT_EQ(counter.Next(), 1);
}

TEST(WireFrame, TransactionIdsFromSeveralThreadsAreEachHandedOutOnce) {
    cTransactionCounter counter;
    constexpr int kThreads = 4;
    // Four full cycles of 255 per thread make 4080 identifiers in all, so each of the 255 values
    // must turn up exactly 16 times.
    constexpr int kPerThread = 255 * 4;
    // The outer vector has its final size before the threads start, and each thread appends to its
    // own list, so the counter is the one thing they modify together.
    std::vector<std::vector<std::uint16_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing t while the thread
        // runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) taken[t].push_back(counter.Next());
        });
    }
    // The lists may be read after all threads have joined, not before.
    for (std::thread& t : threads) t.join();
    std::map<std::uint16_t, int> seen;
    for (const auto& list : taken) {
        for (std::uint16_t id : list) ++seen[id];
    }
    // With the total fixed, a number handed to two threads at once would show up as uneven counts
    // below.
    ASSERT_EQ(seen.size(), 255u);
    EXPECT_EQ(seen.begin()->first, 1);
    for (const auto& [id, count] : seen) EXPECT_EQ(count, kThreads * 4) << id;
}

TEST(WireFrame, ResponseMatchesOnSourceAndMajTidOnly) {
    const sFrameHeader request{cVexaAddress(0x01, 0x03), kHostAddress, cGetValue, 42, 0};
    const sFrameHeader response = ResponseHeaderFor(request);
    EXPECT_EQ(response.command, cGetValueResp);
    EXPECT_EQ(response.dest, kHostAddress);
    EXPECT_EQ(response.src, request.dest);
    EXPECT_TRUE(AnswersRequest(response, request));

    sFrameHeader other = response;
    other.command = cRespGeneral;  // command and min_tID are not compared
    other.minTid = 9;
    other.dest = cVexaAddress(0x02, 0x00);
    EXPECT_TRUE(AnswersRequest(other, request));
    // Starting again from the matching response leaves one changed field per check, so a refusal
    // can be traced to that field.
    other = response;
    other.src = cVexaAddress(0x01, 0x04);  // same maj_tID, other source
    EXPECT_FALSE(AnswersRequest(other, request));
    other = response;
    other.majTid = 43;
    EXPECT_FALSE(AnswersRequest(other, request));

    EXPECT_TRUE(IsResponseCommand(cRespGeneral));
    EXPECT_TRUE(IsResponseCommand(0x8100));
    EXPECT_FALSE(IsResponseCommand(cIndication));
    // Despite its name, this command does not count as a response.
    EXPECT_FALSE(IsResponseCommand(cRespString));
}

// The device's text sits at frame offset 20. A response that ends there has
// no text, so the requester keeps its own; a text without a NUL ends with
// the frame.
TEST(WireFrame, ErrorTextAtOffset20) {
    struct sCase {
        const char* frame;
        // No value means the frame carries no text; an empty string means the device sent one that
        // is empty. The 20-byte and 21-byte cases sit on either side of that boundary.
        std::optional<std::string> text;
    };
    const char* header = "00 00 01 00 03 80 01 00 00 00 00 00 ";
    const sCase cases[] = {
        {"07 00 00 00", std::nullopt},
        {"07 00 00 00 00 00 00 00", std::nullopt},
        {"07 00 00 00 00 00 00 00 00", std::string()},
        {"07 00 00 00 00 00 00 00 6f 6b 00 78", std::string("ok")},
        {"07 00 00 00 00 00 00 00 6e 6f 6e 75 6c", std::string("nonul")},
    };
    for (const sCase& c : cases) {
        const std::vector<std::uint8_t> bytes = HexBytes(std::string(header) + c.frame);
        EXPECT_EQ(ErrorTextOf(cFrameView(bytes.data(), bytes.size())), c.text) << c.frame;
        EXPECT_EQ(ReturnCodeOf(cFrameView(bytes.data(), bytes.size())), eFailed);
    }
    // Two of the four return-code bytes are present. They are not zero-filled to 7, the read gives
    // no code.
    const std::vector<std::uint8_t> tooShort = HexBytes(std::string(header) + "07 00");
    EXPECT_FALSE(ReturnCodeOf(cFrameView(tooShort.data(), tooShort.size())).has_value());
}

TEST(WireFrame, FramesThatCannotBeBuiltAreRefused) {
    const std::vector<std::uint8_t> big(kMaxFrameSize, 0);
    // Largest outbound message that fits: 6144 - 24 data bytes.
    EXPECT_EQ(MakeRequest(kMainBoardAddress, 1, sOutboundData{0, 0, 0, cByteSpan(big.data(), kMaxFrameSize - 24)})
                  .Size(),
              kMaxFrameSize);
    // One data byte more makes 6145 bytes, one over the limit.
    EXPECT_THROW(MakeRequest(kMainBoardAddress, 1, sOutboundData{0, 0, 0, cByteSpan(big.data(), kMaxFrameSize - 23)}),
                 std::length_error);
    // A periodic message's DataSize is one byte on the wire.
    EXPECT_THROW(MakeRequest(kMainBoardAddress, 1, sTableAddPeriodic{10, 0, cByteSpan(big.data(), 256)}),
                 std::length_error);
    EXPECT_THROW(MakeRequest(kMainBoardAddress, 1, sTableAddFilter{eTablePassFilter, 0, 1, {}, cByteSpan(big.data(), 256)}),
                 std::length_error);
    EXPECT_THROW(MakeRequest(kMainBoardAddress, 1, sTableAddRepeat{10, 0, 0, {}, cByteSpan(big.data(), 256), {}}),
                 std::length_error);
    // Entries of this table are removed by address and name bytes through sTableRemoveProtected,
    // so a removal by handle cannot be encoded for it.
    EXPECT_THROW(MakeRequest(kMainBoardAddress, 1, sTableRemoveEntry{eTableProtectedAddress, 1}), std::length_error);
    // The data starts at offset 28, after the header and four words, which leaves room for 6116
    // bytes; 6117 is one too many.
    EXPECT_THROW(MakeRequest(kMainBoardAddress, 1, sReflashContinue{1, kWriteGuard, cByteSpan(big.data(), 6117)}),
                 std::length_error);
}

TEST(WireFrame, EncodeFrameWritesIntoABufferOnlyWhenItFits) {
    const std::vector<std::uint8_t> data = HexBytes("01 02 03");
    const sFrameHeader h{cVexaAddress(0x01, 0x02), kHostAddress, cOutboundData, 7, 2};
    const sOutboundData message{0, 50, 3, cByteSpan(data)};
    // The filler 0xEE makes a write past the 27 frame bytes visible.
    std::vector<std::uint8_t> buffer(27 + 3, 0xEE);
    // A capacity one byte too small returns 0 where MakeFrame would throw.
    EXPECT_EQ(EncodeFrame(buffer.data(), 26, h, message), 0u);
    ASSERT_EQ(EncodeFrame(buffer.data(), 27, h, message), 27u);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 27), MakeFrame(h, message).Bytes());
    EXPECT_EQ(buffer[27], 0xEE);
}
