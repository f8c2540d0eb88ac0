// What the Windows dialog tests share: simulated devices that are healthy
// or need a firmware update, and one value under the vendor key in HKCU set
// for a test and put back as it was afterwards. Test support only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "firmware/carried_images.h"
#include "kxsim.h"
#include "session/vexa_codes.h"

namespace kxtest {

inline constexpr const wchar_t* kVendorKey = L"Software\\PassThruSupport.04.04\\Valtern Inc. - RAXO";

inline kxsim::sDeviceConfig Healthy(const std::string& serial) {
    return kxsim::HealthyDevice(serial, kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
}

// A main board in its bootloader with no valid firmware: it needs an update.
inline kxsim::sDeviceConfig Outdated(const std::string& serial) {
    kxsim::sDeviceConfig c = Healthy(serial);
    c.boards[0].status = kx::vexa::BOARDSTATUS_BOOTLOADER;
    c.boards[0].firmware = kxsim::sImageState{false, 0, 0};
    return c;
}

// One value under the vendor key in HKCU, set (or removed) for the test and
// put back as it was, also when the test fails.
class cSavedValue {
public:
    explicit cSavedValue(const wchar_t* name) : m_name(name) {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, kVendorKey, name, RRF_RT_ANY | RRF_NOEXPAND, &m_type, nullptr, &size) ==
            ERROR_SUCCESS) {
            m_data.resize(size);
            if (RegGetValueW(HKEY_CURRENT_USER, kVendorKey, name, RRF_RT_ANY | RRF_NOEXPAND, &m_type, m_data.data(),
                             &size) == ERROR_SUCCESS) {
                m_data.resize(size);
                m_existed = true;
            }
        }
    }
    ~cSavedValue() {
        if (m_existed)
            RegSetKeyValueW(HKEY_CURRENT_USER, kVendorKey, m_name.c_str(), m_type, m_data.data(),
                            static_cast<DWORD>(m_data.size()));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kVendorKey, m_name.c_str());
    }
    cSavedValue(const cSavedValue&) = delete;
    cSavedValue& operator=(const cSavedValue&) = delete;

    bool SetDword(DWORD value) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, kVendorKey, m_name.c_str(), REG_DWORD, &value, sizeof value) ==
               ERROR_SUCCESS;
    }
    void Remove() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kVendorKey, m_name.c_str()); }

private:
    std::wstring m_name;
    DWORD m_type = 0;
    std::vector<BYTE> m_data;
    bool m_existed = false;
};

}  // namespace kxtest
