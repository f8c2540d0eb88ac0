#include "channels/cGMUart.h"

#include "channels/config_params.h"
#include "channels/serial_rules.h"
#include "diag/log.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

namespace {

constexpr std::uint32_t kMinTransmit = 2, kMaxTransmit = 172, kMaxFilter = 12;
constexpr std::uint16_t kMinBusBytes = 3, kMaxBusBytes = 173;  // message and checksum byte
constexpr std::size_t kBecomeMasterRoom = 0x80;

const tConfigTable& UartConfigTable() {
    static const tConfigTable table = {
        DataRateParam(vexa::eValueDataRate, nullptr),
        AnyValueLoopbackParam(),
        PinParam(J1962_PINS),
        PinParam(J1939_PINS),
    };
    return table;
}

}  // namespace

cGMUart::cGMUart(const sChannelSetup& setup) : cPassThruChannel(setup), cPassThruChannelNormal(setup) {
    CheckConnectFlags(setup.connectFlags, 0, L"No ConnectFlags are valid here");
}

void cGMUart::CheckTransmitMsg(const PASSTHRU_MSG& msg) {
    CheckMsgRule(msg, sMessageRule{kMinTransmit, kMaxTransmit, GetProtocolID()});
    if (msg.Data[1] != LengthByte(msg.DataSize))
        throw j2534Error(nullptr, ERR_INVALID_MSG,
                         wformat(L"Expected Msg.Data[1]=%02X for Msg.DataSize=%d, was %02X", LengthByte(msg.DataSize),
                                 msg.DataSize, msg.Data[1]));
}

void cGMUart::CheckPeriodicMsg(const PASSTHRU_MSG&) {
    throw j2534Error(nullptr, ERR_NOT_SUPPORTED, L"PassThruStartPeriodics not supported for GM UART.");
}

void cGMUart::CheckRepeatMsg(const sRepeatMessageSetup&) {
    throw j2534Error(nullptr, ERR_NOT_SUPPORTED, L"Repeat not supported for GM UART.");
}

void cGMUart::CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    CheckSerialFilter(mask, pattern, sMessageRule{1, kMaxFilter, GetProtocolID()}, eFilterOrder::MaskFirst);
}

void cGMUart::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    GetChannelConfig(*this, UartConfigTable(), parameter, value);
}

void cGMUart::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    SetChannelConfig(*this, UartConfigTable(), parameter, value);
}

void cGMUart::OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) {
    const std::uint16_t n = record.busByteCount;
    const std::size_t m = record.data.size();
    if (n < kMinBusBytes || n > kMaxBusBytes || m < 2) {
        Log().Line(L"!! Discarding GM UART message. Bad Rx size, %02X bytes", n);
        return;
    }
    if (!RecordHoldsClaims(record, L"GM UART")) return;
    const std::uint8_t* bytes = record.data.data();
    const std::uint32_t expected = LengthByte(static_cast<std::uint32_t>(m)) & 0xFF;
    if (bytes[1] != expected) {
        Log().Line(L"!! Discarding GM UART message. Expected Msg.Data[1]=%02X for Msg.DataSize=%d, was %02X", expected,
                   static_cast<std::int32_t>(m), bytes[1]);
        return;
    }
    if (record.trailing.size() == 0) {
        Log().Line(L"!! Discarding GM UART message. No checksum byte after %d message bytes",
                   static_cast<std::int32_t>(m));
        return;
    }
    const std::uint8_t received = record.trailing.data()[0];
    const std::uint8_t calculated = TwosComplementChecksum(bytes, m);
    if (received != calculated) {
        Log().Line(L"!! Discarding GM UART message. Last Msg Byte %02X != calculated CS %02X", received, calculated);
        return;
    }
    cPassThruChannelNormal::OnInboundData(source, record);
}

void cGMUart::OnIndication(const vexa::cFrameView& frame) {
    if (HandleBreak(*this, frame, true)) return;
    cPassThruChannelNormal::OnIndication(frame);
}

void cGMUart::BecomeMaster(std::uint8_t pollId) {
    Session()->Request(DeviceAddress(), vexa::sIoctlBecomeMaster{pollId}, L"Waiting for become master response",
                       kBecomeMasterRoom);
}

}  // namespace kx
