// kxtool info [DEVICE]: the device's versions, its boards and the battery
// voltage:
//   device    RAXO #000123
//   address   USB\VID_3A7C&PID_0432\SIMRAXO010001230
//   firmware  RAXO FW:1.2.2.0 BL:1.0.2.0 SN: SIMRAXO010001230
//   DLL       RAXO J2534 Library v1.2.2.0
//   API       04.04
//   serial    SIMRAXO010001230
//
//   TYPE  STATUS    SERIAL            BOOTLOADER  BL-CRC    FIRMWARE  FW-CRC    STATE
//   RAXO  firmware  SIMRAXO010001230  1.0.2.0     3f2a11c0  1.2.2.0   77aa0012  OK
//
//   battery   12.600 V
//
// The device is opened for the versions and the battery (READ_VBATT) and
// closed again before the details are read: PassThruReadDetails probes the
// device itself and finds it in use while this process holds it open.
// Without DEVICE the library chooses (the only device, its default, or its
// selection dialog); the chosen one is the device that the list shows in use
// after the open and not before.
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "details.h"
#include "devices.h"
#include "errors.h"
#include "format.h"

namespace kxtool {

namespace {

struct sInfoOptions {
    std::string device;
    bool xml = false;
};

// The device that PassThruOpen chose, by comparing the list before and
// after it.
const sListedDevice* OpenedDevice(const std::vector<sListedDevice>& before, const std::vector<sListedDevice>& after) {
    const sListedDevice* found = nullptr;
    for (const auto& device : after) {
        if (!device.inUse) continue;
        bool wasInUse = false;
        for (const auto& earlier : before)
            if (earlier.address == device.address && earlier.inUse) wasInUse = true;
        if (wasInUse) continue;
        if (found) return nullptr;
        found = &device;
    }
    return found;
}

int RunInfo(cContext& context, const sInfoOptions& options) {
    cPassThruApi& api = context.Api();
    const sExports& pt = api.Exports();

    std::vector<std::string> summary;
    auto field = [&summary](const std::string& key, const std::string& value) {
        summary.push_back(format::Field(key, value));
    };
    std::string detailsName = options.device;
    char firmware[80] = {};
    char dll[80] = {};
    char apiVersion[80] = {};
    std::uint32_t millivolts = 0;
    {
        std::vector<sListedDevice> before;
        if (options.device.empty()) before = ListDevices(api);
        cOpenDevice device(api, options.device.empty() ? nullptr : options.device.c_str());
        if (options.device.empty()) {
            const std::vector<sListedDevice> after = ListDevices(api);
            const sListedDevice* opened = OpenedDevice(before, after);
            if (!opened)
                throw cToolError("the library opened a device, but which one cannot be told; name it (kxtool list)");
            field("device", opened->name);
            field("address", opened->address);
            detailsName = opened->address;
        } else {
            field("device", options.device);
        }
        api.Check("PassThruReadVersion", pt.ReadVersion(device.Id(), firmware, dll, apiVersion));
        api.Check("PassThruIoctl", pt.Ioctl(device.Id(), READ_VBATT, nullptr, &millivolts));
        device.Close();
    }
    firmware[79] = dll[79] = apiVersion[79] = '\0';
    field("firmware", firmware);
    field("DLL", dll);
    field("API", apiVersion);

    const char* document = nullptr;
    api.Check("PassThruReadDetails", pt.ReadDetails(detailsName.c_str(), &document));
    const std::string xml = document ? document : "";

    if (options.xml) {
        std::cout << xml;
        if (!xml.empty() && xml.back() != '\n') std::cout << '\n';
        return 0;
    }
    const details::sDevice parsed = details::Parse(xml);
    field("serial", parsed.serial);
    for (const auto& line : summary) std::cout << line << '\n';
    std::cout << '\n';
    details::PrintBoards(std::cout, parsed.boards);
    std::cout << '\n' << format::Field("battery", format::Volts(millivolts)) << '\n';
    return 0;
}

}  // namespace

sCommand AddInfoCommand(CLI::App& parent, cContext& context) {
    auto options = std::make_shared<sInfoOptions>();
    CLI::App* app = parent.add_subcommand("info", "Show a device's versions, boards and battery voltage");
    app->add_option("DEVICE", options->device, std::string("The device; without it the library chooses. ") +
                                                    kDeviceNameForms);
    app->add_flag("--xml", options->xml, "Print the library's details document as it is, instead of the table");
    return {app, [&context, options]() { return RunInfo(context, *options); }};
}

}  // namespace kxtool
