// kxtool list: the attached devices, one line each, name and address:
//   RAXO #000123  USB\VID_3A7C&PID_0432\SIMRAXO010001230
//   RAXO #000124 (in use)  USB\VID_3A7C&PID_0432\SIMRAXO010001240
// Nothing on stdout when no device is attached (a note goes to stderr).
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "devices.h"
#include "format.h"

namespace kxtool {

sCommand AddListCommand(CLI::App& parent, cContext& context) {
    CLI::App* app = parent.add_subcommand("list", "List the attached devices: name and address");
    return {app, [&context]() {
                const auto devices = ListDevices(context.Api());
                format::cTable table;
                for (const auto& device : devices) table.Add({DisplayName(device), device.address});
                table.Print(std::cout);
                if (devices.empty()) std::cerr << "kxtool: no device attached\n";
                return 0;
            }};
}

}  // namespace kxtool
