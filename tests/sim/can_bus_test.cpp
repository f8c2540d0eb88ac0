// The CAN bus model: who hears a frame, who acknowledges it, the order of
// arbitration, and the time a frame occupies the wires.
#include <gtest/gtest.h>

#include "bus/can_bus.h"
#include "bus_context.h"

namespace {

using namespace kxsim;

struct sNode final : iCanNode {
    sNode(std::uint32_t baud = 0, bool acks = true, bool device = false) : baud(baud), acks(acks), device(device) {}
    void OnCanFrame(const sCanFrame& f, std::uint64_t micros) override {
        heard.push_back(f.id);
        at.push_back(micros);
    }
    std::uint32_t CanBaud() const override { return baud; }
    bool Acknowledges() const override { return acks; }
    bool OnDevice() const override { return device; }

    std::uint32_t baud;
    bool acks;
    bool device;
    std::vector<std::uint32_t> heard;
    std::vector<std::uint64_t> at;
};

sCanFrame Frame(std::uint32_t id, std::initializer_list<std::uint8_t> data = {}, bool extended = false) {
    sCanFrame f;
    f.id = id;
    f.extended = extended;
    for (std::uint8_t b : data) f.data[f.dlc++] = b;
    return f;
}

sBusConfig Config(eBusTiming timing, std::uint32_t baud = 500000) {
    sBusConfig c;
    c.name = "hs-can";
    c.kind = eBusKind::Can;
    c.timing = timing;
    c.pinA = 6;
    c.pinB = 14;
    c.baud = baud;
    return c;
}

TEST(SimCanBus, AFrameNeedsAnotherNodeAtItsRateToBeAcknowledged) {
    kxsimtest::cBusContext context;
    cCanBus bus(Config(eBusTiming::Instant), context);
    sNode sender(500000, true, true);
    sNode slow(250000);
    sNode quiet(0, /*acks*/ false);
    bus.Attach(&sender);
    bus.Attach(&slow);
    bus.Attach(&quiet);
    std::vector<eCanResult> results;
    auto record = [&](eCanResult r) { results.push_back(r); };

    // The listen-only node hears it but does not acknowledge; the node at
    // 250 kbit/s hears nothing.
    bus.Transmit(&sender, Frame(0x7DF, {2, 1, 0x0C}), record);
    EXPECT_EQ(quiet.heard, (std::vector<std::uint32_t>{0x7DF}));
    EXPECT_TRUE(slow.heard.empty());
    EXPECT_TRUE(sender.heard.empty());

    sNode ecu;  // at the bus's own rate
    bus.Attach(&ecu);
    bus.Transmit(&sender, Frame(0x7DF, {2, 1, 0x0C}), record);
    // A node off the bus's rate is heard by no one.
    bus.Transmit(&slow, Frame(0x123), record);
    EXPECT_EQ(results, (std::vector<eCanResult>{eCanResult::NoAck, eCanResult::Sent, eCanResult::NoAck}));
    EXPECT_EQ(ecu.heard, (std::vector<std::uint32_t>{0x7DF}));
    ASSERT_EQ(bus.Log().size(), 3u);
    EXPECT_FALSE(bus.Log()[0].acknowledged);
    EXPECT_TRUE(bus.Log()[1].fromDevice);
    EXPECT_EQ(bus.Log()[1].message, (std::vector<std::uint8_t>{0, 0, 7, 0xDF, 2, 1, 0x0C}));
}

TEST(SimCanBus, TheDeviceNeverHearsItsOwnFrames) {
    kxsimtest::cBusContext context;
    cCanBus bus(Config(eBusTiming::Instant), context);
    sNode channelA(0, true, true), channelB(0, true, true), ecu;
    for (sNode* n : {&channelA, &channelB, &ecu}) bus.Attach(n);
    bus.Transmit(&channelA, Frame(0x100));
    bus.Transmit(&ecu, Frame(0x7E8));
    EXPECT_EQ(channelB.heard, (std::vector<std::uint32_t>{0x7E8}));
    EXPECT_EQ(channelA.heard, (std::vector<std::uint32_t>{0x7E8}));
    EXPECT_EQ(ecu.heard, (std::vector<std::uint32_t>{0x100}));
}

TEST(SimCanBus, TheLowerIdentifierWinsTheBus) {
    kxsimtest::cBusContext context;
    cCanBus bus(Config(eBusTiming::Wire), context);
    sNode a, b, c, listener;
    for (sNode* n : {&a, &b, &c, &listener}) bus.Attach(n);
    // Queued at the same moment: arbitration decides.
    bus.Transmit(&a, Frame(0x300, {1}));
    bus.Transmit(&b, Frame(0x100, {1}));
    bus.Transmit(&c, Frame(0x100 << 18, {1}, /*extended*/ true));  // same 11 leading bits as 0x100
    context.Run(0);
    // While 0x100 is on the wires, 0x050 arrives: it competes when the bus is free again.
    bus.Transmit(&a, Frame(0x050, {1}));
    context.Run(10000);
    EXPECT_EQ(listener.heard, (std::vector<std::uint32_t>{0x100, 0x050, 0x100 << 18, 0x300}));
    // Each frame ends one frame time after the one before.
    const std::uint64_t t = cCanBus::WireMicros(Frame(0x100, {1}), 500000);
    EXPECT_EQ(listener.at[0], t);
    EXPECT_EQ(listener.at[1], t + cCanBus::WireMicros(Frame(0x050, {1}), 500000));
}

TEST(SimCanBus, AFrameTakesItsBitsWithTheirStuffBits) {
    // Without stuffing a standard frame is 47 + 8 n bits (interframe space
    // included), an extended one 67 + 8 n; stuffing adds at most one bit per
    // four after the first of the stuffed part (start of frame to CRC).
    struct sCase {
        sCanFrame frame;
        std::uint32_t plain;
        std::uint32_t stuffed;  // length of the stuffed part
    };
    const sCase cases[] = {
        {Frame(0x7DF, {2, 1, 0x0C, 0, 0, 0, 0, 0}), 47 + 64, 34 + 64},
        {Frame(0x000, {0, 0, 0, 0, 0, 0, 0, 0}), 47 + 64, 34 + 64},
        {Frame(0x555, {0x55, 0x55}), 47 + 16, 34 + 16},
        {Frame(0x18DAF110, {3, 0x41, 0x0C}, true), 67 + 24, 54 + 24},
        {Frame(0x7E8), 47, 34},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(c.frame.id);
        const std::uint32_t bits = CanFrameBits(c.frame);
        EXPECT_GE(bits, c.plain);
        EXPECT_LE(bits, c.plain + (c.stuffed - 1) / 4);
        EXPECT_EQ(cCanBus::WireMicros(c.frame, 500000), bits * 2u);
    }
    // Long runs of equal bits need stuffing; alternating bits need none in the data.
    EXPECT_GT(CanFrameBits(cases[1].frame), CanFrameBits(Frame(0x2AA, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55})));
    EXPECT_GE(CanFrameBits(cases[1].frame), 47u + 64 + 64 / 5);
}

TEST(SimCanBus, MessagesBecomeFramesOnlyWithinTheirIdentifierWidth) {
    EXPECT_TRUE(CanFrameOf({0, 0, 7, 0xFF}, false));
    EXPECT_FALSE(CanFrameOf({0, 0, 8, 0x00}, false));
    EXPECT_TRUE(CanFrameOf({0x1F, 0xFF, 0xFF, 0xFF}, true));
    EXPECT_FALSE(CanFrameOf({0x20, 0, 0, 0}, true));
    EXPECT_FALSE(CanFrameOf({0, 0, 1}, false));
    EXPECT_FALSE(CanFrameOf(std::vector<std::uint8_t>(13, 0), false));
    const auto f = CanFrameOf({0, 0, 7, 0xE8, 4, 0x41, 0x0C, 0x0D, 0x48}, false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->dlc, 5);
    EXPECT_EQ(MessageOf(*f), (std::vector<std::uint8_t>{0, 0, 7, 0xE8, 4, 0x41, 0x0C, 0x0D, 0x48}));
}

}  // namespace
