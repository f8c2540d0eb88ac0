// The K-line rules without a device: the ISO 14230 header analysis, the
// receive checks of both protocols and the reading of a five-baud report.
// Checksums are the ISO 9141 / ISO 14230 sum modulo 256, computed here by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "captured_log.h"
#include "channels/kline_rules.h"
#include "errors.h"
#include "session/vexa_codes.h"

namespace {

using kx::AnalyseKwpHeader;
using Bytes = std::vector<std::uint8_t>;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The refusal text, or "" when the analysis passed.
std::string HeaderRefusal(const Bytes& data, std::uint32_t size, bool periodic, bool checksumDisabled) {
    try {
        AnalyseKwpHeader(data.data(), size, periodic, checksumDisabled);
        return "";
    } catch (const kx::j2534Error& e) {
        EXPECT_EQ(e.Status(), ERR_INVALID_MSG);
        return Narrow(e.TextString());
    }
}

TEST(KwpHeader, RefusalsAndPassesByFormat) {
    struct Case {
        Bytes data;
        bool periodic, checksumDisabled;
        std::string refusal;
    };
    const Case cases[] = {
        {{0x83, 0x10, 0xF1, 0x3E, 0x01}, false, false, "Header (6) != Length (5) for FMT TGT SRC DATA [CS]"},
        {{0x80, 0x10, 0xF1}, false, false, "Minimum size is 5 for FMT TGT SRC LEN DATA [CS]"},
        {{0x82, 0x10, 0xF1, 0x3E, 0x01}, false, false, ""},
        {{0x81, 0x10, 0xF1, 0x81, 0x03}, false, true, ""},  // index 6: the application's checksum counted
        {{0x81, 0x10, 0xF1, 0x81}, false, true, "Minimum size is 5 for FMT TGT SRC DATA CS"},
        {{0x02, 0x1A, 0x90}, false, false, ""},            // FMT DATA
        {{0x01}, false, false, "Minimum size is 2 for FMT DATA [CS]"},
        {{0x00, 0x02, 0x21, 0x01}, false, false, ""},      // FMT LEN DATA
        {{0x00, 0x03, 0x21, 0x01}, false, false, "Header (5) != Length (4) for FMT LEN DATA [CS]"},
        {{0xC0, 0x10, 0xF1, 0x01, 0x3E}, false, false, ""},  // FMT TGT SRC LEN DATA, functional mode
        {{0xC0, 0x10, 0xF1, 0x01, 0x3E, 0x55}, false, true, ""},
        {{0x00, 0x01, 0x3E, 0x40}, false, true, ""},       // FMT LEN DATA CS
        {{0x01, 0x3E, 0x3F}, false, true, ""},             // FMT DATA CS
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderRefusal(c.data, static_cast<std::uint32_t>(c.data.size()), c.periodic, c.checksumDisabled),
                  c.refusal)
            << "first byte " << int(c.data[0]) << " size " << c.data.size();
    EXPECT_EQ(HeaderRefusal({0x81}, 0, false, false), "DataSize 0 is invalid for ISO14230");
}

TEST(KwpHeader, RangesOfTheTwoTables) {
    struct Case {
        Bytes data;
        bool periodic, checksumDisabled;
        std::uint32_t minimum, maximum, specified;
    };
    Bytes longLen(259, 0);  // FMT TGT SRC LEN with LEN 255
    longLen[0] = 0x80;
    longLen[3] = 0xFF;
    const Case cases[] = {
        {{0x82, 0x10, 0xF1, 0x3E, 0x01}, false, false, 4, 66, 5},
        {{0x82, 0x10, 0xF1, 0x3E, 0x01}, true, false, 4, 12, 5},
        {longLen, false, false, 5, 259, 259},
        {{0x81, 0x10, 0xF1, 0x81, 0x03}, true, true, 5, 12, 5},
    };
    for (const Case& c : cases) {
        const kx::sKwpHeaderRule rule =
            AnalyseKwpHeader(c.data.data(), static_cast<std::uint32_t>(c.data.size()), c.periodic, c.checksumDisabled);
        EXPECT_EQ(rule.minimum, c.minimum);
        EXPECT_EQ(rule.maximum, c.maximum);
        EXPECT_EQ(rule.specified, c.specified);
    }
}

TEST(KwpHeader, AddressModeOneHasNoHeaderRule) {
    Bytes data(PASSTHRU_MSG_DATA_SIZE, 0);
    for (std::uint32_t fmt : {0x40u, 0x55u, 0x7Fu}) {
        data[0] = static_cast<std::uint8_t>(fmt);
        for (std::uint32_t size : {1u, 2u, 64u, 300u, 4128u}) {
            const kx::sKwpHeaderRule rule = AnalyseKwpHeader(data.data(), size, false, false);
            EXPECT_EQ(rule.minimum, 1u);
            EXPECT_EQ(rule.maximum, 4128u);
            EXPECT_EQ(rule.specified, 0u);
        }
    }
    // A device table entry carries at most 255 message bytes.
    EXPECT_EQ(AnalyseKwpHeader(data.data(), 20, true, false).maximum, 255u);
}

// ---- Receive checks -----------------------------------------------------------

struct sRecordCase {
    const char* name;
    Bytes message;               // the message bytes
    Bytes trailing;              // bytes after them in the frame (the checksum)
    std::uint16_t busCount;
    std::uint32_t status;
    kx::sKLineRxPolicy policy;
    bool iso14230;
    bool accepted;
    std::uint32_t statusAfter;
    std::string logLine;  // part of the line the check writes ("" none expected)
    std::int32_t declared = -1;  // the message byte count the record claims; -1: the message's size
};

kx::vexa::sRxRecord Record(const sRecordCase& c) {
    kx::vexa::sRxRecord r;
    r.status = c.status;
    r.busByteCount = c.busCount;
    r.data = kx::vexa::cByteSpan(c.message);
    r.trailing = kx::vexa::cByteSpan(c.trailing);
    r.declaredByteCount = static_cast<std::uint16_t>(c.declared >= 0 ? c.declared : c.message.size());
    return r;
}

TEST(KLineReceive, ChecksInTheirOrder) {
    auto& log = kxtest::cCapturedLog::Get();
    const kx::sKLineRxPolicy normal{false, false, false};
    const kx::sKLineRxPolicy sniff{true, false, false};
    const kx::sKLineRxPolicy noCs{false, true, false};
    const kx::sKLineRxPolicy seven{false, false, true};
    const std::uint32_t E = kx::kKLineRxError;
    // 48 6B 11 41 00 BE 3E B8 13: an ISO 9141-2 answer to mode 01 PID 00; its sum is 0x2CC -> 0xCC, in seven bits 0x4C.
    const Bytes obd = {0x48, 0x6B, 0x11, 0x41, 0x00, 0xBE, 0x3E, 0xB8, 0x13};
    // 82 F1 10 7E 00 (TesterPresent's positive answer): sum 0x201 -> 0x01.
    const Bytes kwp = {0x82, 0xF1, 0x10, 0x7E, 0x00};
    const sRecordCase cases[] = {
        {"9141 good", obd, {0xCC}, 10, 0, normal, false, true, 0, ""},
        {"9141 bad checksum", obd, {0xCD}, 10, 0, normal, false, false, 0, "Last Msg Byte CD != calculated CS CC"},
        {"9141 bad checksum sniff", obd, {0xCD}, 10, 0, sniff, false, true, E, ""},
        {"9141 rx error", obd, {0xCC}, 10, E, normal, false, false, E, "ISO9141 message with RX error, Size = 9"},
        {"9141 rx error sniff", obd, {0xCC}, 10, E, sniff, false, true, E, ""},
        {"9141 short", {0x55}, {0x55}, 1, 0, normal, false, false, 0, "Short Rx, only 01 bytes"},
        {"9141 short sniff", {0x55}, {0x55}, 1, 0, sniff, false, true, 0, ""},
        {"9141 checksum disabled", obd, {}, 9, 0, noCs, false, true, 0, ""},
        // 7 data bits: the calculated sum keeps its low seven bits.
        {"9141 seven bits", obd, {0x4C}, 10, 0, seven, false, true, 0, ""},
        {"9141 eight bits, top bit missing", obd, {0x4C}, 10, 0, normal, false, false, 0, "Last Msg Byte 4C != calculated CS CC"},
        {"9141 no checksum byte", obd, {}, 10, 0, normal, false, false, 0, "No checksum byte"},
        {"9141 count past frame", obd, {0xCC}, 10, 0, normal, false, false, 0, "Record claims 12 bytes", 12},
        // Sniff mode delivers bad frames marked, but never one that claims more than its frame holds.
        {"9141 count past frame sniff", obd, {0xCC}, 10, 0, sniff, false, false, 0, "the frame holds 9", 12},
        {"9141 no checksum byte sniff", obd, {}, 10, 0, sniff, false, false, 0, "No checksum byte"},
        {"14230 good", kwp, {0x01}, 6, 0, normal, true, true, 0, ""},
        {"14230 bad checksum", kwp, {0x02}, 6, 0, normal, true, false, 0, "ISO14230 message. Last Msg Byte 02 != calculated CS 01"},
        {"14230 bad checksum sniff", kwp, {0x02}, 6, 0, sniff, true, true, E, ""},
        {"14230 header length", {0x83, 0xF1, 0x10, 0x7E, 0x00}, {0x02}, 6, 0, normal, true, false, 0,
         "!! ISO14230: Header (6) != Length (5) for FMT TGT SRC DATA [CS]"},
        {"14230 header length sniff", {0x83, 0xF1, 0x10, 0x7E, 0x00}, {0x02}, 6, 0, sniff, true, false, 0,
         "!! ISO14230: Header"},
        {"14230 rx error", kwp, {0x01}, 6, E, normal, true, false, E, "ISO14230 message with RX error"},
        // With CHECKSUM_DISABLED the received checksum is one of the message bytes.
        {"14230 checksum disabled", {0x82, 0xF1, 0x10, 0x7E, 0x00, 0x01}, {}, 6, 0, noCs, true, true, 0, ""},
        {"14230 short in sniff", {0x41}, {0x41}, 1, 0, sniff, true, false, 0, "Short Rx, only 1 bytes"},
        {"14230 count past frame", kwp, {}, 6, 0, normal, true, false, 0, "Record claims 6 bytes", 6},
    };
    for (const sRecordCase& c : cases) {
        log.Reset();
        kx::vexa::sRxRecord r = Record(c);
        const bool accepted = c.iso14230 ? kx::CheckIso14230Record(r, c.policy) : kx::CheckIso9141Record(r, c.policy);
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(r.status, c.statusAfter) << c.name;
        if (!c.logLine.empty()) {
            EXPECT_TRUE(log.Contains(c.logLine)) << c.name << "\n" << log.Text();
        }
        if (c.accepted) {
            EXPECT_FALSE(log.Contains("!!")) << c.name << "\n" << log.Text();
        }
    }
}

TEST(KLineReceive, OversizeAddressModeOneOutsideSniff) {
    Bytes message(5000, 0);
    message[0] = 0x40;
    const kx::sKLineRxPolicy normal{false, true, false}, sniff{true, true, false};
    kx::vexa::sRxRecord r;
    r.data = kx::vexa::cByteSpan(message);
    r.declaredByteCount = 5000;
    r.busByteCount = 5000;
    EXPECT_FALSE(kx::CheckIso14230Record(r, normal));
    EXPECT_TRUE(kx::CheckIso14230Record(r, sniff));
}

// ---- Five-baud report -------------------------------------------------------

TEST(FiveBaudReport, EveryRowOfTheCountTable) {
    using kx::vexa::eSuccess;
    using kx::vexa::eInitTimeout;
    using kx::vexa::eFiveBaudInitFailed;
    const Bytes report = {0x33, 0x55, 0x08, 0x08, 0xCC, 0x01, 0x02};
    struct Case {
        std::uint32_t retval, count, capacity;
        std::uint32_t keyBytes;
        std::string text;  // "" for success
    };
    const Case cases[] = {
        {eInitTimeout, 0, 2, 0, "Couldn't transmit address (network fault?)"},
        {eInitTimeout, 1, 2, 0, "Sent 5 baud init, got no response"},
        {eInitTimeout, 2, 2, 0, "Got sync byte '0x55' but no keyword"},
        {eFiveBaudInitFailed, 3, 2, 1, "Only got 1 byte of the keyword"},
        {eFiveBaudInitFailed, 3, 0, 0, "Only got 1 byte of the keyword"},
        {eSuccess, 4, 2, 2, ""},
        {eSuccess, 4, 1, 1, ""},
        {eSuccess, 4, 0, 0, ""},
        {eSuccess, 6, 8, 2, ""},
        {eFiveBaudInitFailed, 4, 2, 2, "Failed (521) despite getting both KeyBytes"},
        {eInitTimeout, 5, 2, 2, "Failed (520) despite getting both KeyBytes"},
    };
    for (const Case& c : cases) {
        const kx::sFiveBaudOutcome out =
            kx::ReadFiveBaudReport(c.retval, c.count, kx::vexa::cByteSpan(report.data(), c.count), c.capacity);
        EXPECT_EQ(out.keyBytes, c.keyBytes) << c.count << "/" << c.capacity;
        EXPECT_EQ(Narrow(out.text), c.text) << c.count << "/" << c.capacity;
        EXPECT_EQ(out.status, c.text.empty() ? STATUS_NOERROR : ERR_FAILED);
        if (c.count >= 3) {
            EXPECT_EQ(out.key[0], 0x08);
        }
        if (c.count >= 4) {
            EXPECT_EQ(out.key[1], 0x08);
        }
    }
}

TEST(FiveBaudReport, LogLinesAndAReportShorterThanItsCount) {
    auto& log = kxtest::cCapturedLog::Get();
    const Bytes report = {0x33, 0x55, 0x94, 0x94, 0xCC, 0x01, 0x02, 0x03};
    log.Reset();
    kx::ReadFiveBaudReport(0, 8, kx::vexa::cByteSpan(report), 2);
    EXPECT_TRUE(log.Has("   Got sync byte '0x55'")) << log.Text();
    EXPECT_TRUE(log.Has("   Got both bytes of the keyword '94 94'")) << log.Text();
    EXPECT_TRUE(log.Has("   Got additional bytes 'cc 01'")) << log.Text();
    EXPECT_TRUE(log.Has("   More than expected bytes (2)")) << log.Text();
    log.Reset();
    kx::ReadFiveBaudReport(0, 5, kx::vexa::cByteSpan(report), 2);
    EXPECT_TRUE(log.Has("   Got additional byte 'cc'")) << log.Text();
    // A device that claims four bytes and sends two: read as a sync without keyword.
    const kx::sFiveBaudOutcome cut = kx::ReadFiveBaudReport(0, 4, kx::vexa::cByteSpan(report.data(), 2), 2);
    EXPECT_EQ(cut.keyBytes, 0u);
    EXPECT_EQ(Narrow(cut.text), "Got sync byte '0x55' but no keyword");
}

TEST(KLineBaud, Range) {
    for (std::uint32_t ok : {5u, 10400u, 10401u, 500000u}) EXPECT_TRUE(kx::IsValidKLineBaudRate(ok)) << ok;
    for (std::uint32_t bad : {0u, 4u, 500001u}) EXPECT_FALSE(kx::IsValidKLineBaudRate(bad)) << bad;
}

}  // namespace
