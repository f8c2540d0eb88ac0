#include "channels/transmit.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "channels/cPassThruChannel.h"
#include "diag/dumps.h"
#include "diag/log.h"
#include "errors.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"
#include "wformat.h"

namespace kx {

using namespace vexa;

namespace {

// A loopback record: tag (4 bytes), the message header (24), its data.
constexpr std::size_t kTagSize = 4;
constexpr std::size_t kMsgHeaderSize = offsetof(PASSTHRU_MSG, Data);
// Big enough for a message with a full data array, so a record written by PushLoopbackEntry fits
// the buffer in MatchLoopback.
constexpr std::size_t kLoopbackRecordMax = kTagSize + sizeof(PASSTHRU_MSG);

// The transaction waits this long beyond the write's own time-out.
constexpr std::uint64_t kDeadlineGraceMicros = 2000000;

// DataSize comes from the caller and may exceed the array; copies sized by this result stay inside
// Data.
std::uint32_t DataSizeOf(const PASSTHRU_MSG& msg) {
    return msg.DataSize < PASSTHRU_MSG_DATA_SIZE ? msg.DataSize : PASSTHRU_MSG_DATA_SIZE;
}

// Does a transmit indication report the failure of a message?
bool IsTransmitFailure(std::uint32_t code) {
    // The bus fault and iMsgTimeout are not listed, because Handle treats them separately: the
    // first is logged, the second keeps a loopback entry.
    switch (code) {
        case iMsgDiscardedMsgError: case iMsgDiscardedTimeout: case iMsgDiscardedNoAck: case iMsgTxFCTimeout:
        case iMsgTxFFTimeout: case iMsgTxCFTimeout: case iMsgTxSFTimeout: case iMsgTxT3Timeout:
        case kTxFailureCode11F: case kTxFailureCode120: case iMsgTxLostClaimAddr:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The counters and flags of one transaction.
struct cTransmitTransaction::sProgress {
    std::uint32_t n = 0;          // accepted messages
    std::uint32_t remaining = 0;  // not yet handed to the link
    std::uint32_t queued = 0;
    std::uint32_t sent = 0;
    std::uint32_t unsent = 0;  // loopback entries to drop at the end (time-out given)
    bool responseSeen = false;
    bool answered = false;  // the device answered the data: it holds what it queued
    bool partialQueue = false;
    bool failed = false;
    bool allSent = false;

    // Message v (count-down value) and those after it did not go out.
    void FailAt(std::uint16_t v, bool keepEntryOfV) {
        // If three of five messages went out before v, sent is 3 and unsent is 2, or 1 when the
        // entry of v is kept. That entry is the oldest of the unsent ones, so removing one fewer
        // from the tail spares exactly it.
        sent = QueuedBeforeDiscard(n, v);
        unsent = n - sent;
        if (keepEntryOfV && unsent > 0) --unsent;
        failed = true;
    }
};

// The message array is not copied, so it must stay valid until Run has returned.
cTransmitTransaction::cTransmitTransaction(cPassThruChannel& channel, const PASSTHRU_MSG* msgs, std::uint32_t count,
                                           std::uint32_t timeout)
    : m_channel(channel), m_msgs(msgs), m_count(count), m_timeout(timeout) {}

void cTransmitTransaction::Run(std::uint32_t* pNumMsgs) {
    *pNumMsgs = 0;
    cPassThruState& session = *m_channel.Session();
    // The scope's constructor arguments depend on whether there is a second endpoint, yet the
    // scope must live until Run ends, so it is built in place inside the optional.
    std::optional<cRequestScope> opened;
    const cPassThruChannel::sTransmitEndpoints endpoints = m_channel.TransmitEndpoints();
    if (endpoints.second)
        opened.emplace(session, endpoints.first, *endpoints.second);
    else
        opened.emplace(session, endpoints.first);
    cRequestScope& scope = *opened;
    const std::uint16_t tid = scope.TransactionId();
    Log().Line(L"   Transaction %04x for %d messages", tid, m_count);
    if (Log().IsOn()) DumpMsgArray(L"Msg", m_msgs, m_count, eMsgForm::Transmit);

    sProgress p;
    // A refused message does not stop the ones before it. If the third of five is refused, n is 2,
    // those two are sent, and the refusal is raised afterwards.
    std::exception_ptr refusal;
    for (; p.n < m_count; ++p.n) {
        try {
            m_channel.CheckTransmitMsg(m_msgs[p.n]);
        } catch (const vexaErrorBase&) {
            refusal = std::current_exception();
            break;
        }
    }

    if (p.n > 0) {
        // The entries go in before anything is sent, since a confirmation may arrive as soon as
        // the first batch is out. For three messages the minor ids are 3, 2 and 1.
        for (std::uint32_t i = 0; i < p.n; ++i)
            PushLoopbackEntry(m_channel.LoopbackFifo(), tid, static_cast<std::uint16_t>(p.n - i), m_msgs[i]);
        p.remaining = p.n;
        p.unsent = p.n;
        Exchange(scope, tid, p);
    }

    std::uint32_t countOut;
    if (m_timeout == 0) {
        countOut = p.queued;
        Log().Line(L"   Queued %d/%d", countOut, m_count);
        // Messages that were not queued get no confirmation, so their entries, the newest ones,
        // are taken out again.
        m_channel.LoopbackFifo().RemoveLast(p.n - p.queued);
    } else {
        countOut = p.sent;
        Log().Line(L"   Sent %d/%d", countOut, m_count);
        m_channel.LoopbackFifo().RemoveLast(p.unsent);
    }
    *pNumMsgs = countOut;
    if (countOut >= m_count) return;
    // Falling short of the accepted messages outranks a refusal: with two accepted and one sent,
    // the caller gets the time-out and not the error of the third message.
    if (countOut < p.n) {
        if (m_timeout == 0)
            throw j2534Error(&session, ERR_BUFFER_FULL, wformat(L"Only queued %d of %d messages", countOut, m_count));
        throw j2534Error(&session, ERR_TIMEOUT, wformat(L"Only sent %d of %d messages", countOut, m_count));
    }
    // Here every accepted message went through but the count is below m_count, so the check loop
    // must have stopped early and refusal is set.
    std::rethrow_exception(refusal);
}

void cTransmitTransaction::Exchange(cRequestScope& scope, std::uint16_t tid, sProgress& p) {
    cPassThruState& session = scope.Session();
    const Deadline deadline =
        Deadline::AfterMicros(static_cast<std::uint64_t>(m_timeout) * 1000u + kDeadlineGraceMicros);
    std::uint8_t frame[kMaxFrameSize];
    bool sending = true;
    for (;;) {
        // Stream while nothing has answered.
        while (sending && p.remaining > 0) {
            const std::uint32_t packed =
                m_channel.SendBatch(m_msgs + (p.n - p.remaining), tid, p.remaining, m_timeout);
            if (packed == 0) break;  // the link is down: the wait ends it
            p.remaining -= packed;
            if (scope.HasFrames()) break;
        }

        const std::int32_t length = scope.TakeFrame(deadline, frame, sizeof frame);
        if (length == kFifoTimedOut && p.answered) {
            // The device answered and holds what it queued, but has not sent
            // it all in time (a busy bus, a slow line, its queue ahead of
            // this write): the write times out with what was sent. What
            // the device queued stays queued, and its loopback entries stay
            // for the confirmations still to come; only what it never took
            // is dropped.
            Log().Line(L"   Timed out waiting for the device to send");
            p.unsent = p.n - std::max(p.queued, p.sent);
            return;
        }
        if (length == kFifoTimedOut) {
            Log().Line(L"   vexa_outbound disconnect - timed out in data_obtain");
            vexaErrorDisconnect error(&session);
            session.MarkConnectionBroken();
            throw error;
        }
        if (length <= 0) {
            if (length == kFifoRecordTooLong) continue;
            throw vexaErrorDisconnect(&session);
        }
        const cFrameView view(frame, static_cast<std::size_t>(length));
        const std::optional<sFrameHeader> header = sFrameHeader::Decode(frame, view.Size());
        if (!header) continue;
        if (header->majTid != tid) {
            // After a full queue the one confirmation let through may be an
            // earlier write's: it still says the device took a message, so
            // go back to sending.
            if (p.partialQueue && header->command == cIndication) {
                const std::optional<sIndication> indication = sIndication::Read(view.Payload());
                if (indication && indication->code == iMsgTxDone) p.partialQueue = false;
            }
            sending = !p.partialQueue;
            continue;
        }
        Handle(session, view, *header, p);

        if (m_timeout == 0 ? p.responseSeen : (p.allSent || p.failed)) return;
        sending = !(p.partialQueue || scope.HasFrames());
    }
}

void cTransmitTransaction::Handle(cPassThruState& session, const cFrameView& frame, const sFrameHeader& header,
                                  sProgress& p) {
    if (header.command == cOutboundDataResp) {
        const std::optional<std::uint32_t> code = ReturnCodeOf(frame);
        switch (code.value_or(eFailed)) {
            case eMsgQueued:
                // Only what was handed to the device is queued: a write that
                // is still being sent goes on.
                p.answered = true;
                p.queued = p.n - p.remaining;
                if (p.remaining == 0) {
                    p.responseSeen = true;
                    Log().Line(L"   Queued everything");
                }
                return;
            case eMsgDiscardedQueueFull: {
                const std::uint16_t v = header.minTid;
                p.answered = true;
                p.responseSeen = true;
                p.queued = QueuedBeforeDiscard(p.n, v);
                p.remaining = p.n - p.queued;
                p.partialQueue = true;
                Log().Line(L"   First unqueued message TxID %d", v);
                return;
            }
            case iMsgDiscardedBusFault:
                // The device gave up on the write: what it had not taken is
                // not sent. The session stays connected.
                Log().Line(L"!! Firmware reported a bus fault (bus off?) during transmit");
                p.responseSeen = true;
                p.queued = QueuedBeforeDiscard(p.n, header.minTid);
                p.FailAt(header.minTid, false);
                return;
            case eMsgDiscardedNoFlowFilter:
                Log().Line(L"!! Firmware refused to transmit message because of no flow control filter");
                break;
            case iMsgTxLostClaimAddr:
                Log().Line(L"!! Firmware refused to transmit message because of no Source Address");
                break;
            default:
                Log().Line(L"respFifo unexpected retval for cOutboundDataResp");
                break;
        }
        session.RaiseRefusal(cWireFrame::FromBytes(cByteSpan(frame.Data(), frame.Size())), L"Waiting for Outbound response");
    }
    if (header.command == cIndication) {
        const std::optional<sIndication> indication = sIndication::Read(frame.Payload());
        const std::uint32_t code = indication ? indication->code : 0;
        const std::uint16_t v = header.minTid;
        if (code == iMsgTxDone) {
            ++p.sent;
            p.partialQueue = false;
            if (v == 1) {
                p.sent = p.n;
                p.unsent = 0;
                p.allSent = true;
            }
        } else if (code == iMsgDiscardedBusFault) {
            Log().Line(L"Tx MsgDiscardedBusFault tid=%d:%d", header.majTid, v);
            p.FailAt(v, false);
        } else if (IsTransmitFailure(code)) {
            p.FailAt(v, false);
        } else if (code == iMsgTimeout) {
            p.FailAt(v, true);
        } else {
            Log().Line(L"respFifo unexpected type of cIndication");
        }
        return;
    }
    Log().Line(L"respFifo unexpected frame");
    throw vexaError(&session, wformat(L"Unexpected answer %s to a write", PrintCommand(header.command)));
}

// ---- Loopback matching ----------------------------------------------------

void PushLoopbackEntry(cVFrameFIFO_lbdata& fifo, std::uint16_t majTid, std::uint16_t minTid,
                       const PASSTHRU_MSG& msg) {
    std::uint8_t head[kTagSize + kMsgHeaderSize];
    // Both ids are stored low byte first, 0x1234 as 0x34 0x12, and MatchLoopback reads them back
    // the same way.
    head[0] = static_cast<std::uint8_t>(majTid);
    head[1] = static_cast<std::uint8_t>(majTid >> 8);
    head[2] = static_cast<std::uint8_t>(minTid);
    head[3] = static_cast<std::uint8_t>(minTid >> 8);
    std::memcpy(head + kTagSize, &msg, kMsgHeaderSize);
    // The copied header keeps the caller's DataSize while the data is cut to the array size, which
    // is why MatchLoopback takes the size from the record length.
    fifo.Push(head, sizeof head, msg.Data, DataSizeOf(msg));
}


std::optional<sLoopbackEntry> MatchLoopback(cPassThruChannel& channel, std::uint16_t majTid, std::uint16_t minTid) {
    std::uint8_t record[kLoopbackRecordMax];
    // One object, built in place and returned as it is.
    std::optional<sLoopbackEntry> entry;
    for (;;) {
        const std::int32_t length = channel.LoopbackFifo().TryObtain(record, sizeof record);
        if (length == kFifoRecordTooLong) continue;
        if (length == kFifoEmpty) {
            Log().Line(L"loopbackBuf is now empty, how did that happen??");
            return entry;
        }
        if (length < static_cast<std::int32_t>(kTagSize + kMsgHeaderSize)) return entry;  // closed
        const auto headMaj = static_cast<std::uint16_t>(record[0] | (record[1] << 8));
        const auto headMin = static_cast<std::uint16_t>(record[2] | (record[3] << 8));
        if (headMaj != majTid || headMin != minTid) {
            Log().Line(L"loopbackBuf head t=%d:%d didn't match wire t=%d:%d", headMaj, headMin, majTid, minTid);
            continue;
        }
        entry.emplace();
        entry->majTid = headMaj;
        entry->minTid = headMin;
        std::memcpy(&entry->msg, record + kTagSize, kMsgHeaderSize);
        const std::size_t data = static_cast<std::size_t>(length) - kTagSize - kMsgHeaderSize;
        std::memcpy(entry->msg.Data, record + kTagSize + kMsgHeaderSize, data);
        entry->msg.DataSize = static_cast<std::uint32_t>(data);
        return entry;
    }
}

PASSTHRU_MSG MakeLoopbackEcho(const PASSTHRU_MSG& sent, std::uint32_t timestamp) {
    PASSTHRU_MSG echo;
    echo.ProtocolID = sent.ProtocolID;
    // Only the two addressing bits are carried over; the other transmit flags must not show up as
    // receive status.
    echo.RxStatus = TX_MSG_TYPE | (sent.TxFlags & (ISO15765_ADDR_TYPE | CAN_29BIT_ID));
    echo.TxFlags = sent.TxFlags;
    echo.Timestamp = timestamp;
    echo.DataSize = DataSizeOf(sent);
    // An index equal to DataSize says that no extra data follows the message.
    echo.ExtraDataIndex = echo.DataSize;
    std::memcpy(echo.Data, sent.Data, echo.DataSize);
    return echo;
}

}  // namespace kx
