// Device entries, the device list and the names that pick an entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "session/device_entry.h"
#include "api/device_name.h"
#include "errors.h"
#include "j2534.h"
#include "wformat.h"

using namespace kx;

namespace {

// Checks how an entry's serial number becomes a display name and a device number, how the list
// keeps its entries, and how a name given by an application is matched to one of them.
// DeviceNameFromArgument turns the argument into a name, and FindNamedEntry looks that name up in
// a list or throws. Entry builds the test records; without an instance ID of its own an entry gets
// one ending in its serial, so different serials also give different list keys.
DeviceEntry Entry(const std::wstring& serial, bool inUse = false, std::wstring instanceId = L"") {
    DeviceEntry e;
    e.serialNumber = serial;
    e.inUse = inUse;
    e.instanceId = instanceId.empty() ? L"USB\\VID_3A7C&PID_0432\\" + serial : instanceId;
    return e;
}

}  // namespace

TEST(DeviceEntry, DisplayNamesAndNumbers) {
    struct sCase {
        DeviceEntry entry;
        const wchar_t* display;
        std::optional<std::uint32_t> number;
    };
    // The number is the six characters before the last of a 16-character serial: SIMRAXO010001230
    // gives 000123, and the final 0 is not part of it. The display name shows these characters as
    // they are, so 00A123 is shown in full although its number stops at the A and is 0.
    const sCase cases[] = {
        {Entry(L"SIMRAXO010001230"), L"RAXO #000123", 123},
        {Entry(L"SIMRAXO010001230", true), L"RAXO #000123 (in use)", 123},
        {Entry(L"SIMRAXO019999999"), L"RAXO #999999", 999999},
        // Not 16 characters: no number.
        {Entry(L"SIMRAXO01000123"), L"RAXO #??????", std::nullopt},
        {Entry(L"", true), L"RAXO #?????? (in use)", std::nullopt},
        // The digits are read up to the first non-digit.
        {Entry(L"SIMRAXO0100A1230"), L"RAXO #00A123", 0},
    };
    for (const sCase& c : cases) {
        EXPECT_EQ(DisplayName(c.entry), c.display);
        EXPECT_EQ(DeviceNumber(c.entry), c.number) << DisplayName(c.entry).size();
    }
    EXPECT_TRUE(MatchesNumber(Entry(L"SIMRAXO010001230"), 123));
    EXPECT_FALSE(MatchesNumber(Entry(L"SIMRAXO010001230"), 1230));
    // A serial without a number matches no number, not even 0.
    EXPECT_FALSE(MatchesNumber(Entry(L"SIMRAXO01000123"), 0));
    EXPECT_TRUE(MatchesInstanceId(Entry(L"X", false, L"USB\\VID_3A7C&PID_0432\\AB"), L"USB\\VID_3A7C&PID_0432\\AB"));
    EXPECT_FALSE(MatchesInstanceId(Entry(L"X", false, L"USB\\VID_3A7C&PID_0432\\AB"), L"usb\\VID_3A7C&PID_0432\\AB"));
}

TEST(DeviceList, OrderedByInstanceIdWithoutDuplicates) {
    cDeviceList list;
    EXPECT_TRUE(list.Insert(Entry(L"SIMRAXO010002000")).second);
    EXPECT_TRUE(list.Insert(Entry(L"SIMRAXO010001000")).second);
    // Upper case sorts before lower case: plain character order.
    EXPECT_TRUE(list.Insert(Entry(L"x", false, L"USB\\VID_3A7C&PID_0432\\a")).second);
    // B sorts before the S of the serials and a after it, which puts this entry first and the
    // previous one last.
    EXPECT_TRUE(list.Insert(Entry(L"X", false, L"USB\\VID_3A7C&PID_0432\\B")).second);
    // A second interface of the same device instance: the listed entry comes back.
    const auto again = list.Insert(Entry(L"SIMRAXO010001000", true));
    EXPECT_FALSE(again.second);
    ASSERT_EQ(list.Size(), 4u);
    EXPECT_EQ(list[0].instanceId, L"USB\\VID_3A7C&PID_0432\\B");
    EXPECT_EQ(list[1].serialNumber, L"SIMRAXO010001000");
    // Insert hands back the entry already listed and leaves it as it was: the duplicate's inUse
    // flag is not taken over.
    EXPECT_EQ(again.first, &list[1]);
    EXPECT_FALSE(list[1].inUse);
    EXPECT_EQ(list[2].serialNumber, L"SIMRAXO010002000");
    EXPECT_EQ(list[3].instanceId, L"USB\\VID_3A7C&PID_0432\\a");
}

// Callers may keep a pointer to an entry while others are inserted and removed. Fifty inserts and
// a removal would expose storage that moves its elements.
TEST(DeviceList, EntriesStayWhereTheyAreWhileOthersComeAndGo) {
    cDeviceList list;
    DeviceEntry* kept = list.Insert(Entry(L"SIMRAXO010002000")).first;
    list.Insert(Entry(L"SIMRAXO010003000"));
    const std::wstring keptId = kept->instanceId;
    for (int i = 0; i < 50; ++i) list.Insert(Entry(L"SIMRAXO0100" + std::to_wstring(10000 + i) + L"0"));
    EXPECT_TRUE(list.Remove(Entry(L"SIMRAXO010003000").instanceId));
    // The entry is already gone, so a second removal reports false.
    EXPECT_FALSE(list.Remove(Entry(L"SIMRAXO010003000").instanceId));
    EXPECT_EQ(list.Find(keptId), kept);
    EXPECT_EQ(kept->serialNumber, L"SIMRAXO010002000");
    EXPECT_EQ(list.Find(L"USB\\VID_3A7C&PID_0432\\none"), nullptr);
    const auto entries = list.Entries();
    ASSERT_EQ(entries.size(), list.Size());
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                               [](const DeviceEntry* a, const DeviceEntry* b) { return a->instanceId < b->instanceId; }));
}

TEST(DeviceName, ArgumentToName) {
    EXPECT_EQ(DeviceNameFromArgument(nullptr), L"");
    EXPECT_EQ(DeviceNameFromArgument(""), L"");
    EXPECT_EQ(DeviceNameFromArgument("J2534-2:"), L"");
    EXPECT_EQ(DeviceNameFromArgument("J2534-2:RAXO #000123"), L"RAXO #000123");
    // The prefix is exact, case included.
    EXPECT_EQ(DeviceNameFromArgument("j2534-2:123"), L"j2534-2:123");
    EXPECT_EQ(DeviceNameFromArgument("123"), L"123");
}

// An entry can be picked by display name, by name and number, by number alone or by instance ID.
// Case is ignored in the device name but not in the instance ID.
TEST(DeviceName, EveryFormPicksItsEntry) {
    cDeviceList list;
    list.Insert(Entry(L"SIMRAXO010001230"));
    list.Insert(Entry(L"SIMRAXO010004560"));
    // Too short to have a number, so this entry is reached by its instance ID.
    list.Insert(Entry(L"SHORT"));
    struct sCase {
        const wchar_t* name;
        const wchar_t* serial;
    };
    // Numbers are read in decimal up to the first non-digit: 000456 and RAXO-456xyz both mean 456.
    // A null serial marks a name that must throw.
    const sCase cases[] = {
        {L"RAXO #000123", L"SIMRAXO010001230"},
        {L"raxo #000123", L"SIMRAXO010001230"},
        {L"RAXO-123", L"SIMRAXO010001230"},
        {L"Raxo-456", L"SIMRAXO010004560"},
        {L"RAXO-456xyz", L"SIMRAXO010004560"},
        {L"123", L"SIMRAXO010001230"},
        {L"000456", L"SIMRAXO010004560"},
        {L"USB\\VID_3A7C&PID_0432\\SHORT", L"SHORT"},
        {L"usb\\VID_3A7C&PID_0432\\SIMRAXO010004560", nullptr},  // the instance ID compares exactly
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        if (c.serial) {
            EXPECT_EQ(FindNamedEntry(list, c.name).serialNumber, c.serial);
        } else {
            EXPECT_THROW(FindNamedEntry(list, c.name), vexaErrorBase);
        }
    }
}

TEST(DeviceName, NamesThatPickNothing) {
    cDeviceList list;
    list.Insert(Entry(L"SIMRAXO010001230"));
    struct sCase {
        const wchar_t* name;
        const char* text;
    };
    // Two texts share one status. 0 and abc are no valid names at all, while a well-formed name
    // without an entry is called valid but not connected. A number of twenty digits, too large for
    // 32 bits, belongs to the second kind and must not wrap round to some other device.
    const sCase cases[] = {
        {L"0", "Specified szName '0' is not valid"},
        {L"abc", "Specified szName 'abc' is not valid"},
        {L"124", "Specified szName '124' is valid but isn't connected to the PC"},
        {L"RAXO #000124", "Specified szName 'RAXO #000124' is valid but isn't connected to the PC"},
        {L"RAXO-99999999999999999999", "Specified szName 'RAXO-99999999999999999999' is valid but isn't connected to the PC"},
        {L"USB\\VID_3A7C&PID_0432\\NONE", "Specified szName 'USB\\VID_3A7C&PID_0432\\NONE' is valid but isn't connected to the PC"},
    };
    for (const sCase& c : cases) {
        try {
            FindNamedEntry(list, c.name);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << c.text;
        } catch (const vexaErrorBase& e) {
            EXPECT_EQ(e.Status(), ERR_DEVICE_NOT_CONNECTED);
            EXPECT_EQ(Narrow(e.TextString()), c.text);
        }
    }
}
