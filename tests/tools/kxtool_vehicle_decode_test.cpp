// kxtool's vehicle texts without a device: the cansend syntax, OBD-II
// values and trouble codes checked against SAE J1979 / J2012, UDS negative
// response names (ISO 14229-1), the message lines, and the bytes of both
// trace formats.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "frames.h"
#include "message_text.h"
#include "obd_decode.h"
#include "scratch_folder.h"
#include "trace_file.h"

using namespace kxtool;

TEST(KxtoolVehicleText, CansendSyntax) {
    const struct {
        const char* text;
        std::uint32_t id;
        bool extended;
        tBytes data;
    } good[] = {
        {"7DF#02010C", 0x7DF, false, {0x02, 0x01, 0x0C}},
        {"123#", 0x123, false, {}},
        {"5#11.22.33", 0x005, false, {0x11, 0x22, 0x33}},
        {"18DB33F1#020100", 0x18DB33F1, true, {0x02, 0x01, 0x00}},
        {"0000007F#0102030405060708", 0x7F, true, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"7e8#aabb", 0x7E8, false, {0xAA, 0xBB}},
    };
    for (const auto& c : good) {
        const sCanFrame f = ParseCanFrame(c.text);
        EXPECT_EQ(f.id, c.id) << c.text;
        EXPECT_EQ(f.extended, c.extended) << c.text;
        EXPECT_EQ(f.data, c.data) << c.text;
    }
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"7DF02010C", "expected ID#DATA"},
        {"#0102", "a CAN id has 1 to 8 hex digits"},
        {"800#00", "an 11-bit id is at most 7FF"},
        {"20000000#00", "a 29-bit id is at most 1FFFFFFF"},
        {"123456789#00", "a CAN id has 1 to 8 hex digits"},
        {"7DF#0G", "'G' is not a hex digit"},
        {"7DF#012", "an odd number of hex digits"},
        {"7DF#0.12", "a byte needs two hex digits"},
        {"7DF#010203040506070809", "9 data bytes, a CAN frame carries at most 8"},
        {"123#R", "remote frames are not supported"},
        {"123##1AA", "CAN FD frames are not supported"},
    };
    for (const auto& c : bad) {
        try {
            ParseCanFrame(c.text);
            ADD_FAILURE() << c.text << " was taken";
        } catch (const cUsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.text << ": " << e.what();
        }
    }
    EXPECT_EQ(FormatCanId(0x7E8, false), "7E8");
    EXPECT_EQ(FormatCanId(0x7E8, true), "000007E8");
    EXPECT_EQ(ParseNumber("0x1000", 0xFFFFFFFF, "a"), 0x1000u);
    EXPECT_EQ(ParseNumber("4294967295", 0xFFFFFFFF, "a"), 0xFFFFFFFFu);
    EXPECT_THROW(ParseNumber("4294967296", 0xFFFFFFFF, "a"), cUsageError);
    EXPECT_THROW(ParseNumber("12a", 100, "a"), cUsageError);
}

TEST(KxtoolVehicleText, ObdValuesByTheFormulasOfTheStandard) {
    const struct {
        std::uint8_t pid;
        tBytes data;
        double number;
        const char* text;
    } cases[] = {
        {0x0C, {0x0D, 0x48}, 850.0, "850.0 rpm"},        // (256A + B) / 4
        {0x0C, {0xFF, 0xFF}, 16383.75, "16383.8 rpm"},
        {0x0D, {0x64}, 100, "100 km/h"},
        {0x05, {0x82}, 90, "90 degC"},                   // A - 40
        {0x05, {0x00}, -40, "-40 degC"},
        {0x04, {0xFF}, 100, "100.0 %"},                  // 100 A / 255
        {0x2F, {0x99}, 60, "60.0 %"},
        {0x06, {0x80}, 0, "0.0 %"},                      // (A - 128) 100 / 128
        {0x06, {0x00}, -100, "-100.0 %"},
        {0x10, {0x01, 0x90}, 4.0, "4.00 g/s"},           // (256A + B) / 100
        {0x0E, {0x80}, 0, "0.0 deg before TDC"},         // A / 2 - 64
        {0x42, {0x36, 0xB0}, 14.0, "14.000 V"},          // (256A + B) / 1000
        {0x1F, {0x00, 0x78}, 120, "120 s"},
        {0x0A, {0x10}, 48, "48 kPa"},                    // 3A
        {0x5E, {0x00, 0x64}, 5.0, "5.00 L/h"},           // (256A + B) / 20
        {0x01, {0x82, 0x07, 0xE5, 0x00}, 2, "MIL on, 2 DTCs"},
        {0x01, {0x01, 0x07, 0xE5, 0x00}, 1, "MIL off, 1 DTC"},
        {0x1C, {0x01}, 1, "OBD-II as defined by the CARB"},
    };
    for (const auto& c : cases) {
        const obd::sPidValue v = obd::DecodePid(c.pid, c.data.data(), c.data.size());
        ASSERT_TRUE(v.number.has_value()) << int(c.pid);
        EXPECT_NEAR(*v.number, c.number, 1e-9) << int(c.pid);
        EXPECT_EQ(v.text, c.text) << int(c.pid);
    }
    // Too few bytes, or a PID without a formula here: the bytes, no number.
    const tBytes one{0x0D};
    EXPECT_EQ(obd::DecodePid(0x0C, one.data(), 1).text, "0D");
    EXPECT_FALSE(obd::DecodePid(0x0C, one.data(), 1).number);
    const tBytes raw{0x12, 0x34};
    EXPECT_EQ(obd::DecodePid(0xA6, raw.data(), 2).text, "12 34");
    EXPECT_EQ(obd::DecodePid(0x0C, nullptr, 0).text, "");

    // The support word of PID 00: bit 31 is PID 01, bit 0 says 20 answers.
    EXPECT_EQ(obd::SupportedPids(0x00, 0xBE1FA813u),
              (std::vector<std::uint8_t>{0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x13,
                                         0x15, 0x1C, 0x1F, 0x20}));
    EXPECT_EQ(obd::SupportedPids(0x20, 0x80000001u), (std::vector<std::uint8_t>{0x21, 0x40}));
}

TEST(KxtoolVehicleText, TroubleCodesAndTexts) {
    const struct {
        std::uint8_t high, low;
        const char* code;
    } codes[] = {
        {0x03, 0x01, "P0301"}, {0x04, 0x20, "P0420"}, {0x41, 0x23, "C0123"},
        {0x81, 0x00, "B0100"}, {0xC1, 0x55, "U0155"}, {0x3F, 0xFF, "P3FFF"},
    };
    for (const auto& c : codes) EXPECT_EQ(obd::FormatDtc(c.high, c.low), c.code);

    // A count, then pairs; zero pairs (padding) left out; a count beyond the
    // bytes present stops at what is there.
    const tBytes list{0x03, 0x03, 0x01, 0x00, 0x00, 0x04, 0x20};
    EXPECT_EQ(obd::ParseDtcList(list.data(), list.size()), (std::vector<std::string>{"P0301", "P0420"}));
    const tBytes shortList{0x05, 0x03, 0x01, 0x04};
    EXPECT_EQ(obd::ParseDtcList(shortList.data(), shortList.size()), (std::vector<std::string>{"P0301"}));
    EXPECT_TRUE(obd::ParseDtcList(list.data(), 0).empty());

    const std::uint8_t vin[] = {'1', 'K', 'X', 0x01, 'Z', 0, 'Q'};
    EXPECT_EQ(obd::ItemText(vin, sizeof vin), "1KX.Z");

    EXPECT_EQ(uds::NrcName(0x31), "requestOutOfRange");
    EXPECT_EQ(uds::NrcName(0x78), "requestCorrectlyReceived-ResponsePending");
    EXPECT_EQ(uds::NrcName(0x7F), "serviceNotSupportedInActiveSession");
    EXPECT_EQ(uds::NrcName(0x35), "invalidKey");
    EXPECT_EQ(uds::NrcName(0x99), "0x99");
    EXPECT_EQ(uds::Describe({0x7F, 0x22, 0x31}), "negative: 0x31 requestOutOfRange (to ReadDataByIdentifier)");
    EXPECT_EQ(uds::Describe({0x7F, 0xBA, 0x11}), "negative: 0x11 serviceNotSupported (to 0xBA)");
    EXPECT_EQ(uds::Describe({0x50, 0x03}), "positive: 50 03");
    // Too short to be a negative response: shown as it is.
    EXPECT_EQ(uds::Describe({0x7F, 0x22}), "positive: 7F 22");
}

namespace {

PASSTHRU_MSG Msg(std::uint32_t protocol, std::uint32_t rxStatus, const tBytes& bytes) {
    PASSTHRU_MSG m{};
    m.ProtocolID = protocol;
    m.RxStatus = rxStatus;
    std::memcpy(m.Data, bytes.data(), bytes.size());
    m.DataSize = static_cast<std::uint32_t>(bytes.size());
    return m;
}

}  // namespace

TEST(KxtoolVehicleText, MessageLinesAndJson) {
    const PASSTHRU_MSG rx = Msg(CAN, 0, {0, 0, 0x07, 0xE8, 0x04, 0x41, 0x0C, 0x0D, 0x48, 0, 0, 0});
    EXPECT_EQ(MessageLine(rx, true, 0.012345, "kestrix0"),
              "    0.012345  kestrix0  RX  7E8       [8]  04 41 0C 0D 48 00 00 00");
    EXPECT_EQ(MessageJson(rx, true, 0.012345, "kestrix0"),
              "{\"time\":0.012345,\"channel\":\"kestrix0\",\"dir\":\"rx\",\"id\":\"7E8\",\"extended\":false,\"len\":8,"
              "\"data\":\"04410C0D48000000\",\"flags\":[]}");
    const PASSTHRU_MSG echo = Msg(CAN, TX_MSG_TYPE | CAN_29BIT_ID, {0x18, 0xDB, 0x33, 0xF1, 0x02, 0x01, 0x00});
    EXPECT_EQ(MessageLine(echo, true, 1.5, "kestrix0"), "    1.500000  kestrix0  TX  18DB33F1  [3]  02 01 00  echo");
    EXPECT_EQ(MessageJson(echo, true, 1.5, "k"),
              "{\"time\":1.500000,\"channel\":\"k\",\"dir\":\"tx\",\"id\":\"18DB33F1\",\"extended\":true,\"len\":3,"
              "\"data\":\"020100\",\"flags\":[\"echo\",\"29bit\"]}");
    // A first-frame indication: the identifier alone.
    const PASSTHRU_MSG start = Msg(ISO15765, START_OF_MESSAGE | 0x400000, {0, 0, 0x07, 0xE8});
    EXPECT_EQ(MessageLine(start, true, 0, "kestrix0"), "    0.000000  kestrix0  RX  7E8       [0]  start  0x400000");
    // No identifier; a size the buffer cannot hold is cut at its end.
    PASSTHRU_MSG kline = Msg(ISO9141, RX_BREAK, {0x48, 0x6B, 0x10});
    EXPECT_EQ(MessageLine(kline, false, 2, "kestrix0"), "    2.000000  kestrix0  RX  -         [3]  48 6B 10  break");
    kline.DataSize = 0xFFFFFFFF;
    EXPECT_NE(MessageLine(kline, false, 2, "kestrix0").find("[4128]"), std::string::npos);
    const PASSTHRU_MSG tiny = Msg(CAN, 0, {0x07});
    EXPECT_EQ(MessageLine(tiny, true, 0, "kestrix0"), "    0.000000  kestrix0  RX  -         [1]  07");

    EXPECT_EQ(RxStatusWords(TX_INDICATION | ISO15765_PADDING_ERROR | ISO15765_ADDR_TYPE),
              (std::vector<std::string>{"txdone", "paderr", "extaddr"}));
    EXPECT_EQ(JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
}

namespace {

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(KxtoolVehicleText, TraceFilesHoldTheFramesInTheirFormats) {
    const kxtest::cScratchFolder scratch("kxtrace");
    const std::uint8_t data[] = {0x04, 0x41, 0x0C, 0x0D, 0x48};
    const std::uint8_t nine[9] = {};
    const std::uint64_t micros = 1767323045123456ull;

    const auto logPath = scratch.Path() / "t.log";
    cTraceFile log(logPath.string(), eTraceFormat::CandumpLog, "kestrix0");
    EXPECT_TRUE(log.Write(micros, 0x7E8, false, data, sizeof data, false));
    EXPECT_TRUE(log.Write(micros + 1000001, 0x18DB33F1, true, data, 0, true));
    EXPECT_FALSE(log.Write(micros, 0x7E8, false, nine, sizeof nine, false));
    log.Close();
    EXPECT_EQ(FileBytes(logPath),
              "(1767323045.123456) kestrix0 7E8#04410C0D48\n"
              "(1767323046.123457) kestrix0 18DB33F1# T\n");

    const auto pcapPath = scratch.Path() / "t.pcap";
    cTraceFile pcap(pcapPath.string(), eTraceFormat::Pcap, "kestrix0");
    EXPECT_TRUE(pcap.Write(micros, 0x7E8, false, data, sizeof data, false));
    EXPECT_TRUE(pcap.Write(micros, 0x18DB33F1, true, data, 1, true));
    EXPECT_FALSE(pcap.Write(micros, 0x7E8, false, nine, sizeof nine, false));
    pcap.Close();
    const std::string bytes = FileBytes(pcapPath);
    // File header (little-endian, microseconds, v2.4, snaplen 65535, link
    // type 227), then per frame a record header and the 16-byte SocketCAN
    // frame: can_id big-endian (bit 31 for 29 bits), length, 3 padding
    // bytes, 8 data bytes.
    const std::string header("\xD4\xC3\xB2\xA1\x02\x00\x04\x00" "\0\0\0\0\0\0\0\0" "\xFF\xFF\0\0\xE3\0\0\0", 24);
    const std::string record("\xA5\x35\x57\x69\x40\xE2\x01\x00\x10\0\0\0\x10\0\0\0", 16);
    const std::string frame1("\x00\x00\x07\xE8\x05\0\0\0\x04\x41\x0C\x0D\x48\0\0\0", 16);
    const std::string frame2("\x98\xDB\x33\xF1\x01\0\0\0\x04\0\0\0\0\0\0\0", 16);
    EXPECT_EQ(bytes, header + record + frame1 + record + frame2);

    EXPECT_THROW(cTraceFile((scratch.Path() / "no" / "such" / "t.log").string(), eTraceFormat::CandumpLog, "k"),
                 std::exception);
}
