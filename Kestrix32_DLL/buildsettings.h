// Build settings: the identity of the product and of its USB device.
// One place for every constant that a different product build would change.
#pragma once

#include <cstdint>

namespace kx::build {

// Registry key (and, on Linux, the vendor's registration file) of the library.
inline constexpr const wchar_t* kVendorKey = L"Software\\PassThruSupport.04.04\\Valtern Inc. - RAXO";
inline constexpr const wchar_t* kDeviceCode = L"RAXO";
// NAME and VENDOR of the library's J2534 registration.
inline constexpr const char* kRegistrationName = "RAXO";
inline constexpr const char* kRegistrationVendor = "Valtern Inc.";
inline constexpr const wchar_t* kLibraryVersionText = L"RAXO J2534 Library v1.2.2.0";
inline constexpr const wchar_t* kApiVersionText = L"04.04";
inline constexpr const wchar_t* kWindowsLogFolder = L"C:\\Valtern\\Logs";

// USB identity of the device interface.
inline constexpr std::uint16_t kUsbVendorId = 0x3A7C;
inline constexpr std::uint16_t kUsbProductId = 0x0432;
inline constexpr const wchar_t* kUsbHardwareIdFragment = L"VID_3A7C&PID_0432";
// Device interface class of the driver: {8C1F3A52-6B0E-4D7B-9A55-3E2C6F1D0A41}
inline constexpr std::uint32_t kInterfaceGuidData1 = 0x8C1F3A52;
inline constexpr std::uint16_t kInterfaceGuidData2 = 0x6B0E;
inline constexpr std::uint16_t kInterfaceGuidData3 = 0x4D7B;
inline constexpr std::uint8_t kInterfaceGuidData4[8] = {0x9A, 0x55, 0x3E, 0x2C, 0x6F, 0x1D, 0x0A, 0x41};

}  // namespace kx::build
