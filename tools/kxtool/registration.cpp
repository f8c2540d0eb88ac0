#include "registration.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "errors.h"

namespace kxtool::registration {

const std::vector<std::string>& ProtocolKeys() {
    static const std::vector<std::string> keys = {
        "J1850VPW",    "ISO9141",    "ISO14230",    "CAN",      "ISO15765",    "J1850VPW_PS",
        "ISO9141_PS",  "ISO14230_PS", "CAN_PS",     "ISO15765_PS", "J1939_PS", "J1708_PS",
        "GM_UART_PS",  "KX_CEC1_PS",
    };
    return keys;
}

const std::vector<std::string>& UnsupportedProtocolKeys() {
    static const std::vector<std::string> keys = {"J1850PWM", "SCI_A_ENGINE", "SCI_A_TRANS", "SCI_B_ENGINE",
                                                  "SCI_B_TRANS"};
    return keys;
}

fs::path ToolLibrary(const fs::path& registered) {
    if (registered.filename() == kUlongLibraryFile) return registered.parent_path() / kLibraryFile;
    return registered;
}

cJson Document(const fs::path& library, const fs::path& configApp, const cJson& keep) {
    cJson doc = cJson::object();
    doc["NAME"] = kName;
    doc["VENDOR"] = kVendor;
    doc["FUNCTION_LIB"] = library.u8string();
    doc["CONFIG_APP"] = configApp.u8string();
    for (const auto& key : ProtocolKeys()) doc[key] = true;
    for (const auto& key : UnsupportedProtocolKeys()) doc[key] = false;
    if (keep.is_object())
        for (auto it = keep.begin(); it != keep.end(); ++it)
            if (!doc.contains(it.key())) doc[it.key()] = it.value();
    return doc;
}

bool IsOurs(const cJson& document) {
    if (!document.is_object()) return false;
    auto name = document.find("NAME");
    auto vendor = document.find("VENDOR");
    // The type tests must come before get, which throws on a value that isn't a string.
    return name != document.end() && vendor != document.end() && name->is_string() && vendor->is_string() &&
           name->get<std::string>() == kName && vendor->get<std::string>() == kVendor;
}

std::optional<cJson> Load(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    // With exceptions off, a syntax error yields a discarded value, which the object test below
    // turns into nullopt.
    cJson doc = cJson::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) return std::nullopt;
    return doc;
}

void Write(const fs::path& file, const cJson& document) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw cToolError("cannot create " + file.parent_path().u8string() + ": " + ec.message());
    fs::path temporary = file;
    // "kestrix.json" becomes "kestrix.json.new", whose extension is ".new", so Files passes over a
    // leftover.
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << document.dump(2) << '\n';
        // Closing flushes the buffer, so a late write error shows in the stream state before the
        // rename replaces the old file.
        out.close();
        if (!out) throw cToolError("cannot write " + temporary.u8string());
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        throw cToolError("cannot write " + file.u8string() + ": " + ec.message());
    }
}

std::vector<fs::path> Files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    // Directory order is unspecified; sorting makes "first match" repeatable for both searches.
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<fs::path> FunctionLib(const cJson& document) {
    auto lib = document.find("FUNCTION_LIB");
    if (lib == document.end() || !lib->is_string() || lib->get<std::string>().empty()) return std::nullopt;
    return fs::u8path(lib->get<std::string>());
}

std::optional<fs::path> FindOurs(const fs::path& folder) {
    for (const auto& file : Files(folder)) {
        auto doc = Load(file);
        if (doc && IsOurs(*doc) && FunctionLib(*doc)) return file;
    }
    return std::nullopt;
}

std::optional<fs::path> SettingsFileOf(const fs::path& folder, const fs::path& library) {
    std::error_code ec;
    const fs::path self = fs::canonical(library, ec);
    if (ec) return std::nullopt;
    for (const auto& file : Files(folder)) {
        auto doc = Load(file);
        if (!doc) continue;
        auto named = FunctionLib(*doc);
        if (!named) continue;
        // A path that doesn't resolve sets ec and only skips this file; the next successful call
        // clears it. Resolving both sides lets a symlink match its target.
        const fs::path canonical = fs::canonical(*named, ec);
        if (!ec && canonical == self) return file;
    }
    return std::nullopt;
}

}  // namespace kxtool::registration
