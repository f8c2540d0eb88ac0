// The message, message-array, byte-array and hex dumps of the debug log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diag/dumps.h"
#include "j2534.h"

using namespace kx;

namespace {

// Splits on newline. A final newline adds no empty element, so the size of the result is the
// number of lines written, and empty text gives none.
std::vector<std::wstring> Lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wistringstream in(text);
    for (std::wstring line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Zeroes the whole message first, so flags, timestamp and ExtraDataIndex are 0 unless a test sets
// them. The copy is not bounded here: data must fit in the message's Data array.
std::unique_ptr<PASSTHRU_MSG> Msg(std::uint32_t protocol, std::vector<std::uint8_t> data) {
    auto msg = std::make_unique<PASSTHRU_MSG>();
    std::memset(msg.get(), 0, sizeof(PASSTHRU_MSG));
    msg->ProtocolID = protocol;
    msg->DataSize = static_cast<std::uint32_t>(data.size());
    if (!data.empty()) std::memcpy(msg->Data, data.data(), data.size());
    return msg;
}

// Formats the pointer through a wide stream, so the expected text follows whatever form the
// standard library gives pointers, null included.
std::wstring Address(const void* p) {
    std::wostringstream s;
    s << p;
    return s.str();
}

}  // namespace

TEST(Dumps, HexDump) {
    // The initialiser leaves the other 30 bytes zero. 33 bytes make two full rows of 16 and a
    // third row with one byte.
    const std::uint8_t bytes[33] = {0x0a, 0xff, 0x00};
    struct Case {
        std::size_t count;
        // Index of the first byte shown in brackets; every byte from there to the end is bracketed
        // too.
        std::size_t markFrom;
        const wchar_t* expected;
    };
    // Each byte takes four characters, with brackets replacing the spaces around it, so marking
    // never shifts a column. No bytes still give the prefix row, a mark equal to the count marks
    // nothing, and in the 17-byte case the mark at 16 falls on the first byte of the second row.
    const Case cases[] = {
        {0, kNoMark, L"   \\__ \n"},
        {3, kNoMark, L"   \\__  0a  ff  00 \n"},
        {3, 1, L"   \\__  0a [ff][00]\n"},
        {3, 0, L"   \\__ [0a][ff][00]\n"},
        {3, 3, L"   \\__  0a  ff  00 \n"},
        {17, 16,
         L"   \\__  0a  ff  00  00  00  00  00  00  00  00  00  00  00  00  00  00 \n"
         L"       [00]\n"},
        {33, kNoMark,
         L"   \\__  0a  ff  00  00  00  00  00  00  00  00  00  00  00  00  00  00 \n"
         L"        00  00  00  00  00  00  00  00  00  00  00  00  00  00  00  00 \n"
         L"        00 \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(HexDumpText(bytes, c.count, c.markFrom), c.expected) << c.count;
}

TEST(Dumps, ByteArrayOfTwentyBytesTakesTwoLines) {
    std::vector<std::uint8_t> bytes(20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    SBYTE_ARRAY array{20, bytes.data()};
    const auto lines = Lines(ByteArrayDumpText(L"pInput", &array));
    // One heading, a row of 16 bytes and a row with the remaining 4.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], L"   pInput: 20 bytes at " + Address(bytes.data()));
    EXPECT_EQ(lines[1], L"   \\__  00  01  02  03  04  05  06  07  08  09  0a  0b  0c  0d  0e  0f ");
    EXPECT_EQ(lines[2], L"        10  11  12  13 ");
}

TEST(Dumps, ByteArrayEdges) {
    EXPECT_EQ(ByteArrayDumpText(L"pInput", nullptr), L"   pInput is NULL\n");
    EXPECT_EQ(ByteArrayDumpText(nullptr, nullptr), L"   UNKNOWN is NULL\n");

    // A count without a pointer: the heading still reports the claimed 5 bytes, and a NULL line
    // takes the place of the hex rows.
    SBYTE_ARRAY noBytes{5, nullptr};
    EXPECT_EQ(ByteArrayDumpText(L"pInput", &noBytes),
              L"   pInput: 5 bytes at " + Address(nullptr) + L"\n   pInput->BytePtr is NULL\n");

    std::uint8_t one = 0x42;
    // The opposite case, a valid pointer with a zero count, ends after the heading. HexDumpText
    // would print its bare prefix row for zero bytes, so that row must not appear here.
    SBYTE_ARRAY empty{0, &one};
    EXPECT_EQ(ByteArrayDumpText(L"pOutput", &empty), L"   pOutput: 0 bytes at " + Address(&one) + L"\n");

    // Claims one byte more than the buffer holds: only the shown 10000 are read.
    std::vector<std::uint8_t> big(kMaxByteArrayShown, 0x5a);
    SBYTE_ARRAY tooBig{static_cast<std::uint32_t>(kMaxByteArrayShown + 1), big.data()};
    const auto lines = Lines(ByteArrayDumpText(L"pInput", &tooBig));
    // Heading and warning, then (10000 + 15) / 16 = 625 rows. 625 * 16 is exactly 10000, which is
    // why the last row is full.
    ASSERT_EQ(lines.size(), 2u + (kMaxByteArrayShown + 15) / 16);
    EXPECT_EQ(lines[1], L"   !! NumOfBytes was bigger than 10000 display is truncated");
    EXPECT_EQ(lines.back(), L"        5a  5a  5a  5a  5a  5a  5a  5a  5a  5a  5a  5a  5a  5a  5a  5a ");
}

TEST(Dumps, TransmitForm) {
    auto msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xdf, 0x01});
    // 0x40 is bit 6, and the flags line prints that bit number before the name.
    msg->TxFlags = 0x40;
    msg->ExtraDataIndex = 2;  // not marked in the transmit form
    EXPECT_EQ(MsgDumpText(L"pMsg", 3, *msg, eMsgForm::Transmit),
              L"   pMsg[3] 6:ISO15765. 5 bytes. TxF=00000040\n"
              L"   TxFlags: {6:ISO15765_FRAME_PAD}\n"
              L"   \\__  00  00  07  df  01 \n");

    // With no flags set and no data, both the flags line and the hex rows are left out.
    auto empty = Msg(CAN, {});
    EXPECT_EQ(MsgDumpText(L"pMaskMsg", 0, *empty, eMsgForm::Transmit),
              L"   pMaskMsg[0] 5:CAN. 0 bytes. TxF=00000000\n");
}

TEST(Dumps, ReceiveForm) {
    auto msg = Msg(ISO15765, {0x00, 0x00, 0x07, 0xe8, 0x41});
    // Microseconds, printed as seconds: 1234567 becomes 1.234567s.
    msg->Timestamp = 1234567;
    // Bits 0 and 3, so the value prints as 00000009 and the names are listed in bit order.
    msg->RxStatus = TX_MSG_TYPE | TX_INDICATION;
    // Gives the "4 of 5 bytes" in the heading and also the mark: the byte at index 4, 0x41, is
    // bracketed.
    msg->ExtraDataIndex = 4;
    EXPECT_EQ(MsgDumpText(L"pMsg", 0, *msg, eMsgForm::Receive),
              L"   pMsg[0] 1.234567s. 6:ISO15765. Actual data 4 of 5 bytes. RxS=00000009\n"
              L"   RxStatus: {0:TX_MSG_TYPE, 3:TX_INDICATION}\n"
              L"   \\__  00  00  07  e8 [41]\n");

    struct TimeCase {
        std::uint32_t timestamp;
        const wchar_t* seconds;
    };
    // The largest 32-bit timestamp needs ten significant digits; a stream's default precision of
    // six would round it to 4294.97. Trailing zeros are dropped, and a single microsecond comes
    // out in exponent form.
    const TimeCase times[] = {{0, L"0s."}, {1000000, L"1s."}, {4294967295u, L"4294.967295s."}, {1, L"1e-06s."}};
    for (const TimeCase& t : times) {
        auto m = Msg(CAN, {});
        m->Timestamp = t.timestamp;
        EXPECT_EQ(MsgDumpText(L"m", 0, *m, eMsgForm::Receive),
                  std::wstring(L"   m[0] ") + t.seconds + L" 5:CAN. Actual data 0 of 0 bytes. RxS=00000000\n");
    }
}

TEST(Dumps, MessageTruncation) {
    auto msg = Msg(CAN, std::vector<std::uint8_t>(PASSTHRU_MSG_DATA_SIZE, 0x11));
    // Claims more than the 4128 bytes the array holds, so the dump has to limit the count before
    // reading or it would run past the message.
    msg->DataSize = 5000;
    msg->ExtraDataIndex = 5000;
    const auto rx = Lines(MsgDumpText(L"pMsg", 0, *msg, eMsgForm::Receive));
    // Heading, two warnings and 4128 / 16 = 258 rows.
    ASSERT_EQ(rx.size(), 3u + PASSTHRU_MSG_DATA_SIZE / 16);
    EXPECT_EQ(rx[1], L"   !! DataSize was bigger than 4128 display is truncated");
    EXPECT_EQ(rx[2], L"   !! ExtraDataIndex was bigger than 4128 display is truncated");
    // A mark runs to the end of the data, so looking for a bracket in the last row is enough to
    // show that nothing was marked.
    EXPECT_EQ(rx.back().find(L'['), std::wstring::npos);

    const auto tx = Lines(MsgDumpText(L"pMsg", 0, *msg, eMsgForm::Transmit));
    // One line fewer than the receive form: the same ExtraDataIndex of 5000 draws no warning here.
    ASSERT_EQ(tx.size(), 2u + PASSTHRU_MSG_DATA_SIZE / 16);
    EXPECT_EQ(tx[1], L"   !! DataSize was bigger than 4128 display is truncated");

    // An ExtraDataIndex past the end of a short message marks nothing and adds no line.
    auto shortMsg = Msg(CAN, {0x01});
    // One above the limit. The warning compares against the array size of 4128, not against this
    // message's DataSize of 1.
    shortMsg->ExtraDataIndex = 4129;
    const auto shortRx = Lines(MsgDumpText(L"pMsg", 0, *shortMsg, eMsgForm::Receive));
    ASSERT_EQ(shortRx.size(), 3u);
    EXPECT_EQ(shortRx[1], L"   !! ExtraDataIndex was bigger than 4128 display is truncated");
    EXPECT_EQ(shortRx[2], L"   \\__  01 ");
}

TEST(Dumps, MessageArray) {
    // The null check comes before the count, so the 3 claimed messages are never read.
    EXPECT_EQ(MsgArrayDumpText(L"pMsg", nullptr, 3, eMsgForm::Receive), L"   pMsg is NULL\n");

    std::vector<PASSTHRU_MSG> msgs(2);
    std::memset(msgs.data(), 0, sizeof(PASSTHRU_MSG) * msgs.size());
    msgs[0].ProtocolID = J1850VPW;
    msgs[1].ProtocolID = ISO9141;
    msgs[1].DataSize = 1;
    msgs[1].Data[0] = 0x68;
    EXPECT_EQ(MsgArrayDumpText(L"pMsg", msgs.data(), 2, eMsgForm::Transmit),
              L"   pMsg[0] 1:J1850VPW. 0 bytes. TxF=00000000\n"
              L"   pMsg[1] 3:ISO9141. 1 bytes. TxF=00000000\n"
              L"   \\__  68 \n");
    // A valid array with a count of zero gives empty text, unlike the null array, which gets a
    // line of its own.
    EXPECT_EQ(MsgArrayDumpText(L"pMsg", msgs.data(), 0, eMsgForm::Transmit), L"");
}
