// Settings from the Linux registration file, and the log file's name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cwchar>
#include <fstream>

#include "diag/log.h"
#include "platform/settings.h"
#include "scratch_folder.h"

using kx::platform::eHive;
using kx::platform::ReadSettingDword;
using kx::platform::ReadSettingString;

// The last number is padded to four digits, so 42 becomes 0042, and month, day, hour, minute and
// second to two, so March 5 gives 03-05.
TEST(LogFileName, CarriesTheLocalTimeOfTheInitialisation) {
    EXPECT_EQ(kx::LogFileName(2024, 3, 5, 14, 7, 9, 42), L"RAXO_2024-03-05_14-07-09_0042.txt");
    EXPECT_EQ(kx::LogFileName(2026, 12, 31, 23, 59, 59, 999), L"RAXO_2026-12-31_23-59-59_0999.txt");
}

// The registration file is named by KEXPT432_REGISTRATION on Linux; on
// Windows the same calls read the registry, which these tests leave alone.
#if !defined(_WIN32)
class RegistrationFile : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so each test notes the old value here and
    // TearDown puts it back.
    void SetUp() override {
        path = scratch / "registration.json";
        const char* old = std::getenv("KEXPT432_REGISTRATION");
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        saved = old ? old : "";
        // An unset variable and an empty one both leave saved empty; this flag tells TearDown
        // which to restore.
        hadOld = old != nullptr;
        setenv("KEXPT432_REGISTRATION", path.string().c_str(), 1);
    }
    void TearDown() override {
        if (hadOld)
            setenv("KEXPT432_REGISTRATION", saved.c_str(), 1);
        else
            unsetenv("KEXPT432_REGISTRATION");
    }
    // The temporary stream truncates the old file and closes at the end of the statement, so the
    // text is written out before the next read.
    void Write(const std::string& text) { std::ofstream(path) << text; }

    const kxtest::cScratchFolder scratch{"kxrf"};
    std::filesystem::path path;
    std::string saved;
    bool hadOld = false;
};

TEST_F(RegistrationFile, ValuesReadAsTheRegistryWouldGiveThem) {
    Write(R"({ "NAME": "RAXO", "FUNCTION_LIB": "/usr/lib/libkexpt432.so", "DebugEnable": 1,
               "DialogInhibit": true, "IgnoreVersions": -1, "CommPortIpAddr": "RAXO #000123",
               "Odd": [1, 2] })");
    struct Case {
        const wchar_t* name;
        bool hasDword;
        std::uint32_t dword;
    } cases[] = {
        {L"DebugEnable", true, 1},       {L"DialogInhibit", true, 1}, {L"IgnoreVersions", true, 0xFFFFFFFFu},
        {L"CommPortIpAddr", false, 0},   {L"Odd", false, 0},          {L"Missing", false, 0},
    };
    for (const Case& c : cases) {
        auto v = ReadSettingDword(eHive::CurrentUser, c.name);
        EXPECT_EQ(v.has_value(), c.hasDword) << std::string(c.name, c.name + std::wcslen(c.name));
        // EXPECT_EQ does not stop the test, so an empty optional must be kept from the
        // dereference.
        if (v && c.hasDword) {
            EXPECT_EQ(*v, c.dword);
        }
    }
    EXPECT_EQ(ReadSettingString(eHive::CurrentUser, L"CommPortIpAddr").value_or(L"-"), L"RAXO #000123");
    EXPECT_EQ(ReadSettingString(eHive::LocalMachine, L"FUNCTION_LIB").value_or(L"-"), L"/usr/lib/libkexpt432.so");
    // A number is not turned into text: DebugEnable is 1 in the file, yet has no string value.
    EXPECT_FALSE(ReadSettingString(eHive::CurrentUser, L"DebugEnable").has_value());
}

TEST_F(RegistrationFile, MissingOrBrokenFileReadsAsMissingValues) {
    EXPECT_FALSE(ReadSettingDword(eHive::CurrentUser, L"DebugEnable").has_value());
    // Covers empty text, an unclosed object, valid JSON that is not an object, and a key without a
    // value.
    for (const char* broken : {"", "{", "[1, 2]", "\"text\"", "{\"DebugEnable\": }"}) {
        Write(broken);
        EXPECT_FALSE(ReadSettingDword(eHive::CurrentUser, L"DebugEnable").has_value()) << broken;
    }
}
#endif
