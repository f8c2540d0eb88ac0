/*
 * Keeps a test's settings in a JSON file and points environment variables at it. m_values is the
 * master copy, and each change rewrites the whole file from it. The variables belong to the whole
 * process, so two live objects would override each other.
 */
#include "test_settings.h"

#include <cstdlib>
#include <fstream>

namespace kxtest {

namespace {

void Write(const std::filesystem::path& file, const std::map<std::string, std::string>& values) {
    std::ofstream out(file);
    out << "{ \"NAME\": \"RAXO\", \"VENDOR\": \"Valtern Inc.\"";
    // Values go out as they stand, so m_values must hold finished JSON text: numbers bare, strings
    // already quoted.
    for (const auto& v : values) out << ", \"" << v.first << "\": " << v.second;
    out << " }\n";
}

}  // namespace

cTestSettings::cTestSettings(const std::filesystem::path& root)
    : m_folder(root / "kxsim"), m_file(root / "registration.json") {
    m_values["SimulatorFolder"] = "\"" + m_folder.string() + "\"";
    Write(m_file, m_values);
    setenv("KEXPT432_REGISTRATION", m_file.c_str(), 1);
    // No USB device of the machine is listed: the tests see their own only.
    std::filesystem::create_directories(root / "sysfs");
    setenv("KX_SYSFS_USB_DEVICES", (root / "sysfs").c_str(), 1);
}

cTestSettings::~cTestSettings() {
    unsetenv("KEXPT432_REGISTRATION");
    unsetenv("KX_SYSFS_USB_DEVICES");
}

void cTestSettings::Dword(const std::string& name, std::uint32_t value) {
    m_values[name] = std::to_string(value);
    Write(m_file, m_values);
}

void cTestSettings::String(const std::string& name, const std::string& value) {
    std::string quoted = "\"";
    for (char c : value) {
        // Escapes what would end or alter the JSON string: a"b is stored as "a\"b".
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    m_values[name] = quoted + "\"";
    Write(m_file, m_values);
}

void cTestSettings::Remove(const std::string& name) {
    // An unknown name erases nothing, and the file is rewritten with the same contents.
    m_values.erase(name);
    Write(m_file, m_values);
}

}  // namespace kxtest
