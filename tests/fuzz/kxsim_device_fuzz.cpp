// libFuzzer target: anything a host can write to a simulated device. The
// input is cut into chunks (a length byte, then that many bytes) fed to the
// model, with the clock moved between them so timed work (confirmations,
// periodic messages, delayed answers, re-arrival) runs too.
#include <cstddef>
#include <cstdint>

#include "device/cSimDevice.h"
#include "device/sim_clock.h"
#include "fuzz_sim_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxsim::cManualClock clock;
    kxsim::sDeviceConfig config = kxfuzz::SmallFlashDevice();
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
