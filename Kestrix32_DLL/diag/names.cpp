#include "diag/names.h"

#include "j2534.h"
#include "wformat.h"

namespace kx::names {

namespace {
std::wstring ValueName(std::uint32_t value, const wchar_t* name) { return wformat(L"%u:%s", value, name); }
}  // namespace

std::wstring PrintStatus(std::int32_t status) {
    const auto v = static_cast<std::uint32_t>(status);
    const wchar_t* name = nullptr;
    switch (v) {
        case STATUS_NOERROR: name = L"STATUS_NOERROR"; break;
        case ERR_NOT_SUPPORTED: name = L"ERR_NOT_SUPPORTED"; break;
        case ERR_INVALID_CHANNEL_ID: name = L"ERR_INVALID_CHANNEL_ID"; break;
        case ERR_INVALID_PROTOCOL_ID: name = L"ERR_INVALID_PROTOCOL_ID"; break;
        case ERR_NULL_PARAMETER: name = L"ERR_NULL_PARAMETER"; break;
        case ERR_INVALID_IOCTL_VALUE: name = L"ERR_INVALID_IOCTL_VALUE"; break;
        case ERR_INVALID_FLAGS: name = L"ERR_INVALID_FLAGS"; break;
        case ERR_FAILED: name = L"ERR_FAILED"; break;
        case ERR_DEVICE_NOT_CONNECTED: name = L"ERR_DEVICE_NOT_CONNECTED"; break;
        case ERR_TIMEOUT: name = L"ERR_TIMEOUT"; break;
        case ERR_INVALID_MSG: name = L"ERR_INVALID_MSG"; break;
        case ERR_INVALID_TIME_INTERVAL: name = L"ERR_INVALID_TIME_INTERVAL"; break;
        case ERR_EXCEEDED_LIMIT: name = L"ERR_EXCEEDED_LIMIT"; break;
        case ERR_INVALID_MSG_ID: name = L"ERR_INVALID_MSG_ID"; break;
        case ERR_DEVICE_IN_USE: name = L"ERR_DEVICE_IN_USE"; break;
        case ERR_INVALID_IOCTL_ID: name = L"ERR_INVALID_IOCTL_ID"; break;
        case ERR_BUFFER_EMPTY: name = L"ERR_BUFFER_EMPTY"; break;
        case ERR_BUFFER_FULL: name = L"ERR_BUFFER_FULL"; break;
        case ERR_BUFFER_OVERFLOW: name = L"ERR_BUFFER_OVERFLOW"; break;
        case ERR_PIN_INVALID: name = L"ERR_PIN_INVALID"; break;
        case ERR_CHANNEL_IN_USE: name = L"ERR_CHANNEL_IN_USE"; break;
        case ERR_MSG_PROTOCOL_ID: name = L"ERR_MSG_PROTOCOL_ID"; break;
        case ERR_INVALID_FILTER_ID: name = L"ERR_INVALID_FILTER_ID"; break;
        case ERR_NO_FLOW_CONTROL: name = L"ERR_NO_FLOW_CONTROL"; break;
        case ERR_NOT_UNIQUE: name = L"ERR_NOT_UNIQUE"; break;
        case ERR_INVALID_BAUDRATE: name = L"ERR_INVALID_BAUDRATE"; break;
        case ERR_INVALID_DEVICE_ID: name = L"ERR_INVALID_DEVICE_ID"; break;
        case ERR_INVALID_IOCTL_PARAM_ID: name = L"ERR_INVALID_IOCTL_PARAM_ID"; break;
        case ERR_VOLTAGE_IN_USE: name = L"ERR_VOLTAGE_IN_USE"; break;
        case ERR_PIN_IN_USE: name = L"ERR_PIN_IN_USE"; break;
        case ERR_ADDRESS_NOT_CLAIMED: name = L"ERR_ADDRESS_NOT_CLAIMED"; break;
        case ERR_NO_CONNECTION_ESTABLISHED: name = L"ERR_NO_CONNECTION_ESTABLISHED"; break;
        case ERR_RESOURCE_IN_USE: name = L"ERR_RESOURCE_IN_USE"; break;
        default:
            name = v >= 0x10000 ? L"?J2534-2?" : (v >= 27 ? L"?J2534-1?" : L"?retval?");
            break;
    }
    return ValueName(v, name);
}

// Placeholders until the name tables land: every value prints unnamed.
std::wstring PrintProtocolID(std::uint32_t v) { return ValueName(v, L"?protocol?"); }
std::wstring PrintIoctlID(std::uint32_t v) {
    return ValueName(v, v >= 0x10000 ? L"?vendor?" : (v >= 0x8000 ? L"?J2534-2?" : (v >= 0x0F ? L"?SAE?" : L"?ioctl?")));
}
std::wstring PrintFilterType(std::uint32_t v) { return ValueName(v, L"?filter?"); }
std::wstring VoltageText(std::uint32_t v) { return ValueName(v, L"?voltage?"); }
std::wstring PinText(std::uint32_t v) { return ValueName(v, L"?pin?"); }

}  // namespace kx::names
