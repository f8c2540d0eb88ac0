#include "channels/config_params.h"

#include <algorithm>
#include <string>

#include "diag/names.h"
#include "errors.h"
#include "j2534.h"

namespace kx {

namespace {

std::wstring ValueHead(std::uint32_t parameter, std::uint32_t value) {
    return names::PrintConfigParam(parameter) + L"=" + std::to_wstring(value) + L" invalid. ";
}

}  // namespace

void CheckRange(cPassThruState* session, std::uint32_t parameter, std::uint32_t value, std::uint32_t minimum,
                std::uint32_t maximum) {
    if (value >= minimum && value <= maximum) return;
    throw j2534Error(session, ERR_INVALID_IOCTL_VALUE,
                     ValueHead(parameter, value) + L"Must be between " + std::to_wstring(minimum) + L" and " +
                         std::to_wstring(maximum));
}

void CheckAcceptable(cPassThruState* session, std::uint32_t parameter, std::uint32_t value,
                     const std::vector<std::uint32_t>& acceptable) {
    if (std::find(acceptable.begin(), acceptable.end(), value) != acceptable.end()) return;
    std::wstring text = ValueHead(parameter, value) + L"Acceptable values: ";
    for (std::size_t i = 0; i < acceptable.size(); ++i) {
        text += std::to_wstring(acceptable[i]);
        if (i + 2 == acceptable.size())
            text += L", and ";
        else if (i + 1 < acceptable.size())
            text += L", ";
    }
    throw j2534Error(session, ERR_INVALID_IOCTL_VALUE, text);
}

void RaiseInvalidParameter(cPassThruState* session, std::uint32_t parameter) {
    throw j2534Error(session, ERR_NOT_SUPPORTED, L"Invalid parameter " + names::PrintConfigParam(parameter));
}

}  // namespace kx
