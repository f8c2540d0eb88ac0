#include "channels/cISOSerial.h"

#include <algorithm>
#include <cstring>

#include "channels/config_params.h"
#include "channels/message_rules.h"
#include "diag/log.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

using namespace vexa;

namespace {

constexpr std::uint32_t kAllowedConnectFlags = KX_SNIFF_MODE | ISO9141_K_LINE_ONLY | CHECKSUM_DISABLED;
constexpr std::uint32_t kFilterMin = 1, kFilterMax = 12;
constexpr std::uint32_t kIso9141WriteMax = PASSTHRU_MSG_DATA_SIZE, kIso9141PeriodicMax = 12;
// Room for the answers of the two initialisations, frame bytes.
constexpr std::size_t kFastInitResponseRoom = 0x1400;
constexpr std::size_t kFiveBaudResponseRoom = 0x80;

bool PinSelected(std::uint32_t protocolId) { return protocolId == ISO9141_PS || protocolId == ISO14230_PS; }

// The rows both classes share, then the class's own timing parameter.
tConfigTable KLineTable(sConfigParam own) {
    return {
        DataRateParam(eValueDataRate, IsValidKLineBaudRate),
        LoopbackParam({0, 1}),
        DeviceRangeParam(P1_MAX, eValueP1Max, 1, 0xFFFF),
        DeviceRangeParam(P2_MAX, eValueP2Max, 0, 0xFFFF),
        DeviceRangeParam(P3_MIN, eValueP3Min, 0, 0xFFFF),
        DeviceRangeParam(P4_MIN, eValueP4Min, 0, 0xFFFF),
        DeviceRangeParam(W1_MAX, eValueW1Max, 0, 0xFFFF),
        DeviceRangeParam(W2_MAX, eValueW2Max, 0, 0xFFFF),
        DeviceRangeParam(W3_MAX, eValueW3Max, 0, 0xFFFF),
        DeviceRangeParam(W4_MIN, eValueW4Min, 0, 0xFFFF),
        DeviceRangeParam(TIDLE, eValueTidle, 0, 0xFFFF),
        DeviceRangeParam(TINIL, eValueTinil, 0, 0xFFFF),
        DeviceRangeParam(TWUP, eValueTwup, 0, 0xFFFF),
        DeviceValuesParam(PARITY, eValueParity, {0, 1, 2}),
        DeviceValuesParam(DATA_BITS, eValueDataBits, {0, 1}),
        DeviceValuesParam(FIVE_BAUD_MOD, eValueFiveBaudMod, {0, 1, 2, 3}),
        DeviceValuesParam(KX_PULLUP_VALUE, eValuePullup, {0, 500, 510, 1000}),
        own,
        PinParam(J1962_PINS),
    };
}

}  // namespace

const tConfigTable& Iso9141ConfigTable() {
    static const tConfigTable table = KLineTable(DeviceRangeParam(W0_MIN, eValueW0Min, 0, 0xFFFF));
    return table;
}

const tConfigTable& Iso14230ConfigTable() {
    static const tConfigTable table = KLineTable(DeviceRangeParam(W5_MIN, eValueW5Min, 0, 0xFFFF));
    return table;
}

// ---- cISOSerial -----------------------------------------------------------------

cISOSerial::cISOSerial(const sChannelSetup& setup, const tConfigTable& table)
    : cPassThruChannel(setup),
      cPassThruChannelNormal(setup),
      m_table(table),
      m_sniff((setup.connectFlags & KX_SNIFF_MODE) != 0) {
    if (!IsValidKLineBaudRate(setup.baudRate))
        throw j2534Error(nullptr, ERR_INVALID_BAUDRATE, wformat(L"Invalid baudrate %d", setup.baudRate));
    if ((setup.connectFlags & ~kAllowedConnectFlags) != 0)
        throw j2534Error(nullptr, ERR_INVALID_FLAGS,
                         PinSelected(setup.protocolId)
                             ? L"K_LINE_ONLY and CHECKSUM_DISABLED are the only valid ConnectFlags"
                             : L"KX_SNIFF_MODE, K_LINE_ONLY and CHECKSUM_DISABLED are the only valid ConnectFlags");
}

void cISOSerial::ConnectFixedPins(const sChannelSetup& setup) {
    if (PinSelected(setup.protocolId) || !HasDeviceAddress() || setup.pins.Unset()) return;
    Connect(setup.pins);
    try {
        SetConfig(P2_MAX, 1);
    } catch (...) {
        // The connect fails as a whole: the endpoint is not left open.
        try {
            CloseOnDevice();
        } catch (const vexaErrorBase&) {
            // The failure of the setting is the one to report.
        }
        throw;
    }
}

void cISOSerial::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    GetChannelConfig(*this, m_table, parameter, value);
}

void cISOSerial::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    SetChannelConfig(*this, m_table, parameter, value);
    if (parameter == DATA_BITS) m_dataBits.store(value);
    // Pins set: the channel is open now, with the K-line P2 default.
    if (parameter == J1962_PINS) SetConfig(P2_MAX, 1);
}

void cISOSerial::CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    const sMessageRule rule{kFilterMin, kFilterMax, GetProtocolID()};
    CheckMsgRule(pattern, rule);
    CheckMsgRule(mask, rule);
    CheckMaskMatchesPattern(mask, pattern);
}

void cISOSerial::OnInboundData(cVexaAddress source, const sRxRecord& record) {
    sRxRecord checked = record;
    if (CheckRxRecord(checked)) cPassThruChannelNormal::OnInboundData(source, checked);
}

void cISOSerial::OnIndication(const cFrameView& frame) {
    const std::optional<sIndication> indication = sIndication::Read(frame.Payload());
    if (!indication) return;
    std::uint32_t rxStatus = 0;
    switch (indication->code) {
        case iMsgRxStart: rxStatus = START_OF_MESSAGE; break;
        case iMsgRxBreakStart:
            if (!SniffMode()) return;
            rxStatus = RX_BREAK;
            break;
        case iMsgRxBreakStop: return;
        default: cPassThruChannelNormal::OnIndication(frame); return;
    }
    PASSTHRU_MSG msg{};
    msg.ProtocolID = GetProtocolID();
    msg.RxStatus = rxStatus;
    msg.Timestamp = indication->timestamp;
    Deliver(msg);
}

void cISOSerial::FastInit(const PASSTHRU_MSG* request, PASSTHRU_MSG* response) {
    if (request) CheckTransmitMsg(*request);
    sIoctlFastInit payload;
    payload.wantResponse = response ? 1 : 0;
    if (request) payload.data = cByteSpan(request->Data, std::min<std::size_t>(request->DataSize, PASSTHRU_MSG_DATA_SIZE));
    const cWireFrame answer = Session()->Request(DeviceAddress(), payload, L"Waiting for Fast Init response",
                                                 kFastInitResponseRoom);
    if (!response) return;
    std::optional<sFastInitResp> read = sFastInitResp::Read(answer.Payload());
    if (!read || !read->record || !CheckRxRecord(*read->record))
        throw j2534Error(Session(), ERR_FAILED, L"ISO14230 response required. Got a frame, but it was dropped as invalid");
    const sRxRecord& record = *read->record;
    response->ProtocolID = GetProtocolID();
    // 0 but for the receive-error bit of a bad frame that sniff mode keeps.
    response->RxStatus = record.status & RxStatusMask();
    response->Timestamp = record.timestamp;
    const std::size_t count = std::min<std::size_t>(record.data.size(), PASSTHRU_MSG_DATA_SIZE);
    response->DataSize = static_cast<std::uint32_t>(count);
    // Applications index the data by it: it never reaches past DataSize.
    response->ExtraDataIndex = response->DataSize;
    if (count > 0) std::memcpy(response->Data, record.data.data(), count);
}

void cISOSerial::FiveBaudInit(std::uint8_t address, SBYTE_ARRAY& out) {
    const cWireFrame answer =
        Session()->Request(DeviceAddress(), sIoctlFiveBaudInit{address}, L"Waiting for 5 Baud Init response",
                           kFiveBaudResponseRoom, {eInitTimeout, eFiveBaudInitFailed});
    std::optional<sFiveBaudInitResp> read = sFiveBaudInitResp::Read(answer.Payload());
    if (!read) Session()->RaiseShortResponse(answer);
    const sFiveBaudOutcome outcome = ReadFiveBaudReport(read->retval, read->declaredCount, read->bytes, out.NumOfBytes);
    out.NumOfBytes = outcome.keyBytes;
    for (std::uint32_t i = 0; i < outcome.keyBytes; ++i) out.BytePtr[i] = outcome.key[i];
    if (outcome.status != STATUS_NOERROR) throw j2534Error(Session(), outcome.status, outcome.text);
}

// ---- cISO9141 -------------------------------------------------------------------

cISO9141::cISO9141(const sChannelSetup& setup) : cPassThruChannel(setup), cISOSerial(setup, Iso9141ConfigTable()) {
    ConnectFixedPins(setup);
}

void cISO9141::CheckTransmitMsg(const PASSTHRU_MSG& msg) {
    CheckMsgRule(msg, sMessageRule{1, kIso9141WriteMax, GetProtocolID()});
}

void cISO9141::CheckPeriodicMsg(const PASSTHRU_MSG& msg) {
    CheckMsgRule(msg, sMessageRule{1, kIso9141PeriodicMax, GetProtocolID()});
}

void cISO9141::CheckRepeatMsg(const sRepeatMessageSetup& setup) {
    const sMessageRule rule{1, kIso9141PeriodicMax, GetProtocolID()};
    CheckMsgRule(setup.message, rule);
    CheckMsgRule(setup.pattern, rule);
    CheckMsgRule(setup.mask, rule);
    CheckMaskMatchesPattern(setup.mask, setup.pattern);
}

// ---- cISO14230 ------------------------------------------------------------------

cISO14230::cISO14230(const sChannelSetup& setup) : cPassThruChannel(setup), cISOSerial(setup, Iso14230ConfigTable()) {
    ConnectFixedPins(setup);
}

void cISO14230::CheckWithHeader(const PASSTHRU_MSG& msg, bool periodic) {
    const sKwpHeaderRule header = AnalyseKwpHeader(msg.Data, msg.DataSize, periodic, ChecksumDisabled());
    CheckMsgRule(msg, sMessageRule{header.minimum, header.maximum, GetProtocolID()});
}

void cISO14230::CheckTransmitMsg(const PASSTHRU_MSG& msg) { CheckWithHeader(msg, false); }

void cISO14230::CheckPeriodicMsg(const PASSTHRU_MSG& msg) { CheckWithHeader(msg, true); }

void cISO14230::CheckRepeatMsg(const sRepeatMessageSetup& setup) {
    const sKwpHeaderRule header = AnalyseKwpHeader(setup.message.Data, setup.message.DataSize, true, ChecksumDisabled());
    const sMessageRule rule{header.minimum, header.maximum, GetProtocolID()};
    CheckMsgRule(setup.message, rule);
    CheckMsgRule(setup.pattern, rule);
    CheckMsgRule(setup.mask, rule);
    CheckMaskMatchesPattern(setup.mask, setup.pattern);
}

}  // namespace kx
