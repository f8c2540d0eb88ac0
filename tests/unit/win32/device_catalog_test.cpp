// The device catalog on Windows: the name of a device whose instance ID
// carries no device number comes from the serial the driver reports (for a
// simulated device: its announcement's serial).
#include <gtest/gtest.h>

#include <string>

#include "api/device_discovery.h"
#include "device_catalog_fixture.h"

using namespace kx;
using kxtest::DeviceCatalog;
using kxtest::SimInstanceId;

TEST_F(DeviceCatalog, AShortSerialInTheInstanceIdShowsTheReportedSerialsNumber) {
    const auto endpoint = Endpoint("SIMRAXO010004560");
    Announce("SIMRAXO010004560", endpoint, "SIM456");
    cDeviceList list;
    Enumerate(list);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list[0].instanceId, SimInstanceId("SIM456"));
    EXPECT_EQ(DisplayName(list[0]), L"RAXO #000456");
}
