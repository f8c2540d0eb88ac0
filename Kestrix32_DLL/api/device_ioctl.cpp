/*
 * Serves the device-level ioctls, from the device ID to the value placed in the caller's memory.
 * RunDeviceIoctl finds the connected session first, then either hands over to a configuration or
 * information routine, which checks its own pointers, or applies one shared pointer check before
 * the plain reads. Those reads translate the ioctl ID into a value ID of the main board through a
 * small table, fetch the value from the session, store it and log it. Failures leave as
 * exceptions, so nothing here returns a status.
 */
#include "api/device_ioctl.h"

#include <algorithm>
#include <cstring>

#include "api/callframe.h"
#include "api/ioctl_lists.h"
#include "channels/device_info.h"
#include "channels/pins.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"
#include "session/protocol_table.h"
#include "wformat.h"

namespace kx::api {

namespace {

// Millivolts rounded to the nearest 100, halves up.
std::uint32_t RoundToTenthVolt(std::uint32_t mv) { return (mv / 100 + (mv % 100 > 49 ? 1 : 0)) * 100; }

// Copies four bytes instead of assigning through a cast pointer, so the caller's address needs no
// particular alignment. The caller must provide room for 32 bits; null has been ruled out by
// RunDeviceIoctl.
void Store(void* pOutput, std::uint32_t value) { std::memcpy(pOutput, &value, sizeof value); }

// READ_VBATT, READ_PROG_VOLTAGE, READ_V_J1962PIN1: millivolts of the main
// board, rounded to 100 mV.
void ReadVoltage(cPassThruState& session, std::uint32_t ioctlId, void* pOutput) {
    struct sVoltage {
        std::uint32_t ioctlId, value;
        const wchar_t* line;
    };
    // One row per voltage ioctl. A new voltage needs a row here and a case in RunDeviceIoctl that
    // leads to ReadVoltage.
    static const sVoltage kVoltages[] = {
        {READ_VBATT, vexa::eValueBatteryVoltage, L"   Battery Voltage %f V"},
        {READ_PROG_VOLTAGE, vexa::eValueProgrammingVoltageRead, L"   Prog Voltage %f V"},
        {READ_V_J1962PIN1, vexa::eValuePin1Voltage, L"   Pin 1 Voltage %f V"},
    };
    // The search result is dereferenced directly, so ioctlId must be one of the table's IDs; the
    // case labels in RunDeviceIoctl ensure that.
    const sVoltage& v = *std::find_if(std::begin(kVoltages), std::end(kVoltages),
                                      [&](const sVoltage& x) { return x.ioctlId == ioctlId; });
    // Example: 12349 mV gives 123 hundreds with 49 left over, hence 12300; 12350 leaves 50 and
    // becomes 12400. The read comes before the store, so a read that throws leaves the caller's
    // output unchanged.
    const std::uint32_t mv = RoundToTenthVolt(session.GetDeviceValue(vexa::kMainBoardAddress, v.value));
    Store(pOutput, mv);
    // Logs the rounded value, the same one the caller gets: 12400 is passed on as 12.4.
    Log().Line(v.line, mv / 1000.0);
}

// The vendor reads: one raw value of the main board.
void ReadVendorValue(cPassThruState& session, std::uint32_t ioctlId, void* pOutput) {
    struct sVendorRead {
        std::uint32_t ioctlId, value;
        const wchar_t* line;  // null: no line
    };
    // Unlike the voltages above, these values go out unrounded, in whatever unit the board
    // reports.
    static const sVendorRead kReads[] = {
        {KX_READ_TIMESTAMP, vexa::eValueTimestamp, L"   Timestamp = %08x"},
        {KX_READ_CABLE_ID, vexa::eValueCableId, L"   Cable ID = %08x"},
        {KX_READ_VPPRAW, vexa::eValueVppRaw, L"   VPP Raw = %08x"},
        {KX_READ_V_VEHICLE, vexa::eValueVehicleVoltage, L"   VVehicle = %08x"},
        {KX_READ_BROWNOUT, vexa::eValueBrownout, L"   Brownout %08x"},
        {KX_READ_10106, vexa::eValueUnnamed38, nullptr},
        {KX_BT_FIRMREV, vexa::eValueBtFirmwareRevision, L"   Bluetooth Firmware Rev %04u"},
    };
    // As RunDeviceIoctl sends its default case here, each device-level ID without a case of its
    // own must have a row in this table.
    const sVendorRead& r = *std::find_if(std::begin(kReads), std::end(kReads),
                                         [&](const sVendorRead& x) { return x.ioctlId == ioctlId; });
    const std::uint32_t value = session.GetDeviceValue(vexa::kMainBoardAddress, r.value);
    Store(pOutput, value);
    if (r.line != nullptr) Log().Line(r.line, value);
    // The timestamp gets a second line in seconds, counting a million units to the second: 1500000
    // is logged as 0016e360 and then as 1.5 s. Ten significant digits are enough for the largest
    // 32-bit value, 4294.967295.
    if (ioctlId == KX_READ_TIMESTAMP) Log().Line(L"   Timestamp: %.10g s.", value / 1000000.0);
}

// KX_BT_INFO: device string 4 into the caller's byte array. A text longer
// than the room is cut so that it and its terminating zero fit; nothing is
// written past NumOfBytes.
void ReadBluetoothInfo(cPassThruState& session, void* pOutput) {
    auto& out = *static_cast<SBYTE_ARRAY*>(pOutput);
    // Zero has to be refused before the length is worked out: NumOfBytes - 1 would wrap to the
    // largest unsigned value and no longer limit the copy.
    if (out.NumOfBytes == 0)
        throw j2534Error(nullptr, ERR_INVALID_IOCTL_VALUE, L"SBYTE_ARRAY NumOfByte must be greater than zero");
    RequirePointer(out.BytePtr, L"psbArrayOut->BytePtr");
    // Narrowed before it is measured, because the caller's room is counted in bytes.
    const std::string text = Narrow(session.GetString(vexa::kMainBoardAddress, 4));
    Log().Line(L"   Bluetooth Info '%s'", Widen(text));
    // With NumOfBytes 10 and a text of 17 bytes, 9 bytes are copied and the zero lands at index 9,
    // the last one allowed. NumOfBytes itself is not changed to the length written.
    const std::size_t length = std::min<std::size_t>(text.size(), out.NumOfBytes - 1);
    std::memcpy(out.BytePtr, text.data(), length);
    out.BytePtr[length] = 0;
}

// GET_DEVICE_CONFIG and SET_DEVICE_CONFIG: the non-volatile slots, entry by
// entry; entries before a failing one stay read or written.
void RunDeviceConfig(cPassThruState& session, bool set, void* pInput, void* pOutput) {
    const SCONFIG_LIST& list = CheckConfigList(pInput, pOutput);
    for (std::uint32_t i = 0; i < list.NumOfParams; ++i) {
        // A reference into the caller's own array, so a value that is read lands directly in the
        // caller's entry.
        SCONFIG& entry = list.ConfigPtr[i];
        if (set) {
            // Logged before the write, so the log already shows the entry if the write throws. A
            // read can be logged only afterwards, once its value is known.
            LogConfigEntry(i, list.NumOfParams, entry);
            session.SetNonVolatileValue(entry.Parameter, entry.Value);
        } else {
            entry.Value = session.GetNonVolatileValue(entry.Parameter);
            LogConfigEntry(i, list.NumOfParams, entry);
        }
    }
}

// The output list is also the request: each entry's Parameter says what is wanted, and DeviceInfo
// completes that entry in place. An exception ends the loop with the earlier entries already
// filled.
void RunDeviceInfo(cPassThruState& session, void* pOutput) {
    SPARAM_LIST& list = CheckParamList(pOutput, kDeviceInfoParameters);
    for (std::uint32_t i = 0; i < list.NumOfParams; ++i) {
        SPARAM& entry = list.ParamPtr[i];
        DeviceInfo(session, entry);
        LogParamEntry(i, list.NumOfParams, names::PrintDeviceInfoParam(entry.Parameter), entry, DeviceInfoText(entry));
    }
}

void RunProtocolInfo(cPassThruState& session, void* pInput, void* pOutput) {
    RequirePointer(pInput, L"pInput");
    std::uint32_t protocolId = 0;
    // The input is the address of a protocol ID, not the ID itself, and is copied out bytewise for
    // the same alignment reason as in Store.
    std::memcpy(&protocolId, pInput, sizeof protocolId);
    Log().Line(L"   For ProtocolID %s", names::PrintProtocolID(protocolId));
    const std::optional<sProtocolRow> row = FindProtocolRow(protocolId, 0);
    // The row is tested first because its engine can be read only when a row exists. This check
    // precedes the one on pOutput, so an unsupported protocol is reported even when the output
    // list is bad too.
    if (!row || !HardwarePresent(session, row->engine))
        throw j2534Error(&session, ERR_INVALID_PROTOCOL_ID,
                         wformat(L"Protocol not supported %s", names::PrintProtocolID(protocolId)));
    SPARAM_LIST& list = CheckParamList(pOutput, kProtocolInfoParameters);
    for (std::uint32_t i = 0; i < list.NumOfParams; ++i) {
        SPARAM& entry = list.ParamPtr[i];
        // Works from the protocol ID alone; the session is needed only for the hardware check
        // above.
        ProtocolInfo(protocolId, entry);
        LogParamEntry(i, list.NumOfParams, names::PrintProtocolInfoParam(entry.Parameter), entry,
                      ProtocolInfoText(entry));
    }
}

}  // namespace

void RunDeviceIoctl(std::uint32_t deviceId, std::uint32_t ioctlId, void* pInput, void* pOutput) {
    // The shared pointer keeps the session alive until this call ends. Looking it up first means
    // that a bad device ID is reported before any bad pointer.
    const std::shared_ptr<cPassThruState> session = LookupConnectedDevice(deviceId);
    switch (ioctlId) {
        case GET_DEVICE_CONFIG:
        case SET_DEVICE_CONFIG:
            RunDeviceConfig(*session, ioctlId == SET_DEVICE_CONFIG, pInput, pOutput);
            return;
        case GET_DEVICE_INFO:
            RequireNull(pInput, L"pInput");
            RunDeviceInfo(*session, pOutput);
            return;
        case GET_PROTOCOL_INFO:
            RunProtocolInfo(*session, pInput, pOutput);
            return;
        default: break;
    }
    // The reads: pInput null, pOutput given.
    RequireNull(pInput, L"pInput");
    RequirePointer(pOutput, L"pOutput");
    switch (ioctlId) {
        case READ_VBATT:
        case READ_PROG_VOLTAGE:
        case READ_V_J1962PIN1: ReadVoltage(*session, ioctlId, pOutput); return;
        case KX_BT_INFO: ReadBluetoothInfo(*session, pOutput); return;
        default: ReadVendorValue(*session, ioctlId, pOutput); return;
    }
}

}  // namespace kx::api
