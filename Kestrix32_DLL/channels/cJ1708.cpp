#include "channels/cJ1708.h"

#include "channels/config_params.h"
#include "channels/pins.h"
#include "channels/serial_rules.h"
#include "diag/dumps.h"
#include "diag/log.h"
#include "errors.h"
#include "session/device_values.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

namespace {

constexpr std::uint32_t kMaxTransmit = 4095, kMaxShort = 12;
constexpr std::uint32_t kParam8050 = 0x8050;  // passed through to the device's value 0x44

bool IsJ1708BaudRate(std::uint32_t baud) { return baud == 9600 || baud == 19200 || baud == 38400 || baud == 57600; }

const tConfigTable& J1708ConfigTable() {
    static const tConfigTable table = {
        DataRateParam(vexa::eValueDataRate, IsJ1708BaudRate),
        AnyValueLoopbackParam(),
        DeviceValuesParam(PARITY, vexa::eValueParity, {0, 1, 2}),
        DeviceValuesParam(DATA_BITS, vexa::eValueDataBits, {0, 1}),
        DeviceRangeParam(kParam8050, vexa::eValueJ1708Param8050, 0, 8),
        DeviceRangeParam(KX_RETRY_MAX, vexa::eValueRetryMax, 2, 20),
        PinParam(J1962_PINS),
        PinParam(J1939_PINS),
        PinParam(J1708_PINS),
    };
    return table;
}

}  // namespace

void CheckJ1708Priority(const PASSTHRU_MSG& msg) {
    const std::uint32_t priority = (msg.TxFlags >> 16) & 0xF;
    if (priority < 1 || priority > 8)
        throw j2534Error(nullptr, ERR_INVALID_MSG,
                         wformat(L"pMsg->TxFlags (%ld) Message Priority Bits are incorrect", msg.TxFlags));
}

cJ1708::cJ1708(const sChannelSetup& setup) : cPassThruChannel(setup), cPassThruChannelNormal(setup) {
    if (!IsJ1708BaudRate(setup.baudRate))
        throw j2534Error(nullptr, ERR_INVALID_BAUDRATE, wformat(L"Invalid baudrate %d", setup.baudRate));
    CheckConnectFlags(setup.connectFlags, KX_SNIFF_MODE | CHECKSUM_DISABLED,
                      L"KX_SNIFF_MODE and CHECKSUM_DISABLED are the only valid ConnectFlags");
}

void cJ1708::CheckTransmitMsg(const PASSTHRU_MSG& msg) {
    CheckMsgRule(msg, sMessageRule{1, kMaxTransmit, J1708_PS});
    CheckJ1708Priority(msg);
}

void cJ1708::CheckPeriodicMsg(const PASSTHRU_MSG& msg) {
    CheckMsgRule(msg, sMessageRule{1, kMaxShort, J1708_PS});
    CheckJ1708Priority(msg);
}

void cJ1708::CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    CheckSerialFilter(mask, pattern, sMessageRule{1, kMaxShort, J1708_PS}, eFilterOrder::MaskFirst);
}

void cJ1708::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    if (parameter != J1962_PINS) return GetChannelConfig(*this, J1708ConfigTable(), parameter, value);
    std::uint32_t pins = 0;
    try {
        GetChannelConfig(*this, J1708ConfigTable(), parameter, pins);
    } catch (const j2534Error&) {
        pins = 0;
    }
    if (pins != kDevicePins) {
        value = 0;
        throw j2534Error(Session(), ERR_FAILED, L"J1962_PINS unknown value for pins");
    }
    // The J1962 pins the application chose; pins set through J1939_PINS or
    // J1708_PINS read as the device's J1708 pins.
    const std::uint32_t chosen = m_j1962Value.load();
    value = chosen != 0 ? chosen : kDevicePins;
}

void cJ1708::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    if (parameter == J1962_PINS) {
        if (value != kJ1962Pins12And7 && value != kJ1962Pins12And13)
            throw j2534Error(Session(), ERR_NOT_SUPPORTED, wformat(L"J1962_PINS pins not supported %d", value));
        SetChannelConfig(*this, J1708ConfigTable(), J1962_PINS, kDevicePins);
        m_j1962Value.store(value);
        return;
    }
    SetChannelConfig(*this, J1708ConfigTable(), parameter, value);
    if (parameter == DATA_BITS) m_dataBits.store(value);
    if (IsPinParameter(parameter)) m_j1962Value.store(0);
}

void cJ1708::OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) {
    const std::size_t size = record.data.size();
    if ((record.status & kReceiveError) != 0 && !Sniffing()) {
        Log().Line(L"!! Discarding J1708 message with RX error, Size = %lu", static_cast<std::uint32_t>(size));
        Log().Raw(HexDumpText(record.data.data(), size));
        return;
    }
    if ((ConnectFlags() & CHECKSUM_DISABLED) != 0) return cPassThruChannelNormal::OnInboundData(source, record);
    if (record.busByteCount < 2) {
        Log().Line(L"!! Discarding J1708 message. Short Rx, only %02X bytes", record.busByteCount);
        return;
    }
    if (!RecordHoldsClaims(record, L"J1708")) return;
    if (record.trailing.size() == 0) {
        Log().Line(L"!! Discarding J1708 message. No checksum byte after %lu message bytes",
                   static_cast<std::uint32_t>(size));
        return;
    }
    std::uint32_t sum = record.trailing.data()[0];
    for (std::size_t i = 0; i < size; ++i) sum += record.data.data()[i];
    sum &= m_dataBits.load() == 1 ? 0x7F : 0xFF;
    if (sum == 0) return cPassThruChannelNormal::OnInboundData(source, record);
    if (Sniffing()) {
        vexa::sRxRecord marked = record;
        marked.status |= kReceiveError;
        return cPassThruChannelNormal::OnInboundData(source, marked);
    }
    Log().Line(L"!! Discarding J1708 message. Bad checksum %02X != 0, Size = %lu", sum, static_cast<std::uint32_t>(size));
    Log().Raw(HexDumpText(record.data.data(), size));
}

void cJ1708::OnIndication(const vexa::cFrameView& frame) {
    if (HandleBreak(*this, frame, Sniffing())) return;
    cPassThruChannelNormal::OnIndication(frame);
}

}  // namespace kx
