#include "api/device_discovery.h"

#include "firmware/checks.h"
#include "link/cHardwareStream.h"
#include "platform/device_catalog.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"

namespace kx {

namespace {

// The USB stream, opened by the path that the catalog lists for the
// session's instance ID (a name the catalog does not know is opened as it
// stands).
class cCatalogStream final : public cHardwareStream {
public:
    using cHardwareStream::cHardwareStream;
    void Open(const std::wstring& name) override {
        const std::optional<std::wstring> path = platform::DeviceCatalog()->FindDevicePath(name);
        cHardwareStream::Open(path ? *path : name);
    }
};

}  // namespace

void Enumerate(cDeviceList& list) {
    list.Clear();
    for (platform::sCatalogDevice& device : platform::DeviceCatalog()->ListPresentDevices()) {
        DeviceEntry entry;
        entry.inUse = device.inUse;
        entry.serialNumber = std::move(device.serialNumber);
        entry.instanceId = std::move(device.instanceId);
        list.Insert(std::move(entry));
    }
}

cSessionOwner MakeDeviceSession(const std::wstring& instanceId, std::uint32_t deviceId) {
    // The stream names the session in its errors; it exists before the
    // session does, so it names none.
    return cSessionOwner(
        std::make_unique<cPassThruState>(instanceId, deviceId, std::make_unique<cCatalogStream>(nullptr),
                                         DefaultSessionTimings()));
}

void ReadBoardsStartingFirmware(cPassThruState& session, tBoardRecords& boards) {
    session.ReadBoardRecords(boards);
    const sBoardRecord& main = boards[0];
    if (main.status != vexa::BOARDSTATUS_FIRMWARE && main.firmwareValid &&
        firmware::FirmwareCheck(firmware::kCheckModeAutomatic, main)) {
        session.StartFirmware();
        session.ReadBoardRecords(boards);
    }
}

bool NeedsUpdate(const tBoardRecords& boards) {
    for (const sBoardRecord& board : boards) {
        if (board.type == vexa::BOARDTYPE_NONE) continue;
        if (!board.bootloaderValid || !firmware::BootloaderCheck(firmware::kCheckModeAutomatic, board) ||
            !board.firmwareValid || !firmware::FirmwareCheck(firmware::kCheckModeAutomatic, board))
            return true;
    }
    return false;
}

void Probe(DeviceEntry& entry, cSessionOwner& session) {
    if (entry.inUse) return;
    session = MakeDeviceSession(entry.instanceId, 0);
    session->StartLink();
    session->Echo();
    ReadBoardsStartingFirmware(*session, entry.boards);
    entry.noVehiclePower = session->GetDeviceValue(vexa::kMainBoardAddress, vexa::eValueBrownout) == 0;
    entry.needsUpdate = NeedsUpdate(entry.boards);
}

}  // namespace kx
