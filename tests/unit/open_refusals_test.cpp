// The refusals of an open that no dialog may help, in the order they are
// tested: the first that holds is the one raised.
#include <gtest/gtest.h>

#include <string>

#include "session/device_entry.h"
#include "api/open_close.h"
#include "errors.h"
#include "j2534.h"
#include "wformat.h"

using namespace kx;

// Calls RefuseUnusable with a null or hand-built entry and compares the status, text and null
// session of the exception it throws. The entries' flags overlap: the first is in use, without
// vehicle power and due for an update, yet the in-use refusal is expected. Together they fix the
// order as in use, vehicle power, firmware update, then the general text for an entry with no flag
// set.
TEST(OpenRefusals, FirstThatHoldsInOrder) {
    auto entry = [](bool inUse, bool noPower, bool needsUpdate) {
        DeviceEntry e;
        e.serialNumber = L"SIMRAXO010001230";
        e.inUse = inUse;
        e.noVehiclePower = noPower;
        e.needsUpdate = needsUpdate;
        return e;
    };
    const DeviceEntry inUse = entry(true, true, true), noPower = entry(false, true, true),
                      update = entry(false, false, true), other = entry(false, false, false);
    // count decides the text when chosen is null: 0 gives the none-detected refusal, 2 the
    // multiple one. With an entry given, even a count of 3 leaves its own state to decide.
    struct Case {
        const DeviceEntry* chosen;
        std::size_t count;
        std::int32_t status;
        const wchar_t* text;
    } cases[] = {
        {nullptr, 0, ERR_DEVICE_NOT_CONNECTED, L"No Kestrix's detected. Please connect one and retry."},
        {nullptr, 2, ERR_DEVICE_NOT_CONNECTED, L"Multiple Kestrix's detected. Please specify one and try again."},
        {&inUse, 1, ERR_DEVICE_IN_USE, L"'RAXO #000123 (in use)' is valid but in-use. Close the other software."},
        {&noPower, 1, ERR_DEVICE_NOT_CONNECTED, L"'RAXO #000123' is valid but the vehicle cable isn't connected."},
        {&update, 3, ERR_DEVICE_NOT_CONNECTED, L"'RAXO #000123' is valid but needs a firmware update. Run VideziRav."},
        {&other, 1, ERR_DEVICE_NOT_CONNECTED, L"'RAXO #000123' is valid could not Open. Run VideziRav."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        try {
            api::RefuseUnusable(c.chosen, c.count);
            ADD_FAILURE() << "no refusal";
        } catch (const vexaErrorBase& e) {
            EXPECT_EQ(e.Status(), c.status);
            EXPECT_EQ(e.TextString(), c.text);
            EXPECT_EQ(e.Session(), nullptr);
        }
    }
}
