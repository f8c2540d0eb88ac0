/*
 * Builds the raw CAN configuration table once, on the first call, and returns a reference to that
 * same table ever after; a parameter without a row here is refused by the generic get and set.
 */
#include "channels/can_params.h"

#include "channels/cCAN.h"
#include "j2534.h"
#include "session/device_values.h"

namespace kx {

const tConfigTable& CanConfigTable() {
    static const tConfigTable table = {
        DataRateParam(vexa::eValueDataRate, IsValidCanBaudRate),
        LoopbackParam({0, 1}),
        DeviceParam(BIT_SAMPLE_POINT, vexa::eValueBitSamplePoint),
        DeviceRangeParam(SYNC_JUMP_WIDTH, vexa::eValueSyncJumpWidth, 0, 100),
        PinParam(J1962_PINS),
        DeviceValuesParam(KX_PULLUP_VALUE, vexa::eValuePullup, {0, 1}),
    };
    return table;
}

}  // namespace kx
