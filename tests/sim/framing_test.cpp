// What the simulated device makes of the bytes it receives: packets split
// and joined, garbage, broken headers, truncated and unknown frames. None of
// it may crash the device or stop it answering the next good request.
#include <algorithm>

#include "hex_bytes.h"
#include "sim_harness.h"

namespace kxsimtest {
namespace {

using kxtest::HexBytes;

std::vector<std::uint8_t> Echo(std::uint16_t maj) { return cModel::PacketOf(MakeRequest(kMainBoardAddress, maj, sEchoPacket{})); }

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Feeds bytes and expects exactly the echo answers with these maj_tIDs.
void ExpectEchoes(cModel& m, const std::vector<std::uint8_t>& bytes, std::vector<std::uint16_t> majs) {
    m.Bytes(bytes);
    const auto frames = m.TakeFrames();
    ASSERT_EQ(frames.size(), majs.size());
    for (std::size_t i = 0; i < majs.size(); ++i) {
        EXPECT_EQ(frames[i].Header().command, 0x8100);
        EXPECT_EQ(frames[i].Header().majTid, majs[i]);
    }
}

TEST(SimFraming, PacketsSplitOrJoinedAnyHowAreAnsweredInOrder) {
    cModel m;
    // The packet of the library's smallest frame, as the line discipline test vector gives it.
    EXPECT_EQ(cModel::PacketOf(MakeRequest(kMainBoardAddress, 5, sOpenDevice{})),
              HexBytes("0c 00 ea 51 | 01 00 00 00 03 00 05 00 00 00 00 00"));
    // Three packets in one write.
    ExpectEchoes(m, Join({Echo(1), Echo(2), Echo(3)}), {1, 2, 3});
    // One packet a byte at a time: answered when its last byte arrives.
    const auto one = Echo(4);
    for (std::size_t i = 0; i + 1 < one.size(); ++i) ExpectEchoes(m, {one[i]}, {});
    ExpectEchoes(m, {one.back()}, {4});
    // The header in one write, the frame in the next.
    const auto two = Echo(5);
    ExpectEchoes(m, std::vector<std::uint8_t>(two.begin(), two.begin() + 4), {});
    ExpectEchoes(m, std::vector<std::uint8_t>(two.begin() + 4, two.end()), {5});
}

TEST(SimFraming, GarbageAndBrokenHeadersAreSkippedByteByByte) {
    struct sCase {
        const char* what;
        const char* junk;
    } cases[] = {
        {"three stray bytes", "aa bb cc"},
        {"check word wrong", "0c 00 ea 50"},
        {"length 0 with its check word", "00 00 e6 51"},
        {"length 6145 with its check word", "01 18 e7 49"},
        {"a header cut short", "0c 00"},
        {nullptr, nullptr},
    };
    for (const sCase* c = cases; c->what; ++c) {
        SCOPED_TRACE(c->what);
        cModel m;
        const auto junk = HexBytes(c->junk);
        ExpectEchoes(m, Join({junk, Echo(1)}), {1});
        EXPECT_EQ(m.device.Stats().outOfSync, junk.size());
        EXPECT_EQ(m.device.Stats().framesIn, 1u);
    }
}

TEST(SimFraming, MalformedFramesAreAnsweredOrIgnoredNeverFatal) {
    cModel m;
    // Shorter than a header: no address to answer, ignored.
    m.Bytes(HexBytes("05 00 e3 51 | 01 00 00 00 0c"));
    EXPECT_TRUE(m.TakeFrames().empty());
    EXPECT_EQ(m.device.Stats().malformed, 1u);

    struct sRow {
        const char* what;
        cWireFrame request;
        std::uint32_t retval;
    } rows[] = {
        {"get value without its id", MakeRequest(kMainBoardAddress, 1, sEchoPacket{}), eInvalidMsgLength},
        {"unknown command", MakeRequest(kMainBoardAddress, 2, sEchoPacket{}), eNotSupported},
        {"a command the host never sends", MakeRequest(kMainBoardAddress, 3, sEchoPacket{}), eNotSupported},
        {"set data cut short", MakeRequest(kMainBoardAddress, 4, sEchoPacket{}), eInvalidMsgLength},
        {"reflash without a sub-command", MakeRequest(kMainBoardAddress, 5, sEchoPacket{}), eReflashInvalidParameter},
        {"unknown sub-command", MakeRequest(kMainBoardAddress, 6, sEchoPacket{}), eReflashInvalidParameter},
        {"open channel cut short", MakeRequest(cVexaAddress(1, 5), 7, sEchoPacket{}), eInvalidMsgLength},
        {nullptr, cWireFrame(), 0},
    };
    // Rewrite each request's command and payload bytes.
    auto reshape = [](cWireFrame& f, std::uint16_t command, const std::string& payload) {
        sFrameHeader h = f.Header();
        h.command = command;
        f.SetHeader(h);
        const auto bytes = HexBytes(payload);
        f.Bytes().insert(f.Bytes().end(), bytes.begin(), bytes.end());
    };
    reshape(rows[0].request, cGetValue, "2f 00");
    reshape(rows[1].request, 0x0777, "");
    reshape(rows[2].request, cSetBoardLed, "01 00 00 00");
    reshape(rows[3].request, cSetData, "01 00 00 00 04 00 00 00 04 00 00 00 e1 a9 43 57 01 02");
    reshape(rows[4].request, cReflashBoard, "");
    reshape(rows[5].request, cReflashBoard, "09 00 00 00 01 00 00 00 00 00 00 00");
    reshape(rows[6].request, cOpenChannel, "00 00 00 00");
    for (const sRow* r = rows; r->what; ++r) {
        SCOPED_TRACE(r->what);
        const cWireFrame response = m.Ask(r->request);
        EXPECT_EQ(Retval(response), r->retval) << Describe(response);
    }
    // A frame of the device's own kinds travelling the wrong way is dropped.
    cWireFrame wrongWay = MakeRequest(kMainBoardAddress, 8, sEchoPacket{});
    reshape(wrongWay, cGetValueResp, "00 00 00 00");
    EXPECT_TRUE(m.Exchange(wrongWay).empty());
    EXPECT_EQ(Retval(m.Ask(kMainBoardAddress, sEchoPacket{})), eSuccess);
}

// Random bytes, random frames with random payloads to every address: the
// device survives and still answers a good request afterwards.
TEST(SimFraming, RandomInputNeverBreaksTheDevice) {
    cModel m;
    std::uint32_t x = 0x2545F491;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes;
        if (round % 3 == 0) {
            bytes.resize(next() % 64);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(next());
        } else {
            // A frame with a valid packet header and a plausible command.
            static const std::uint16_t kCommands[] = {cOpenDevice, cCloseDevice, cOpenChannel, cCloseChannel, cOutboundData,
                                                      cSetValue, cGetValue, cTableAddEntry, cTableRemoveEntry, cTableClear,
                                                      cIoctl, cSetPin, cGetString, cSetData, cGetData, cEchoPacket,
                                                      cJumpToFirmware, cGetBoardInfo, cReflashBoard, cUnprotectBootloader};
            const std::uint8_t boards[] = {0x01, 0x01, 0x01, 0x02, 0x00, 0x81};
            const std::uint8_t resources[] = {0, 0, 5, 6, 3, 15, 21, 22, 128, 129, 0xFF, 1, 16};
            sFrameHeader h{cVexaAddress(boards[next() % sizeof boards], resources[next() % sizeof resources]), kHostAddress,
                           kCommands[next() % (sizeof kCommands / sizeof kCommands[0])],
                           static_cast<std::uint16_t>(1 + next() % 255), static_cast<std::uint16_t>(next() % 4)};
            cWireFrame f(h, next() % 40);
            for (std::size_t i = kHeaderSize; i < f.Size(); ++i)
                f.Bytes()[i] = static_cast<std::uint8_t>(next() % 5 == 0 ? next() : next() % 3);
            bytes = cModel::PacketOf(f);
        }
        m.Bytes(bytes);
        m.Advance(next() % 20000);
        if (m.device.UsbState() != kxsim::eUsbState::Present) {
            // A random reset: the host closes and the device comes back.
            m.device.HostClosed();
            m.AdvanceMs(1000);
            m.device.HostOpened();
        }
        m.TakeFrames();
    }
    // Whatever partial packet the junk left held, a clean stream is read again.
    m.Bytes(std::vector<std::uint8_t>(kx::kSlpMaxPacket, 0));
    m.TakeFrames();
    const auto answers = m.Exchange(MakeRequest(kMainBoardAddress, 1, sEchoPacket{}));
    EXPECT_TRUE(std::any_of(answers.begin(), answers.end(), [](const cWireFrame& f) {
        return f.Header().command == 0x8100 && f.Header().majTid == 1;
    }));
}

}  // namespace
}  // namespace kxsimtest
