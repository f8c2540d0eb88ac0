#include "channels/cJ1850VPW.h"

#include "channels/config_params.h"
#include "channels/pins.h"
#include "channels/serial_rules.h"
#include "diag/log.h"
#include "session/device_values.h"
#include "session/vexa_payloads.h"

namespace kx {

namespace {

constexpr std::uint32_t kMinBaud = 5, kMaxBaud = 500000;
constexpr std::uint32_t kMaxTransmit = 4128, kMaxShort = 12;  // periodic and filter messages

bool IsVpwBaudRate(std::uint32_t baud) { return baud >= kMinBaud && baud <= kMaxBaud; }

const tConfigTable& VpwConfigTable() {
    static const tConfigTable table = {
        DataRateParam(vexa::eValueDataRate, IsVpwBaudRate),
        LoopbackParam({0, 1}),
        PinParam(J1962_PINS),
    };
    return table;
}

}  // namespace

cJ1850VPW::cJ1850VPW(const sChannelSetup& setup)
    : cPassThruChannel(setup), cPassThruChannelNormal(setup), m_sniffFlags(setup.connectFlags & KX_SNIFF_MODE) {
    CheckBaudRange(setup.baudRate, kMinBaud, kMaxBaud);
    CheckConnectFlags(setup.connectFlags, KX_SNIFF_MODE, L"SNIFF_MODE is the only valid ConnectFlag");
    if (HasDeviceAddress() && !setup.pins.Unset()) Connect(setup.pins);
}

void cJ1850VPW::CheckTransmitMsg(const PASSTHRU_MSG& msg) {
    CheckMsgRule(msg, sMessageRule{1, kMaxTransmit, GetProtocolID()});
}

void cJ1850VPW::CheckPeriodicMsg(const PASSTHRU_MSG& msg) {
    CheckMsgRule(msg, sMessageRule{1, kMaxShort, GetProtocolID()});
}

void cJ1850VPW::CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    CheckSerialFilter(mask, pattern, sMessageRule{1, kMaxShort, GetProtocolID()}, eFilterOrder::PatternFirst);
}

void cJ1850VPW::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    // The pins read back in both forms; only J1850VPW_PS may set them.
    if (parameter == J1962_PINS) return GetPinParameter(*this, parameter, value);
    GetChannelConfig(*this, VpwConfigTable(), parameter, value);
}

void cJ1850VPW::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    SetChannelConfig(*this, VpwConfigTable(), parameter, value);
}

void cJ1850VPW::OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) {
    if ((record.status & RxStatusMask()) != record.status) {
        Log().Line(L"!! Discarding J1850VPW message with rx_status. Enable sniff mode to capture these.");
        return;
    }
    cPassThruChannelNormal::OnInboundData(source, record);
}

void cJ1850VPW::OnIndication(const vexa::cFrameView& frame) {
    if (HandleBreak(*this, frame, true)) return;
    cPassThruChannelNormal::OnIndication(frame);
}

}  // namespace kx
