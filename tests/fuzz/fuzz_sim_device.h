// What the simulator targets share: the device they build for every input.
#pragma once

#include <string>

#include "device/cSimDevice.h"

namespace kxfuzz {

// The healthy device, built once, with a 4 KiB flash in the engine's UDS
// service: its default 256 KiB image, filled for every input, would cost
// more than the rest of an input's run.
inline kxsim::sDeviceConfig SmallFlashDevice() {
    static const kxsim::sDeviceConfig config = [] {
        kxsim::sDeviceConfig c = kxsim::HealthyDevice("SIMRAXO010001230", kx::firmware::kCarriedBootloaderCrc,
                                                      kx::firmware::kCarriedFirmwareCrc);
        const std::string plain = "\"uds\": {}";
        for (kxsim::sEcuConfig& ecu : c.vehicle.ecus) {
            const std::string::size_type at = ecu.settingsJson.find(plain);
            if (at != std::string::npos) ecu.settingsJson.replace(at, plain.size(), "\"uds\": {\"flash_size\": 4096}");
        }
        return c;
    }();
    return config;
}

}  // namespace kxfuzz
