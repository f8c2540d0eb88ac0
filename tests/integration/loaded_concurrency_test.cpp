// The concurrency run (race_run.h) through the built library loaded as an
// application loads it, against a separate kxsim with two devices whose
// vehicles carry a bus for every channel family: application threads race
// every channel call, Disconnect/Connect and Close/Open on two channel slots
// of each device, drawing a family at each connect. Only the races'
// statuses come back, no call outlives its bound (a watchdog ends the
// process), and afterwards the process holds no more threads or handles
// than before.
//
// KX_STRESS_SECONDS sets the length (default 3 s; under wine the report
// run takes 20 s).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "export_types.h"
#include "library_loader.h"
#include "process_resources.h"
#include "race_families.h"
#include "scratch_folder.h"
#include "test_settings.h"

namespace fs = std::filesystem;

namespace {

using namespace kxtest::exports;
using namespace kxtest::race;

const std::vector<std::string> kSerials = {"SIMRAXO010007770", "SIMRAXO010008880"};
const std::vector<std::string> kNames = {"RAXO #000777", "RAXO #000888"};

}  // namespace

TEST(LoadedConcurrency, ThreadsRaceEveryChannelFamilyOnTwoDevicesThroughTheLoadedLibrary) {
    const kxtest::cScratchFolder scratch{"kxlr"};
    kxtest::cTestSettings settings{scratch.Path()};
    kxtest::cLoadedLibrary lib{kxtest::LibraryPath()};
    ASSERT_TRUE(lib.Loaded());
    sExports x;
    ASSERT_TRUE(x.Resolve(lib));

    const fs::path scenario = scratch.Path() / "race.json";
    std::ofstream(scenario) << RaceScenarioJson(kSerials);
    std::vector<std::string> args{"run", "--scenario", scenario.string(), "--folder", settings.Folder().string()};
#if defined(_WIN32)
    args.insert(args.end(), {"--present-on", "usb"});
#endif
    kxtest::cChildProcess sim(kxtest::ProgramFolder() / kxtest::ProgramFile("kxsim"), args);
    ASSERT_TRUE(sim.Running());
    // The simulator says nothing when it is ready: each device opens once
    // before the run, which also leaves in place what the library keeps for
    // the process's lifetime.
    for (const std::string& name : kNames) {
        std::uint32_t id = 0;
        ASSERT_TRUE(kxtest::Eventually([&] { return x.open(const_cast<char*>(name.c_str()), &id) == STATUS_NOERROR; },
                                       std::chrono::seconds(20)))
            << name << ": " << x.LastError();
        ASSERT_EQ(x.close(id), STATUS_NOERROR) << x.LastError();
    }
    const kxtest::sProcessResources before = kxtest::CountProcessResources();

    sRacePlan plan = EveryFamilyPlan();
    plan.devices = kNames;
    plan.seconds = StressSeconds(3.0);
    const sRaceTally tally = cRaceRun(x, plan).Run();

    tally.Print(stdout);
    for (std::size_t i = 0; i < tally.failures.size() && i < 20; ++i) ADD_FAILURE() << tally.failures[i];
    EXPECT_EQ(tally.failures.size(), 0u);
    for (const auto& slot : plan.slots)
        for (const sRaceFamily& f : slot)
            EXPECT_GT(tally.connected.count(f.name) ? tally.connected.at(f.name) : 0, 0) << f.name << " never connected";
    std::string counted;
    EXPECT_TRUE(kxtest::ResourcesReturn(before, counted)) << counted;
    // Both devices are free again.
    for (const std::string& name : kNames) {
        std::uint32_t id = 0;
        EXPECT_EQ(x.open(const_cast<char*>(name.c_str()), &id), STATUS_NOERROR) << name << ": " << x.LastError();
        EXPECT_EQ(x.close(id), STATUS_NOERROR) << x.LastError();
    }
}
