/*
 * Drives a channel's configuration from a table of rows. The small builder functions make the
 * rows, and the set and get functions look a parameter up by linear search and branch on the row's
 * kind. Setting checks the value first and only then changes the channel or its device value;
 * getting reads the loopback flag, the device value or the pins. Every refusal is a thrown
 * j2534Error that carries the channel's session.
 */
#include "channels/config_params.h"

#include <algorithm>
#include <string>
#include <utility>

#include "channels/cPassThruChannelNormal.h"
#include "channels/pins.h"
#include "diag/names.h"
#include "errors.h"
#include "j2534.h"
#include "session/protocol_table.h"
#include "wformat.h"

namespace kx {

namespace {

std::wstring ValueHead(std::uint32_t parameter, std::uint32_t value) {
    return names::PrintConfigParam(parameter) + L"=" + std::to_wstring(value) + L" invalid. ";
}

// Returns a pointer into the table, or null when no row matches; the first match wins if a
// parameter were listed twice. The pointer is good only while the table lives unchanged.
const sConfigParam* Find(const tConfigTable& table, std::uint32_t parameter) {
    for (const sConfigParam& row : table)
        if (row.parameter == parameter) return &row;
    return nullptr;
}

// Used for Loopback and Device rows only. DataRate rows are judged by their baudRule and Pins rows
// by the pin functions, so a check set on those kinds would have no effect.
void CheckValue(cPassThruState* session, const sConfigParam& row, std::uint32_t value) {
    switch (row.check) {
        case eValueCheck::Any: return;
        case eValueCheck::Range: return CheckRange(session, row.parameter, value, row.minimum, row.maximum);
        case eValueCheck::Values: return CheckAcceptable(session, row.parameter, value, row.values);
    }
}

// The pin parameters belong to the pin-selected ProtocolIDs alone.
void RequirePinSelected(const cPassThruChannelNormal& channel) {
    // The connect flags take part in the lookup along with the ProtocolID; a channel for which no
    // row is found is refused like one with fixed pins.
    const auto row = FindProtocolRow(channel.GetProtocolID(), channel.ConnectFlags());
    if (!row || !row->PinSelected())
        throw j2534Error(channel.Session(), ERR_FAILED, L"J1962_PINS only valid for *_PS ProtocolIDs");
}

}  // namespace

void CheckRange(cPassThruState* session, std::uint32_t parameter, std::uint32_t value, std::uint32_t minimum,
                std::uint32_t maximum) {
    if (value >= minimum && value <= maximum) return;
    throw j2534Error(session, ERR_INVALID_IOCTL_VALUE,
                     ValueHead(parameter, value) + L"Must be between " + std::to_wstring(minimum) + L" and " +
                         std::to_wstring(maximum));
}

void CheckAcceptable(cPassThruState* session, std::uint32_t parameter, std::uint32_t value,
                     const std::vector<std::uint32_t>& acceptable) {
    if (std::find(acceptable.begin(), acceptable.end(), value) != acceptable.end()) return;
    std::wstring text = ValueHead(parameter, value) + L"Acceptable values: ";
    // The separator depends on what is still to come: {0, 1} reads "0, and 1", {0, 1, 2} reads "0,
    // 1, and 2", and a single value gets none.
    for (std::size_t i = 0; i < acceptable.size(); ++i) {
        text += std::to_wstring(acceptable[i]);
        if (i + 2 == acceptable.size())
            text += L", and ";
        else if (i + 1 < acceptable.size())
            text += L", ";
    }
    throw j2534Error(session, ERR_INVALID_IOCTL_VALUE, text);
}

void RaiseInvalidParameter(cPassThruState* session, std::uint32_t parameter) {
    throw j2534Error(session, ERR_NOT_SUPPORTED, L"Invalid parameter " + names::PrintConfigParam(parameter));
}

namespace {

// Fields not set here keep their defaults: device value 0, any value accepted, no baud rule. Each
// builder below adds only what its kind reads.
sConfigParam Row(std::uint32_t parameter, eConfigKind kind) {
    sConfigParam p;
    p.parameter = parameter;
    p.kind = kind;
    return p;
}

}  // namespace

sConfigParam LoopbackParam(std::vector<std::uint32_t> acceptable) {
    sConfigParam p = Row(LOOPBACK, eConfigKind::Loopback);
    p.check = eValueCheck::Values;
    p.values = std::move(acceptable);
    return p;
}

// The rule may be null, in which case SetChannelConfig accepts any rate.
sConfigParam DataRateParam(std::uint32_t deviceValue, bool (*baudRule)(std::uint32_t)) {
    sConfigParam p = Row(DATA_RATE, eConfigKind::DataRate);
    p.deviceValue = deviceValue;
    p.baudRule = baudRule;
    return p;
}

sConfigParam DeviceParam(std::uint32_t parameter, std::uint32_t deviceValue) {
    sConfigParam p = Row(parameter, eConfigKind::Device);
    p.deviceValue = deviceValue;
    return p;
}

sConfigParam DeviceRangeParam(std::uint32_t parameter, std::uint32_t deviceValue, std::uint32_t minimum,
                              std::uint32_t maximum) {
    sConfigParam p = DeviceParam(parameter, deviceValue);
    p.check = eValueCheck::Range;
    p.minimum = minimum;
    p.maximum = maximum;
    return p;
}

sConfigParam DeviceValuesParam(std::uint32_t parameter, std::uint32_t deviceValue, std::vector<std::uint32_t> acceptable) {
    sConfigParam p = DeviceParam(parameter, deviceValue);
    p.check = eValueCheck::Values;
    p.values = std::move(acceptable);
    return p;
}

sConfigParam PinParam(std::uint32_t parameter) { return Row(parameter, eConfigKind::Pins); }

void SetChannelConfig(cPassThruChannelNormal& channel, const tConfigTable& table, std::uint32_t parameter,
                      std::uint32_t value) {
    cPassThruState* const session = channel.Session();
    const sConfigParam* row = Find(table, parameter);
    // RaiseInvalidParameter does not return, so row is not null from here on.
    if (!row) RaiseInvalidParameter(session, parameter);
    switch (row->kind) {
        case eConfigKind::Loopback:
            CheckValue(session, *row, value);
            // Any nonzero value the row accepts turns loopback on, and GetChannelConfig reports it
            // back as 1.
            channel.SetLoopback(value != 0);
            return;
        case eConfigKind::DataRate:
            if (row->baudRule && !row->baudRule(value))
                throw j2534Error(session, ERR_INVALID_IOCTL_VALUE, wformat(L"Invalid baudrate %d", value));
            // The device value goes first: if that call throws, SetBaudRate is not reached and the
            // channel keeps the rate it had.
            channel.SetDeviceValue(row->deviceValue, value);
            channel.SetBaudRate(value);
            return;
        case eConfigKind::Device:
            CheckValue(session, *row, value);
            channel.SetDeviceValue(row->deviceValue, value);
            return;
        case eConfigKind::Pins:
            // The ProtocolID is checked before the pins are touched, so a channel with fixed pins
            // is refused whatever the value is.
            RequirePinSelected(channel);
            SetPinParameter(channel, parameter, value);
            return;
    }
}

void GetChannelConfig(cPassThruChannelNormal& channel, const tConfigTable& table, std::uint32_t parameter,
                      std::uint32_t& value) {
    const sConfigParam* row = Find(table, parameter);
    if (!row) RaiseInvalidParameter(channel.Session(), parameter);
    switch (row->kind) {
        case eConfigKind::Loopback: value = channel.Loopback() ? 1 : 0; return;
        // The rate is read through the device value, as for Device rows, and not from what
        // SetBaudRate was given.
        case eConfigKind::DataRate:
        case eConfigKind::Device: value = channel.GetDeviceValue(row->deviceValue); return;
        case eConfigKind::Pins:
            RequirePinSelected(channel);
            GetPinParameter(channel, parameter, value);
            return;
    }
}

}  // namespace kx
