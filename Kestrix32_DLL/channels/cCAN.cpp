#include "channels/cCAN.h"

#include <algorithm>
#include <array>

#include "channels/can_params.h"
#include "channels/message_rules.h"
#include "errors.h"
#include "wformat.h"

namespace kx {

namespace {

// Rates must match exactly. Rounded and closer values are listed side by side, such as 33300 and
// 33333, while 33330 is refused.
constexpr std::array<std::uint32_t, 18> kBaudRates = {33300,  33333,  50000,  62500,  83300,  83333,
                                                      95200,  95238,  100000, 125000, 166666, 166667,
                                                      200000, 250000, 500000, 666666, 666667, 1000000};
constexpr std::uint32_t kAllowedConnectFlags = CAN_29BIT_ID | CAN_ID_BOTH | KX_SNIFF_MODE;

constexpr std::uint32_t kMinMessage = 4, kMaxMessage = 12;  // identifier and up to 8 data bytes
// A filter may be shorter than the four identifier bytes, unlike a message, which needs at least
// 4.
constexpr std::uint32_t kMinFilter = 1;

// The identifier is stored high byte first: Data 00 00 07 E8 gives 0x7E8.
std::uint32_t IdentifierOf(const PASSTHRU_MSG& msg) {
    return (static_cast<std::uint32_t>(msg.Data[0]) << 24) | (static_cast<std::uint32_t>(msg.Data[1]) << 16) |
           (static_cast<std::uint32_t>(msg.Data[2]) << 8) | msg.Data[3];
}

[[noreturn]] void Refuse(std::int32_t status, const wchar_t* text) { throw j2534Error(nullptr, status, text); }

// The channel's identifier width against a message's TxFlags; `what` ends
// the refusal ("send a 29-bit message", "create a 29-bit filter" ...).
void CheckWidth(const sCanIdPolicy& policy, std::uint32_t txFlags, const wchar_t* elevenText,
                const wchar_t* twentyNineText) {
    // With CAN_ID_BOTH neither policy flag is set, so both widths pass.
    const bool is29 = (txFlags & CAN_29BIT_ID) != 0;
    if (policy.elevenOnly && is29) Refuse(ERR_INVALID_MSG, elevenText);
    if (policy.twentyNineOnly && !is29) Refuse(ERR_INVALID_MSG, twentyNineText);
}

// The message's own CAN_29BIT_ID flag picks the limit, not the channel's policy. Identifier 0x800
// is refused without the flag and accepted with it.
void CheckIdentifier(std::uint32_t txFlags, std::uint32_t identifier, const wchar_t* elevenText,
                     const wchar_t* twentyNineText) {
    if ((txFlags & CAN_29BIT_ID) == 0) {
        if (identifier > 0x7FF) Refuse(ERR_INVALID_MSG, elevenText);
    } else if (identifier > 0x1FFFFFFF) {
        Refuse(ERR_INVALID_MSG, twentyNineText);
    }
}


}  // namespace

sCanIdPolicy sCanIdPolicy::FromConnectFlags(std::uint32_t connectFlags) {
    sCanIdPolicy policy;
    // CAN_ID_BOTH outweighs CAN_29BIT_ID: with both set, neither width is excluded. With neither
    // set, the channel takes 11-bit identifiers only.
    const bool both = (connectFlags & CAN_ID_BOTH) != 0;
    const bool is29 = (connectFlags & CAN_29BIT_ID) != 0;
    policy.elevenOnly = !both && !is29;
    policy.twentyNineOnly = !both && is29;
    policy.listenOnly = (connectFlags & KX_SNIFF_MODE) != 0;
    return policy;
}

// Steps after the message rule: width, listen-only, identifier range.
void CheckCanFrame(const sCanIdPolicy& policy, const PASSTHRU_MSG& msg) {
    // The order decides which error the application sees: a 29-bit message on an 11-bit
    // listen-only channel fails with ERR_INVALID_MSG, not ERR_NOT_SUPPORTED.
    CheckWidth(policy, msg.TxFlags, L"Channel opened for 11-bit-only, cannot send a 29-bit message",
               L"Channel opened for 29-bit-only, cannot send an 11-bit message");
    if (policy.listenOnly) Refuse(ERR_NOT_SUPPORTED, L"Listen Only mode, cannot send a message");
    CheckIdentifier(msg.TxFlags, IdentifierOf(msg), L"Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN channel",
                    L"Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN channel");
}

void CheckCanFilterIdentifier(const sCanIdPolicy& policy, const PASSTHRU_MSG& msg) {
    CheckWidth(policy, msg.TxFlags, L"Channel opened for 11-bit-only, cannot establish a 29-bit filter",
               L"Channel opened for 29-bit-only, cannot establish an 11-bit filter");
    CheckIdentifier(msg.TxFlags, IdentifierOf(msg), L"Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN filter",
                    L"Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter");
}

bool IsValidCanBaudRate(std::uint32_t baud) {
    return std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end();
}

void CheckCanMessage(const sCanIdPolicy& policy, std::uint32_t protocolId, const PASSTHRU_MSG& msg) {
    // The size and protocol rule runs first, so the identifier is read only from a message of at
    // least 4 bytes.
    CheckMsgRule(msg, sMessageRule{kMinMessage, kMaxMessage, protocolId});
    CheckCanFrame(policy, msg);
}

void CheckCanFilter(const sCanIdPolicy& policy, std::uint32_t protocolId, const PASSTHRU_MSG& mask,
                    const PASSTHRU_MSG& pattern) {
    const sMessageRule rule{kMinFilter, kMaxMessage, protocolId};
    CheckMsgRule(mask, rule);
    CheckMsgRule(pattern, rule);
    CheckMaskMatchesPattern(mask, pattern);
    CheckWidth(policy, mask.TxFlags, L"Channel opened for 11-bit-only, cannot create a 29-bit filter",
               L"Channel opened for 29-bit-only, cannot create an 11-bit filter");
    CheckIdentifier(pattern.TxFlags, IdentifierOf(pattern),
                    L"Data[0:3] must be 0x00000000-0x000007FF for an 11-bit CAN filter",
                    L"Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter");
}

void CheckCanRepeat(const sCanIdPolicy& policy, const sRepeatMessageSetup& setup) {
    CheckCanFrame(policy, setup.message);
    CheckMaskMatchesPattern(setup.mask, setup.pattern);
    for (const PASSTHRU_MSG* msg : {&setup.pattern, &setup.mask})
        CheckWidth(policy, msg->TxFlags, L"Channel opened for 11-bit-only, cannot establish a 29-bit filter",
                   L"Channel opened for 29-bit-only, cannot establish an 11-bit filter");
}

// ---- cCAN -------------------------------------------------------------------

cCAN::cCAN(const sChannelSetup& setup)
    : cPassThruChannel(setup), cPassThruChannelNormal(setup), m_policy(sCanIdPolicy::FromConnectFlags(setup.connectFlags)) {
    // The rate is checked before the flags, so a request wrong in both reports
    // ERR_INVALID_BAUDRATE.
    if (!IsValidCanBaudRate(setup.baudRate))
        throw j2534Error(nullptr, ERR_INVALID_BAUDRATE, wformat(L"Invalid baudrate %d", setup.baudRate));
    // Any bit outside the allowed set refuses the connect, even when valid bits accompany it.
    if ((setup.connectFlags & ~kAllowedConnectFlags) != 0)
        Refuse(ERR_INVALID_FLAGS, L"CAN_ID_BOTH and CAN_29BIT_ID are the only valid ConnectFlags");
}

void cCAN::CheckTransmitMsg(const PASSTHRU_MSG& msg) { CheckCanMessage(m_policy, GetProtocolID(), msg); }

void cCAN::CheckPeriodicMsg(const PASSTHRU_MSG& msg) { CheckCanMessage(m_policy, GetProtocolID(), msg); }

void cCAN::CheckRepeatMsg(const sRepeatMessageSetup& setup) { CheckCanRepeat(m_policy, setup); }

void cCAN::CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    CheckCanFilter(m_policy, GetProtocolID(), mask, pattern);
}

void cCAN::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    GetChannelConfig(*this, CanConfigTable(), parameter, value);
}

void cCAN::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    SetChannelConfig(*this, CanConfigTable(), parameter, value);
}

// ---- cHSCAN -----------------------------------------------------------------

cHSCAN::cHSCAN(const sChannelSetup& setup) : cPassThruChannel(setup), cCAN(setup) {
    // Runs after cCAN's constructor has accepted the rate and flags, so a refused setup never
    // reaches the device. With pins unset, nothing is connected here.
    if (HasDeviceAddress() && !setup.pins.Unset()) Connect(setup.pins);
}

}  // namespace kx
