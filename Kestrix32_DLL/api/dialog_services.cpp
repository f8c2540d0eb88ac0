/*
 * Connects the two dialogs to the library's real device and firmware functions, mostly by passing
 * calls straight on. The listing calls catch every exception and answer with an empty or absent
 * result, while probing, checking and updating let exceptions through to the dialog. Sessions are
 * held by a cSessionOwner, and resetting that owner is how both classes end one.
 */
#include "api/dialog_services.h"

#include "api/device_discovery.h"
#include "firmware/checks.h"
#include "firmware/image_header.h"
#include "firmware/reflash.h"
#include "platform/device_catalog.h"
#include "session/cPassThruState.h"

namespace kx {

namespace {

// Version and CRC of a carried image; none when the board type has none.
std::optional<sImageInfo> CarriedImage(std::uint8_t boardType, bool bootloader) {
    // The flag is inverted because CarriedImageHeader takes true for the firmware image, whereas
    // this helper takes true for the bootloader.
    const std::optional<firmware::sImageHeader> header = firmware::CarriedImageHeader(boardType, !bootloader);
    if (!header) return std::nullopt;
    return sImageInfo{header->version, header->crc};
}

}  // namespace

void cLibrarySelectionServices::Enumerate(cDeviceList& list) {
    try {
        // The kx:: is needed: inside the class the plain name would find this member instead of
        // the library's function.
        kx::Enumerate(list);
    } catch (...) {
        // Drops whatever was added before the failure, so the dialog sees no partial list.
        list.Clear();
    }
}

std::optional<DeviceEntry> cLibrarySelectionServices::DescribeDevice(const std::wstring& instanceId) {
    try {
        cDeviceList list;
        kx::Enumerate(list);
        // Returned as a copy, because the entry belongs to the local list and ends with it. An
        // unknown ID and a failed enumeration both give an empty result.
        if (DeviceEntry* entry = list.Find(instanceId)) return *entry;
    } catch (...) {
    }
    return std::nullopt;
}

std::vector<std::wstring> cLibrarySelectionServices::SimulatedDevices() {
    std::vector<std::wstring> out;
    try {
        for (platform::sDevicePresence& p : platform::DeviceCatalog()->ListDevicePresence())
            if (p.simulated) out.push_back(std::move(p.instanceId));
    } catch (...) {
    }
    return out;
}

void cLibrarySelectionServices::Probe(DeviceEntry& entry, cSessionOwner& session) {
    kx::Probe(entry, session);
}

void cLibrarySelectionServices::CloseSession(cSessionOwner& session) noexcept { session.Reset(); }

bool cLibrarySelectionServices::BootloaderCheck(std::uint32_t checkMode, const sBoardRecord& record) {
    return firmware::BootloaderCheck(checkMode, record);
}

bool cLibrarySelectionServices::FirmwareCheck(std::uint32_t checkMode, const sBoardRecord& record) {
    return firmware::FirmwareCheck(checkMode, record);
}

std::optional<sImageInfo> cLibrarySelectionServices::BootloaderImage(std::uint8_t boardType) {
    return CarriedImage(boardType, true);
}

std::optional<sImageInfo> cLibrarySelectionServices::FirmwareImage(std::uint8_t boardType) {
    return CarriedImage(boardType, false);
}

cSessionOwner cLibraryUpdateRunner::OpenSession(const std::wstring& instanceId) {
    cSessionOwner session = MakeDeviceSession(instanceId, 0);
    // The owner already holds the session here, so if starting the link throws, the session is
    // released on the way out.
    session->StartLink();
    return session;
}

void cLibraryUpdateRunner::UpdateRun(cPassThruState& session, std::uint32_t checkMode, KX_PROGRESS_CALLBACK callback,
                                     std::uint32_t context, const std::function<void()>& passNotice) {
    firmware::UpdateRun(session, checkMode, callback, context, passNotice);
}

// Taking the owner by value moves the session in here, so the caller is left without it. As the
// method is noexcept, an exception escaping from the reset would end the process.
void cLibraryUpdateRunner::DestroySession(cSessionOwner session) noexcept { session.Reset(); }

}  // namespace kx
