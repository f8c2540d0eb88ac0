// Simulated ECUs, checked against SAE J1979 (OBD-II) and the single-frame
// format of ISO 15765-2 that carries it on CAN.
#include <gtest/gtest.h>

#include "bus/can_bus.h"
#include "bus_context.h"
#include "ecu/can_single_frame_adapter.h"
#include "ecu/obd2_service.h"

namespace {

using namespace kxsim;
using tBytes = std::vector<std::uint8_t>;

// J1979 mode 01 answers: 0x41, the PID, then its data bytes.
TEST(SimObd2, CurrentDataAnswersAreTheModePlus0x40ThePidAndItsBytes) {
    cObd2Service ecu(cObd2Service::IdleEngine());
    const auto rpm = ecu.Answer({0x01, 0x0C}, true);
    ASSERT_TRUE(rpm);
    ASSERT_EQ(rpm->size(), 4u);
    EXPECT_EQ((*rpm)[0], 0x41);
    EXPECT_EQ((*rpm)[1], 0x0C);
    const double engineSpeed = (256.0 * (*rpm)[2] + (*rpm)[3]) / 4;  // PID 0C: (256 A + B) / 4 rpm
    EXPECT_GE(engineSpeed, 500);
    EXPECT_LE(engineSpeed, 1200);  // an engine at idle

    const auto coolant = ecu.Answer({0x01, 0x05}, true);  // PID 05: A - 40 degrees C
    ASSERT_TRUE(coolant);
    ASSERT_EQ(coolant->size(), 3u);
    EXPECT_GE((*coolant)[2] - 40, 70);
    EXPECT_LE((*coolant)[2] - 40, 110);
    const auto speed = ecu.Answer({0x01, 0x0D}, false);  // PID 0D: A km/h
    EXPECT_EQ(speed, (std::optional<tBytes>{{0x41, 0x0D, 0x00}}));

    // Several PIDs in one request: one answer listing each with its data.
    const auto two = ecu.Answer({0x01, 0x0D, 0x05}, true);
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (tBytes{0x41, 0x0D, 0x00, 0x05, (*coolant)[2]}));
}

TEST(SimObd2, SupportedPidWordsDescribeTheTable) {
    cObd2Service ecu({{0x01, {0, 0, 0, 0}}, {0x0C, {0x0D, 0x48}}, {0x20 + 0x0F, {0x99}}, {0x42, {0x36, 0xB0}}});
    // PID 00: bit 31 stands for PID 01 ... bit 0 for PID 20, the next word.
    const auto word0 = ecu.Answer({0x01, 0x00}, true);
    ASSERT_TRUE(word0);
    ASSERT_EQ(word0->size(), 6u);
    const std::uint32_t w0 = (*word0)[2] << 24 | (*word0)[3] << 16 | (*word0)[4] << 8 | (*word0)[5];
    EXPECT_EQ(w0, (1u << (32 - 0x01)) | (1u << (32 - 0x0C)) | 1u);
    const auto word1 = ecu.Answer({0x01, 0x20}, true);
    ASSERT_TRUE(word1);
    const std::uint32_t w1 = (*word1)[2] << 24 | (*word1)[3] << 16 | (*word1)[4] << 8 | (*word1)[5];
    EXPECT_EQ(w1, (1u << (32 - 0x0F)) | 1u);
    const auto word2 = ecu.Answer({0x01, 0x40}, true);
    ASSERT_TRUE(word2);
    const std::uint32_t w2 = (*word2)[2] << 24 | (*word2)[3] << 16 | (*word2)[4] << 8 | (*word2)[5];
    EXPECT_EQ(w2, 1u << (32 - 0x02));
    // The word after the last is not supported: no answer.
    EXPECT_FALSE(ecu.Answer({0x01, 0x60}, true));
}

TEST(SimObd2, WhatTheEcuDoesNotSupportGetsNoAnswer) {
    cObd2Service ecu(cObd2Service::IdleEngine());
    const struct {
        const char* what;
        tBytes request;
        std::optional<tBytes> answer;
    } cases[] = {
        {"an unsupported PID", {0x01, 0x0A}, std::nullopt},
        {"mode 01 without a PID", {0x01}, std::nullopt},
        {"an unsupported mode", {0x22, 0xF1, 0x90}, std::nullopt},
        {"stored trouble codes: none", {0x03}, tBytes{0x43, 0x00}},
        {"pending trouble codes: none", {0x07}, tBytes{0x47, 0x00}},
        {"clear trouble codes", {0x04}, tBytes{0x44}},
        {"an empty request", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ecu.Answer(c.request, true), c.answer);
    }
}

struct sTester final : iCanNode {
    void OnCanFrame(const sCanFrame& f, std::uint64_t micros) override {
        heard.push_back(f);
        at.push_back(micros);
    }
    std::uint32_t CanBaud() const override { return 0; }
    std::vector<sCanFrame> heard;
    std::vector<std::uint64_t> at;
};

sCanFrame Frame(std::uint32_t id, tBytes data, bool extended = false) {
    sCanFrame f;
    f.id = id;
    f.extended = extended;
    for (std::uint8_t b : data) f.data[f.dlc++] = b;
    return f;
}

TEST(SimObd2, OnCanRequestsAndAnswersAreSingleFramesOfEightBytes) {
    kxsimtest::cBusContext context;
    sBusConfig config;
    config.name = "hs-can";
    config.kind = eBusKind::Can;
    config.baud = 500000;
    cCanBus bus(config, context);
    cObd2Service service(cObd2Service::IdleEngine());
    cCanSingleFrameAdapter ecu(bus, context.Scheduler(), sCanAddressing{}, service);
    sTester tester;
    bus.Attach(&tester);

    const struct {
        const char* what;
        sCanFrame request;
        bool answered;
    } cases[] = {
        {"functional 7DF", Frame(0x7DF, {0x02, 0x01, 0x0C, 0, 0, 0, 0, 0}), true},
        {"physical 7E0", Frame(0x7E0, {0x02, 0x01, 0x0C, 0, 0, 0, 0, 0}), true},
        {"a short frame", Frame(0x7DF, {0x02, 0x01, 0x0C}), true},
        {"another ECU's identifier", Frame(0x7E1, {0x02, 0x01, 0x0C, 0, 0, 0, 0, 0}), false},
        {"the same identifier with 29 bits", Frame(0x7DF, {0x02, 0x01, 0x0C, 0, 0, 0, 0, 0}, true), false},
        {"a first frame (not single)", Frame(0x7DF, {0x10, 0x08, 0x01, 0x0C, 0, 0, 0, 0}), false},
        {"a length beyond the frame", Frame(0x7DF, {0x05, 0x01, 0x0C}), false},
        {"an unsupported PID", Frame(0x7DF, {0x02, 0x01, 0x0A, 0, 0, 0, 0, 0}), false},
    };
    std::uint64_t t = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tester.heard.clear();
        tester.at.clear();
        t += 100000;
        context.Run(t);
        bus.Transmit(&tester, c.request);
        context.Run(t + 50000);  // J1979: an answer within P2 (50 ms)
        if (!c.answered) {
            EXPECT_TRUE(tester.heard.empty());
            continue;
        }
        ASSERT_EQ(tester.heard.size(), 1u);
        const sCanFrame& r = tester.heard[0];
        EXPECT_EQ(r.id, 0x7E8u);
        EXPECT_FALSE(r.extended);
        EXPECT_EQ(r.dlc, 8);  // padded to eight bytes
        EXPECT_EQ(r.data[0], 0x04);  // single frame, four bytes
        EXPECT_EQ(r.data[1], 0x41);
        EXPECT_EQ(r.data[2], 0x0C);
        EXPECT_LE(tester.at[0] - t, 50000u);
    }
}

}  // namespace
