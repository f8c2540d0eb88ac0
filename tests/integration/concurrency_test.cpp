// Sixteen application threads on two simulated devices with two channel
// slots each, mixing every channel call with Disconnect/Connect and
// Close/Open of the same channels and devices (race_run.h): once on raw CAN
// channels alone, at the highest message rate, and once with every channel
// family drawn afresh at each connect. What may go wrong is only what the
// races themselves make of the calls; every call returns within its bound
// (a watchdog ends the run when one does not), and afterwards no device,
// channel, thread or descriptor of the run is left.
//
// KX_STRESS_SECONDS sets the length of each run (default 2 s, the test
// command's short form; scripts/soak runs it for a minute).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cPassThruLibrary.h"
#include "in_process_simulator.h"
#include "j2534.h"
#include "process_resources.h"
#include "race_families.h"
#include "scenario/scenario.h"

namespace {

using namespace kxtest::race;

const std::vector<std::string> kSerials = {"SIMRAXO010001230", "SIMRAXO010004560"};
const std::vector<std::string> kNames = {"RAXO #000123", "RAXO #000456"};

sExports LinkedExports() {
    sExports x;
    x.open = &PassThruOpen;
    x.close = &PassThruClose;
    x.connect = &PassThruConnect;
    x.disconnect = &PassThruDisconnect;
    x.read = &PassThruReadMsgs;
    x.write = &PassThruWriteMsgs;
    x.startPeriodic = &PassThruStartPeriodicMsg;
    x.stopPeriodic = &PassThruStopPeriodicMsg;
    x.startFilter = &PassThruStartMsgFilter;
    x.stopFilter = &PassThruStopMsgFilter;
    x.ioctl = &PassThruIoctl;
    x.getLastError = &PassThruGetLastError;
    return x;
}

// Runs the race on two in-process devices and checks what it left.
sRaceTally Race(sRacePlan plan) {
    kxtest::cInProcessSimulator sim("kxst", kxsim::ParseScenario(RaceScenarioJson(kSerials)).devices);
    const kxtest::sProcessResources before = kxtest::CountProcessResources();

    plan.devices = kNames;
    plan.seconds = StressSeconds(2.0);
    const sRaceTally tally = cRaceRun(LinkedExports(), plan).Run();

    tally.Print(stdout);
    for (std::size_t i = 0; i < tally.failures.size() && i < 20; ++i) ADD_FAILURE() << tally.failures[i];
    EXPECT_EQ(tally.failures.size(), 0u);
    long read = 0;
    for (const auto& family : tally.messagesRead) read += family.second;
    EXPECT_GT(read, 0) << "no read found a message";

    EXPECT_EQ(kx::Library().Devices().size(), 0u);
    EXPECT_EQ(kx::Library().Channels().size(), 0u);
    // The library's threads end with their sessions, the descriptors with
    // their ports; the callback and reader threads may take a moment.
    std::string counted;
    EXPECT_TRUE(kxtest::ResourcesReturn(before, counted)) << counted;
    return tally;
}

}  // namespace

TEST(Concurrency, SixteenThreadsOnTwoDevicesWithTwoChannelsEach) {
    sRacePlan plan;
    plan.slots = CanOnly();
    const sRaceTally tally = Race(plan);
    EXPECT_GT(tally.Count("PassThruWriteMsgs(CAN)"), 0) << "no write went through";
    EXPECT_GT(tally.Count("PassThruWriteMsgs(CAN_PS)"), 0) << "no write went through";
}

// Each (re)connect draws the slot's family: CAN, ISO 15765, J1939, J1850 VPW
// or J1708 in slot 0; CAN or ISO 15765 on the second CAN pins, ISO 9141,
// ISO 14230, GM UART or CEC1 in slot 1; one connect in eight draws from the
// other slot's families and meets its resources. Channels and devices last
// longer than on raw CAN, so that address claims and initialisations on
// the line come through as well as being cut short.
TEST(Concurrency, EveryChannelFamilyOnTwoDevicesWithTwoChannelsEach) {
    const sRaceTally tally = Race(EveryFamilyPlan());
    for (const auto& slot : EveryFamily())
        for (const sRaceFamily& f : slot)
            EXPECT_GT(tally.connected.count(f.name) ? tally.connected.at(f.name) : 0, 0) << f.name << " never connected";
}
