// The library's settings as a test sets them, and the simulator folder the
// library will look in. Test support only; the system code lives in
// support/<system>/.
//
// Linux: a registration file of the test's own, named by
// KEXPT432_REGISTRATION, which also names the simulator folder, and an empty
// USB device tree in <root>/sysfs (KX_SYSFS_USB_DEVICES). Windows: the
// folder follows from LOCALAPPDATA, set for this process; other values go to
// the vendor key in HKCU (tests that set them share the registry lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kxtest {

class cTestSettings {
public:
    explicit cTestSettings(const std::filesystem::path& root);
    ~cTestSettings();
    cTestSettings(const cTestSettings&) = delete;
    cTestSettings& operator=(const cTestSettings&) = delete;

    // Where the library looks for announced simulated devices.
    const std::filesystem::path& Folder() const { return m_folder; }

    void Dword(const std::string& name, std::uint32_t value);
    // An ASCII text value (the tests' values need no escaping).
    void String(const std::string& name, const std::string& value);
    // The value is missing again.
    void Remove(const std::string& name);

private:
    std::filesystem::path m_folder;
    // Linux: the registration file and its values, as JSON texts.
    std::filesystem::path m_file;
    std::map<std::string, std::string> m_values;
    // Windows: the registry values this object set.
    std::vector<std::string> m_names;
};

}  // namespace kxtest
