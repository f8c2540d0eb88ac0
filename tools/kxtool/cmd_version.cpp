// kxtool version: this program's version, the library it uses, where that
// came from, and the library's own version texts:
//   kxtool    1.2.2.0
//   library   /usr/local/lib/libkexpt432.so
//   found     /home/user/.passthru/kestrix.json
//   DLL       RAXO J2534 Library v1.2.2.0
//   API       04.04
// The library's texts come from PassThruReadVersion without a device: it
// fills them before it looks at the DeviceID, so DeviceID 0 (never handed
// out) gives them and ERR_INVALID_DEVICE_ID.
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "format.h"

namespace kxtool {

sCommand AddVersionCommand(CLI::App& parent, cContext& context) {
    CLI::App* app = parent.add_subcommand("version", "Show the versions of kxtool and of the library, and where it is");
    return {app, [&context]() {
                cPassThruApi& api = context.Api();
                char firmware[80] = {};
                char dll[80] = {};
                char apiVersion[80] = {};
                const std::int32_t status = api.Exports().ReadVersion(0, firmware, dll, apiVersion);
                if (status != STATUS_NOERROR && status != ERR_INVALID_DEVICE_ID)
                    api.Check("PassThruReadVersion", status);
                dll[sizeof dll - 1] = apiVersion[sizeof apiVersion - 1] = '\0';
                std::cout << format::Field("kxtool", KX_TOOL_VERSION) << '\n'
                          << format::Field("library", api.Path().u8string()) << '\n'
                          << format::Field("found", context.LibrarySource()) << '\n'
                          << format::Field("DLL", dll) << '\n'
                          << format::Field("API", apiVersion) << '\n';
                return 0;
            }};
}

}  // namespace kxtool
