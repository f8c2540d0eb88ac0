// The process's device catalog: the system's own, or the one a program
// installed in its place.
#include "platform/device_catalog.h"

#include <mutex>

namespace kx::platform {

namespace {

// Each override must keep the platform:: qualifier: without it the member's own name would be
// found first and the call would recurse without end.
class cSystemCatalog final : public iDeviceCatalog {
public:
    std::vector<sCatalogDevice> ListPresentDevices() override { return platform::ListPresentDevices(); }
    std::optional<std::wstring> FindDevicePath(const std::wstring& instanceId) override {
        return platform::FindDevicePath(instanceId);
    }
    std::vector<sDevicePresence> ListDevicePresence() override { return platform::ListDevicePresence(); }
    sPortOpenResult OpenDevicePort(const std::wstring& name) override { return platform::OpenDevicePort(name); }
};

struct sCatalogSlot {
    std::mutex lock;
    // Null while the system's catalog is in use; `system` below is set once and stays available to
    // return to.
    std::shared_ptr<iDeviceCatalog> installed;
    const std::shared_ptr<iDeviceCatalog> system = std::make_shared<cSystemCatalog>();
};

// Built on first use, so code that runs during static initialisation can already reach it.
sCatalogSlot& Slot() {
    static sCatalogSlot slot;
    return slot;
}

}  // namespace

std::shared_ptr<iDeviceCatalog> DeviceCatalog() {
    sCatalogSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    return slot.installed ? slot.installed : slot.system;
}

std::shared_ptr<iDeviceCatalog> InstallDeviceCatalog(std::shared_ptr<iDeviceCatalog> catalog) {
    sCatalogSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.lock);
    // Read before the slot is overwritten. The result is the system's catalog, not null, when
    // nothing was installed, and its reference keeps the old catalog from being destroyed under
    // the lock.
    std::shared_ptr<iDeviceCatalog> previous = slot.installed ? slot.installed : slot.system;
    slot.installed = std::move(catalog);
    return previous;
}

}  // namespace kx::platform
