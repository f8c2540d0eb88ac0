#include "channels/cJ1939.h"

#include <algorithm>
#include <cstring>

#include "channels/config_params.h"
#include "channels/message_rules.h"
#include "channels/pins.h"
#include "diag/log.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

using namespace vexa;

namespace {

constexpr std::uint32_t kListenOnly = 0x10000000;
constexpr std::uint32_t kMinMessage = 5;       // identifier and destination
constexpr std::uint32_t kMaxSingleFrame = 13;  // ... and eight data bytes
constexpr std::uint32_t kMaxMessage = 1790;    // ... and the transport protocol's 1785
constexpr std::uint32_t kMinFilter = 1;
constexpr std::uint32_t kJ1939Connector = 0x0304;
constexpr std::uint8_t kGlobal = 0xFF;

[[noreturn]] void Refuse(std::int32_t status, const wchar_t* text) { throw j2534Error(nullptr, status, text); }

std::uint32_t IdentifierOf(const PASSTHRU_MSG& msg) {
    return std::uint32_t{msg.Data[0]} << 24 | std::uint32_t{msg.Data[1]} << 16 | std::uint32_t{msg.Data[2]} << 8 |
           msg.Data[3];
}

// LOOPBACK takes any value here; non-zero switches it on.
sConfigParam AnyLoopbackParam() {
    sConfigParam row = LoopbackParam({});
    row.check = eValueCheck::Any;
    return row;
}

const tConfigTable& J1939ConfigTable() {
    static const tConfigTable table = {
        DataRateParam(eValueDataRate, cJ1939::IsValidBaudRate),
        AnyLoopbackParam(),
        DeviceRangeParam(BIT_SAMPLE_POINT, eValueBitSamplePoint, 50, 90),
        DeviceRangeParam(SYNC_JUMP_WIDTH, eValueSyncJumpWidth, 0, 100),
        DeviceParam(J1939_T1, eValueJ1939T1),
        DeviceParam(J1939_T2, eValueJ1939T2),
        DeviceParam(J1939_T3, eValueJ1939T3),
        DeviceParam(J1939_T4, eValueJ1939T4),
        DeviceParam(J1939_BRDCST_MIN_DELAY, eValueJ1939BroadcastMinDelay),
        DeviceValuesParam(KX_PULLUP_VALUE, eValuePullup, {0, 1}),
        DeviceParam(KX_J1939_CTS_BS, eValueJ1939CtsBs),
        PinParam(J1962_PINS),
        PinParam(J1939_PINS),
    };
    return table;
}

}  // namespace

cJ1939::cJ1939(const sChannelSetup& setup)
    : cPassThruChannel(setup), cPassThruChannelNormal(setup), m_listenOnly((setup.connectFlags & kListenOnly) != 0),
      m_transport(setup.protocolId, [this](const PASSTHRU_MSG& m) { Deliver(m); },
                  [this](std::uint8_t address) { return IsClaimed(address); }) {
    m_claimed.fill(kFreeSlot);
    if (!IsValidBaudRate(setup.baudRate))
        throw j2534Error(nullptr, ERR_INVALID_BAUDRATE, wformat(L"Invalid baudrate %d", setup.baudRate));
    if ((setup.connectFlags & CAN_29BIT_ID) == 0)
        Refuse(ERR_INVALID_FLAGS, L"(CAN_29BIT_ID is a required ConnectFlags");
    if ((setup.connectFlags & ~(CAN_29BIT_ID | kListenOnly)) != 0)
        Refuse(ERR_INVALID_FLAGS, L"(KX_LISTEN_ONLY and CAN_29BIT_ID are the only valid ConnectFlags");
    // A J1939 channel is always pin-selected: it opens when its pins are set.
}

// ---- Checks -------------------------------------------------------------------

void cJ1939::CheckJ1939Message(const PASSTHRU_MSG& msg, std::uint32_t maxDataSize) {
    CheckMsgRule(msg, sMessageRule{kMinMessage, maxDataSize, J1939_PS});
    if ((msg.TxFlags & CAN_29BIT_ID) == 0)
        Refuse(ERR_INVALID_MSG, L"Channel opened for 29-bit-only, cannot send an 11-bit message");
    if (m_listenOnly) Refuse(ERR_NOT_SUPPORTED, L"Listen Only mode, cannot send a message");
    if (IdentifierOf(msg) > 0x1FFFFFFF)
        Refuse(ERR_INVALID_MSG, L"Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN channel");
}

void cJ1939::CheckTransmitMsg(const PASSTHRU_MSG& msg) {
    CheckJ1939Message(msg, kMaxMessage);
    if (msg.DataSize > kMaxSingleFrame && !IsClaimed(msg.Data[3]))
        Refuse(ERR_ADDRESS_NOT_CLAIMED, L"Message source address does not match claimed address");
}

void cJ1939::CheckPeriodicMsg(const PASSTHRU_MSG& msg) { CheckJ1939Message(msg, kMaxSingleFrame); }

void cJ1939::CheckRepeatMsg(const sRepeatMessageSetup&) {
    Refuse(ERR_NOT_SUPPORTED, L"Repeat not supported for J1939.");
}

void cJ1939::CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    const sMessageRule rule{kMinFilter, kMaxSingleFrame, J1939_PS};
    CheckMsgRule(pattern, rule);
    CheckMsgRule(mask, rule);
    CheckMaskMatchesPattern(mask, pattern);
    if ((pattern.TxFlags & CAN_29BIT_ID) == 0)
        Refuse(ERR_INVALID_MSG, L"Channel opened for 29-bit-only, cannot create an 11-bit filter");
    if (pattern.Data[0] > 0x1F)
        Refuse(ERR_INVALID_MSG, L"Data[0:3] must be 0x00000000-0x1FFFFFFF for a 29-bit CAN filter");
}

// ---- Configuration ---------------------------------------------------------------

void cJ1939::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    // Of the J1939 connector's pairs only pins 3 and 4 carry the J1939 bus.
    if (parameter == J1939_PINS && value != kJ1939Connector)
        throw j2534Error(Session(), ERR_NOT_SUPPORTED, wformat(L"J1939_PINS pins not supported %d", value));
    SetChannelConfig(*this, J1939ConfigTable(), parameter, value);
}

void cJ1939::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    GetChannelConfig(*this, J1939ConfigTable(), parameter, value);
    if (parameter == J1939_PINS && value != kJ1939Connector) {
        value = 0;
        throw j2534Error(Session(), ERR_FAILED, L"J1939_PINS unknown value for pins");
    }
}

// ---- Address protection --------------------------------------------------------------

void cJ1939::ProtectAddress(const std::uint8_t (&input)[9]) {
    const std::uint8_t address = input[0];
    std::array<std::uint8_t, 8> name;
    std::copy(input + 1, input + 9, name.begin());
    const bool zeroName = std::all_of(name.begin(), name.end(), [](std::uint8_t b) { return b == 0; });
    constexpr std::size_t kResponseRoom = 0x80;
    const wchar_t* const waitText = L"Waiting for protect Address response";
    cWireFrame response;
    if (address < 0xFE && !zeroName) {
        sTableAddProtected add;
        add.address = address;
        add.name = name;
        response = Session()->Request(DeviceAddress(), add, waitText, kResponseRoom, {eNotUnique});
    } else {
        sTableRemoveProtected remove;
        remove.address = address;
        remove.name = name;
        response = Session()->Request(DeviceAddress(), remove, waitText, kResponseRoom, {eNotUnique});
    }
    if (ReturnCodeOf(cFrameView(response.Data(), response.Size())) == std::optional<std::uint32_t>(eNotUnique))
        throw j2534Error(Session(), ERR_NOT_UNIQUE, L"Source Address or Name Not Unique");
}

bool cJ1939::IsClaimed(std::uint8_t address) const {
    std::lock_guard<std::mutex> guard(m_claimedLock);
    return address != kFreeSlot && std::find(m_claimed.begin(), m_claimed.end(), address) != m_claimed.end();
}

void cJ1939::Claimed(std::uint8_t address) {
    std::lock_guard<std::mutex> guard(m_claimedLock);
    if (address == kFreeSlot || std::find(m_claimed.begin(), m_claimed.end(), address) != m_claimed.end()) return;
    auto slot = std::find(m_claimed.begin(), m_claimed.end(), kFreeSlot);
    if (slot != m_claimed.end()) *slot = address;
}

void cJ1939::Lost(std::uint8_t address) {
    std::lock_guard<std::mutex> guard(m_claimedLock);
    std::replace(m_claimed.begin(), m_claimed.end(), address, kFreeSlot);
}

// ---- Reader thread --------------------------------------------------------------------

void cJ1939::OnInboundData(cVexaAddress source, const sRxRecord& record) {
    const std::size_t n = record.data.size();
    if (record.declaredByteCount > n) {
        // A record that claims more bytes than its frame holds says nothing
        // reliable about its message.
        Log().Line(L"!! J1939 receive record claims %d bytes, the frame holds %d: dropped", record.declaredByteCount,
                   static_cast<std::int32_t>(n));
        return;
    }
    const std::uint8_t* d = record.data.data();
    if (cJ1939Reassembly::IsTransportFrame(d, n)) {
        m_transport.OnFrame(d, n, record.timestamp);
        return;
    }
    if (n <= 4 || n > 12) {
        cPassThruChannelNormal::OnInboundData(source, record);
        return;
    }
    // A single frame: the destination goes in after the identifier.
    std::uint8_t bytes[13];
    std::memcpy(bytes, d, 4);
    bytes[4] = d[1] < 0xF0 ? d[2] : kGlobal;
    std::memcpy(bytes + 5, d + 4, n - 4);
    sRxRecord arranged = record;
    arranged.data = cByteSpan(bytes, n + 1);
    arranged.declaredByteCount = static_cast<std::uint16_t>(n + 1);
    arranged.busByteCount = static_cast<std::uint16_t>(record.busByteCount + 1);
    cPassThruChannelNormal::OnInboundData(source, arranged);
}

void cJ1939::OnIndication(const cFrameView& frame) {
    const std::optional<sIndication> indication = sIndication::Read(frame.Payload());
    if (!indication) return;
    const sFrameHeader header = frame.Header();
    auto addressMessage = [&](std::uint32_t rxStatus, std::uint8_t address) {
        PASSTHRU_MSG msg;
        msg.ProtocolID = GetProtocolID();
        msg.RxStatus = rxStatus;
        msg.TxFlags = 0;
        msg.Timestamp = indication->timestamp;
        msg.DataSize = msg.ExtraDataIndex = 1;
        msg.Data[0] = address;
        Deliver(msg);
    };
    auto aborted = [&](const wchar_t* why) {
        Log().Line(L"!! TID(%04x/%04x) Aborting J1939 %s", header.majTid, header.minTid, why);
    };
    switch (indication->code) {
        case iMsgAddressClaimed: {
            const std::optional<std::uint8_t> address = indication->AddressByte();
            if (!address) return;
            // The list first: an application that reads the message may
            // write from the address at once.
            Claimed(*address);
            addressMessage(ADDRESS_CLAIMED, *address);
            Log().Text(L"\n   J1939 Address 0x%x Claimed\n", *address);
            return;
        }
        case iMsgAddressLost: {
            const std::optional<std::uint8_t> address = indication->AddressByte();
            if (!address) return;
            Lost(*address);
            addressMessage(ADDRESS_LOST, *address);
            Log().Text(L"\n   J1939 Address 0x%x Lost\n", *address);
            m_transport.DropConnectionsTo(*address);
            return;
        }
        case iMsgRxT1Timeout:
        case iMsgRxT2Timeout: {
            const std::optional<std::uint8_t> destination = indication->AddressByte();
            const std::optional<std::uint8_t> sourceAddress = indication->SourceByte();
            if (!destination || !sourceAddress) return;
            if (indication->code == iMsgRxT2Timeout) {
                Log().Line(L"!! Aborting J1939 CM RX due to T2 timeout Destination Addr: %d", *destination);
                m_transport.DropConnection(*destination, *sourceAddress);
            } else if (*destination == kGlobal) {
                Log().Line(L"!! Aborting J1939 BAM Rx due to timeout, Dest %d, Source: %d", *destination, *sourceAddress);
                m_transport.DropBroadcast(*sourceAddress);
            } else {
                Log().Line(L"!! Aborting J1939 CM Rx due to timeout, Dest %d, Source: %d", *destination, *sourceAddress);
                m_transport.DropConnection(*destination, *sourceAddress);
            }
            return;
        }
        case iMsgTxSFTimeout: aborted(L"Tx due to single frame timeout"); return;
        case iMsgTxT3Timeout: aborted(L"Tx due to T3 or T4 timeout"); return;
        case kTxFailureCode11F: aborted(L"BAM, RTS or Data Tx due to Send frame timeout"); return;
        case kTxFailureCode120: aborted(L"Tx due to Abort"); return;
        case iMsgTxLostClaimAddr: aborted(L"Tx due to lost address"); return;
        case iMsgTxDoneSegment: {
            const std::optional<sSegmentEcho> echo = indication->Segment();
            if (!echo) return;
            std::uint16_t length = echo->length;
            if (length > echo->frame.size()) {
                Log().Line(L"   TX Segment DataSize %d limited to 12", length);
                length = static_cast<std::uint16_t>(echo->frame.size());
            }
            PASSTHRU_MSG msg;
            msg.ProtocolID = GetProtocolID();
            msg.RxStatus = TX_MSG_TYPE;
            msg.TxFlags = echo->status;
            msg.Timestamp = indication->timestamp;
            msg.DataSize = msg.ExtraDataIndex = length;
            std::memcpy(msg.Data, echo->frame.data(), length);
            Deliver(msg);
            return;
        }
        default:
            cPassThruChannelNormal::OnIndication(frame);
            return;
    }
}

}  // namespace kx
