#include "session/cPassThruState.h"

#include <cstring>

#include "diag/dumps.h"
#include "diag/log.h"
#include "diag/name_table.h"
#include "errors.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

using namespace vexa;

std::wstring PrintConnectionStatus(std::uint32_t status) {
    static const NamedValue kStatuses[] = {KX_CONNECTION_STATUSES(KX_NAMED_ROW)};
    // A status that is not in the table prints with the name "?status?".
    return ValueName(status, NameOr(kStatuses, status, L"?status?"));
}

sSessionTimings& DefaultSessionTimings() {
    static sSessionTimings timings;
    return timings;
}

// The link receives a reference to this object while it is still being built, so starting it is
// left to StartLink.
cPassThruState::cPassThruState(std::wstring deviceName, std::uint32_t deviceId, std::unique_ptr<cDeviceStream> stream,
                               sSessionTimings timings)
    : m_deviceName(std::move(deviceName)),
      m_deviceId(deviceId),
      m_timings(timings),
      m_statusLock(this),
      m_addressMap(this),
      m_slots(m_transactions, this),
      m_link(*this, std::move(stream)) {}

// Closing the slots after the stop releases waiting callers. The join comes before the members are
// destroyed, because the reader thread works on the slots and the address map.
cPassThruState::~cPassThruState() {
    m_link.Stop();
    m_slots.CloseAll();
    m_link.Join();
}

// ---- Link and status ------------------------------------------------------

void cPassThruState::StartLink() { m_link.Start(m_deviceName); }

bool cPassThruState::SetConnected() {
    LockGuard guard(m_statusLock);
    // Broken is a final state. Test and store happen under the lock, so a connection that breaks
    // at the same moment cannot be overwritten with "connected".
    if (m_status.load() == eConnectionStatus::DEVICE_CONNECTION_BROKEN) return false;
    m_status.store(eConnectionStatus::DEVICE_CONNECTED);
    return true;
}

// Ends the session for good, from whichever thread notices the failure. The status is set before
// the slots are closed, so a caller released by the closing already finds the session broken, and
// new request scopes are refused.
void cPassThruState::MarkConnectionBroken() {
    {
        LockGuard guard(m_statusLock);
        m_status.store(eConnectionStatus::DEVICE_CONNECTION_BROKEN);
        m_link.Stop();
        m_slots.CloseAll();
        // Works on a snapshot of weak references; a channel that has been destroyed meanwhile is
        // skipped.
        for (auto& entry : m_addressMap.snapshot()) {
            if (std::shared_ptr<cPassThruChannel> channel = entry.second.lock()) channel->CloseReceiveQueue();
        }
    }
    // Joined outside the status lock, since the reader thread may need that lock to finish. The
    // reader thread itself may get here too, and a thread cannot join itself.
    if (!m_link.OnReaderThread()) m_link.Join();
}

void cPassThruState::DumpState() {
    if (!Log().IsOn()) return;
    Log().Line(L"----");
    Log().Line(L"Device: %s", m_deviceName);
    Log().Line(L"  DeviceState %s", PrintConnectionStatus(static_cast<std::uint32_t>(m_status.load())));
    Log().Line(L"  Response FIFO has:");
    m_slots.Dump();
    m_link.Dump();
    for (auto& entry : m_addressMap.snapshot()) {
        if (std::shared_ptr<cPassThruChannel> channel = entry.second.lock()) channel->Dump();
    }
}

// ---- Channels and resources -----------------------------------------------

bool cPassThruState::RegisterChannel(cVexaAddress address, const std::shared_ptr<cPassThruChannel>& channel) {
    return m_addressMap.insert(address, channel);
}

// Null both for an address that was never registered and for a channel that no longer exists. The
// shared pointer returned keeps the channel alive while the caller uses it.
std::shared_ptr<cPassThruChannel> cPassThruState::FindChannel(cVexaAddress address) {
    std::optional<std::weak_ptr<cPassThruChannel>> channel = m_addressMap.find(address);
    return channel ? channel->lock() : nullptr;
}

// Returns a copy, so the caller can walk the list without holding the lock.
std::vector<sDeviceResource> cPassThruState::Resources() const {
    std::lock_guard<std::mutex> guard(m_resourceLock);
    return m_resources;
}

void cPassThruState::SetResources(std::vector<sDeviceResource> resources) {
    std::lock_guard<std::mutex> guard(m_resourceLock);
    // After the swap the parameter holds the old list, which is then freed once the guard has let
    // go of the lock.
    m_resources.swap(resources);
}

// ---- Request scope --------------------------------------------------------

namespace {

// The reader thread delivers every response: waiting on it for one (from a
// channel's handler or a callback it runs) could only time out.
cResponseSlot& OpenSlot(cPassThruState& session, cResponseSlotTable& slots, const cVexaAddress* sources,
                        std::size_t count) {
    if (session.Link().OnReaderThread())
        throw vexaError(&session, L"Device requests cannot be made on the device's reader thread");
    // Fails at once; on a broken session the caller would otherwise wait for an answer that cannot
    // come.
    if (session.ConnectionStatus() == eConnectionStatus::DEVICE_CONNECTION_BROKEN)
        throw vexaErrorDisconnect(&session);
    return slots.Open(sources, count, session.Timings().responseWaitMs);
}

}  // namespace

// If OpenSlot throws, the scope was never constructed and its destructor does not run, so there is
// no slot to close.
cPassThruState::cRequestScope::cRequestScope(cPassThruState& session, cVexaAddress destination)
    : m_session(session), m_slot(OpenSlot(session, session.m_slots, &destination, 1)) {}

cPassThruState::cRequestScope::cRequestScope(cPassThruState& session, cVexaAddress first, cVexaAddress second)
    : m_session(session),
      m_slot(OpenSlot(session, session.m_slots, std::array<cVexaAddress, 2>{first, second}.data(), 2)) {}

// Runs on exceptions as well, so a failed request does not leave its slot open.
cPassThruState::cRequestScope::~cRequestScope() { m_session.m_slots.Close(m_slot); }

// Like the other two Expect calls, this must come before the request is sent: the answer may be
// dispatched on the reader thread before the sending call returns, and DispatchResponse looks for
// the entry just once.
void cPassThruState::cRequestScope::ExpectClearRx() {
    m_session.m_slots.SetPending(m_slot, std::make_unique<sPendingEntry>(sPendingEntry::eKind::ClearRx));
}

// Keeps what the channel needs later: the handle arrives only with the device's answer, and
// OnPeriodicAdded joins it with this message and id.
void cPassThruState::cRequestScope::ExpectPeriodicAdded(const PASSTHRU_MSG& msg, std::uint32_t msgId) {
    auto entry = std::make_unique<sPendingEntry>(sPendingEntry::eKind::Periodic);
    entry->periodicMsg = msg;
    entry->msgId = msgId;
    m_session.m_slots.SetPending(m_slot, std::move(entry));
}

void cPassThruState::cRequestScope::ExpectRepeatAdded(const sRepeatMessageSetup& setup, std::uint32_t id) {
    auto entry = std::make_unique<sPendingEntry>(sPendingEntry::eKind::Repeat);
    entry->repeat = setup;
    entry->repeatId = id;
    m_session.m_slots.SetPending(m_slot, std::move(entry));
}

bool cPassThruState::cRequestScope::HasFrames() { return !m_slot.Frames().Empty(); }

std::int32_t cPassThruState::cRequestScope::TakeFrame(const Deadline& deadline, void* buffer, std::size_t capacity) {
    std::int32_t n = m_slot.Frames().data_obtain(deadline, buffer, capacity);
    // Only a closed slot hands out nothing: a broken session, or the
    // channel the request was for is being disconnected (no lost link).
    if (n == 0 && m_slot.Abandoned()) throw vexaError(&m_session, L"The channel was disconnected");
    if (n == 0) throw vexaErrorDisconnect(&m_session);
    return n;
}

// Waits for one usable frame and returns its size. An echo is optional, so a timeout or a broken
// session gives 0. A response is required: a timeout there marks the whole session as broken and
// throws.
std::size_t cPassThruState::cRequestScope::Wait(std::uint8_t* buffer, std::size_t capacity, bool echo) {
    const std::uint32_t waitMs = echo ? m_session.m_timings.echoWaitMs : m_session.m_timings.responseWaitMs;
    // One deadline for the whole loop, so frames that are skipped do not prolong the wait.
    const Deadline deadline = Deadline::AfterMs(waitMs);
    for (;;) {
        std::int32_t n = 0;
        try {
            n = TakeFrame(deadline, buffer, capacity);
        } catch (const vexaErrorDisconnect&) {
            if (echo) return 0;
            throw;
        }
        if (n == kFifoTimedOut) {
            if (echo) return 0;
            Log().Line(L"   data_block_for_response disconnect timed out");
            vexaErrorDisconnect error(&m_session);
            // Marked before the throw, so whoever catches the error finds the session closed
            // already.
            m_session.MarkConnectionBroken();
            throw error;
        }
        if (n == kFifoRecordTooLong) continue;  // dropped and logged by the FIFO
        // Every frame in the slot has a header; a response needs more.
        if (!echo && n < static_cast<std::int32_t>(kMinResponseSize)) {
            Log().Line(L"Buffer is hosed. nBytesResp=%d is too small for wire protocol", n);
            // Too small to be an answer: it is dropped, and the wait goes on for the time that is
            // left.
            continue;
        }
        return static_cast<std::size_t>(n);
    }
}

std::size_t cPassThruState::cRequestScope::WaitForResponse(std::uint8_t* buffer, std::size_t capacity) {
    return Wait(buffer, capacity, false);
}

std::size_t cPassThruState::cRequestScope::WaitForEcho(std::uint8_t* buffer, std::size_t capacity) {
    return Wait(buffer, capacity, true);
}

// ---- Sending and waiting --------------------------------------------------

void cPassThruState::CheckScope(cRequestScope& scope) {
    // Slots belong to one session; a scope of another device would wait where this device's
    // answers never arrive.
    if (&scope.Session() != this) throw vexaError(this, L"Request scope of another device");
}

int cPassThruState::SendFrame(const std::uint8_t* frame, std::size_t length) {
    try {
        return m_link.SendFrame(frame, length);
    } catch (const vexaErrorDisconnect&) {
        // A link that fails while sending ends the session, just as a response timeout does.
        MarkConnectionBroken();
        throw;
    }
}

int cPassThruState::SendOutboundData(cVexaAddress destination, std::uint16_t majTid, std::uint32_t count,
                                     std::uint32_t timeout, const PASSTHRU_MSG* msgs) {
    return m_link.SendOutboundData(destination.Value(), majTid, count, timeout, msgs);
}

int cPassThruState::SendOutboundData(const slp_endpoint& first, const slp_endpoint& second, std::uint16_t majTid,
                                     std::uint32_t count, std::uint32_t timeout, const PASSTHRU_MSG* msgs) {
    return m_link.SendOutboundData(first, second, majTid, count, timeout, msgs);
}

// Sends the request and returns whatever answer comes, without judging its return code. The scope
// must belong to this session and match the frame.
cWireFrame cPassThruState::SendAndWaitAnyCode(cRequestScope& scope, const cWireFrame& request, std::size_t capacity) {
    CheckScope(scope);
    const sFrameHeader header = request.Header();
    // Answers are matched by source address and major transaction id. A request with other values
    // would get its answer delivered elsewhere, and the wait would time out and break the session.
    if (header.majTid != scope.TransactionId() || !scope.m_slot.Accepts(header.dest))
        throw vexaError(this, L"Request outside its request scope");
    if (SendFrame(request) == 0) {
        // Nothing went out, so nothing will come back: the link is down.
        Log().Line(L"   request not sent: the link is stopped");
        throw vexaErrorDisconnect(this);
    }
    // Never smaller than the minimum response, whatever the caller asks for, as Wait discards
    // anything shorter than that.
    std::vector<std::uint8_t> buffer(capacity < kMinResponseSize ? kMinResponseSize : capacity);
    std::size_t n = scope.WaitForResponse(buffer.data(), buffer.size());
    return cWireFrame::FromBytes(cByteSpan(buffer.data(), n));
}

// Returns the response only for eSuccess or one of the accepted codes; the caller has to tell
// those apart itself. Any other code ends in RaiseRefusal, which always throws.
cWireFrame cPassThruState::SendAndWait(cRequestScope& scope, const cWireFrame& request, const wchar_t* waitText,
                                       std::size_t capacity, std::initializer_list<std::uint32_t> accepted) {
    cWireFrame response = SendAndWaitAnyCode(scope, request, capacity);
    // A response without a readable return code counts as failed.
    std::uint32_t code = ReturnCodeOf(response.View()).value_or(eFailed);
    if (code == eSuccess) return response;
    for (std::uint32_t ok : accepted)
        if (code == ok) return response;
    RaiseRefusal(response, waitText);
}

void cPassThruState::RaiseRefusal(const cWireFrame& response, const wchar_t* waitText) {
    std::uint32_t code = ReturnCodeOf(response.View()).value_or(eFailed);
    std::optional<std::string> deviceText = ErrorTextOf(response.View());
    // The device's own text wins; waitText is used when there is none or it is empty, and a null
    // waitText becomes an empty string.
    std::wstring text = deviceText && !deviceText->empty() ? Widen(*deviceText) : std::wstring(waitText ? waitText : L"");
    throw vexaError(this, code, text);
}

void cPassThruState::RaiseShortResponse(const cWireFrame& response) {
    throw vexaError(this, wformat(L"Response %s too short: %d bytes", PrintCommand(response.View().Command()),
                                  static_cast<std::int32_t>(response.Size())));
}

// ---- Dispatcher -----------------------------------------------------------

namespace {

// Lists the commands that may answer a request. A response command missing here ends in Unhandled
// instead of a slot, so a caller waiting for it would run into the timeout, which breaks the
// session. A new response type therefore needs an entry.
bool IsRoutedResponse(std::uint16_t command) {
    switch (command) {
        case cRespGeneral:
        case 0x8003:
        case 0x8005: case 0x8006: case 0x8007: case 0x8008:
        case 0x800B: case 0x800C: case 0x800D: case 0x800E:
        case 0x8010: case 0x8011: case 0x8012: case 0x8013: case 0x8014: case 0x8015:
        case 0x8100: case 0x8102: case 0x8103:
        case 0x8109: case 0x810A: case 0x810B: case 0x810C:
        case 0x8112:
            return true;
        default:
            return false;
    }
}

}  // namespace

void cPassThruState::Keep(const cFrameView& frame, const sFrameHeader& header) {
    // Only an open slot takes a frame: without one, whatever came is
    // counted and dropped at once.
    m_slots.Deliver(header.src, header.majTid, frame.Data(), frame.Size());
}

// Sorts one received frame by its command. Inbound data goes to the channel alone, indications to
// the channel and possibly a slot, and listed responses to DispatchResponse; the rest is logged.
void cPassThruState::Dispatch(const std::uint8_t* bytes, std::size_t length) {
    const cFrameView frame(bytes, length);
    const sFrameHeader header = frame.Header();
    switch (header.command) {
        case cInboundData: {
            std::shared_ptr<cPassThruChannel> channel = FindChannel(header.src);
            if (!channel) return Unhandled(frame, L"Unknown source address");
            std::optional<sRxRecord> record = sRxRecord::Read(frame.Payload());
            if (!record) return Unhandled(frame, L"Receive record too short");
            channel->OnInboundData(header.src, *record);
            return;
        }
        case cIndication: {
            std::shared_ptr<cPassThruChannel> channel = FindChannel(header.src);
            if (!channel) return Unhandled(frame, L"Unknown source address");
            std::optional<sIndication> indication = sIndication::Read(frame.Payload());
            if (!indication) return Unhandled(frame, L"Indication too short");
            // The channel first: when its waiter wakes, a confirmed message's
            // loopback echo is in the receive queue already.
            const bool queueWasFull = indication->code == iMsgTxDone && channel->TakeTxQueueFull();
            channel->OnIndication(frame);
            if (indication->code == iMsgTxDone) {
                // Only the last message of a transaction, and the first
                // confirmation after a full transmit queue, wake a sender.
                const bool last = header.minTid == 1;
                // A confirmation with minTid 2 and no full queue before it stops at the channel.
                // One with minTid 1, or the first after a full queue, goes to the slot as well,
                // with both reasons passed along.
                if (last || queueWasFull)
                    m_slots.DeliverTxDone(header.src, header.majTid, last, queueWasFull, bytes, length);
            } else {
                // Other indications are offered to a slot that is open for this source and
                // transaction.
                Keep(frame, header);
            }
            return;
        }
        default:
            if (frame.HasHeader() && IsRoutedResponse(header.command)) return DispatchResponse(frame, header);
            return Unhandled(frame, frame.HasHeader() ? L"Unhandled command" : L"Frame too short");
    }
}

// Applies the effects of a response before Keep hands it to the waiting caller. When that caller
// wakes, the receive queue is already cleared or the periodic or repeat message already known to
// the channel.
void cPassThruState::DispatchResponse(const cFrameView& frame, const sFrameHeader& header) {
    const std::optional<std::uint32_t> code = ReturnCodeOf(frame);
    if (header.command == cIoctlResp || header.command == cTableAddEntryResp) {
        // Taking the entry removes it, so its effect happens at most once. If the device refused
        // the request, the entry is simply discarded here and the channel stays as it is.
        std::unique_ptr<sPendingEntry> entry =
            m_slots.TakePending(header.src, header.majTid, header.command == cTableAddEntryResp);
        if (entry && code == eSuccess) {
            std::shared_ptr<cPassThruChannel> channel = FindChannel(header.src);
            if (!channel) return Unhandled(frame, L"Unknown source address");
            if (entry->kind == sPendingEntry::eKind::ClearRx) {
                channel->ClearReceiveQueue();
            } else if (std::optional<sTableAddEntryResp> added = sTableAddEntryResp::Read(frame.Payload())) {
                if (entry->kind == sPendingEntry::eKind::Periodic)
                    channel->OnPeriodicAdded(header.src, entry->periodicMsg, added->handle, entry->msgId);
                else
                    channel->OnRepeatAdded(header.src, entry->repeat, added->handle, entry->repeatId);
            }
        }
    } else if (header.command == cOutboundDataResp && code == eMsgDiscardedQueueFull) {
        std::shared_ptr<cPassThruChannel> channel = FindChannel(header.src);
        if (!channel) return Unhandled(frame, L"Unknown source address");
        // Remembers the refusal in both places: the channel's flag lets the next transmit
        // confirmation through Dispatch to a slot even if it is not the last, and the slot table
        // notes which transaction was refused.
        channel->SetTxQueueFull();
        m_slots.MarkQueueFull(header.src, header.majTid);
    }
    Keep(frame, header);
}

void cPassThruState::Unhandled(const cFrameView& frame, const wchar_t* reason) {
    // The dump is costly to build, so it is skipped entirely when the log is off.
    if (!Log().IsOn()) return;
    const sFrameHeader header = frame.Header();
    std::wstring text = wformat(L"!! ERROR UNHANDLED FRAME: %s\n", reason);
    text += L"   source:  " + PrintAddress(header.src) + L"\n";
    text += L"   dest:    " + PrintAddress(header.dest) + L"\n";
    text += L"   command: " + PrintCommand(header.command) + L"\n";
    text += wformat(L"   maj_tID: $%04x\n", header.majTid);
    text += wformat(L"   min_tID: $%04x\n", header.minTid);
    // A frame without a return code is printed with code 0.
    text += L"   retval:  " + PrintReturnCode(ReturnCodeOf(frame).value_or(0)) + L"\n";
    text += HexDumpText(frame.Data(), frame.Size());
    Log().Raw(text);
}

}  // namespace kx
