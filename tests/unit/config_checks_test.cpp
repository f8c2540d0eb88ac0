// The two value checks of configuration parameters and their refusal texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/config_params.h"
#include "errors.h"
#include "j2534.h"

using namespace kx;

namespace {

// The status and text of the refusal, or STATUS_NOERROR and "" when the check passes.
template <class Fn>
std::pair<std::int32_t, std::wstring> Outcome(Fn&& check) {
    // Only j2534Error counts as a refusal; any other exception leaves this function and fails the
    // test.
    try {
        check();
    } catch (const j2534Error& e) {
        return {e.Status(), e.TextString()};
    }
    return {STATUS_NOERROR, L""};
}

}  // namespace

TEST(ConfigChecks, RangeIsInclusiveAndNamesItsBounds) {
    struct Case {
        std::uint32_t parameter, value, minimum, maximum;
        const wchar_t* text;  // null: passes
    };
    // Both bounds pass: for 0 to 255, 255 is accepted and 256 refused. The text gives the
    // parameter's decimal number and name, the refused value and then the bounds, so callers can
    // see what would have been accepted.
    const Case cases[] = {
        {SYNC_JUMP_WIDTH, 100, 0, 100, nullptr},
        {SYNC_JUMP_WIDTH, 0, 0, 100, nullptr},
        {SYNC_JUMP_WIDTH, 101, 0, 100, L"24:SYNC_JUMP_WIDTH=101 invalid. Must be between 0 and 100"},
        {SYNC_JUMP_WIDTH, 200, 0, 100, L"24:SYNC_JUMP_WIDTH=200 invalid. Must be between 0 and 100"},
        {ISO15765_BS, 255, 0, 255, nullptr},
        {ISO15765_BS, 256, 0, 255, L"30:ISO15765_BS=256 invalid. Must be between 0 and 255"},
        {N_AS_MAX, 0, 1, 65535, L"44:N_AS_MAX=0 invalid. Must be between 1 and 65535"},
        {N_CS_MIN, 0, 0, 65535, nullptr},
        // Unsigned: a value above 2^31 is not negative.
        {N_CS_MIN, 0xFFFFFFFF, 0, 65535, L"48:N_CS_MIN=4294967295 invalid. Must be between 0 and 65535"},
    };
    for (const Case& c : cases) {
        const auto outcome = Outcome([&] { CheckRange(nullptr, c.parameter, c.value, c.minimum, c.maximum); });
        if (!c.text) {
            EXPECT_EQ(outcome.first, STATUS_NOERROR) << c.value;
            // Leave before the text comparison, since a wstring must not be compared with a null
            // pointer.
            continue;
        }
        EXPECT_EQ(outcome.first, ERR_INVALID_IOCTL_VALUE);
        EXPECT_EQ(outcome.second, c.text);
    }
}

TEST(ConfigChecks, AcceptableValuesListEndsWithAnOxfordComma) {
    struct Case {
        std::uint32_t parameter, value;
        std::vector<std::uint32_t> values;
        const wchar_t* text;
    };
    // The values are a list and not a range: 2 lies between 0 and 500 but is refused. The comma
    // before "and" is there even with two values, "0, and 1", while a single value stands alone.
    const Case cases[] = {
        {LOOPBACK, 1, {0, 1}, nullptr},
        {LOOPBACK, 2, {0, 1}, L"3:LOOPBACK=2 invalid. Acceptable values: 0, and 1"},
        {PARITY, 3, {0, 1, 2}, L"22:PARITY=3 invalid. Acceptable values: 0, 1, and 2"},
        {KX_PULLUP_VALUE, 2, {0, 500, 510, 1000}, L"65544:KX_PULLUP_VALUE=2 invalid. Acceptable values: 0, 500, 510, and 1000"},
        {KX_PULLUP_VALUE, 7, {1}, L"65544:KX_PULLUP_VALUE=7 invalid. Acceptable values: 1"},
    };
    for (const Case& c : cases) {
        // The lambda delays the call until Outcome is ready to catch what it throws.
        const auto outcome = Outcome([&] { CheckAcceptable(nullptr, c.parameter, c.value, c.values); });
        if (!c.text) {
            EXPECT_EQ(outcome.first, STATUS_NOERROR);
            continue;
        }
        EXPECT_EQ(outcome.first, ERR_INVALID_IOCTL_VALUE);
        EXPECT_EQ(outcome.second, c.text);
    }
}

TEST(ConfigChecks, AParameterNoStageHandlesIsInvalid) {
    // An unhandled parameter has its own status, ERR_NOT_SUPPORTED, not the
    // ERR_INVALID_IOCTL_VALUE of a bad value. Its text names the parameter but no value, because
    // the value plays no part in the refusal.
    const auto outcome = Outcome([] { RaiseInvalidParameter(nullptr, J1939_PINS); });
    EXPECT_EQ(outcome.first, ERR_NOT_SUPPORTED);
    EXPECT_EQ(outcome.second, L"Invalid parameter 32829:J1939_PINS");
}
