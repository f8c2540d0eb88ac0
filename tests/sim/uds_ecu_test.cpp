// The UDS services of a simulated ECU, checked against ISO 14229: positive
// answers (service + 0x40), refusals 7F <service> <NRC>, sessions, security
// access with the scenario's key function, the erase routine's response
// pending, a download into the simulated flash over ISO-TP on the bus.
#include <gtest/gtest.h>

#include "bus/can_bus.h"
#include "bus_context.h"
#include "ecu/can_diagnostic_ecu.h"
#include "ecu/uds_service.h"

namespace {

using namespace kxsim;
using tBytes = std::vector<std::uint8_t>;

// Baseline data for the ECUs in these tests. Some tests change their copy first (flash size, erase
// time) before a service is built from it. The key mask here must equal the constant that Unlock
// and the bus test XOR into the seed, or no unlock succeeds.
sUdsData Data() {
    sUdsData d;
    d.dids = cUdsService::DefaultDids("1KXSIM00000000001");
    d.keyMask = 0x11223344;
    // The statuses are picked so that masks separate them: 0x09 & 0x08 is non-zero but 0x04 & 0x08
    // is zero, so mask 0x08 reports the first DTC alone, while 0x0C matches both.
    d.dtcs = {{0x012345, 0x09}, {0x0ABCDE, 0x04}};
    return d;
}

// Reduces an answer list to its single message. An empty result stands for silence, and more than
// one answer fails the test but still returns the first; the erase test therefore reads the list
// directly.
tBytes One(const std::vector<sAnswer>& a) {
    if (a.empty()) return {};
    EXPECT_EQ(a.size(), 1u);
    return a[0].bytes;
}

// Unlocks level 1 with key = seed XOR the key mask.
void Unlock(cUdsService& ecu, std::uint64_t at = 0) {
    // Needs a session other than the default one and a level that is still locked, because an
    // unlocked ECU hands out a zero seed. The time must not lie before that of earlier requests.
    const tBytes seed = One(ecu.Answer({0x27, 0x01}, false, at));
    ASSERT_EQ(seed.size(), 6u);
    ASSERT_EQ(seed[0], 0x67);
    // Seed and key travel high byte first, after the two bytes 67 01. Seed 01 02 03 04 gives
    // 0x01020304, and XOR 0x11223344 makes the key 10 20 30 40.
    const std::uint32_t s = seed[2] << 24 | seed[3] << 16 | seed[4] << 8 | seed[5];
    const std::uint32_t k = s ^ 0x11223344u;
    ASSERT_EQ(One(ecu.Answer({0x27, 0x02, std::uint8_t(k >> 24), std::uint8_t(k >> 16), std::uint8_t(k >> 8), std::uint8_t(k)},
                             false, at)),
              (tBytes{0x67, 0x02}));
}

TEST(SimUds, RequestsAndTheirAnswers) {
    // An empty answer means the ECU must stay silent, as when bit 0x80 of the sub-function
    // suppresses a positive answer. P2* counts in units of 10 ms: 0x01F4 is 500, so 5000 ms.
    const struct {
        const char* what;
        tBytes request;
        tBytes answer;
    } cases[] = {
        {"default session, P2 50 ms, P2* 5000 ms", {0x10, 0x01}, {0x50, 0x01, 0x00, 0x32, 0x01, 0xF4}},
        {"extended session", {0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
        {"no such session", {0x10, 0x05}, {0x7F, 0x10, 0x12}},
        {"a session without its sub-function", {0x10}, {0x7F, 0x10, 0x13}},
        {"suppressed positive answer", {0x10, 0x81}, {}},
        {"hard reset", {0x11, 0x01}, {0x51, 0x01}},
        {"no such reset", {0x11, 0x07}, {0x7F, 0x11, 0x12}},
        {"VIN", {0x22, 0xF1, 0x90}, {0x62, 0xF1, 0x90, '1', 'K', 'X', 'S', 'I', 'M', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'}},
        {"two DIDs, one unknown", {0x22, 0xF1, 0x87, 0x12, 0x34}, {0x62, 0xF1, 0x87, 'K', 'X', '-', '4', '4', '3', '2', '-', '0', '0', '0', '1'}},
        {"an unknown DID", {0x22, 0x12, 0x34}, {0x7F, 0x22, 0x31}},
        {"half a DID", {0x22, 0xF1}, {0x7F, 0x22, 0x13}},
        {"write in the default session", {0x2E, 0xF1, 0x90, 'X'}, {0x7F, 0x2E, 0x7F}},
        {"write a read-only DID", {0x2E, 0xF1, 0x87, 'X'}, {0x7F, 0x2E, 0x31}},
        {"seed in the default session", {0x27, 0x01}, {0x7F, 0x27, 0x7F}},
        {"a key level not offered", {0x27, 0x05}, {0x7F, 0x27, 0x12}},
        {"tester present", {0x3E, 0x00}, {0x7E, 0x00}},
        {"tester present, suppressed", {0x3E, 0x80}, {}},
        {"tester present, wrong length", {0x3E, 0x00, 0x00}, {0x7F, 0x3E, 0x13}},
        {"DTCs by status mask 0x08", {0x19, 0x02, 0x08}, {0x59, 0x02, 0xFF, 0x01, 0x23, 0x45, 0x09}},
        {"DTCs by status mask 0x0C", {0x19, 0x02, 0x0C}, {0x59, 0x02, 0xFF, 0x01, 0x23, 0x45, 0x09, 0x0A, 0xBC, 0xDE, 0x04}},
        {"a DTC report not offered", {0x19, 0x0A}, {0x7F, 0x19, 0x12}},
        {"check preconditions", {0x31, 0x01, 0x02, 0x03}, {0x71, 0x01, 0x02, 0x03, 0x00}},
        {"an unknown routine", {0x31, 0x01, 0x12, 0x34}, {0x7F, 0x31, 0x31}},
        {"erase outside programming", {0x31, 0x01, 0xFF, 0x00}, {0x7F, 0x31, 0x7F}},
        {"download outside programming", {0x34, 0x00, 0x44, 0, 0, 0, 0, 0, 0, 0x10, 0}, {0x7F, 0x34, 0x7F}},
        {"transfer without download", {0x36, 0x01, 0xAA}, {0x7F, 0x36, 0x24}},
        {"exit without download", {0x37}, {0x7F, 0x37, 0x24}},
        {"an unknown service", {0x85, 0x01}, {0x7F, 0x85, 0x11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh ECU for each case keeps a session opened by one row from changing the answer to
        // the next.
        cUdsService ecu(Data());
        EXPECT_EQ(One(ecu.Answer(c.request, false, 0)), c.answer);
    }
}

TEST(SimUds, FunctionalRequestsKeepQuietAboutWhatTheyDoNotSupport) {
    cUdsService ecu(Data());
    // The second argument marks the request as functionally addressed. The same request sent
    // physically gets 7F 85 11 in the table above.
    EXPECT_TRUE(ecu.Answer({0x85, 0x01}, true, 0).empty());        // 0x11
    EXPECT_TRUE(ecu.Answer({0x10, 0x05}, true, 0).empty());        // 0x12
    EXPECT_TRUE(ecu.Answer({0x22, 0x12, 0x34}, true, 0).empty());  // 0x31
    // Functional addressing does not silence everything: a wrong length is still refused and a
    // supported request still answered.
    EXPECT_EQ(One(ecu.Answer({0x3E, 0x00, 0x00}, true, 0)), (tBytes{0x7F, 0x3E, 0x13}));
    EXPECT_EQ(One(ecu.Answer({0x3E, 0x00}, true, 0)), (tBytes{0x7E, 0x00}));
}

TEST(SimUds, SecurityAccessSeedKeyAttemptsAndDelay) {
    cUdsService ecu(Data());
    // Security access is refused in the default session, so the extended one comes first. All
    // steps share one ECU, and the last argument is its clock in microseconds.
    ASSERT_EQ(One(ecu.Answer({0x10, 0x03}, false, 0))[0], 0x50);
    EXPECT_EQ(One(ecu.Answer({0x27, 0x02, 0, 0, 0, 0}, false, 0)), (tBytes{0x7F, 0x27, 0x24}));  // key before seed
    EXPECT_EQ(One(ecu.Answer({0x2E, 0xF1, 0x90, 'X'}, false, 0)), (tBytes{0x7F, 0x2E, 0x33}));    // locked
    // Each attempt takes a new seed and answers with a zero key, which would fit only a seed equal
    // to the mask. Two failures give 0x35; the third gives 0x36 and starts the delay.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(One(ecu.Answer({0x27, 0x01}, false, 0)).size(), 6u);
        EXPECT_EQ(One(ecu.Answer({0x27, 0x02, 0, 0, 0, 0}, false, 0)), (tBytes{0x7F, 0x27, std::uint8_t(i < 2 ? 0x35 : 0x36)}));
    }
    EXPECT_EQ(One(ecu.Answer({0x27, 0x01}, false, 1000000)), (tBytes{0x7F, 0x27, 0x37}));  // within the 10 s delay
    // Five seconds without a request (S3) ended the session; a new one, and the delay is over.
    ASSERT_EQ(One(ecu.Answer({0x10, 0x03}, false, 10500000))[0], 0x50);
    // The time is passed on because the default of 0 would lie before the session just opened at
    // 10.5 s.
    Unlock(ecu, 10500000);
    EXPECT_EQ(One(ecu.Answer({0x27, 0x01}, false, 10500000)), (tBytes{0x67, 0x01, 0, 0, 0, 0}));  // unlocked: zero seed
    tBytes write{0x2E, 0xF1, 0x90};
    for (char ch : std::string("WKX00000000000042")) write.push_back(static_cast<std::uint8_t>(ch));
    // The ECU is unlocked now, so this refusal is about the length of the VIN and no longer about
    // access.
    EXPECT_EQ(One(ecu.Answer({0x2E, 0xF1, 0x90, 'X'}, false, 10500000)), (tBytes{0x7F, 0x2E, 0x13}));
    EXPECT_EQ(One(ecu.Answer(write, false, 10500000)), (tBytes{0x6E, 0xF1, 0x90}));
    // Index 3 is the first data byte, after 62 and the two DID bytes.
    EXPECT_EQ(One(ecu.Answer({0x22, 0xF1, 0x90}, false, 10500000))[3], 'W');
    // S3: five seconds without a request and the session falls back, locked.
    EXPECT_EQ(One(ecu.Answer(write, false, 16000000)), (tBytes{0x7F, 0x2E, 0x7F}));
}

TEST(SimUds, TheEraseRoutineAnswersResponsePendingUntilItIsDone) {
    sUdsData d = Data();
    // A 120 ms erase with a pending answer every 50 ms gives pending answers at 0, 50 and 100 ms
    // and the result at 120 ms.
    d.eraseMicros = 120000;
    d.pendingEveryMicros = 50000;
    cUdsService ecu(d);
    ASSERT_EQ(One(ecu.Answer({0x10, 0x02}, false, 0))[0], 0x50);
    // Programming session alone is not enough: erasing also needs the unlock that follows.
    EXPECT_EQ(One(ecu.Answer({0x31, 0x01, 0xFF, 0x00}, false, 0)), (tBytes{0x7F, 0x31, 0x33}));
    Unlock(ecu);
    EXPECT_EQ(One(ecu.Answer({0x31, 0x03, 0xFF, 0x00}, false, 0)), (tBytes{0x7F, 0x31, 0x24}));  // no results yet
    const std::vector<sAnswer> answers = ecu.Answer({0x31, 0x01, 0xFF, 0x00}, false, 0);
    // The second field is the wait after the previous answer, not an absolute time: 0 + 50000 +
    // 50000 + 20000 adds up to the 120000 of the erase.
    const std::vector<sAnswer> expected = {{{0x7F, 0x31, 0x78}, 0},
                                           {{0x7F, 0x31, 0x78}, 50000},
                                           {{0x7F, 0x31, 0x78}, 50000},
                                           {{0x71, 0x01, 0xFF, 0x00, 0x00}, 20000}};
    EXPECT_EQ(answers, expected);
}

TEST(SimUds, DownloadRulesBlockCountersAndTheFlash) {
    sUdsData d = Data();
    // A 64 KiB flash puts the first step out of range: 0xFF00 + 0x200 = 0x10100, past 0x10000.
    d.flashSize = 0x10000;
    cUdsService ecu(d);
    ASSERT_EQ(One(ecu.Answer({0x10, 0x02}, false, 0))[0], 0x50);
    EXPECT_EQ(One(ecu.Answer({0x34, 0x00, 0x44, 0, 0, 0, 0, 0, 0, 0x10, 0}, false, 0)), (tBytes{0x7F, 0x34, 0x33}));
    Unlock(ecu);
    // These steps run in order on one ECU, so each depends on the state left by those before it.
    // Refused blocks must not advance anything: after 4 of 8 bytes, a block of 5 is refused, and
    // block 2 with the right 4 bytes is then still accepted.
    const struct {
        const char* what;
        tBytes request;
        tBytes answer;
    } steps[] = {
        {"beyond the flash", {0x34, 0x00, 0x44, 0, 0, 0xFF, 0x00, 0, 0, 0x02, 0}, {0x7F, 0x34, 0x31}},
        {"a bad format identifier", {0x34, 0x00, 0x05, 0, 0, 0, 0, 0}, {0x7F, 0x34, 0x31}},
        {"a length that disagrees with the format", {0x34, 0x00, 0x44, 0, 0, 0, 0, 0}, {0x7F, 0x34, 0x13}},
        {"8 bytes at 0x100: 4095-byte blocks", {0x34, 0x00, 0x44, 0, 0, 0x01, 0x00, 0, 0, 0, 8}, {0x74, 0x20, 0x0F, 0xFF}},
        {"a second download", {0x34, 0x00, 0x44, 0, 0, 0x01, 0x00, 0, 0, 0, 8}, {0x7F, 0x34, 0x22}},
        {"a wrong counter", {0x36, 0x02, 1, 2, 3, 4}, {0x7F, 0x36, 0x73}},
        {"block 1", {0x36, 0x01, 1, 2, 3, 4}, {0x76, 0x01}},
        {"block 1 again (its answer was lost)", {0x36, 0x01, 1, 2, 3, 4}, {0x76, 0x01}},
        {"exit too early", {0x37}, {0x7F, 0x37, 0x24}},
        {"past the announced size", {0x36, 0x02, 5, 6, 7, 8, 9}, {0x7F, 0x36, 0x71}},
        {"block 2", {0x36, 0x02, 5, 6, 7, 8}, {0x76, 0x02}},
        {"exit", {0x37}, {0x77}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(One(ecu.Answer(s.request, false, 0)), s.answer);
    }
    // Ten bytes from 0xFF to 0x108: the eight downloaded ones and a neighbour on each side still
    // at 0xFF. The repeated block 1 must not have been written a second time behind the first.
    EXPECT_EQ(tBytes(ecu.Flash().begin() + 0xFF, ecu.Flash().begin() + 0x109), (tBytes{0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF}));
}

// A tester on the bus: 64 KiB in 4095-byte TransferData requests, each
// segmented by the tester, paced by the ECU's flow control (BS 8, STmin
// 1 ms), read back through the ECU's control command.
struct sTester final : iCanNode {
    void OnCanFrame(const sCanFrame& f, std::uint64_t) override { heard.push_back(f); }
    std::uint32_t CanBaud() const override { return 0; }
    std::vector<sCanFrame> heard;
};

TEST(SimUds, SixtyFourKibDownloadOverIsoTpReadsBackByteForByte) {
    kxsimtest::cBusContext context;
    sBusConfig config;
    config.name = "hs-can";
    config.kind = eBusKind::Can;
    config.baud = 500000;
    config.timing = eBusTiming::Wire;
    cCanBus bus(config, context);
    sCanEcuSettings s;
    s.obd2.pids = cObd2Service::IdleEngine();
    s.uds = Data();
    // The request helper below expects exactly these flow control values and sends eight frames
    // per flow control, so change both together.
    s.transport.blockSize = 8;
    s.transport.stMin = 0x01;
    cCanDiagnosticEcu ecu("engine", s, bus, context.Scheduler());
    sTester tester;
    bus.Attach(&tester);
    // Advances simulated time by a number of milliseconds; the scheduler counts in microseconds
    // and takes an absolute end time.
    auto run = [&](std::uint64_t ms) { context.Run(context.now + ms * 1000); };
    // Takes at most 8 bytes, the ISO-TP header included. The frame length stays 8 even when fewer
    // are given.
    auto send = [&](const tBytes& d) {
        sCanFrame f;
        f.id = 0x7E0;
        f.dlc = 8;
        std::copy(d.begin(), d.end(), f.data.begin());
        bus.Transmit(&tester, f);
    };
    // One request out (single or segmented, waiting for every flow control), one answer back (single frames here).
    std::size_t flowControls = 0;
    // Returns the answer without its length byte, or nothing when a flow control or the answer
    // fails to come, which the callers' checks then report.
    auto request = [&](const tBytes& r) -> tBytes {
        tester.heard.clear();
        // A single frame holds one length byte and up to 7 bytes of payload.
        if (r.size() <= 7) {
            tBytes sf{static_cast<std::uint8_t>(r.size())};
            sf.insert(sf.end(), r.begin(), r.end());
            send(sf);
        } else {
            // The first frame carries a 12-bit length and the first six bytes: 11 bytes start with
            // 10 0B, 4095 with 1F FF. Longer requests would not fit this header.
            send({static_cast<std::uint8_t>(0x10 | r.size() >> 8), static_cast<std::uint8_t>(r.size()), r[0], r[1], r[2], r[3], r[4], r[5]});
            std::size_t at = 6;
            std::uint8_t sn = 1;
            while (at < r.size()) {
                run(2);
                // Exactly one frame, a "continue to send" (0x30), may have arrived; anything else
                // gives up here.
                if (tester.heard.size() != 1 || tester.heard[0].data[0] != 0x30) return {};
                EXPECT_EQ(tester.heard[0].data[1], 8);
                EXPECT_EQ(tester.heard[0].data[2], 0x01);
                ++flowControls;
                tester.heard.clear();
                for (int i = 0; i < 8 && at < r.size(); ++i) {
                    tBytes cf{static_cast<std::uint8_t>(0x20 | sn)};
                    // The sequence number starts at 1 after the first frame and wraps from 15 to
                    // 0.
                    sn = (sn + 1) & 0x0F;
                    for (int k = 0; k < 7 && at < r.size(); ++k) cf.push_back(r[at++]);
                    send(cf);
                    run(1);  // STmin
                }
            }
        }
        run(5);
        if (tester.heard.empty()) return {};
        const sCanFrame& f = tester.heard.back();
        // The low half of the first byte is the length of a single frame, so padding is cut off. A
        // segmented answer would be misread here.
        return tBytes(f.data.begin() + 1, f.data.begin() + 1 + (f.data[0] & 0x0F));
    };
    ASSERT_EQ(request({0x10, 0x02})[0], 0x50);
    const tBytes seed = request({0x27, 0x01});
    ASSERT_EQ(seed.size(), 6u);
    const std::uint32_t k = (seed[2] << 24 | seed[3] << 16 | seed[4] << 8 | seed[5]) ^ 0x11223344u;
    ASSERT_EQ(request({0x27, 0x02, std::uint8_t(k >> 24), std::uint8_t(k >> 16), std::uint8_t(k >> 8), std::uint8_t(k)}),
              (tBytes{0x67, 0x02}));
    tBytes image(0x10000);
    // The i >> 8 term makes neighbouring 256-byte pages differ. With i * 7 alone each page would
    // be the same, and data written to the wrong page could go unnoticed.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    tBytes download{0x34, 0x00, 0x44, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00};
    // RequestDownload is 11 bytes: a segmented request too.
    ASSERT_EQ(request(download), (tBytes{0x74, 0x20, 0x0F, 0xFF}));
    std::uint8_t counter = 1;
    // A 4095-byte request less service and counter leaves 4093 data bytes. 65536 bytes take 17
    // blocks, the last with 48 bytes, so the counter does not wrap.
    for (std::size_t at = 0; at < image.size(); at += 4093, ++counter) {
        tBytes block{0x36, counter};
        block.insert(block.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                     image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + 4093)));
        ASSERT_EQ(request(block), (tBytes{0x76, counter})) << at;
    }
    ASSERT_EQ(request({0x37}), (tBytes{0x77}));
    // A full block leaves 4089 bytes after its first frame, which is 585 frames and 74 flow
    // controls. Sixteen of them, the short block and RequestDownload make 1186.
    EXPECT_GT(flowControls, 1000u);  // a flow control every eight frames
    tBytes back;
    // The control command returns at most 4096 bytes, as hex digits after "ok 4096 ", so the image
    // is read in 16 parts.
    for (std::size_t at = 0; at < image.size(); at += 4096) {
        const std::string text = ecu.Control({"flash", std::to_string(at), "4096"});
        ASSERT_EQ(text.substr(0, 8), "ok 4096 ");
        for (std::size_t i = 8; i + 1 < text.size(); i += 2)
            back.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    EXPECT_EQ(back, image);
    // The length is allowed, but 262140 + 8 = 262148 ends four bytes past 256 KiB, so the range is
    // what gets refused.
    EXPECT_EQ(ecu.Control({"flash", "262140", "8"}), "error: flash OFFSET LENGTH within the flash, at most 4096 bytes");
}

}  // namespace
