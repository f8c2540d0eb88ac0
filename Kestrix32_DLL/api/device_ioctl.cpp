#include "api/device_ioctl.h"

#include <cstring>

#include "api/callframe.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"

namespace kx::api {

namespace {

// Millivolts rounded to the nearest 100, halves up.
std::uint32_t RoundToTenthVolt(std::uint32_t mv) { return (mv / 100 + (mv % 100 > 49 ? 1 : 0)) * 100; }

}  // namespace

bool RunDeviceIoctl(std::uint32_t deviceId, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    if (ioctlId != READ_VBATT && ioctlId != READ_PROG_VOLTAGE) return false;
    const std::shared_ptr<cPassThruState> session = LookupConnectedDevice(deviceId);
    RequireNull(pInput, L"pInput");
    RequirePointer(pOutput, L"pOutput");
    const bool battery = ioctlId == READ_VBATT;
    const std::uint32_t mv =
        RoundToTenthVolt(session->GetDeviceValue(vexa::kMainBoardAddress, battery ? vexa::eValueBatteryVoltage : vexa::eValueProgrammingVoltageRead));
    std::memcpy(pOutput, &mv, sizeof mv);
    Log().Line(battery ? L"   Battery Voltage %f V" : L"   Prog Voltage %f V", mv / 1000.0);
    return true;
}

}  // namespace kx::api
