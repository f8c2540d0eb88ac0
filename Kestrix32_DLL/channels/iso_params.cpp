#include "channels/iso_params.h"

#include "channels/cPassThruChannelISO.h"
#include "j2534.h"
#include "session/device_values.h"

namespace kx {

const tConfigTable& IsoConfigTable() {
    using namespace vexa;
    static const tConfigTable table = {
        DataRateParam(eValueDataRate, cPassThruChannelISO::IsValidBaudRate),
        LoopbackParam({0, 1}),
        DeviceParam(BIT_SAMPLE_POINT, eValueBitSamplePoint),
        DeviceRangeParam(SYNC_JUMP_WIDTH, eValueSyncJumpWidth, 0, 100),
        DeviceRangeParam(ISO15765_BS, eValueIso15765Bs, 0, 255),
        DeviceRangeParam(ISO15765_STMIN, eValueIso15765Stmin, 0, 255),
        DeviceRangeParam(BS_TX, eValueBsTx, 0, 255),
        DeviceRangeParam(STMIN_TX, eValueStminTx, 0, 255),
        DeviceRangeParam(ISO15765_WFT_MAX, eValueIso15765WftMax, 0, 255),
        DeviceRangeParam(N_BR_MIN, eValueNBrMin, 0, 65535),
        DeviceRangeParam(ISO15765_PAD_VALUE, eValueIso15765PadValue, 0, 255),
        DeviceRangeParam(KX_ISO15765_PAD_BYTE, eValueIso15765PadValue, 0, 255),
        DeviceRangeParam(N_AS_MAX, eValueNAsMax, 1, 65535),
        DeviceRangeParam(N_AR_MAX, eValueNArMax, 1, 65535),
        DeviceRangeParam(N_BS_MAX, eValueNBsMax, 1, 65535),
        DeviceRangeParam(N_CR_MAX, eValueNCrMax, 1, 65535),
        DeviceRangeParam(N_CS_MIN, eValueNCsMin, 0, 65535),
        DeviceValuesParam(KX_PULLUP_VALUE, eValuePullup, {0, 1}),
        DeviceValuesParam(KX_HALF_DUPLEX, eValueHalfDuplex, {0, 1}),
    };
    return table;
}

}  // namespace kx
