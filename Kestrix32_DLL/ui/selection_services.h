// What the selection dialog needs from device discovery and from the
// firmware checks. All calls are made on the dialog's thread.
//
// The library's implementation sits on the device catalog, the probe and the
// firmware images; tests give their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/device_entry.h"
#include "session/cSessionOwner.h"

namespace kx {

class cPassThruState;

// Version and CRC of an image that the library carries, as its header gives
// them.
struct sImageInfo {
    std::uint32_t version = 0;
    std::uint32_t crc = 0;
};

class iSelectionServices {
public:
    virtual ~iSelectionServices() = default;

    // Empties `list` and fills it with the attached devices. Never throws; an
    // empty list means no device.
    virtual void Enumerate(cDeviceList& list) = 0;

    // The entry of the present device with that instance ID, built exactly as
    // Enumerate builds it (in-use test, serial number, fresh records and
    // flags); nullopt when no such device is present. Never throws.
    virtual std::optional<DeviceEntry> DescribeDevice(const std::wstring& instanceId) = 0;

    // Instance IDs of the simulated devices announced at this moment. The
    // dialog polls this to follow simulated devices coming and going, which
    // raise no system notification. Never throws.
    virtual std::vector<std::wstring> SimulatedDevices() = 0;

    // Probes `entry`: does nothing for an entry in use; otherwise stores a new
    // device session in `session` (which the caller has emptied), opens its
    // link and fills the entry's board records and flags. Raises the link's
    // and the device's failures, leaving the half-made session in `session`.
    virtual void Probe(DeviceEntry& entry, cSessionOwner& session) = 0;

    // Closes the link of a probe session and destroys it; an empty pointer
    // is left alone.
    virtual void CloseSession(cSessionOwner& session) noexcept = 0;

    // The bootloader and firmware checks: true when the board's image needs
    // no rewrite. Raise vexaError "Unrecognized board type" for a board type
    // without an image.
    virtual bool BootloaderCheck(std::uint32_t checkMode, const sBoardRecord& record) = 0;
    virtual bool FirmwareCheck(std::uint32_t checkMode, const sBoardRecord& record) = 0;

    // The image that the library carries for a board type; nullopt for a
    // type it carries none for.
    virtual std::optional<sImageInfo> BootloaderImage(std::uint8_t boardType) = 0;
    virtual std::optional<sImageInfo> FirmwareImage(std::uint8_t boardType) = 0;
};

}  // namespace kx
