#include "channels/cCec1.h"

#include "channels/config_params.h"
#include "channels/serial_rules.h"
#include "errors.h"
#include "session/device_values.h"

namespace kx {

namespace {

constexpr std::uint32_t kMinBaud = 5, kMaxBaud = 500000, kMaxFilter = 12;
constexpr std::uint32_t kCecPinA = 0x1D;

bool IsCecBaudRate(std::uint32_t baud) { return baud >= kMinBaud && baud <= kMaxBaud; }

const tConfigTable& CecConfigTable() {
    static const tConfigTable table = {
        DataRateParam(vexa::eValueDataRate, IsCecBaudRate),
        PinParam(J1962_PINS),
    };
    return table;
}

}  // namespace

cCec1::cCec1(const sChannelSetup& setup) : cPassThruChannel(setup), cPassThruChannelNormal(setup) {
    CheckBaudRange(setup.baudRate, kMinBaud, kMaxBaud);
    CheckConnectFlags(setup.connectFlags, 0, L"No ConnectFlags are valid here");
}

void cCec1::CheckTransmitMsg(const PASSTHRU_MSG&) {
    throw j2534Error(nullptr, ERR_NOT_SUPPORTED, L"PassThruWriteMsgs not supported for CEC1.");
}

void cCec1::CheckPeriodicMsg(const PASSTHRU_MSG&) {
    throw j2534Error(nullptr, ERR_NOT_SUPPORTED, L"PassThruStartPeriodics not supported for CEC1.");
}

void cCec1::CheckRepeatMsg(const sRepeatMessageSetup&) {
    throw j2534Error(nullptr, ERR_NOT_SUPPORTED, L"Repeat not supported for CEC1.");
}

void cCec1::CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    CheckSerialFilter(mask, pattern, sMessageRule{1, kMaxFilter, GetProtocolID()}, eFilterOrder::PatternFirst);
}

void cCec1::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    // The CEC1 pin lies above the J1962 connector's numbers, which the
    // common read-back refuses; the channel gives back what was set.
    if (parameter == J1962_PINS && Pins().a == kCecPinA) {
        value = (Pins().a << 8) | (Pins().b & 0xFF);
        return;
    }
    GetChannelConfig(*this, CecConfigTable(), parameter, value);
}

void cCec1::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    SetChannelConfig(*this, CecConfigTable(), parameter, value);
}

}  // namespace kx
