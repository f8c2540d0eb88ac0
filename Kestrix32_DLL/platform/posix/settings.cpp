// Settings on Linux: the device's registration file.
//
// Which file: the one named by KEXPT432_REGISTRATION when that variable is
// set; otherwise the first *.json file in ~/.passthru/ (in name order) whose
// FUNCTION_LIB names this very library (compared as canonical paths). Values
// are read from the top-level object under their registry names; a number
// or a boolean reads as a DWORD, a string as a string. Both hives read the
// same file, as a per-user registration is all Linux has. Inside a
// cSettingsReadOnce the file is found and parsed at the first read only.
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/settings.h"
#include "wformat.h"

namespace kx::platform {

namespace fs = std::filesystem;

namespace {

std::optional<nlohmann::json> LoadJson(const fs::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    return doc;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::optional<fs::path> OwnLibraryPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ReadSettingDword), &info) == 0 || !info.dli_fname) return std::nullopt;
    std::error_code ec;
    fs::path path = fs::canonical(info.dli_fname, ec);
    if (ec) return std::nullopt;
    return path;
}

std::optional<nlohmann::json> RegistrationFile() {
    if (const char* named = std::getenv("KEXPT432_REGISTRATION"); named && *named) return LoadJson(named);
    std::string home = HomeFolder();
    auto self = OwnLibraryPath();
    if (home.empty() || !self) return std::nullopt;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(home) / ".passthru", ec))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto doc = LoadJson(file);
        if (!doc) continue;
        auto lib = doc->find("FUNCTION_LIB");
        if (lib == doc->end() || !lib->is_string()) continue;
        fs::path named = fs::canonical(lib->get<std::string>(), ec);
        if (!ec && named == *self) return doc;
    }
    return std::nullopt;
}

std::optional<nlohmann::json> Find(const std::optional<nlohmann::json>& doc, const std::wstring& name) {
    if (!doc) return std::nullopt;
    auto it = doc->find(Narrow(name));
    if (it == doc->end()) return std::nullopt;
    return *it;
}

std::optional<std::uint32_t> AsDword(const std::optional<nlohmann::json>& value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1u : 0u;
    if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    if (value->is_number_integer()) return static_cast<std::uint32_t>(value->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

struct cSettingsReadOnce::sReading {
    bool loaded = false;
    std::optional<nlohmann::json> doc;
};

namespace {

// The reading of the scope that lives on this thread, if any.
thread_local cSettingsReadOnce::sReading* t_reading = nullptr;

std::optional<nlohmann::json> Value(const std::wstring& name) {
    if (!t_reading) return Find(RegistrationFile(), name);
    if (!t_reading->loaded) {
        t_reading->doc = RegistrationFile();
        t_reading->loaded = true;
    }
    return Find(t_reading->doc, name);
}

}  // namespace

cSettingsReadOnce::cSettingsReadOnce() {
    if (t_reading) return;
    m_reading = std::make_unique<sReading>();
    t_reading = m_reading.get();
}

cSettingsReadOnce::~cSettingsReadOnce() {
    if (m_reading) t_reading = nullptr;
}

std::optional<std::uint32_t> ReadSettingDword(eHive, const std::wstring& name) { return AsDword(Value(name)); }

std::optional<std::uint32_t> ReadSettingDwordAfresh(eHive, const std::wstring& name) {
    return AsDword(Find(RegistrationFile(), name));
}

std::optional<std::wstring> ReadSettingString(eHive, const std::wstring& name) {
    auto value = Value(name);
    if (!value || !value->is_string()) return std::nullopt;
    return Widen(value->get<std::string>());
}

}  // namespace kx::platform
