// Simulated ECUs, checked against SAE J1979 (OBD-II) and the single-frame
// format of ISO 15765-2 that carries it on CAN.
#include <gtest/gtest.h>

#include "bus/can_bus.h"
#include "bus_context.h"
#include "ecu/can_diagnostic_ecu.h"
#include "device/cSimDevice.h"
#include "ecu/obd2_service.h"

namespace {

using namespace kxsim;
using tBytes = std::vector<std::uint8_t>;

sObd2Data Idle() {
    sObd2Data d;
    d.pids = cObd2Service::IdleEngine();
    return d;
}

// The one answer of a request, none when the ECU stays silent.
std::optional<tBytes> One(const std::vector<sAnswer>& answers) {
    if (answers.empty()) return std::nullopt;
    EXPECT_EQ(answers.size(), 1u);
    return answers[0].bytes;
}

// J1979 mode 01 answers: 0x41, the PID, then its data bytes.
TEST(SimObd2, CurrentDataAnswersAreTheModePlus0x40ThePidAndItsBytes) {
    cObd2Service ecu(Idle());
    const auto rpm = One(ecu.Answer({0x01, 0x0C}, true, 0));
    ASSERT_TRUE(rpm);
    ASSERT_EQ(rpm->size(), 4u);
    EXPECT_EQ((*rpm)[0], 0x41);
    EXPECT_EQ((*rpm)[1], 0x0C);
    const double engineSpeed = (256.0 * (*rpm)[2] + (*rpm)[3]) / 4;  // PID 0C: (256 A + B) / 4 rpm
    EXPECT_GE(engineSpeed, 500);
    EXPECT_LE(engineSpeed, 1200);  // an engine at idle

    const auto coolant = One(ecu.Answer({0x01, 0x05}, true, 0));  // PID 05: A - 40 degrees C
    ASSERT_TRUE(coolant);
    ASSERT_EQ(coolant->size(), 3u);
    EXPECT_GE((*coolant)[2] - 40, 70);
    EXPECT_LE((*coolant)[2] - 40, 110);
    const auto speed = One(ecu.Answer({0x01, 0x0D}, false, 0));  // PID 0D: A km/h
    EXPECT_EQ(speed, (std::optional<tBytes>{{0x41, 0x0D, 0x00}}));

    // Several PIDs in one request: one answer listing each with its data.
    const auto two = One(ecu.Answer({0x01, 0x0D, 0x05}, true, 0));
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, (tBytes{0x41, 0x0D, 0x00, 0x05, (*coolant)[2]}));
}

TEST(SimObd2, SupportedPidWordsDescribeTheTable) {
    sObd2Data table;
    table.pids = {{0x01, {0, 0, 0, 0}}, {0x0C, {0x0D, 0x48}}, {0x20 + 0x0F, {0x99}}, {0x42, {0x36, 0xB0}}};
    cObd2Service ecu(table);
    // PID 00: bit 31 stands for PID 01 ... bit 0 for PID 20, the next word.
    const auto word0 = One(ecu.Answer({0x01, 0x00}, true, 0));
    ASSERT_TRUE(word0);
    ASSERT_EQ(word0->size(), 6u);
    const std::uint32_t w0 = (*word0)[2] << 24 | (*word0)[3] << 16 | (*word0)[4] << 8 | (*word0)[5];
    EXPECT_EQ(w0, (1u << (32 - 0x01)) | (1u << (32 - 0x0C)) | 1u);
    const auto word1 = One(ecu.Answer({0x01, 0x20}, true, 0));
    ASSERT_TRUE(word1);
    const std::uint32_t w1 = (*word1)[2] << 24 | (*word1)[3] << 16 | (*word1)[4] << 8 | (*word1)[5];
    EXPECT_EQ(w1, (1u << (32 - 0x0F)) | 1u);
    const auto word2 = One(ecu.Answer({0x01, 0x40}, true, 0));
    ASSERT_TRUE(word2);
    const std::uint32_t w2 = (*word2)[2] << 24 | (*word2)[3] << 16 | (*word2)[4] << 8 | (*word2)[5];
    EXPECT_EQ(w2, 1u << (32 - 0x02));
    // The word after the last is not supported: no answer.
    EXPECT_FALSE(One(ecu.Answer({0x01, 0x60}, true, 0)));
}

TEST(SimObd2, WhatTheEcuDoesNotSupportGetsNoAnswer) {
    cObd2Service ecu(Idle());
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
        EXPECT_EQ(One(ecu.Answer(c.request, true, 0)), c.answer);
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
    sCanEcuSettings settings;
    settings.obd2 = Idle();
    cCanDiagnosticEcu ecu("engine", settings, bus, context.Scheduler());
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

namespace {

// The default vehicle: a functional request reaches both ECUs, and each
// answers from its own identifier with its own supported-PID word.
TEST(SimObd2, EveryEcuOfTheDefaultVehicleAnswersTheFunctionalRequest) {
    kxsim::cManualClock clock;
    kxsim::cSimDevice device(kxsim::HealthyDevice("SIMRAXO010001230", 0, 0), clock);
    ASSERT_TRUE(device.InjectBusFrame("hs-can", {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00, 0, 0, 0, 0, 0}));
    clock.AdvanceMs(20);
    device.Advance();
    std::vector<tBytes> answers;
    for (const kxsim::sBusLogEntry& e : device.Buses().Named("hs-can")->Log())
        if (e.message.size() >= 4 && e.message[3] != 0xDF) answers.push_back(e.message);
    // PID 00: bit 31 for PID 01 ... bit 0 for "PIDs 21-40 supported".
    // Engine: 01 04 05 0B 0C 0D 0F 10 11 1C 1F and more above 0x20.
    // Transmission: 01 and 1C.
    const std::vector<tBytes> expected = {
        {0x00, 0x00, 0x07, 0xE8, 0x06, 0x41, 0x00, 0x98, 0x3B, 0x80, 0x13, 0x00},
        {0x00, 0x00, 0x07, 0xE9, 0x06, 0x41, 0x00, 0x80, 0x00, 0x00, 0x10, 0x00},
    };
    EXPECT_EQ(answers, expected);
}

// Mode 03 and 07 list the scenario's codes, PID 01 counts the stored ones and
// lights the MIL, mode 04 clears them; engine values move with time.
TEST(SimObd2, TroubleCodesAndValuesThatMove) {
    sObd2Data d = Idle();
    d.storedCodes = {*cObd2Service::ParseCode("P0301"), *cObd2Service::ParseCode("U0100")};
    d.pendingCodes = {*cObd2Service::ParseCode("C1234")};
    cObd2Service ecu(d);
    EXPECT_EQ(One(ecu.Answer({0x03}, false, 0)), (tBytes{0x43, 0x02, 0x03, 0x01, 0xC1, 0x00}));
    EXPECT_EQ(One(ecu.Answer({0x07}, false, 0)), (tBytes{0x47, 0x01, 0x52, 0x34}));
    EXPECT_EQ(One(ecu.Answer({0x01, 0x01}, false, 0))->at(2), 0x82);  // MIL on, two codes
    EXPECT_EQ(One(ecu.Answer({0x04}, false, 0)), (tBytes{0x44}));
    EXPECT_EQ(One(ecu.Answer({0x03}, false, 0)), (tBytes{0x43, 0x00}));
    EXPECT_EQ(One(ecu.Answer({0x01, 0x01}, false, 0))->at(2), 0x00);
    auto value = [&](std::uint8_t pid, std::uint64_t micros) { return *One(ecu.Answer({0x01, pid}, false, micros)); };
    EXPECT_NE(value(0x0C, 0), value(0x0C, 1000000));        // the engine speed wavers
    EXPECT_LT(value(0x05, 0)[2], value(0x05, 600000000)[2]);  // the coolant warms up
    EXPECT_GT(value(0x2F, 0)[2], value(0x2F, 3600000000)[2]); // fuel is used
    sObd2Data drive = Idle();
    drive.driveCycleSeconds = 100;
    cObd2Service driving(drive);
    EXPECT_EQ(One(driving.Answer({0x01, 0x0D}, false, 0)), (tBytes{0x41, 0x0D, 0x00}));
    EXPECT_EQ(One(driving.Answer({0x01, 0x0D}, false, 50000000)), (tBytes{0x41, 0x0D, 100}));
}

TEST(SimObd2, VehicleInformation) {
    sObd2Data d = Idle();
    d.calibrationIds = {"CAL-A", "CAL-B"};
    cObd2Service ecu(d);
    // Mode 09 PID 00: bit 31 for 01 ... : 02, 04, 06 and 0A.
    EXPECT_EQ(One(ecu.Answer({0x09, 0x00}, false, 0)), (tBytes{0x49, 0x00, 0x54, 0x40, 0x00, 0x00}));
    tBytes vin{0x49, 0x02, 0x01};
    for (char c : std::string("1KXSIM00000000001")) vin.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(One(ecu.Answer({0x09, 0x02}, false, 0)), vin);
    const tBytes cal = *One(ecu.Answer({0x09, 0x04}, false, 0));
    ASSERT_EQ(cal.size(), 3u + 32u);
    EXPECT_EQ(cal[2], 2);
    EXPECT_EQ(tBytes(cal.begin() + 19, cal.begin() + 25), (tBytes{'C', 'A', 'L', '-', 'B', 0}));
    EXPECT_EQ(One(ecu.Answer({0x09, 0x06}, false, 0))->size(), 3u + 8u);
    EXPECT_FALSE(One(ecu.Answer({0x09, 0x02, 0x04}, false, 0)));  // one information type a request
    EXPECT_FALSE(One(ecu.Answer({0x09, 0x08}, false, 0)));
}

}  // namespace
