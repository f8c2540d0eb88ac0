// The single-line serial buses and the vehicle's nodes on them: check bytes
// against the standards, who hears a frame, bus access by priority and idle
// time, breaks, and the nodes' answers (SAE J1979 in the VPW form, J1587
// parameters, an ALDL poll after the device took the line, a CEC1 source).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bus/serial_bus.h"
#include "bus_context.h"
#include "ecu/serial_nodes.h"

namespace {

using namespace kxsim;
using tBytes = std::vector<std::uint8_t>;

struct sNode final : iSerialNode {
    explicit sNode(bool device = false, std::uint32_t baud = 0) : device(device), baud(baud) {}
    void OnSerialFrame(const sSerialFrame& f) override {
        heard.push_back(f.wire);
        at.push_back(f.micros);
        errors.push_back(f.receiveError);
    }
    void OnBreak(std::uint64_t) override { ++breaks; }
    bool OnDevice() const override { return device; }
    std::uint32_t SerialBaud() const override { return baud; }

    bool device;
    std::uint32_t baud;
    std::vector<tBytes> heard;
    std::vector<std::uint64_t> at;
    std::vector<bool> errors;
    int breaks = 0;
};

sBusConfig Config(eBusKind kind, eBusTiming timing = eBusTiming::Instant, std::uint32_t baud = 0) {
    sBusConfig c;
    c.name = BusKindName(kind);
    c.kind = kind;
    c.timing = timing;
    c.baud = baud;
    return c;
}

TEST(SimSerialBus, CheckBytesAreThoseOfTheStandards) {
    // CRC-8 of SAE J1850: the catalogued check value of "123456789", and
    // the CRC of the OBD-II request "PIDs supported" as testers send it.
    const std::string nine = "123456789";
    EXPECT_EQ(J1850Crc(reinterpret_cast<const std::uint8_t*>(nine.data()), nine.size()), 0x4B);
    const struct {
        eBusKind kind;
        tBytes message;
        tBytes wire;
    } cases[] = {
        {eBusKind::J1850Vpw, {0x68, 0x6A, 0xF1, 0x01, 0x00}, {0x68, 0x6A, 0xF1, 0x01, 0x00, 0x17}},
        {eBusKind::J1708, {0x80, 0x54}, {0x80, 0x54, 0x2C}},  // the sum of all bytes is 0
        {eBusKind::Uart, {0xF0, 0x55}, {0xF0, 0x55, 0xBB}},
        {eBusKind::Cec1, {0x4F, 0x82, 0x10, 0x00}, {0x4F, 0x82, 0x10, 0x00}},  // CEC1 has no check byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BusKindName(c.kind));
        EXPECT_EQ(SerialWireFrame(c.kind, c.message), c.wire);
    }
}

TEST(SimSerialBus, NobodyHearsItselfAndTheDeviceReachesOnlyTheVehicle) {
    kxsimtest::cBusContext context;
    cSerialBus bus(Config(eBusKind::J1708), context);
    sNode device(true), otherChannel(true), vehicle, slow(false, 19200);
    for (sNode* n : {&device, &otherChannel, &vehicle, &slow}) bus.Attach(n);
    int done = 0;
    bus.Transmit(&device, {0x80, 0x54, 0x2C}, 8, [&](bool heard) { done += heard ? 1 : 100; });
    EXPECT_EQ(done, 0) << "never from inside the call";
    context.Run(0);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(device.heard.empty());
    EXPECT_TRUE(otherChannel.heard.empty());
    EXPECT_TRUE(slow.heard.empty()) << "a node at another rate hears nothing";
    ASSERT_EQ(vehicle.heard.size(), 1u);

    bus.Transmit(&vehicle, {0x80, 0x54, 0x2C}, 8, {});
    context.Run(0);
    EXPECT_EQ(device.heard.size(), 1u);
    EXPECT_EQ(otherChannel.heard.size(), 1u);
    EXPECT_EQ(vehicle.heard.size(), 1u);
    ASSERT_EQ(bus.Log().size(), 2u);
    EXPECT_TRUE(bus.Log()[0].fromDevice);
    EXPECT_FALSE(bus.Log()[1].fromDevice);

    bus.Break(&vehicle);
    EXPECT_EQ(device.breaks, 1);
    EXPECT_EQ(vehicle.breaks, 0);
}

// A node that leaves the bus (its channel closed) while its frame is on the
// line: the frame ends there, nobody hears it, and the node, gone, is never
// called back; the line is free for the next frame.
TEST(SimSerialBus, AFrameOnTheLineWhenItsSenderLeavesEndsThere) {
    kxsimtest::cBusContext context;
    cSerialBus bus(Config(eBusKind::J1708, eBusTiming::Wire, 9600), context);
    auto leaving = std::make_unique<sNode>(true);
    sNode vehicle, device(true);
    for (sNode* n : {leaving.get(), &vehicle, &device}) bus.Attach(n);
    int done = 0;
    bus.Transmit(leaving.get(), {0x80, 0x54, 0x2C}, 8, [&](bool) { ++done; });
    bus.Detach(leaving.get());
    leaving.reset();
    bus.Transmit(&device, {0x80, 0x6E, 0x12}, 8, {});
    context.Run(1000000);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(vehicle.heard.size(), 1u);
    EXPECT_EQ(vehicle.heard[0], (tBytes{0x80, 0x6E, 0x12}));
}

TEST(SimSerialBus, J1708AccessGoesByPriorityAfterTheIdleTime) {
    kxsimtest::cBusContext context;
    cSerialBus bus(Config(eBusKind::J1708, eBusTiming::Wire, 9600), context);
    sNode a, b, listener;
    for (sNode* n : {&a, &b, &listener}) bus.Attach(n);
    // The line is busy with a first frame; two more wait, the later one at
    // the higher priority: it goes first.
    bus.Transmit(&a, {0x80, 0x01, 0x7F}, 8, {});
    bus.Transmit(&a, {0x80, 0x02, 0x7E}, 8, {});
    bus.Transmit(&b, {0x81, 0x03, 0x7C}, 1, {});
    context.Run(1000000);
    ASSERT_EQ(listener.heard.size(), 3u);
    EXPECT_EQ(listener.heard[1][1], 0x03);
    EXPECT_EQ(listener.heard[2][1], 0x02);
    // Three characters of ten bits at 9600 bit/s, after the idle time of
    // (12 + 2 x priority) bit times.
    const std::uint64_t frame = 3 * 10 * 1000000 / 9600;
    EXPECT_EQ(bus.FrameMicros(3), frame);
    EXPECT_EQ(bus.AccessMicros(8), (12 + 16) * 1000000 / 9600);
    EXPECT_EQ(listener.at[0], bus.AccessMicros(8) + frame);
    EXPECT_EQ(listener.at[1], listener.at[0] + bus.AccessMicros(1) + frame);
    EXPECT_EQ(listener.at[2], listener.at[1] + bus.AccessMicros(8) + frame);
}

TEST(SimSerialBus, InjectedFaultsReachTheNodes) {
    kxsimtest::cBusContext context;
    cSerialBus bus(Config(eBusKind::J1708), context);
    sNode device(true);
    bus.Attach(&device);
    ASSERT_TRUE(bus.Inject({0x80, 0x54}, 0));
    ASSERT_TRUE(bus.Inject({0x80, 0x54}, kInjectBadCheck));
    ASSERT_TRUE(bus.Inject({0x80, 0x54}, kInjectReceiveError));
    ASSERT_TRUE(bus.Inject({}, kInjectBreak));
    EXPECT_FALSE(bus.Inject({}, 0));
    context.Run(0);
    ASSERT_EQ(device.heard.size(), 3u);
    EXPECT_EQ(device.heard[0], (tBytes{0x80, 0x54, 0x2C}));
    EXPECT_NE(device.heard[1][2], 0x2C);
    EXPECT_EQ(device.errors, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(device.breaks, 1);
    EXPECT_EQ(SerialFaultFlag("bad_checksum"), kInjectBadCheck);
    EXPECT_FALSE(SerialFaultFlag("flood"));
}

// A tester on a serial bus: sends requests, keeps what the nodes answer.
struct sTester final : iSerialNode {
    void OnSerialFrame(const sSerialFrame& f) override { heard.push_back(f.wire); }
    std::vector<tBytes> heard;
};

struct sNodeRig {
    explicit sNodeRig(eBusKind kind, const std::string& nodeKind, sSerialNodeSettings settings = {})
        : bus(Config(kind), context) {
        bus.Attach(&tester);
        node = MakeSerialNode(nodeKind, nodeKind, settings, bus, context.Scheduler());
    }
    ~sNodeRig() {
        node.reset();
        bus.Detach(&tester);
    }
    void Request(const tBytes& message) {
        bus.Transmit(&tester, SerialWireFrame(bus.Kind(), message), 8, {});
        context.Run(context.now);
    }
    kxsimtest::cBusContext context;
    cSerialBus bus;
    sTester tester;
    std::unique_ptr<iEcu> node;
};

TEST(SimSerialNodes, TheVpwControllerAnswersJ1979) {
    sNodeRig rig(eBusKind::J1850Vpw, "vpw-obd");
    // Mode 01 PID 0C: engine speed in quarter rpm, from the responder 0x10.
    rig.Request({0x68, 0x6A, 0xF1, 0x01, 0x0C});
    ASSERT_EQ(rig.tester.heard.size(), 1u);
    const tBytes& rpm = rig.tester.heard[0];
    ASSERT_EQ(rpm.size(), 8u);
    EXPECT_EQ(tBytes(rpm.begin(), rpm.begin() + 5), (tBytes{0x48, 0x6B, 0x10, 0x41, 0x0C}));
    EXPECT_EQ(rpm.back(), J1850Crc(rpm.data(), rpm.size() - 1));
    // Mode 09 PID 02: the VIN in five numbered frames of four bytes, the
    // first padded with three zeros.
    rig.tester.heard.clear();
    rig.Request({0x68, 0x6A, 0xF1, 0x09, 0x02});
    ASSERT_EQ(rig.tester.heard.size(), 5u);
    std::string vin;
    for (std::size_t i = 0; i < 5; ++i) {
        const tBytes& f = rig.tester.heard[i];
        ASSERT_EQ(f.size(), 11u);
        EXPECT_EQ(tBytes(f.begin(), f.begin() + 6), (tBytes{0x48, 0x6B, 0x10, 0x49, 0x02, static_cast<std::uint8_t>(i + 1)}));
        vin.append(f.begin() + 6, f.begin() + 10);
    }
    EXPECT_EQ(vin, std::string(3, '\0') + "1KXSIM00000000001");
    // A request with a bad CRC, or for another responder, is not answered.
    rig.tester.heard.clear();
    rig.bus.Transmit(&rig.tester, {0x68, 0x6A, 0xF1, 0x01, 0x0C, 0x00}, 8, {});
    rig.context.Run(0);
    rig.Request({0x68, 0x11, 0xF1, 0x01, 0x0C});
    EXPECT_TRUE(rig.tester.heard.empty());
    // The status frame, once a second.
    rig.tester.heard.clear();
    rig.context.Run(1000000);
    ASSERT_EQ(rig.tester.heard.size(), 1u);
    EXPECT_EQ(rig.tester.heard[0][0], 0x88);
}

TEST(SimSerialNodes, TheJ1708EngineBroadcastsAndAnswersAParameterRequest) {
    sNodeRig rig(eBusKind::J1708, "j1708-engine");
    rig.context.Run(1000000);
    ASSERT_EQ(rig.tester.heard.size(), 1u);
    // MID 128; PID 84 road speed (one byte), 190 engine speed (two bytes,
    // 0.25 rpm each, low first), 110 coolant (one byte, degrees F); checksum.
    EXPECT_EQ(rig.tester.heard[0], (tBytes{0x80, 84, 0, 190, 0x48, 0x0D, 110, 194, 0xE9}));
    std::uint8_t sum = 0;
    for (std::uint8_t b : rig.tester.heard[0]) sum = static_cast<std::uint8_t>(sum + b);
    EXPECT_EQ(sum, 0);
    rig.tester.heard.clear();
    rig.Request({0xAC, 0x00, 190});  // PID 0: request parameter 190
    ASSERT_EQ(rig.tester.heard.size(), 1u);
    EXPECT_EQ(rig.tester.heard[0], (tBytes{0x80, 190, 0x48, 0x0D, J1708Checksum({0x80, 190, 0x48, 0x0D})}));
    rig.tester.heard.clear();
    rig.Request({0xAC, 0x00, 0x01});  // a parameter the engine does not have
    EXPECT_TRUE(rig.tester.heard.empty());
}

TEST(SimSerialNodes, TheAldlControllerAnswersPollsOnlyWhenTheDeviceIsMaster) {
    sNodeRig rig(eBusKind::Uart, "aldl");
    rig.Request({0xF4, 0x57, 0x01, 0x00});
    EXPECT_TRUE(rig.tester.heard.empty()) << "the line's own master polls";
    rig.context.Run(1000000);
    ASSERT_EQ(rig.tester.heard.size(), 1u);
    EXPECT_EQ(rig.tester.heard[0], (tBytes{0xF0, 0x55, 0xBB}));  // its heartbeat
    rig.tester.heard.clear();
    rig.bus.SetDeviceMaster(true, 0xF4);
    rig.context.Run(3000000);
    EXPECT_TRUE(rig.tester.heard.empty()) << "no heartbeat once the device is master";
    rig.Request({0xF4, 0x57, 0x01, 0x00});
    ASSERT_EQ(rig.tester.heard.size(), 1u);
    const tBytes& answer = rig.tester.heard[0];
    ASSERT_EQ(answer.size(), 24u);
    EXPECT_EQ(answer[0], 0xF4);
    EXPECT_EQ(answer[1], 23 + 0x53);  // the length byte of a 23-byte message
    EXPECT_EQ(answer[2], 0x01);
    EXPECT_EQ(answer.back(), *SerialCheckByte(eBusKind::Uart, tBytes(answer.begin(), answer.end() - 1)));
}

TEST(SimSerialNodes, TheCecSourceSends) {
    sSerialNodeSettings s;
    s.periodMs = 250;
    s.bytes = {0x40, 0x04};
    sNodeRig rig(eBusKind::Cec1, "cec-source", s);
    rig.context.Run(1000000);
    EXPECT_EQ(rig.tester.heard, (std::vector<tBytes>(4, tBytes{0x40, 0x04})));
}

}  // namespace
