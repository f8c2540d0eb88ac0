// The exception family and the library-wide state below the exports.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "cPassThruLibrary.h"
#include "errors.h"
#include "j2534.h"

using namespace kx;

TEST(Errors, TextIsCutTo127CharactersAndSurvivesCopies) {
    j2534Error e(nullptr, ERR_FAILED);
    // Characters past the 127th are dropped, and the terminator stays at index 127.
    e.Text() << std::wstring(200, L'x');
    EXPECT_EQ(e.TextString(), std::wstring(127, L'x'));
    EXPECT_EQ(e.TextBuffer()[127], L'\0');

    j2534Error copy(e);
    EXPECT_EQ(copy.TextString(), std::wstring(127, L'x'));
    EXPECT_EQ(copy.Status(), ERR_FAILED);
}

TEST(Errors, StreamAppendsAfterCopiedText) {
    j2534Error e(nullptr, ERR_PIN_INVALID, L"Pin ");
    j2534Error copy(e);
    // The copy's stream must write into the copy's own buffer and start after the four characters
    // already there. Starting at the front would overwrite "Pin ", and sharing the buffer would
    // change the original, which is checked last.
    copy.Text() << 5 << L" is bad";
    copy.Text().flush();
    EXPECT_EQ(copy.TextString(), L"Pin 5 is bad");
    EXPECT_EQ(e.TextString(), L"Pin ");
}

TEST(Errors, FamilyStatusesAndTexts) {
    EXPECT_STREQ(j2534Error(nullptr, ERR_FAILED).what(), "PassThru API error. Call GetErrString for details.");

    // Firmware code 7 maps to the general ERR_FAILED, while code 1 below has a status of its own.
    // The text keeps the firmware's number and name in both cases, and an empty detail still gets
    // its quotes.
    vexaError refused(nullptr, 7, L"bad pin");
    EXPECT_EQ(refused.Status(), ERR_FAILED);
    EXPECT_EQ(refused.TextString(), L"Firmware error 7:eFailed 'bad pin'");
    EXPECT_FALSE(refused.IsDisconnect());

    vexaError unsupported(nullptr, 1, L"");
    EXPECT_EQ(unsupported.Status(), ERR_NOT_SUPPORTED);
    EXPECT_EQ(unsupported.TextString(), L"Firmware error 1:eNotSupported ''");

    vexaErrorDisconnect lost(nullptr);
    EXPECT_TRUE(lost.IsDisconnect());
    EXPECT_EQ(lost.Status(), ERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(lost.TextString(), L"Device not connected or connection broken");

    vexaErrorThread thread(nullptr, "/src/link/pt_vlenfifo.cpp", 42, "Obtain", 22);
    EXPECT_EQ(thread.Status(), ERR_FAILED);
    // Only the start is compared, since what follows the quote is not fixed here. The directory
    // part of the path is gone from the text.
    EXPECT_EQ(thread.TextString().rfind(L"pt_vlenfifo.cpp(42) Obtain() error 22 '", 0), 0u)
        << std::string(thread.TextString().begin(), thread.TextString().end());
}

TEST(Library, IdentifiersStartAtOneAndSkipThoseInUse) {
    cPassThruLibrary lib;
    std::set<std::uint32_t> table = {2, 3};
    // Captures the table by reference, so the later clear() is seen by the next call.
    auto inTable = [&](std::uint32_t id) { return table.count(id) != 0; };
    EXPECT_EQ(lib.NextId(inTable), 1u);
    EXPECT_EQ(lib.NextId(inTable), 4u);  // 2 and 3 are still in the table
    table.clear();
    // Identifiers 2 and 3 are free again, but the search goes on from the last one handed out, 4.
    EXPECT_EQ(lib.NextId(inTable), 5u);  // the counter never goes back
}

TEST(Library, LastErrorKeeps127Characters) {
    cPassThruLibrary lib;
    EXPECT_EQ(lib.LastError(), L"No Error");
    lib.SetLastError(std::wstring(300, L'a'));
    EXPECT_EQ(lib.LastError().size(), 127u);
}

// The export itself on the library-wide state: 100 characters reach the
// application as their first 79 and a zero, the rest of the buffer zero.
TEST(Library, GetLastErrorHandsOut79Characters) {
    std::wstring text;
    // Cycling letters make a shifted or repeated piece visible, which a single repeated character
    // would hide.
    for (int i = 0; i < 100; ++i) text.push_back(static_cast<wchar_t>(L'A' + i % 26));
    // The export reads this shared instance, so a local cPassThruLibrary as in the tests above
    // would not reach it.
    Library().SetLastError(text);
    char buffer[80];
    // A nonzero fill, so any byte the export leaves unwritten shows up.
    std::memset(buffer, 0x55, sizeof buffer);
    ASSERT_EQ(PassThruGetLastError(buffer), STATUS_NOERROR);
    EXPECT_EQ(std::string(buffer), std::string(text.begin(), text.begin() + 79));
    EXPECT_EQ(buffer[79], 0);
    // Text with a character that has no narrow form in the "C" locale.
    Library().SetLastError(L"x\u4E2Dy");
    ASSERT_EQ(PassThruGetLastError(buffer), STATUS_NOERROR);
    EXPECT_STREQ(buffer, "x?y");
    // The buffer still held 79 letters from the first call, so this proves that a short text
    // clears the whole remainder, not just one byte after it.
    for (int i = 3; i < 80; ++i) EXPECT_EQ(buffer[i], 0);
}
