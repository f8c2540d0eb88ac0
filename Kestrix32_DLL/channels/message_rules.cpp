#include "channels/message_rules.h"

#include "diag/names.h"
#include "errors.h"
#include "wformat.h"

namespace kx {

void CheckMsgRule(const PASSTHRU_MSG& msg, const sMessageRule& rule) {
    if (msg.ProtocolID != rule.protocolId)
        throw j2534Error(nullptr, ERR_MSG_PROTOCOL_ID,
                         wformat(L"ProtocolID must equal %s (was %s)", names::PrintProtocolID(rule.protocolId),
                                 names::PrintProtocolID(msg.ProtocolID)));
    if (msg.DataSize < rule.minDataSize || msg.DataSize > rule.maxDataSize)
        throw j2534Error(nullptr, ERR_INVALID_MSG,
                         wformat(L"DataSize must be between %d and %d (was %ld)", rule.minDataSize, rule.maxDataSize,
                                 msg.DataSize));
}

void CheckMaskMatchesPattern(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    if (mask.DataSize != pattern.DataSize)
        throw j2534Error(nullptr, ERR_INVALID_MSG,
                         wformat(L"pMaskMsg->DataSize (%ld) and pPatternMsg->DataSize (%ld) must be equal",
                                 mask.DataSize, pattern.DataSize));
    if (mask.TxFlags != pattern.TxFlags)
        throw j2534Error(nullptr, ERR_INVALID_MSG, L"pMaskMsg->TxFlags and pPatternMsg->TxFlags must be equal");
}

}  // namespace kx
