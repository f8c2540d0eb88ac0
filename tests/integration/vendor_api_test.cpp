// The vendor exports of the built library, loaded as an application loads
// it, against a kxsim of its own process: the walk lists kxsim's devices,
// and a firmware update writes the images that the library carries in its
// own module (this program carries none), through a reset and re-arrival
// of the simulated device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "eventually.h"
#include "j2534.h"
#include "library_loader.h"
#include "scratch_folder.h"
#include "test_settings.h"

namespace fs = std::filesystem;

namespace {

using NextFn = std::int32_t(KX_STDCALL*)(char**, std::uint32_t*, char**);
using DetailsFn = std::int32_t(KX_STDCALL*)(const char*, const char**);
using UpdateFn = std::int32_t(KX_STDCALL*)(const char*, KX_PROGRESS_CALLBACK, std::uint32_t);
using LastErrorFn = std::int32_t(KX_STDCALL*)(char*);
using OpenFn = std::int32_t(KX_STDCALL*)(void*, std::uint32_t*);
using CloseFn = std::int32_t(KX_STDCALL*)(std::uint32_t);
using ReadVersionFn = std::int32_t(KX_STDCALL*)(std::uint32_t, char*, char*, char*);

// Two devices: one healthy, one in its bootloader with neither image valid.
const char* const kScenario = R"({ "devices": [
  { "serial": "SIMRAXO010002220", "values": { "0x03": 13100 },
    "boards": [ { "slot": 1, "type": 7, "status": "firmware",
                  "bootloader": { "valid": true, "crc": "0x7B21D04E", "version": "1.1.8.0" },
                  "firmware": { "valid": true, "crc": "0x3C9E51A7", "version": "1.2.2.0" } } ] },
  { "serial": "SIMRAXO010001110", "values": { "0x03": 13100 },
    "boards": [ { "slot": 1, "type": 7, "status": "bootloader",
                  "bootloader": { "valid": false }, "firmware": { "valid": false } } ] } ] })";

std::uint32_t g_reports = 0;
std::uint32_t g_lastPosition = 0, g_lastTotal = 0, g_context = 0;
void KX_STDCALL Progress(std::uint32_t context, const char*, std::uint32_t position, std::uint32_t total) {
    ++g_reports;
    g_context = context;
    g_lastPosition = position;
    g_lastTotal = total;
}

// The simulator program next to the test programs.
const fs::path kKxsimProgram = kxtest::ProgramFile("kxsim");

// kxsim's command line. On Windows its devices are found through the USB
// device registry alone, as real devices are: it writes no announcements.
std::vector<std::string> KxsimArgs(const fs::path& scenario, const kxtest::cTestSettings& settings) {
    std::vector<std::string> args{"run", "--scenario", scenario.string(), "--folder", settings.Folder().string()};
#if defined(_WIN32)
    args.insert(args.end(), {"--present-on", "usb"});
#endif
    return args;
}

// Whether the library's walk lists exactly `count` devices now.
bool WalkLists(NextFn next, std::size_t count) {
    if (next(nullptr, nullptr, nullptr) != STATUS_NOERROR) return false;
    std::size_t seen = 0;
    char* name = nullptr;
    char* address = nullptr;
    std::uint32_t version = 1;
    while (seen <= count && next(&name, &version, &address) == STATUS_NOERROR && name) ++seen;
    return seen == count;
}

}  // namespace


TEST(VendorApi, TheWalkListsKxsimDevicesAndAnUpdateWritesTheLibrarysOwnImages) {
    const kxtest::cScratchFolder scratch("kxva");
    const fs::path& root = scratch.Path();
    kxtest::cTestSettings settings(root);
    std::ofstream(root / "scenario.json") << kScenario;

    kxtest::cLoadedLibrary lib(kxtest::LibraryPath());
    ASSERT_TRUE(lib.Loaded());
    auto next = lib.Get<NextFn>("PassThruGetNextTorvane");
    auto details = lib.Get<DetailsFn>("PassThruReadDetails");
    auto update = lib.Get<UpdateFn>("PassThruFirmwareUpdate");
    auto lastError = [&] {
        char text[80] = {};
        lib.Get<LastErrorFn>("PassThruGetLastError")(text);
        return std::string(text);
    };

    const fs::path kxsim = kxtest::ProgramFolder() / kKxsimProgram;
    kxtest::cChildProcess sim(kxsim, KxsimArgs(root / "scenario.json", settings));
    ASSERT_TRUE(sim.Running()) << kxsim;
    // The simulator is a process of its own that says nothing when it is ready.
    ASSERT_TRUE(kxtest::Eventually([&] { return WalkLists(next, 2); }, std::chrono::seconds(20)));

    // The walk tests each device for use by opening it for a moment; the
    // simulator listens for the next session a moment after each, so a walk
    // right after another can meet a device in that moment and list it in
    // use. The walk is taken again until both are free.
    std::vector<std::string> names, addresses;
    const auto walk = [&] {
        names.clear();
        addresses.clear();
        if (next(nullptr, nullptr, nullptr) != STATUS_NOERROR) return false;
        for (int i = 0; i < 5; ++i) {
            char* name = nullptr;
            char* address = nullptr;
            std::uint32_t version = 1;
            if (next(&name, &version, &address) != STATUS_NOERROR) return false;
            if (!name) break;
            names.push_back(name);
            addresses.push_back(address);
        }
        return names == std::vector<std::string>{"RAXO #000111", "RAXO #000222"};
    };
    EXPECT_TRUE(kxtest::Eventually(walk, std::chrono::seconds(2)));
    EXPECT_EQ(names, (std::vector<std::string>{"RAXO #000111", "RAXO #000222"}));
    EXPECT_EQ(addresses, (std::vector<std::string>{"USB\\VID_3A7C&PID_0432\\SIMRAXO010001110",
                                                   "USB\\VID_3A7C&PID_0432\\SIMRAXO010002220"}));

    ASSERT_EQ(update("RAXO #000111", &Progress, 0xABCD1234), STATUS_NOERROR) << lastError();
    EXPECT_GT(g_reports, 4u);
    EXPECT_EQ(g_context, 0xABCD1234u);
    EXPECT_EQ(g_lastPosition, g_lastTotal);

    const char* doc = nullptr;
    ASSERT_EQ(details("RAXO #000111", &doc), STATUS_NOERROR) << lastError();
    EXPECT_EQ(std::string(doc),
              "<PassThruInterface>\n"
              "\t<PassThruDevice Name=\"RAXO\" SN=\"SIMRAXO010001110\">\n"
              "\t\t<Voltage Type=\"V_VEHICLE\" Value=\"13.100\"/>\n"
              "\t\t<Board Type=\"7:RAXO\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"SIMRAXO010001110\">\n"
              "\t\t\t<Software Type=\"Bootloader\" Version=\"1.1.8.0\" CRC=\"7b21d04e\" IsOk=\"True\"/>\n"
              "\t\t\t<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"3c9e51a7\" IsOk=\"True\"/>\n"
              "\t\t</Board>\n"
              "\t</PassThruDevice>\n"
              "</PassThruInterface>\n");

    sim.Stop();
}

// An application that unloads the library with a device still open (error
// paths, scanners that probe with PassThruOpen): the unload returns, nothing
// of the library runs on afterwards, and the device is free for the next load.
TEST(VendorApi, UnloadingWithADeviceOpenReturnsAndFreesTheDevice) {
    const kxtest::cScratchFolder scratch("kxvu");
    const fs::path& root = scratch.Path();
    kxtest::cTestSettings settings(root);
    std::ofstream(root / "scenario.json") << kScenario;
    const fs::path kxsim = kxtest::ProgramFolder() / kKxsimProgram;
    kxtest::cChildProcess sim(kxsim, KxsimArgs(root / "scenario.json", settings));
    ASSERT_TRUE(sim.Running()) << kxsim;
    {
        kxtest::cLoadedLibrary lib(kxtest::LibraryPath());
        ASSERT_TRUE(lib.Loaded());
        const auto next = lib.Get<NextFn>("PassThruGetNextTorvane");
        ASSERT_TRUE(kxtest::Eventually([&] { return WalkLists(next, 2); }, std::chrono::seconds(20)));
    }

    char name[] = "RAXO #000222";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        kxtest::cLoadedLibrary lib(kxtest::LibraryPath());
        ASSERT_TRUE(lib.Loaded());
        std::uint32_t id = 0;
        ASSERT_EQ(lib.Get<OpenFn>("PassThruOpen")(name, &id), STATUS_NOERROR);
        char fw[80] = {}, dll[80] = {}, api[80] = {};
        ASSERT_EQ(lib.Get<ReadVersionFn>("PassThruReadVersion")(id, fw, dll, api), STATUS_NOERROR);
        EXPECT_NE(std::string(fw).find("SN: SIMRAXO010002220"), std::string::npos) << fw;
        // Unloaded here without PassThruClose.
    }
    kxtest::cLoadedLibrary lib(kxtest::LibraryPath());
    ASSERT_TRUE(lib.Loaded());
    std::uint32_t id = 0;
    ASSERT_EQ(lib.Get<OpenFn>("PassThruOpen")(name, &id), STATUS_NOERROR);
    EXPECT_EQ(lib.Get<CloseFn>("PassThruClose")(id), STATUS_NOERROR);

    sim.Stop();
}
