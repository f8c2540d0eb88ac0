#include "api/device_discovery.h"

#include "platform/device_catalog.h"

namespace kx {

void Enumerate(cDeviceList& list) {
    list.Clear();
    for (platform::sCatalogDevice& device : platform::ListPresentDevices()) {
        DeviceEntry entry;
        entry.inUse = device.inUse;
        entry.serialNumber = std::move(device.serialNumber);
        entry.instanceId = std::move(device.instanceId);
        list.Insert(std::move(entry));
    }
}

}  // namespace kx
