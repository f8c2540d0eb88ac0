// Progress texts and percentages of a reflash, and how they reach the
// application's stdcall callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/flash_set.h"
#include "firmware/progress.h"

using namespace kx::firmware;

TEST(ReflashProgress, TextsAndPercentages) {
    struct sCase {
        std::uint8_t board;
        std::uint32_t kind, offset, size;
        const wchar_t* text;
    };
    const sCase cases[] = {
        {0x01, eFlashBootloader, 0, 8300, L"01:board-1 - Bootloader 0%"},
        {0x01, eFlashFirmware, 108, 20588, L"01:board-1 - Firmware 1%"},
        {0x02, eFlashFirmware, 10294, 20588, L"02:board-2 - Firmware 50%"},
        {0x80, eFlashFirmware, 20588, 20588, L"80:board-8 - Firmware 100%"},
        // Rounded to the nearest whole number: 0.4 and 99.6 per cent.
        {0x04, eFlashBootloader, 2, 500, L"04:board-3 - Bootloader 0%"},
        {0x04, eFlashBootloader, 498, 500, L"04:board-3 - Bootloader 100%"},
        // The offset counts as a signed 32-bit number.
        {0x01, eFlashFirmware, 0xFFFFFF9C, 10000, L"01:board-1 - Firmware -1%"},
    };
    for (const sCase& c : cases) EXPECT_EQ(ProgressText(c.board, c.kind, c.offset, c.size), c.text) << c.offset;
    EXPECT_EQ(ResettingText(0x01), L"01:board-1 - Resetting");
    EXPECT_EQ(WaitingForResetText(0x10), L"10:board-5 - Waiting for reset");
    EXPECT_EQ(ItemLogLabel(eFlashBootloader), L"bootloader");
    EXPECT_EQ(ItemLogLabel(eFlashFirmware), L"firmware");
}

namespace {
struct sCall {
    std::uint32_t context;
    std::string text;
    std::uint32_t position, total;
};
std::vector<sCall> g_calls;
void KX_STDCALL Record(std::uint32_t context, const char* text, std::uint32_t position, std::uint32_t total) {
    g_calls.push_back({context, text, position, total});
}
}  // namespace

TEST(ReflashProgress, TheCallbackGetsContextNarrowTextPositionAndTotal) {
    g_calls.clear();
    const cProgressReporter reporter(&Record, 0xC0FFEE, 28888);
    reporter.Report(L"01:board-1 - Firmware 5%", 1234);
    reporter.Report(std::wstring(100, L'x'), 28888);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].context, 0xC0FFEEu);
    EXPECT_EQ(g_calls[0].text, "01:board-1 - Firmware 5%");
    EXPECT_EQ(g_calls[0].position, 1234u);
    EXPECT_EQ(g_calls[0].total, 28888u);
    // At most 79 characters reach the application.
    EXPECT_EQ(g_calls[1].text, std::string(79, 'x'));

    // Without a callback nothing is reported, and nothing fails.
    const cProgressReporter silent(nullptr, 1, 2);
    silent.Report(L"text", 1);
    EXPECT_EQ(g_calls.size(), 2u);
}
