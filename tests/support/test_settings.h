// The library's settings as a test sets them, and the simulator folder the
// library will look in. Test support only.
//
// Linux: a registration file of the test's own, named by
// KEXPT432_REGISTRATION, which also names the simulator folder. Windows: the
// folder follows from LOCALAPPDATA, set for this process; other values go to
// the vendor key in HKCU (tests that set them share the registry lock).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kxtest {

class cTestSettings {
public:
    explicit cTestSettings(const std::filesystem::path& root) : m_root(root) {
#if defined(_WIN32)
        m_folder = root / "Valtern" / "kxsim";
        SetEnvironmentVariableW(L"LOCALAPPDATA", root.wstring().c_str());
#else
        m_folder = root / "kxsim";
        m_file = root / "registration.json";
        m_values["SimulatorFolder"] = "\"" + m_folder.string() + "\"";
        Write();
        setenv("KEXPT432_REGISTRATION", m_file.c_str(), 1);
#endif
    }
    ~cTestSettings() {
#if defined(_WIN32)
        for (const auto& name : m_names) RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, name.c_str());
#else
        unsetenv("KEXPT432_REGISTRATION");
#endif
    }
    cTestSettings(const cTestSettings&) = delete;
    cTestSettings& operator=(const cTestSettings&) = delete;

    // Where the library looks for announced simulated devices.
    const std::filesystem::path& Folder() const { return m_folder; }

    void Dword(const std::string& name, std::uint32_t value) {
#if defined(_WIN32)
        const std::wstring wide(name.begin(), name.end());
        DWORD v = value;
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, wide.c_str(), REG_DWORD, &v, sizeof v);
        m_names.push_back(wide);
#else
        m_values[name] = std::to_string(value);
        Write();
#endif
    }

    // An ASCII text value (the tests' values need no escaping).
    void String(const std::string& name, const std::string& value) {
#if defined(_WIN32)
        const std::wstring wide(name.begin(), name.end());
        const std::wstring text(value.begin(), value.end());
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, wide.c_str(), REG_SZ, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        m_names.push_back(wide);
#else
        std::string quoted = "\"";
        for (char c : value) {
            if (c == '\\' || c == '"') quoted += '\\';
            quoted += c;
        }
        m_values[name] = quoted + "\"";
        Write();
#endif
    }

    // The value is missing again.
    void Remove(const std::string& name) {
#if defined(_WIN32)
        const std::wstring wide(name.begin(), name.end());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, wide.c_str());
#else
        m_values.erase(name);
        Write();
#endif
    }

private:
#if defined(_WIN32)
    static constexpr const wchar_t* kKey = L"Software\\PassThruSupport.04.04\\Valtern Inc. - RAXO";
    std::vector<std::wstring> m_names;
#else
    void Write() {
        std::ofstream out(m_file);
        out << "{ \"NAME\": \"RAXO\", \"VENDOR\": \"Valtern Inc.\"";
        for (const auto& v : m_values) out << ", \"" << v.first << "\": " << v.second;
        out << " }\n";
    }
    std::filesystem::path m_file;
    std::map<std::string, std::string> m_values;
#endif
    std::filesystem::path m_root;
    std::filesystem::path m_folder;
};

}  // namespace kxtest
