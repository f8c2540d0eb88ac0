#include "channels/cPassThruChannelNormal.h"

#include <cstring>

#include "channels/pins.h"
#include "channels/transmit.h"
#include "diag/log.h"
#include "diag/names.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

using namespace vexa;

namespace {

constexpr std::size_t kMaxPeriodics = 10;

[[noreturn]] void InvalidMsgId(std::uint32_t id) {
    throw j2534Error(nullptr, ERR_INVALID_MSG_ID, wformat(L"Invalid MsgID: %d", id));
}

}  // namespace

// The base is virtual, so the most derived class constructs it and the base initialiser here is
// skipped; that class must pass the setup itself. The session must not be null, since it is
// dereferenced for the endpoint.
cPassThruChannelNormal::cPassThruChannelNormal(const sChannelSetup& setup)
    : cPassThruChannel(setup), m_endpoint(*setup.session, setup.address) {}

cPassThruChannelNormal::~cPassThruChannelNormal() = default;

void cPassThruChannelNormal::Connect(sPinPair pins) { OpenAndConnect(m_endpoint, pins); }

void cPassThruChannelNormal::OpenAndConnect(cChannelEndpoint& endpoint, sPinPair pins) {
    endpoint.Open(ConnectFlags(), BaudRate());
    try {
        EnablePins(pins);
    } catch (...) {
        try {
            CloseOnDevice();
        } catch (const vexaErrorBase&) {
            // The pin error is the one to report.
        }
        throw;
    }
}

void cPassThruChannelNormal::RegisterAddress() {
    // shared_from_this needs a shared_ptr that already owns the channel, so this cannot run from a
    // constructor.
    if (!Session()->RegisterChannel(DeviceAddress(), shared_from_this()))
        throw vexaError(Session(), wformat(L"Device address %s already has a channel", PrintAddress(DeviceAddress())));
}

void cPassThruChannelNormal::UnregisterAddress() { Session()->UnregisterAddress(DeviceAddress()); }

std::uint32_t cPassThruChannelNormal::SendBatch(const PASSTHRU_MSG* msgs, std::uint16_t majTid, std::uint32_t count,
                                                std::uint32_t timeout) {
    const int packed = Session()->SendOutboundData(DeviceAddress(), majTid, count, timeout, msgs);
    // A zero or negative result counts as nothing packed; cast directly, -1 would read as
    // 4294967295 messages.
    return packed > 0 ? static_cast<std::uint32_t>(packed) : 0;
}

std::uint32_t cPassThruChannelNormal::StartMsgFilter(std::uint32_t filterType, const PASSTHRU_MSG& mask,
                                                     const PASSTHRU_MSG& pattern) {
    return m_endpoint.AddFilter(filterType, mask, pattern);
}

void cPassThruChannelNormal::StopFilter(std::uint32_t filterId) {
    if (!m_endpoint.RemoveFilter(filterId))
        throw j2534Error(nullptr, ERR_INVALID_FILTER_ID, wformat(L"Invalid FilterID: %d", filterId));
}

// ---- Periodic and repeat messages ------------------------------------------

void cPassThruChannelNormal::CheckPeriodicLimit() {
    // With nine held one more is let in, with ten it is refused. StartPeriodic does not repeat the
    // test here, so this check has to come first.
    if (m_endpoint.PeriodicCount() >= kMaxPeriodics)
        throw j2534Error(nullptr, ERR_EXCEEDED_LIMIT, L"Only 10 periodics are permitted total");
}

std::uint32_t cPassThruChannelNormal::StartPeriodic(const PASSTHRU_MSG& msg, std::uint32_t intervalMs) {
    return m_endpoint.AddPeriodic(msg, intervalMs);
}

void cPassThruChannelNormal::StopPeriodic(std::uint32_t msgId) {
    if (!m_endpoint.RemovePeriodic(msgId)) InvalidMsgId(msgId);
}

std::uint32_t cPassThruChannelNormal::StartRepeat(const sRepeatMessageSetup& setup) {
    return m_endpoint.AddRepeat(setup);
}

void cPassThruChannelNormal::StopRepeat(std::uint32_t id) {
    if (!m_endpoint.RemoveRepeat(id)) InvalidMsgId(id);
}

bool cPassThruChannelNormal::QueryRepeat(std::uint32_t id) {
    std::optional<bool> running = m_endpoint.QueryRepeat(id);
    // An empty result means an unknown id, while false is a valid answer. InvalidMsgId does not
    // return, so the dereference below is reached only with a value.
    if (!running) InvalidMsgId(id);
    return *running;
}

// ---- Configuration ------------------------------------------------------------

void cPassThruChannelNormal::GetConfig(std::uint32_t parameter, std::uint32_t& value) {
    GetPinParameter(*this, parameter, value);
}

void cPassThruChannelNormal::SetConfig(std::uint32_t parameter, std::uint32_t value) {
    SetPinParameter(*this, parameter, value);
}

// ---- Reader thread --------------------------------------------------------------

void cPassThruChannelNormal::OnInboundData(cVexaAddress, const sRxRecord& record) {
    DeliverRecord(GetProtocolID(), record);
}

void cPassThruChannelNormal::DeliverRecord(std::uint32_t protocolId, const sRxRecord& record) {
    PASSTHRU_MSG msg;
    msg.ProtocolID = protocolId;
    msg.RxStatus = record.status & RxStatusMask();
    msg.TxFlags = 0;
    msg.Timestamp = record.timestamp;
    // The record's bytes as the frame holds them, never more than a message carries.
    std::size_t count = record.data.size();
    if (record.declaredByteCount > count)
        Log().Line(L"!! Receive record claims %d bytes, the frame holds %d", record.declaredByteCount,
                   static_cast<std::int32_t>(count));
    if (count > PASSTHRU_MSG_DATA_SIZE) {
        Log().Line(L"   Error DataSize to big %d (max %d)", static_cast<std::int32_t>(count), PASSTHRU_MSG_DATA_SIZE);
        count = PASSTHRU_MSG_DATA_SIZE;
    }
    msg.DataSize = static_cast<std::uint32_t>(count);
    msg.ExtraDataIndex = msg.DataSize;
    if (count > 0) std::memcpy(msg.Data, record.data.data(), count);
    Deliver(msg);
}

void cPassThruChannelNormal::OnIndication(const cFrameView& frame) {
    const std::optional<sIndication> indication = sIndication::Read(frame.Payload());
    if (!indication) return;
    const sFrameHeader header = frame.Header();
    switch (indication->code) {
        case iMsgTxDone: {
            // Matched before the loopback setting is looked at, because J1939 reports completion
            // even with loopback off.
            std::optional<sLoopbackEntry> entry = MatchLoopback(*this, header.majTid, header.minTid);
            if (!entry) return;
            if (entry->msg.ProtocolID == J1939_PS) {
                PASSTHRU_MSG done = MakeLoopbackEcho(entry->msg, indication->timestamp);
                done.RxStatus = TX_MSG_TYPE | TX_INDICATION | (entry->msg.TxFlags & CAN_29BIT_ID);
                // The indication carries at most the first 5 bytes: a size of 13 becomes 5, a size
                // of 3 stays 3. With loopback on, the full echo follows it.
                done.DataSize = done.DataSize < 5 ? done.DataSize : 5;
                done.ExtraDataIndex = 0;
                Deliver(done);
            }
            if (Loopback()) Deliver(MakeLoopbackEcho(entry->msg, indication->timestamp));
            return;
        }
        case iMsgTxDonePeriodic: {
            if (!Loopback()) return;
            const std::optional<std::uint32_t> handle = indication->Word();
            if (!handle) return;
            // Looked up by the device's entry handle, not by the frame's transaction ids. A handle
            // without an entry gives no echo.
            if (std::optional<PASSTHRU_MSG> msg = FindPeriodicByDeviceEntry(header.src, *handle))
                Deliver(MakeLoopbackEcho(*msg, indication->timestamp));
            return;
        }
        case kRxMsgLostCode:
            Log().Line(L"!! Firmware sent iMsgRxMsgLost indicating it lost a message due to resource issues");
            // The flag stays set until TakeReceiveOverflow clears it, so several losses before
            // that read as one.
            MarkReceiveOverflow();
            return;
        case iMsgRxQueueOvflw:
            Log().Line(L"!! Firmware sent an iMsgRxQueueOvflw indicating that it lost a message");
            MarkReceiveOverflow();
            return;
        default:
            return;
    }
}

void cPassThruChannelNormal::OnPeriodicAdded(cVexaAddress, const PASSTHRU_MSG& msg, std::uint32_t handle,
                                             std::uint32_t msgId) {
    m_endpoint.OnPeriodicAdded(msg, handle, msgId);
}

void cPassThruChannelNormal::OnRepeatAdded(cVexaAddress, const sRepeatMessageSetup& setup, std::uint32_t handle,
                                           std::uint32_t id) {
    m_endpoint.OnRepeatAdded(setup, handle, id);
}

std::optional<PASSTHRU_MSG> cPassThruChannelNormal::FindPeriodicByDeviceEntry(cVexaAddress, std::uint32_t handle) {
    return m_endpoint.FindPeriodic(handle);
}

void cPassThruChannelNormal::Dump() {
    // Leaves early so that no filters or queues are walked when the log is off.
    if (!Log().IsOn()) return;
    Log().Line(L"  chan[%d]: Protocol=%s", ChannelID(), names::PrintProtocolID(GetProtocolID()));
    m_endpoint.DumpFilters();
    DumpQueues();
    Log().Line(L"    %d periodic messages", static_cast<std::int32_t>(m_endpoint.PeriodicCount()));
}

}  // namespace kx
