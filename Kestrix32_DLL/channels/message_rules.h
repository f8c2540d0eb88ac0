// The message rule: the DataSize range and ProtocolID that a family accepts
// for messages it sends, and the shared check of it.
#pragma once

#include <cstdint>

#include "j2534.h"

namespace kx {

struct sMessageRule {
    std::uint32_t minDataSize = 0;
    std::uint32_t maxDataSize = 0;
    std::uint32_t protocolId = 0;
};

// ProtocolID first (ERR_MSG_PROTOCOL_ID "ProtocolID must equal %s (was %s)"),
// then DataSize (ERR_INVALID_MSG "DataSize must be between %d and %d (was
// %ld)"). TxFlags are not looked at.
void CheckMsgRule(const PASSTHRU_MSG& msg, const sMessageRule& rule);

// A filter's or repeat message's mask and pattern have one shape: equal
// DataSize, then equal TxFlags (ERR_INVALID_MSG with the texts that name
// pMaskMsg and pPatternMsg).
void CheckMaskMatchesPattern(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern);

}  // namespace kx
