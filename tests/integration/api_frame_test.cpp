// The exported call frame, driven through the loaded library exactly as an
// application drives it (by name, across the stdcall boundary).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "j2534.h"
#include "library_loader.h"
#include "scratch_folder.h"
#include "test_settings.h"

namespace {

using OpenFn = std::int32_t(KX_STDCALL*)(void*, std::uint32_t*);
using IdFn = std::int32_t(KX_STDCALL*)(std::uint32_t);
using ConnectFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                            std::uint32_t*);
using MsgsFn = std::int32_t(KX_STDCALL*)(std::uint32_t, PASSTHRU_MSG*, std::uint32_t*, std::uint32_t);
using StopFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t);
using FilterFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*,
                                           PASSTHRU_MSG*, std::uint32_t*);
using VoltageFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t, std::uint32_t);
using VersionFn = std::int32_t(KX_STDCALL*)(std::uint32_t, char*, char*, char*);
using LastErrorFn = std::int32_t(KX_STDCALL*)(char*);
using IoctlFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t, void*, void*);
using DetailsFn = std::int32_t(KX_STDCALL*)(const char*, const char**);

// The first test only checks that each of these names resolves. The parameter lists are not
// checked anywhere, so the function pointer types above have to agree with the library by hand. A
// new export is covered only once its name is added here.
const char* const kExportNames[] = {
    "PassThruOpen",           "PassThruClose",          "PassThruConnect",
    "PassThruDisconnect",     "PassThruReadMsgs",       "PassThruWriteMsgs",
    "PassThruStartPeriodicMsg", "PassThruStopPeriodicMsg", "PassThruStartMsgFilter",
    "PassThruStopMsgFilter",  "PassThruSetProgrammingVoltage", "PassThruReadVersion",
    "PassThruGetLastError",   "PassThruIoctl",          "PassThruGetNextTorvane",
    "PassThruSetIncomingMsgCallback", "PassThruFirmwareUpdate", "PassThruReadDetails",
};

// All tests of this suite share one loaded library, so its last error text carries over from one
// test to the next. The first test expects the state right after the load and therefore has to
// stay first and run unshuffled.
class ApiFrame : public ::testing::Test {
protected:
    // The scratch settings are in place, with DebugEnable removed, before the library is loaded,
    // so whatever it reads while loading already comes from them.
    static void SetUpTestSuite() {
        root = new kxtest::cScratchFolder("kxaf");
        settings = new kxtest::cTestSettings(root->Path());
        settings->Remove("DebugEnable");
        lib = new kxtest::cLoadedLibrary(kxtest::LibraryPath());
    }
    // Deletion runs in the reverse order of creation: the library object goes while its settings
    // and their folder still exist.
    static void TearDownTestSuite() {
        delete lib;
        lib = nullptr;
        delete settings;
        settings = nullptr;
        delete root;
        root = nullptr;
    }

    // The buffer is filled with 0x55 first, so a zero in its last byte can only have been written
    // by the call. The checks are EXPECT and not ASSERT because an ASSERT cannot be used in a
    // function that returns a value.
    std::string LastError() {
        char buffer[80];
        std::memset(buffer, 0x55, sizeof buffer);
        EXPECT_EQ(lib->Get<LastErrorFn>("PassThruGetLastError")(buffer), STATUS_NOERROR);
        EXPECT_EQ(buffer[79], 0);
        return buffer;
    }

    // These are static because googletest builds a new fixture object for every test, while the
    // library has to outlive them all.
    static kxtest::cScratchFolder* root;
    static kxtest::cTestSettings* settings;
    static kxtest::cLoadedLibrary* lib;
};
kxtest::cScratchFolder* ApiFrame::root = nullptr;
kxtest::cTestSettings* ApiFrame::settings = nullptr;
kxtest::cLoadedLibrary* ApiFrame::lib = nullptr;

// One process, one library load: the first test sees the state at load.
TEST_F(ApiFrame, FreshLibraryReportsNoErrorAndResolvesEveryExport) {
    // An ASSERT, since every later line calls through the loaded library.
    ASSERT_TRUE(lib->Loaded()) << kxtest::LibraryPath().string();
    EXPECT_EQ(LastError(), "No Error");
    for (const char* name : kExportNames) EXPECT_NE(lib->Symbol(name), nullptr) << name;
}

TEST_F(ApiFrame, CloseOfUnknownDeviceAndGetLastErrorRules) {
    EXPECT_EQ(lib->Get<IdFn>("PassThruClose")(12345), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LastError(), "DeviceID 12345 is invalid");
    // Asking twice gives the same text; a null buffer changes nothing.
    EXPECT_EQ(LastError(), "DeviceID 12345 is invalid");
    EXPECT_EQ(lib->Get<LastErrorFn>("PassThruGetLastError")(nullptr), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "DeviceID 12345 is invalid");

    // The whole 80-byte buffer is written: the text, then zeros.
    char buffer[80];
    std::memset(buffer, 0x55, sizeof buffer);
    ASSERT_EQ(lib->Get<LastErrorFn>("PassThruGetLastError")(buffer), STATUS_NOERROR);
    // The text is 25 characters long, so bytes 25 to 79 must be zero. A call that wrote only the
    // text and its terminator would leave 0x55 from byte 26 on.
    const std::size_t n = std::strlen("DeviceID 12345 is invalid");
    for (std::size_t i = n; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0) << i;
}

// No device or channel is open in this process, so every identifier is unknown. The numbers in the
// expected texts change from case to case, which shows that a text belongs to the call just made
// and was not left by an earlier one.
TEST_F(ApiFrame, IdentifierChecksAgainstEmptyTables) {
    std::uint32_t id = 77;
    PASSTHRU_MSG msg{};
    std::uint32_t num = 1;

    // Each call is wrapped in a function so that the loop can make it and then ask for the last
    // error before any other export runs.
    struct Case {
        const char* what;
        std::function<std::int32_t()> call;
        std::int32_t status;
        const char* text;
    };
    // Two calls borrow a type with a matching parameter list: StartPeriodicMsg uses MsgsFn, and
    // SetIncomingMsgCallback uses VoltageFn with 0 as the null callback. The Ioctl cases also show
    // that the ioctl decides which table the first argument is looked up in: CLEAR_RX_BUFFER names
    // a channel, READ_VBATT a device. 0x10101 appears in its text in decimal, as 65793.
    const Case cases[] = {
        {"Connect", [&] { return lib->Get<ConnectFn>("PassThruConnect")(3, CAN, 0, 500000, &id); },
         ERR_INVALID_DEVICE_ID, "DeviceID 3 is invalid"},
        {"Disconnect", [&] { return lib->Get<IdFn>("PassThruDisconnect")(5); }, ERR_INVALID_CHANNEL_ID,
         "ChannelID 5 is invalid"},
        {"ReadMsgs", [&] { return lib->Get<MsgsFn>("PassThruReadMsgs")(6, &msg, &num, 0); },
         ERR_INVALID_CHANNEL_ID, "ChannelID 6 is invalid"},
        {"StartPeriodic", [&] { return lib->Get<MsgsFn>("PassThruStartPeriodicMsg")(7, &msg, &id, 100); },
         ERR_INVALID_CHANNEL_ID, "ChannelID 7 is invalid"},
        {"StopPeriodic", [&] { return lib->Get<StopFn>("PassThruStopPeriodicMsg")(8, 1); },
         ERR_INVALID_CHANNEL_ID, "ChannelID 8 is invalid"},
        {"StartFilter",
         [&] { return lib->Get<FilterFn>("PassThruStartMsgFilter")(9, PASS_FILTER, &msg, &msg, nullptr, &id); },
         ERR_INVALID_CHANNEL_ID, "ChannelID 9 is invalid"},
        {"StopFilter", [&] { return lib->Get<StopFn>("PassThruStopMsgFilter")(10, 1); }, ERR_INVALID_CHANNEL_ID,
         "ChannelID 10 is invalid"},
        {"SetIncomingMsgCallback", [&] { return lib->Get<VoltageFn>("PassThruSetIncomingMsgCallback")(11, 0, 0); },
         ERR_INVALID_CHANNEL_ID, "ChannelID 11 is invalid"},
        {"SetProgrammingVoltage",
         [&] { return lib->Get<VoltageFn>("PassThruSetProgrammingVoltage")(12, 15, 12000); },
         ERR_INVALID_DEVICE_ID, "DeviceID 12 is invalid"},
        {"Ioctl channel level", [&] { return lib->Get<IoctlFn>("PassThruIoctl")(13, CLEAR_RX_BUFFER, nullptr, nullptr); },
         ERR_INVALID_CHANNEL_ID, "ChannelID 13 is invalid"},
        {"Ioctl device level", [&] { return lib->Get<IoctlFn>("PassThruIoctl")(14, READ_VBATT, nullptr, &id); },
         ERR_INVALID_DEVICE_ID, "DeviceID 14 is invalid"},
        {"Ioctl unknown id before lookup", [&] { return lib->Get<IoctlFn>("PassThruIoctl")(15, 6, nullptr, nullptr); },
         ERR_INVALID_IOCTL_ID, "IoctlID 6:?ioctl? unrecognized"},
        {"Ioctl vendor id without name", [&] { return lib->Get<IoctlFn>("PassThruIoctl")(15, 0x10101, nullptr, nullptr); },
         ERR_INVALID_IOCTL_ID, "IoctlID 65793:?vendor? unrecognized"},
        {"ReadDetails null name", [&] { return lib->Get<DetailsFn>("PassThruReadDetails")(nullptr, nullptr); },
         ERR_NULL_PARAMETER, "Parameter pName cannot be NULL"},
        {"Open null pDeviceID", [&] { return lib->Get<OpenFn>("PassThruOpen")(nullptr, nullptr); },
         ERR_NULL_PARAMETER, "Parameter pDeviceID cannot be NULL"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(LastError(), c.text) << c.what;
    }

    // WriteMsgs clears the caller's count before it fails.
    num = 3;
    EXPECT_EQ(lib->Get<MsgsFn>("PassThruWriteMsgs")(16, &msg, &num, 0), ERR_INVALID_CHANNEL_ID);
    // The count goes in as 3 and must come back as 0 although channel 16 is unknown, so it has to
    // be cleared before the channel lookup fails.
    EXPECT_EQ(num, 0u);
    EXPECT_EQ(LastError(), "ChannelID 16 is invalid");
}

TEST_F(ApiFrame, ReadVersionFillsLibraryTextsBeforeCheckingTheDevice) {
    char fw[80] = {}, dll[80] = {}, api[80] = {};
    EXPECT_EQ(lib->Get<VersionFn>("PassThruReadVersion")(99, fw, dll, api), ERR_INVALID_DEVICE_ID);
    // This pins the library's exact version text, so it has to change together with the library's
    // version.
    EXPECT_STREQ(dll, "RAXO J2534 Library v1.2.2.0");
    EXPECT_STREQ(api, "04.04");
    EXPECT_EQ(LastError(), "DeviceID 99 is invalid");

    // Device 99 is just as unknown here, yet the null pointer is what gets reported: the pointer
    // checks come before the device lookup.
    EXPECT_EQ(lib->Get<VersionFn>("PassThruReadVersion")(99, fw, nullptr, api), ERR_NULL_PARAMETER);
    EXPECT_EQ(LastError(), "Parameter pDllVersion cannot be NULL");
}

// Lists the library's log files, taking only names that start with RAXO_ and end in .txt. The
// iterator is built with an error code, so a log folder that does not exist yet gives an empty
// list instead of an exception.
std::vector<std::filesystem::path> LogFiles() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kxtest::LogFolder(), ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("RAXO_", 0) == 0 && entry.path().extension() == ".txt") files.push_back(entry.path());
    }
    return files;
}

// Reads the file in binary, so the "\n" in the expected lines is compared with the bytes as
// written. A file that cannot be opened gives an empty string.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log folder is the test run's own (XDG_STATE_HOME on Linux); cases
// that share it take turns.
TEST(ApiLogOff, NoLogFileWithoutDebugEnable) {
    const kxtest::cScratchFolder root("kxlf");
    kxtest::cTestSettings settings(root.Path());
    settings.Remove("DebugEnable");
    kxtest::cLoadedLibrary lib(kxtest::LibraryPath());
    ASSERT_TRUE(lib.Loaded());
    // Counted after the load, so the comparison below is about what the call itself adds.
    auto before = LogFiles().size();
    EXPECT_EQ(lib.Get<IdFn>("PassThruClose")(12345), ERR_INVALID_DEVICE_ID);
    EXPECT_EQ(LogFiles().size(), before);
}

TEST(ApiLogOn, CloseOfUnknownDeviceIsLogged) {
    const kxtest::cScratchFolder root("kxln");
    kxtest::cTestSettings settings(root.Path());
    // The setting has to be written before the library is loaded two lines further down.
    settings.Dword("DebugEnable", 1);
    // The list is taken before the load, so a log file counts as new whether it is created by the
    // load or by the first call.
    auto before = LogFiles();
    kxtest::cLoadedLibrary lib(kxtest::LibraryPath());
    ASSERT_TRUE(lib.Loaded());
    EXPECT_EQ(lib.Get<IdFn>("PassThruClose")(12345), ERR_INVALID_DEVICE_ID);

    auto after = LogFiles();
    // Exactly one new file is required, which is what lets the loop below pick it out as the only
    // path missing from the earlier list.
    ASSERT_EQ(after.size(), before.size() + 1) << "log folder " << kxtest::LogFolder().string();
    std::filesystem::path created;
    for (const auto& f : after)
        if (std::find(before.begin(), before.end(), f) == before.end()) created = f;
    // RAXO_YYYY-MM-DD_hh-mm-ss_mmmm.txt
    EXPECT_EQ(created.filename().string().size(), std::string("RAXO_2024-03-05_14-07-09_0042.txt").size());

    std::string text = Slurp(created);
    EXPECT_NE(text.find("-- "), std::string::npos) << text;
    // Only the fixed end of the line is searched for; whatever stands before it is not compared.
    EXPECT_NE(text.find("s PTClose(12345)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   Returning 26:ERR_INVALID_DEVICE_ID 'DeviceID 12345 is invalid'\n"), std::string::npos)
        << text;
}

}  // namespace
