#include "channels/cMixedCAN.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cPassThruLibrary.h"
#include "channels/config_params.h"
#include "channels/iso_params.h"
#include "channels/pins.h"
#include "channels/transmit.h"
#include "diag/log.h"
#include "diag/names.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"
#include "session/protocol_table.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

using namespace vexa;

namespace {

constexpr std::size_t kMaxPeriodics = 10;
// An ISO message below this DataSize went out as one single frame.
constexpr std::uint32_t kSegmentedFrom = 12;
constexpr std::size_t kCanFrame = 12;

[[noreturn]] void Refuse(std::int32_t status, const std::wstring& text) { throw j2534Error(nullptr, status, text); }

[[noreturn]] void InvalidMsgId(std::uint32_t id) { Refuse(ERR_INVALID_MSG_ID, wformat(L"Invalid MsgID: %d", id)); }

std::wstring Protocol(std::uint32_t protocolId) { return names::PrintProtocolID(protocolId); }

std::uint32_t CanSideProtocol(std::uint32_t isoProtocolId) { return isoProtocolId == ISO15765 ? CAN : CAN_PS; }

// The CAN side's setup: for a channel with its ISO endpoint already chosen,
// that endpoint's raw-CAN partner.
sChannelSetup CanSideSetup(const sChannelSetup& setup) {
    sChannelSetup can = setup;
    can.address = kNoEndpointAddress;
    if (setup.address != kNoEndpointAddress) {
        const std::optional<cVexaAddress> pair = FindPairedCanResource(*setup.session, setup.address, setup.pins);
        if (!pair) Refuse(ERR_FAILED, L"No matching CAN channel defined for ISO15765");
        can.address = *pair;
    }
    return can;
}

}  // namespace

std::optional<cVexaAddress> FindPairedCanResource(const cPassThruState& session, cVexaAddress isoAddress, sPinPair pins) {
    const std::vector<sDeviceResource> list = session.Resources();
    const auto iso = std::find_if(list.begin(), list.end(), [&](const sDeviceResource& r) {
        return r.address == isoAddress && r.pinA == pins.a && r.pinB == pins.b;
    });
    if (iso == list.end()) return std::nullopt;
    for (const sDeviceResource& r : list)
        if (r.address.Board() == iso->address.Board() && r.group == iso->group &&
            r.resourceClass == iso->resourceClass && r.kind == iso->kind && r.pinA == iso->pinA &&
            r.pinB == iso->pinB && r.engine == 1)
            return r.address;
    return std::nullopt;
}

// ---- cMixedCAN ------------------------------------------------------------------

cMixedCAN::cMixedCAN(const sChannelSetup& setup)
    : cPassThruChannel(setup),
      cPassThruChannelISO(setup),
      cCAN(CanSideSetup(setup)),
      m_canProtocolId(CanSideProtocol(setup.protocolId)) {}

void cMixedCAN::ConnectIso(sPinPair pins) { OpenAndConnect(IsoEndpoint(), pins); }

void cMixedCAN::RegisterAddress() {
    if (!Session()->RegisterChannel(IsoAddress(), shared_from_this()))
        throw vexaError(Session(), wformat(L"Device address %s already has a channel", PrintAddress(IsoAddress())));
    if (!Session()->RegisterChannel(DeviceAddress(), shared_from_this())) {
        Session()->UnregisterAddress(IsoAddress());
        throw vexaError(Session(), wformat(L"Device address %s already has a channel", PrintAddress(DeviceAddress())));
    }
}

void cMixedCAN::UnregisterAddress() {
    Session()->UnregisterAddress(IsoAddress());
    Session()->UnregisterAddress(DeviceAddress());
}

// The device closes the raw-CAN partner with its ISO endpoint.
void cMixedCAN::CloseOnDevice() { IsoEndpoint().Close(); }

void cMixedCAN::EnablePins(sPinPair pins) { IsoEndpoint().EnablePins(pins); }

void cMixedCAN::ReleasePins(sPinPair pins) { IsoEndpoint().ReleasePins(pins); }

// ---- Routing ----------------------------------------------------------------------

std::optional<cMixedCAN::eSide> cMixedCAN::SideOfProtocol(std::uint32_t protocolId) const {
    if (protocolId == GetProtocolID()) return eSide::Iso;
    if (protocolId == m_canProtocolId) return eSide::Can;
    return std::nullopt;
}

cMixedCAN::eSide cMixedCAN::SideOf(const PASSTHRU_MSG& msg) const {
    switch (MixedFormat()) {
        case CAN_MIXED_FORMAT_OFF:
            if (msg.ProtocolID != GetProtocolID())
                Refuse(ERR_MSG_PROTOCOL_ID, wformat(L"ProtocolID must equal %s", Protocol(GetProtocolID())));
            return eSide::Iso;
        case CAN_MIXED_FORMAT_ON:
        case CAN_MIXED_FORMAT_ALL_FRAMES:
            if (const std::optional<eSide> side = SideOfProtocol(msg.ProtocolID)) return *side;
            Refuse(ERR_MSG_PROTOCOL_ID, wformat(L"ProtocolID must equal %s or %s", Protocol(GetProtocolID()),
                                                Protocol(m_canProtocolId)));
        default: Refuse(ERR_FAILED, L"Unhandled value for MixedFormat");
    }
}

void cMixedCAN::CheckTransmitMsg(const PASSTHRU_MSG& msg) {
    if (SideOf(msg) == eSide::Iso)
        CheckIsoTransmit(msg);
    else
        CheckCanMessage(IdPolicy(), m_canProtocolId, msg);
}

std::uint32_t cMixedCAN::SendBatch(const PASSTHRU_MSG* msgs, std::uint16_t majTid, std::uint32_t count,
                                   std::uint32_t timeout) {
    for (std::uint32_t i = 0; i < count; ++i)
        if (!SideOfProtocol(msgs[i].ProtocolID)) Refuse(ERR_FAILED, L"Unhandled value in vexa_outbound_one_piece");
    const slp_endpoint iso{GetProtocolID(), IsoAddress().Value()};
    const slp_endpoint can{m_canProtocolId, DeviceAddress().Value()};
    const int packed = Session()->SendOutboundData(iso, can, majTid, count, timeout, msgs);
    return packed > 0 ? static_cast<std::uint32_t>(packed) : 0;
}

void cMixedCAN::ClearTx() { IsoEndpoint().ClearTx(); }

void cMixedCAN::ClearRx() { IsoEndpoint().ClearRx(); }

// ---- Periodic and repeat messages -----------------------------------------------

void cMixedCAN::CheckPeriodicMsg(const PASSTHRU_MSG& msg) {
    if (SideOf(msg) == eSide::Iso)
        CheckIsoPeriodic(msg);
    else
        CheckCanMessage(IdPolicy(), m_canProtocolId, msg);
}

void cMixedCAN::CheckPeriodicLimit() {
    if (IsoEndpoint().PeriodicCount() + Endpoint().PeriodicCount() >= kMaxPeriodics)
        Refuse(ERR_EXCEEDED_LIMIT, L"Only 10 periodics are permitted total");
}

std::uint32_t cMixedCAN::StartPeriodic(const PASSTHRU_MSG& msg, std::uint32_t intervalMs) {
    const std::optional<eSide> side = SideOfProtocol(msg.ProtocolID);
    if (!side)
        Refuse(ERR_FAILED, wformat(L"PeriodicMsg.ProtocolID was %s, must be %s or %s", Protocol(msg.ProtocolID),
                                   Protocol(GetProtocolID()), Protocol(m_canProtocolId)));
    return EndpointOf(*side).AddPeriodic(msg, intervalMs);
}

void cMixedCAN::StopPeriodic(std::uint32_t msgId) {
    if (!IsoEndpoint().RemovePeriodic(msgId) && !Endpoint().RemovePeriodic(msgId)) InvalidMsgId(msgId);
}

void cMixedCAN::ClearPeriodics() {
    IsoEndpoint().ClearPeriodics();
    Endpoint().ClearPeriodics();
}

void cMixedCAN::OnPeriodicAdded(cVexaAddress, const PASSTHRU_MSG& msg, std::uint32_t handle, std::uint32_t msgId) {
    const std::optional<eSide> side = SideOfProtocol(msg.ProtocolID);
    if (!side) {
        Log().Line(L"!! vexa_add_to_periodic_list() PeriodicMsg.ProtocolID was %s, must be %s or %s",
                   Protocol(msg.ProtocolID), Protocol(GetProtocolID()), Protocol(m_canProtocolId));
        return;
    }
    EndpointOf(*side).OnPeriodicAdded(msg, handle, msgId);
}

std::optional<PASSTHRU_MSG> cMixedCAN::FindPeriodicByDeviceEntry(cVexaAddress source, std::uint32_t handle) {
    return (source == IsoAddress() ? IsoEndpoint() : Endpoint()).FindPeriodic(handle);
}

void cMixedCAN::CheckRepeatMsg(const sRepeatMessageSetup& setup) {
    if (SideOf(setup.message) == eSide::Iso)
        CheckIsoRepeat(setup);
    else
        CheckCanRepeat(IdPolicy(), setup);
}

std::uint32_t cMixedCAN::StartRepeat(const sRepeatMessageSetup& setup) {
    const std::optional<eSide> side = SideOfProtocol(setup.message.ProtocolID);
    if (!side)
        Refuse(ERR_FAILED, wformat(L"RepeatMsg ProtocolID was %s, must be %s or %s", Protocol(setup.message.ProtocolID),
                                   Protocol(GetProtocolID()), Protocol(m_canProtocolId)));
    return EndpointOf(*side).AddRepeat(setup);
}

void cMixedCAN::StopRepeat(std::uint32_t id) {
    if (!IsoEndpoint().RemoveRepeat(id) && !Endpoint().RemoveRepeat(id)) InvalidMsgId(id);
}

bool cMixedCAN::QueryRepeat(std::uint32_t id) {
    std::optional<bool> running = IsoEndpoint().QueryRepeat(id);
    if (!running) running = Endpoint().QueryRepeat(id);
    if (!running) InvalidMsgId(id);
    return *running;
}

void cMixedCAN::ClearRepeats() {
    IsoEndpoint().ClearRepeats();
    Endpoint().ClearRepeats();
}

void cMixedCAN::OnRepeatAdded(cVexaAddress, const sRepeatMessageSetup& setup, std::uint32_t handle, std::uint32_t id) {
    const std::optional<eSide> side = SideOfProtocol(setup.message.ProtocolID);
    if (!side) {
        Log().Line(L"!! vexa_add_to_repeatmsg_list() ProtocolID was %s, must be %s or %s",
                   Protocol(setup.message.ProtocolID), Protocol(GetProtocolID()), Protocol(m_canProtocolId));
        return;
    }
    EndpointOf(*side).OnRepeatAdded(setup, handle, id);
}

// ---- Filters -----------------------------------------------------------------------

// Pass and block filters are the CAN side's: their messages carry its ProtocolID.
void cMixedCAN::CheckFilterMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern) {
    CheckCanFilter(IdPolicy(), m_canProtocolId, mask, pattern);
}

void cMixedCAN::StopFilter(std::uint32_t filterId) {
    if (StopFlowControlFilter(filterId)) return;
    cCAN::StopFilter(filterId);
}

void cMixedCAN::ClearFilters() {
    ClearFlowControlFilters();
    cCAN::ClearFilters();
}

// ---- Configuration --------------------------------------------------------------------

std::uint32_t cMixedCAN::GetDeviceValue(std::uint32_t deviceParameter) { return IsoEndpoint().GetValue(deviceParameter); }

void cMixedCAN::SetDeviceValue(std::uint32_t deviceParameter, std::uint32_t value) {
    IsoEndpoint().SetValue(deviceParameter, value);
}

void cMixedCAN::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    switch (parameter) {
        case CAN_MIXED_FORMAT: value = MixedFormat(); return;
        case J1962_PINS: {
            const sPinPair pins = Pins();
            value = ((pins.a & 0xFF) << 8) | (pins.b & 0xFF);
            return;
        }
        default: GetChannelConfig(*this, IsoConfigTable(), parameter, value); return;
    }
}

void cMixedCAN::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    switch (parameter) {
        case CAN_MIXED_FORMAT: SetMixedFormat(value); return;
        case J1962_PINS: SetIsoPins(value); return;
        case BS_TX:
        case STMIN_TX:
            // 0xFFFF: use the values of the ECU's flow control.
            if (value == 0xFFFF) {
                SetDeviceValue(parameter == BS_TX ? eValueBsTx : eValueStminTx, value);
                return;
            }
            break;
        default: break;
    }
    SetChannelConfig(*this, IsoConfigTable(), parameter, value);
    if (parameter == ISO15765_PAD_VALUE || parameter == KX_ISO15765_PAD_BYTE) SetPadByte(static_cast<std::uint8_t>(value));
}

void cMixedCAN::SetMixedFormat(std::uint32_t value) {
    CheckAcceptable(Session(), CAN_MIXED_FORMAT, value,
                    {CAN_MIXED_FORMAT_OFF, CAN_MIXED_FORMAT_ON, CAN_MIXED_FORMAT_ALL_FRAMES});
    StoreMixedFormat(value);
    Endpoint().ClearPeriodics();
    Endpoint().ClearFilters();
    IsoEndpoint().ClearTx();
    IsoEndpoint().ClearRx();
    IsoEndpoint().SetValue(eValueMixedFormat, value == CAN_MIXED_FORMAT_ALL_FRAMES ? 1 : 0);
}

void cMixedCAN::SetIsoPins(std::uint32_t value) {
    cPassThruState* const session = Session();
    // Until the channel holds the pins and both endpoints (PinsLock).
    std::lock_guard<std::mutex> pinsGuard(session->PinsLock());
    if (!Pins().Unset()) Refuse(ERR_CHANNEL_IN_USE, L"Channel is already assigned to pins");
    const auto row = FindProtocolRow(GetProtocolID(), ConnectFlags());
    if (!row) Refuse(ERR_NOT_SUPPORTED, wformat(L"Unknown or unsupported protocol %s", Protocol(GetProtocolID())));
    const sPinPair pins = DecodePinParameter(session, J1962_PINS, value);
    // The status a pin-selected channel reports for pins that are taken.
    if (PinsInUse(*session, pins)) Refuse(ERR_PIN_IN_USE, L"Another channel is already using these pins");
    const std::optional<cVexaAddress> iso = AllocateResource(*session, row->engine, pins);
    if (!iso) Refuse(ERR_NOT_SUPPORTED, L"No resource available to satisfy this request");
    const std::optional<cVexaAddress> can = FindPairedCanResource(*session, *iso, pins);
    if (!can) Refuse(ERR_FAILED, L"No matching CAN channel defined for ISO15765");

    Log().Line(L"   Connecting J1962_PINS %ld at %d", static_cast<long>(value), BaudRate());
    SetIsoAddress(*iso);
    SetDeviceAddress(*can);
    // From here on a failure leaves the channel without pins and endpoints,
    // so that a later Disconnect closes nothing another channel has taken.
    const auto giveBack = [this] {
        SetPins({0, 0});
        SetIsoAddress(kNoEndpointAddress);
        SetDeviceAddress(kNoEndpointAddress);
    };
    const auto closeQuietly = [this] {
        try {
            CloseOnDevice();
        } catch (const vexaErrorBase&) {
            // The failure that made the close necessary is the one reported.
        }
    };
    try {
        IsoEndpoint().Open(ConnectFlags(), BaudRate());
    } catch (...) {
        giveBack();
        throw;
    }
    try {
        Endpoint().Open(ConnectFlags(), BaudRate());
        EnablePins(pins);
        SetPins(pins);
        if (Retired() || !Library().Channels().contains(ChannelID()))
            throw j2534Error(session, ERR_INVALID_CHANNEL_ID,
                             wformat(L"ChannelID %ld is invalid", static_cast<std::int32_t>(ChannelID())));
    } catch (...) {
        closeQuietly();
        giveBack();
        throw;
    }
    try {
        RegisterAddress();
    } catch (const vexaErrorBase&) {
        giveBack();
        Refuse(ERR_NOT_SUPPORTED, L"No resource available to satisfy this request");
    }
}

// ---- Reader thread -----------------------------------------------------------------------

void cMixedCAN::OnInboundData(cVexaAddress, const sRxRecord& record) {
    const std::uint32_t mixed = MixedFormat();
    if (FeedFlowControl(record)) {
        if (mixed == CAN_MIXED_FORMAT_ALL_FRAMES) DeliverRecord(m_canProtocolId, record);
        return;
    }
    if (mixed != CAN_MIXED_FORMAT_OFF) DeliverRecord(m_canProtocolId, record);
}

void cMixedCAN::DeliverEcho(const std::uint8_t* frame, std::size_t length, std::uint32_t txFlags,
                            std::uint32_t timestamp) {
    PASSTHRU_MSG echo;
    echo.ProtocolID = m_canProtocolId;
    echo.RxStatus = (txFlags & RxStatusMask()) | TX_MSG_TYPE;
    echo.TxFlags = txFlags;
    echo.Timestamp = timestamp;
    echo.DataSize = echo.ExtraDataIndex = static_cast<std::uint32_t>(length);
    std::memcpy(echo.Data, frame, length);
    Deliver(echo);
}

void cMixedCAN::DeliverSingleFrameEcho(const PASSTHRU_MSG& msg, std::uint32_t timestamp) {
    const bool extended = (msg.TxFlags & ISO15765_ADDR_TYPE) != 0;
    const std::size_t header = extended ? 5 : 4;
    if (msg.DataSize < header || msg.DataSize >= kSegmentedFrom) return;
    const std::size_t data = msg.DataSize - header;
    std::uint8_t frame[kCanFrame];
    std::memcpy(frame, msg.Data, header);
    frame[header] = static_cast<std::uint8_t>(data);  // single-frame PCI: the length
    std::memcpy(frame + header + 1, msg.Data + header, data);
    std::size_t length = msg.DataSize + 1;
    if ((msg.TxFlags & ISO15765_FRAME_PAD) != 0) {
        std::memset(frame + length, PadByte(), kCanFrame - length);
        length = kCanFrame;
    }
    DeliverEcho(frame, length, msg.TxFlags, timestamp);
}

void cMixedCAN::DeliverTxIndication(const PASSTHRU_MSG& msg, std::uint32_t timestamp) {
    PASSTHRU_MSG done;
    done.ProtocolID = msg.ProtocolID;
    done.RxStatus = TX_MSG_TYPE | TX_INDICATION | (msg.TxFlags & (ISO15765_ADDR_TYPE | CAN_29BIT_ID));
    done.TxFlags = msg.TxFlags;
    done.Timestamp = timestamp;
    done.DataSize = (msg.TxFlags & ISO15765_ADDR_TYPE) != 0 ? 5 : 4;
    done.ExtraDataIndex = 0;
    std::memcpy(done.Data, msg.Data, done.DataSize);
    Deliver(done);
}

void cMixedCAN::OnSent(const PASSTHRU_MSG& msg, std::uint32_t timestamp, bool singleFrameEcho) {
    if (msg.ProtocolID == GetProtocolID()) {
        if (singleFrameEcho && MixedFormat() == CAN_MIXED_FORMAT_ALL_FRAMES) DeliverSingleFrameEcho(msg, timestamp);
        DeliverTxIndication(msg, timestamp);
    }
    if (Loopback()) Deliver(MakeLoopbackEcho(msg, timestamp));
}

void cMixedCAN::OnIndication(const cFrameView& frame) {
    const std::optional<sIndication> indication = sIndication::Read(frame.Payload());
    if (!indication) return;
    const sFrameHeader header = frame.Header();
    switch (indication->code) {
        case iMsgTxDone: {
            const std::optional<sLoopbackEntry> entry = MatchLoopback(*this, header.majTid, header.minTid);
            if (entry) OnSent(entry->msg, indication->timestamp, true);
            return;
        }
        case iMsgTxDonePeriodic: {
            const std::optional<std::uint32_t> handle = indication->Word();
            if (!handle) return;
            if (const std::optional<PASSTHRU_MSG> msg = FindPeriodicByDeviceEntry(header.src, *handle))
                OnSent(*msg, indication->timestamp, true);
            return;
        }
        case iMsgTxDoneSegment:
        case iMsgTxDoneFC: {
            if (MixedFormat() != CAN_MIXED_FORMAT_ALL_FRAMES) return;
            const std::optional<sSegmentEcho> segment = indication->Segment();
            if (!segment) return;
            std::size_t length = segment->length;
            if (length > kCanFrame) {
                Log().Line(indication->code == iMsgTxDoneSegment ? L"   TX Segment DataSize %d limited to 12"
                                                                 : L"   FC Segment DataSize %d limited to 12",
                           static_cast<std::int32_t>(length));
                length = kCanFrame;
            }
            DeliverEcho(segment->frame.data(), length, segment->status, indication->timestamp);
            return;
        }
        case iMsgRxCFTimeout:
        case iMsgRxCFInvalid:
        case iMsgRxFCTimeout:
            if (const std::optional<std::uint32_t> handle = indication->Word())
                OnReceiveTimeout(indication->code, *handle);
            return;
        case iMsgTxFCTimeout:
        case iMsgTxFFTimeout:
        case iMsgTxCFTimeout:
        case iMsgTxSFTimeout:
            Log().Line(L"!! TID(%04x/%04x) Aborting ISO15675 Tx due to timeout %d", header.majTid, header.minTid,
                       indication->code);
            return;
        case eMsgDiscardedNoFlowFilter: return;
        default: cCAN::OnIndication(frame); return;
    }
}

void cMixedCAN::Dump() {
    if (!Log().IsOn()) return;
    Log().Line(L"  chan[%d]: Protocol=%s", ChannelID(), Protocol(GetProtocolID()));
    DumpFlowControl();
    Endpoint().DumpFilters();
    DumpQueues();
    Log().Line(L"    %d periodic messages (ISO)", static_cast<std::int32_t>(IsoEndpoint().PeriodicCount()));
    Log().Line(L"    %d periodic messages (CAN)", static_cast<std::int32_t>(Endpoint().PeriodicCount()));
}

// ---- cHSISO15765 --------------------------------------------------------------------------

cHSISO15765::cHSISO15765(const sChannelSetup& setup) : cPassThruChannel(setup), cMixedCAN(setup) {
    if (HasDeviceAddress() && !setup.pins.Unset()) ConnectIso(setup.pins);
}

}  // namespace kx
