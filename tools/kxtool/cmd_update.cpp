// kxtool update DEVICE: brings the device's firmware up to date
// (PassThruFirmwareUpdate) and shows the library's progress: a bar on a
// terminal, plain lines otherwise (format::cProgressPrinter), then
//   RAXO #000123: firmware up to date
#include <iostream>
#include <mutex>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "format.h"
#include "host.h"

namespace kxtool {

namespace {

// The printer of the update under way. The library hands the callback only
// a 32-bit context, too small for a pointer on every system, so the one
// printer of the process sits here for the length of the call.
std::mutex g_progressLock;
format::cProgressPrinter* g_progress = nullptr;

void KX_STDCALL OnProgress(std::uint32_t /*context*/, const char* text, std::uint32_t position,
                           std::uint32_t total) {
    std::lock_guard<std::mutex> lock(g_progressLock);
    if (g_progress) g_progress->Report(text ? text : "", position, total);
}

int RunUpdate(cContext& context, const std::string& device) {
    cPassThruApi& api = context.Api();
    format::cProgressPrinter printer(std::cout, host::StdoutIsTerminal(), host::TerminalColumns());
    {
        std::lock_guard<std::mutex> lock(g_progressLock);
        g_progress = &printer;
    }
    const std::int32_t status = api.Exports().FirmwareUpdate(device.c_str(), &OnProgress, 0);
    {
        std::lock_guard<std::mutex> lock(g_progressLock);
        g_progress = nullptr;
    }
    printer.Finish();
    api.Check("PassThruFirmwareUpdate", status);
    std::cout << device << ": firmware up to date\n";
    return 0;
}

}  // namespace

sCommand AddUpdateCommand(CLI::App& parent, cContext& context) {
    auto device = std::make_shared<std::string>();
    CLI::App* app = parent.add_subcommand("update", "Bring a device's firmware up to date");
    app->add_option("DEVICE", *device, kDeviceNameForms)->required();
    return {app, [&context, device]() { return RunUpdate(context, *device); }};
}

}  // namespace kxtool
