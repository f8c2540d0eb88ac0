#include "channels/serial_rules.h"

#include "channels/cPassThruChannel.h"
#include "diag/log.h"
#include "errors.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

void CheckSerialFilter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern, const sMessageRule& rule,
                       eFilterOrder order) {
    const bool maskFirst = order == eFilterOrder::MaskFirst;
    CheckMsgRule(maskFirst ? mask : pattern, rule);
    CheckMsgRule(maskFirst ? pattern : mask, rule);
    if (mask.DataSize != pattern.DataSize)
        throw j2534Error(nullptr, ERR_INVALID_MSG,
                         wformat(L"pMaskMsg->DataSize (%ld) and pPatternMsg->DataSize (%ld) must be equal",
                                 mask.DataSize, pattern.DataSize));
    if (mask.TxFlags != pattern.TxFlags)
        throw j2534Error(nullptr, ERR_INVALID_MSG, L"pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal");
}

void CheckBaudRange(std::uint32_t baud, std::uint32_t minimum, std::uint32_t maximum) {
    if (baud < minimum || baud > maximum)
        throw j2534Error(nullptr, ERR_INVALID_BAUDRATE, wformat(L"Invalid baudrate %d", baud));
}

void CheckConnectFlags(std::uint32_t connectFlags, std::uint32_t allowed, const wchar_t* text) {
    if ((connectFlags & ~allowed) != 0) throw j2534Error(nullptr, ERR_INVALID_FLAGS, text);
}

bool HandleBreak(cPassThruChannel& channel, const vexa::cFrameView& frame, bool report) {
    const std::optional<vexa::sIndication> indication = vexa::sIndication::Read(frame.Payload());
    if (!indication) return false;
    if (indication->code == vexa::iMsgRxBreakStop) return true;
    if (indication->code != vexa::iMsgRxBreakStart) return false;
    if (!report) return true;
    PASSTHRU_MSG msg;
    msg.ProtocolID = channel.GetProtocolID();
    msg.RxStatus = RX_BREAK;
    msg.TxFlags = 0;
    msg.Timestamp = indication->timestamp;
    msg.DataSize = 0;
    msg.ExtraDataIndex = 0;
    channel.Deliver(msg);
    return true;
}

sConfigParam AnyValueLoopbackParam() {
    sConfigParam p = LoopbackParam({});
    p.check = eValueCheck::Any;
    return p;
}

bool RecordHoldsClaims(const vexa::sRxRecord& record, const wchar_t* family) {
    const std::size_t held = record.data.size() + record.trailing.size();
    if (record.declaredByteCount <= record.data.size() && record.busByteCount <= held) return true;
    Log().Line(L"!! Discarding %s message. Record claims %d bus bytes and %d message bytes, the frame holds %d",
               family, record.busByteCount, record.declaredByteCount, static_cast<std::int32_t>(held));
    return false;
}

std::uint8_t TwosComplementChecksum(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace kx
