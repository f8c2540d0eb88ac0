/*
 * Tests one configuration value against a range or a list and returns silently when it fits,
 * otherwise throws j2534Error with no session attached.
 */
#include "channels/config_checks.h"

#include "diag/names.h"
#include "errors.h"
#include "j2534.h"
#include "wformat.h"

namespace kx {

void CheckRange(std::uint32_t parameter, std::uint32_t value, std::uint32_t minimum, std::uint32_t maximum) {
    if (value >= minimum && value <= maximum) return;
    throw j2534Error(nullptr, ERR_INVALID_IOCTL_VALUE,
                     wformat(L"%s=%u invalid. Must be between %u and %u", names::PrintConfigParam(parameter), value,
                             minimum, maximum));
}

void CheckAcceptableValues(std::uint32_t parameter, std::uint32_t value, std::initializer_list<std::uint32_t> values) {
    for (std::uint32_t v : values)
        if (v == value) return;
    // Reached only when no listed value matched, so the text is built for refusals alone.
    std::wstring text = wformat(L"%s=%u invalid. Acceptable values: ", names::PrintConfigParam(parameter), value);
    std::size_t i = 0;
    for (std::uint32_t v : values) {
        text += std::to_wstring(v);
        ++i;
        // i already counts the value just written: with {0, 1, 2} it is 1 after "0", giving a
        // comma, and 2 after "1", giving ", and ".
        if (i + 1 == values.size()) text += L", and ";
        else if (i < values.size()) text += L", ";
    }
    throw j2534Error(nullptr, ERR_INVALID_IOCTL_VALUE, text);
}

}  // namespace kx
