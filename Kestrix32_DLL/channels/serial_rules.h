// Rules shared by the single-line serial families (J1850 VPW, J1708, GM
// UART, CEC1): the filter check, the break message, the construction checks
// and the completeness test of a receive record whose check reads bytes
// beyond the message.
#pragma once

#include <cstdint>

#include "channels/config_params.h"
#include "channels/message_rules.h"
#include "j2534.h"

namespace kx {

class cPassThruChannel;

namespace vexa {
class cFrameView;
struct sRxRecord;
}

enum class eFilterOrder { MaskFirst, PatternFirst };

// Both messages pass the message rule, in `order`; then the mask's DataSize
// and TxFlags must equal the pattern's (ERR_INVALID_MSG).
void CheckSerialFilter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern, const sMessageRule& rule,
                       eFilterOrder order);

// ERR_INVALID_BAUDRATE "Invalid baudrate %d" unless minimum <= baud <= maximum.
void CheckBaudRange(std::uint32_t baud, std::uint32_t minimum, std::uint32_t maximum);
// ERR_INVALID_FLAGS with `text` when ConnectFlags carry a bit outside `allowed`.
void CheckConnectFlags(std::uint32_t connectFlags, std::uint32_t allowed, const wchar_t* text);

// The break indications: iMsgRxBreakStart puts the zero-length RX_BREAK
// message for the application when `report` holds; iMsgRxBreakStop is
// ignored. True when the frame was one of them (nothing else to do).
bool HandleBreak(cPassThruChannel& channel, const vexa::cFrameView& frame, bool report);

// LOOPBACK taking any value: non-zero switches it on.
sConfigParam AnyValueLoopbackParam();

// Whether the frame holds what the record claims: every message byte and
// every byte the bus byte count names (message and trailing bytes). A record that
// claims more is logged under `family` ("J1708", "GM UART") and must be
// dropped: its check would read past the frame.
bool RecordHoldsClaims(const vexa::sRxRecord& record, const wchar_t* family);

// The two's-complement sum of `count` bytes: the byte that makes their sum 0.
std::uint8_t TwosComplementChecksum(const std::uint8_t* bytes, std::size_t count);

}  // namespace kx
