// The K-line bus model: bytes on one wire at the sender's rate, the echo,
// bursts taking turns, the line held low, the five-baud address.
#include <gtest/gtest.h>

#include "bus/kline_bus.h"
#include "bus_context.h"

namespace {

using namespace kxsim;

struct sNode final : iKLineNode {
    explicit sNode(std::uint32_t baud = 0, unsigned bits = 10) : baud(baud), bits(bits) {}
    void OnKLineByte(const sKLineByte& b, bool echo) override { (echo ? echoes : heard).push_back(b); }
    void OnKLineLevel(bool low, std::uint64_t micros) override { levels.push_back({low, micros}); }
    void OnKLineAddress(std::uint8_t address, std::uint64_t micros) override { addresses.push_back({address, micros}); }
    std::uint32_t KLineBaud() const override { return baud; }
    unsigned KLineBitsPerByte() const override { return bits; }

    std::uint32_t baud;
    unsigned bits;
    std::vector<sKLineByte> heard;
    std::vector<sKLineByte> echoes;
    std::vector<std::pair<bool, std::uint64_t>> levels;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> addresses;
};

sBusConfig Config(eBusTiming timing) {
    sBusConfig c;
    c.name = "k";
    c.kind = eBusKind::KLine;
    c.timing = timing;
    c.pinA = 7;
    c.pinB = 15;
    return c;
}

std::vector<std::uint64_t> Times(const std::vector<sKLineByte>& bytes) {
    std::vector<std::uint64_t> out;
    for (const auto& b : bytes) out.push_back(b.micros);
    return out;
}

TEST(SimKLineBus, BytesTakeTheirBitsAndTheSendersGapAndEveryNodeReadsThem) {
    kxsimtest::cBusContext context;
    context.now = 1000;
    cKLineBus bus(Config(eBusTiming::Wire), context);
    sNode tester;            // the line's 10400 bit/s, 8N1
    sNode ecu;
    sNode other(9600);       // another rate: framing errors
    sNode parity(0, 11);     // 8 data bits and parity: 11 bits a byte
    for (sNode* n : {&tester, &ecu, &other, &parity}) bus.Attach(n);
    bool sent = false;
    bus.Send(&tester, {0x68, 0x6A, 0xF1}, 5000, [&](bool ok) { sent = ok; });
    context.Run(1000000);
    // 10 bits at 10400 bit/s: 962 us a byte (rounded up), 5 ms between bytes.
    EXPECT_EQ(cKLineBus::ByteMicros(10400, 10), 962u);
    const std::vector<std::uint64_t> at = {1962, 7924, 13886};
    EXPECT_EQ(Times(ecu.heard), at);
    EXPECT_EQ(Times(tester.echoes), at);
    EXPECT_TRUE(tester.heard.empty());
    ASSERT_EQ(ecu.heard.size(), 3u);
    EXPECT_EQ(ecu.heard[2].value, 0xF1);
    EXPECT_FALSE(ecu.heard[0].last);
    EXPECT_TRUE(ecu.heard[2].last);
    for (const auto& b : ecu.heard) EXPECT_FALSE(b.error);
    for (const auto& b : other.heard) EXPECT_TRUE(b.error);
    EXPECT_TRUE(sent);
    EXPECT_EQ(bus.Log().back().message, (std::vector<std::uint8_t>{0x68, 0x6A, 0xF1}));

    // A sender of 11-bit bytes takes longer per byte; bursts take turns.
    ecu.heard.clear();
    bus.Send(&parity, {0x01, 0x02}, 0);
    bus.Send(&tester, {0x03}, 0);
    const std::uint64_t from = context.now;
    context.Run(from + 100000);
    EXPECT_EQ(Times(ecu.heard), (std::vector<std::uint64_t>{from + 1058, from + 2116, from + 3078}));
}

TEST(SimKLineBus, InstantTimingDeliversABurstAtOnce) {
    kxsimtest::cBusContext context;
    context.now = 500;
    cKLineBus bus(Config(eBusTiming::Instant), context);
    sNode tester;
    sNode ecu;
    bus.Attach(&tester);
    bus.Attach(&ecu);
    bus.Send(&tester, {0x01, 0x02, 0x03}, 5000);
    EXPECT_EQ(Times(ecu.heard), (std::vector<std::uint64_t>{500, 500, 500}));
    EXPECT_TRUE(ecu.heard.back().last);
    // Injected bytes come from outside the device, to every node.
    ASSERT_TRUE(bus.Inject({0xAA, 0xBB}, cKLineBus::kInjectErrors));
    EXPECT_EQ(tester.heard.size(), 2u);
    EXPECT_TRUE(tester.heard[0].error);
    EXPECT_FALSE(bus.Inject({}, 0));
}

TEST(SimKLineBus, ALineHeldLowStopsOtherSendersAndTheOthersSeeItsEdges) {
    kxsimtest::cBusContext context;
    context.now = 100;
    cKLineBus bus(Config(eBusTiming::Wire), context);
    sNode tester;
    sNode ecu;
    bus.Attach(&tester);
    bus.Attach(&ecu);
    bus.Hold(&tester, true);
    // The holder's own burst waits for the line; another node's fails at once.
    std::vector<bool> results;
    bus.Send(&tester, {0x81}, 0, [&](bool ok) { results.push_back(ok); });
    bus.Send(&ecu, {0xC1}, 0, [&](bool ok) { results.push_back(ok); });
    context.Run(25100);
    EXPECT_TRUE(ecu.heard.empty());
    bus.Hold(&tester, false);
    context.Run(100000);
    EXPECT_EQ(ecu.levels, (std::vector<std::pair<bool, std::uint64_t>>{{true, 100}, {false, 25100}}));
    EXPECT_TRUE(tester.levels.empty());
    ASSERT_EQ(ecu.heard.size(), 1u);
    EXPECT_EQ(ecu.heard[0].micros, 25100u + 962);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(bus.LastActivity(), 25100u + 962);

    // A break from outside: the line low for two byte times, then the bytes.
    ASSERT_TRUE(bus.Inject({0x55}, cKLineBus::kInjectBreak));
    context.Run(200000);
    ASSERT_EQ(ecu.levels.size(), 4u);
    EXPECT_TRUE(ecu.levels[2].first);
    EXPECT_FALSE(ecu.levels[3].first);
    EXPECT_EQ(ecu.levels[3].second - ecu.levels[2].second, 2 * 962u);
    EXPECT_EQ(ecu.heard.back().value, 0x55);
}

TEST(SimKLineBus, AFiveBaudAddressTakesTwoSecondsAndIsReadBack) {
    kxsimtest::cBusContext context;
    cKLineBus bus(Config(eBusTiming::Wire), context);
    sNode tester;
    sNode ecu;
    bus.Attach(&tester);
    bus.Attach(&ecu);
    bus.SendAddress(&tester, 0x33);
    context.Run(1999999);
    EXPECT_TRUE(ecu.addresses.empty());
    context.Run(2000000);
    EXPECT_EQ(ecu.addresses, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{0x33, 2000000}}));
    ASSERT_EQ(tester.echoes.size(), 1u);
    EXPECT_EQ(tester.echoes[0].value, 0x33);
    EXPECT_FALSE(tester.echoes[0].error);
    EXPECT_TRUE(ecu.heard.empty());
}

TEST(SimKLineBus, ANodeThatLeavesMidBurstIsToldNothingMore) {
    kxsimtest::cBusContext context;
    cKLineBus bus(Config(eBusTiming::Wire), context);
    auto tester = std::make_unique<sNode>();
    sNode ecu;
    bus.Attach(tester.get());
    bus.Attach(&ecu);
    int done = 0;
    bus.Send(tester.get(), {1, 2, 3, 4}, 0, [&](bool) { ++done; });
    bus.Send(tester.get(), {5}, 0, [&](bool) { ++done; });
    bus.Hold(tester.get(), true);
    context.Run(2000);
    bus.Detach(tester.get());
    tester.reset();
    context.Run(100000);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(ecu.heard.size(), 4u);  // the burst on the wire finishes, the next never starts
    EXPECT_FALSE(ecu.levels.empty());
    EXPECT_FALSE(ecu.levels.back().first);  // its hold ended with it
}

}  // namespace
