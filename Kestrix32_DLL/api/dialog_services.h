// The library's own services for the two dialogs: device discovery, the
// probe and the firmware checks for the selection dialog, and the update
// run for the firmware update dialog, all on the real device catalog,
// sessions and carried images.
#pragma once

#include "firmware/update_runner.h"
#include "ui/selection_services.h"

namespace kx {

class cLibrarySelectionServices final : public iSelectionServices {
public:
    void Enumerate(cDeviceList& list) override;
    std::optional<DeviceEntry> DescribeDevice(const std::wstring& instanceId) override;
    std::vector<std::wstring> SimulatedDevices() override;
    void Probe(DeviceEntry& entry, cSessionOwner& session) override;
    void CloseSession(cSessionOwner& session) noexcept override;
    bool BootloaderCheck(std::uint32_t checkMode, const sBoardRecord& record) override;
    bool FirmwareCheck(std::uint32_t checkMode, const sBoardRecord& record) override;
    std::optional<sImageInfo> BootloaderImage(std::uint8_t boardType) override;
    std::optional<sImageInfo> FirmwareImage(std::uint8_t boardType) override;
};

class cLibraryUpdateRunner final : public iUpdateRunner {
public:
    cSessionOwner OpenSession(const std::wstring& instanceId) override;
    void UpdateRun(cPassThruState& session, std::uint32_t checkMode, KX_PROGRESS_CALLBACK callback,
                   std::uint32_t context, const std::function<void()>& passNotice) override;
    void DestroySession(cSessionOwner session) noexcept override;
};

}  // namespace kx
