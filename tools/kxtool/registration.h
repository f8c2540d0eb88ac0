// The library's J2534 registration as a Linux registration file: one JSON
// object per device in ~/.passthru/, with NAME, VENDOR, FUNCTION_LIB,
// CONFIG_APP and one boolean per protocol the library connects, beside the
// vendor's own values (DebugEnable, DialogInhibit, ...) under their
// registry names.
//
//   {
//     "NAME": "RAXO",
//     "VENDOR": "Valtern Inc.",
//     "FUNCTION_LIB": "/usr/local/lib/libkexpt432.so",
//     "CONFIG_APP": "/usr/local/bin/kxtool",
//     "J1850VPW": true, "ISO9141": true, ..., "KX_CEC1_PS": true,
//     "J1850PWM": false, "SCI_A_ENGINE": false, ..., "SCI_B_TRANS": false
//   }
//
// Paths are absolute: clients load FUNCTION_LIB as it stands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kxtool::registration {

namespace fs = std::filesystem;

// Keeps the keys in the order they were written, so the file reads as the
// registration above.
using cJson = nlohmann::ordered_json;

inline constexpr const char* kName = "RAXO";
inline constexpr const char* kVendor = "Valtern Inc.";
// The Linux libraries: 32-bit J2534 integers (the layout of the Windows DLL,
// kxtool's own), and the same library for clients whose integers are C
// `unsigned long`.
inline constexpr const char* kLibraryFile = "libkexpt432.so";
inline constexpr const char* kUlongLibraryFile = "libkexpt432_ulong.so";

// The library kxtool loads for a registered one: libkexpt432.so beside a
// registered libkexpt432_ulong.so (kxtool's integers are 32 bits), else the
// registered library itself.
fs::path ToolLibrary(const fs::path& registered);

// The file `kxtool register` writes in the registration folder.
inline constexpr const char* kFileName = "kestrix.json";

// The protocol keys of the registration, in the order they are written; the
// same names as the DWORD values of the Windows registration.
const std::vector<std::string>& ProtocolKeys();
// The J2534 protocols the library never connects, written as false (0 in
// the Windows registration) so that a client reads a clear no.
const std::vector<std::string>& UnsupportedProtocolKeys();

// A registration of `library` with `configApp`. Values of `keep` that are
// not part of the registration itself (the vendor's settings) are carried
// over, so registering again does not lose them.
cJson Document(const fs::path& library, const fs::path& configApp, const cJson& keep = {});

// Whether a registration file's NAME and VENDOR are ours.
bool IsOurs(const cJson& document);

// The JSON object in `file`, or nullopt when it cannot be read as one.
std::optional<cJson> Load(const fs::path& file);

// Writes `document` to `file` through a temporary file beside it and a
// rename, so a reader never sees half a file. Throws cToolError.
void Write(const fs::path& file, const cJson& document);

// The *.json files of `folder`, in name order (empty when it has none).
std::vector<fs::path> Files(const fs::path& folder);

// The first file of `folder` (in name order) that is ours and names a
// library; nullopt when there is none.
std::optional<fs::path> FindOurs(const fs::path& folder);

// The FUNCTION_LIB of a registration, when it is a non-empty string.
std::optional<fs::path> FunctionLib(const cJson& document);

// The file the library at `library` reads its settings from: the first file
// of `folder` whose FUNCTION_LIB is that library (compared as canonical
// paths); nullopt when there is none.
std::optional<fs::path> SettingsFileOf(const fs::path& folder, const fs::path& library);

}  // namespace kxtool::registration
