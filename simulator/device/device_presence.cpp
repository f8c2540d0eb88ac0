// Presence on the USB bus: leaving after a reset or a new main bootloader,
// coming back, unplug and replug.
#include "device/cSimDevice.h"

namespace kxsim {

using namespace kx::vexa;

void cSimDevice::CloseEverything() {
    m_deferredFaults.clear();  // their answers are never sent
    m_channels.CloseAll();
    m_pins.ReleaseAll();
    m_programmingVoltage = 0;
}

void cSimDevice::LeaveBus(const std::string& why) {
    if (m_usb != eUsbState::Present) return;
    m_usb = eUsbState::Leaving;
    m_returnAfterDeparture = true;
    Note(why + ": leaving the bus once the host closes its handle");
    if (!m_hostOpen) {
        Depart();
        return;
    }
    m_leaveTimer = m_scheduler.At(Now() + std::uint64_t{m_config.timing.leaveTimeoutMs} * 1000, [this] {
        Note("host kept its handle open: leaving anyway");
        Depart();
    });
}

void cSimDevice::Depart() {
    if (m_usb == eUsbState::Absent) return;
    m_scheduler.Cancel(m_leaveTimer);
    m_usb = eUsbState::Absent;
    m_hostOpen = false;
    ++m_departures;
    m_output.clear();
    m_outputBytes = 0;
    Note("gone from the bus");
    if (m_returnAfterDeparture)
        m_scheduler.At(Now() + std::uint64_t{m_config.timing.rearrivalMs} * 1000, [this] { ReturnAfterReset(); });
}

void cSimDevice::ReturnAfterReset() {
    if (m_usb != eUsbState::Absent || !m_returnAfterDeparture) return;
    m_returnAfterDeparture = false;
    CloseEverything();
    m_deviceOpen = false;
    m_unprotected.fill(false);
    m_reflash = sReflashState{};
    m_boards[0].status = BOARDSTATUS_BOOTLOADER;
    RestartLink();
    m_usb = eUsbState::Present;
    Note("back on the bus in bootloader mode");
}

void cSimDevice::Unplug() {
    if (m_usb == eUsbState::Absent && !m_returnAfterDeparture) return;
    m_returnAfterDeparture = false;
    if (m_usb == eUsbState::Absent) {
        Note("unplugged while away");
        return;
    }
    Note("unplugged");
    Depart();
}

void cSimDevice::Replug() {
    if (m_usb != eUsbState::Absent) return;
    m_returnAfterDeparture = false;
    // Power-on: channels, pins and volatile state are gone; non-volatile data stays.
    CloseEverything();
    m_deviceOpen = false;
    m_unprotected.fill(false);
    m_reflash = sReflashState{};
    // The main board starts as the scenario has it, in its bootloader when
    // that has no valid firmware to start.
    sSimBoardSlot& main = m_boards[0];
    main.status = main.firmware.valid && m_config.boards[0].status == BOARDSTATUS_FIRMWARE
                      ? static_cast<std::uint8_t>(BOARDSTATUS_FIRMWARE)
                      : static_cast<std::uint8_t>(BOARDSTATUS_BOOTLOADER);
    RestartLink();
    m_usb = eUsbState::Present;
    Note("plugged in");
}

}  // namespace kxsim
