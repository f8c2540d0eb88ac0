// libFuzzer target: anything a host can write to a simulated device. The
// input is cut into chunks (a length byte, then that many bytes) fed to the
// model, with the clock moved between them so timed work (confirmations,
// periodic messages, delayed answers, re-arrival) runs too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/cSimDevice.h"
#include "device/sim_clock.h"

namespace {

// The healthy device, built once, with a 4 KiB flash in the engine's UDS
// service: its default 256 KiB image, filled for every input, would cost
// more than the rest of an input's run.
kxsim::sDeviceConfig SmallFlashDevice() {
    static const kxsim::sDeviceConfig config = [] {
        kxsim::sDeviceConfig c = kxsim::HealthyDevice("SIMRAXO010001230", kx::firmware::kCarriedBootloaderCrc,
                                                      kx::firmware::kCarriedFirmwareCrc);
        for (kxsim::sEcuConfig& ecu : c.vehicle.ecus) {
            const std::string::size_type at = ecu.settingsJson.find("\"uds\": {}");
            if (at != std::string::npos) ecu.settingsJson.replace(at, 9, "\"uds\": {\"flash_size\": 4096}");
        }
        return c;
    }();
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxsim::cManualClock clock;
    kxsim::sDeviceConfig config = SmallFlashDevice();
    config.boards[1].type = 1;  // a second board with a voltage source
    config.boards[1].status = 1;
    config.timing.reflashBlock = 64;
    kxsim::cSimDevice device(config, clock);
    device.HostOpened();
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = data[at] % 97 + 1;
        ++at;
        const std::size_t take = n < size - at ? n : size - at;
        device.Receive(data + at, take);
        at += take;
        clock.Advance(static_cast<std::uint64_t>(n) * 731);
        device.Advance();
        if (device.UsbState() != kxsim::eUsbState::Present) {
            device.HostClosed();
            clock.Advance(20000000);
            device.Advance();
            if (device.UsbState() == kxsim::eUsbState::Absent) device.Replug();
            device.HostOpened();
        }
        device.TakeOutput();
    }
    return 0;
}
