#include "link/pt_vlenfifo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "diag/call_clock.h"
#include "diag/log.h"
#include "errors.h"

namespace kx {

namespace {
// Size of each of the two length fields; a record with 10 bytes of content takes 4 + 10 + 4 = 18
// bytes.
constexpr std::size_t kLengthBytes = 4;
}  // namespace

cVFrameFIFO::cVFrameFIFO(std::size_t capacity, std::atomic<bool>* overflowFlag, cPassThruState* owner)
    : BufferLock(owner), m_buffer(capacity), m_overflow(overflowFlag), m_owner(owner) {}

cVFrameFIFO::~cVFrameFIFO() {
    // Waiters leave before the buffer goes; the mutex goes after them.
    Shutdown();
    m_accepting = false;
}

// ---- records in the circular buffer (mutex held) ----

std::uint32_t cVFrameFIFO::ReadLength(std::size_t offset) const {
    std::uint8_t bytes[kLengthBytes];
    m_buffer.CopyOut(offset, bytes, sizeof bytes);
    // Lowest byte first: 10 02 00 00 in hex gives 0x210, which is 528. The casts come before the
    // shifts because a byte would otherwise be promoted to a signed int, and a shift by 24 could
    // reach its sign bit.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void cVFrameFIFO::WriteLength(std::uint32_t length) {
    const std::uint8_t bytes[kLengthBytes] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                              static_cast<std::uint8_t>(length >> 16),
                                              static_cast<std::uint8_t>(length >> 24)};
    m_buffer.Append(bytes, sizeof bytes);
}

void cVFrameFIFO::RaiseHosed(LockGuard& guard, std::uint32_t length, std::size_t held) {
    // Does not return. The mutex is let go before the log line and the throw, and the damaged
    // buffer is left as it is.
    guard.Release();
    Log().Line(L"Buffer is hosed. nBytesInThisFrame=%d but buffer had %d bytes for us", static_cast<std::int32_t>(length),
               static_cast<std::int32_t>(held));
    throw vexaErrorDisconnect(m_owner);
}

cVFrameFIFO::eTake cVFrameFIFO::TakeFirst(LockGuard& guard, void* destination, std::size_t capacity,
                                          std::uint32_t& length) {
    std::size_t held = m_buffer.Size();
    // The caller must have seen that the buffer is not empty. Fewer than 4 bytes cannot hold a
    // length; it is then taken as 0, and the check below raises because even an empty record needs
    // more than is held.
    length = held >= kLengthBytes ? ReadLength(0) : 0;
    // Summed in 64 bits so that a damaged length near 4 GiB cannot wrap and pass the check.
    std::uint64_t recordBytes = static_cast<std::uint64_t>(length) + kRecordOverhead;
    if (recordBytes > held) RaiseHosed(guard, length, held);

    // A record that is too long is still removed below; left in place, it would block everything
    // queued behind it.
    if (length > capacity) {
        ++m_oversize;
        Log().Line(L"   data_obtain dropped a record of %d bytes: the destination holds %d",
                   static_cast<std::int32_t>(length),
                   static_cast<std::int32_t>(std::min<std::size_t>(capacity, 0x7FFFFFFF)));
    } else {
        m_buffer.CopyOut(kLengthBytes, destination, length);
    }
    m_buffer.DropFront(static_cast<std::size_t>(recordBytes));
    --m_contained;
    return length > capacity ? eTake::TooLong : eTake::Taken;
}

bool cVFrameFIFO::WaitForRecord(LockGuard& guard, const Deadline& deadline, const wchar_t* disconnectLine,
                                const char* function, bool& timedOut, int& loops, std::uint32_t records) {
    timedOut = false;
    if (records == 0) records = 1;
    while (m_contained < records && !timedOut) {
        m_wakeAt = WaitersLocked() == 0 ? records : std::min(m_wakeAt, records);
        int rc = WaitUntil(deadline);
        if (WaitersLocked() == 0) m_wakeAt = 1;
        if (!IsInitialised()) return false;
        ++loops;
        if (!m_accepting) {
            guard.Release();
            Log().Line(disconnectLine);
            throw vexaErrorDisconnect(m_owner);
        }
        if (rc == ETIMEDOUT) {
            timedOut = true;
        } else if (rc != 0) {
            guard.Release();
            throw vexaErrorThread(m_owner, __FILE__, __LINE__, function, rc);
        }
    }
    return true;
}

// ---- producer side ----

bool cVFrameFIFO::Push(const void* content, std::uint32_t length) { return Push(content, length, nullptr, 0); }

bool cVFrameFIFO::Push(const void* head, std::uint32_t headLength, const void* body, std::uint32_t bodyLength) {
    // 64-bit sums: on the 32-bit build a length near 4 GiB must not wrap
    // into a small one.
    std::uint64_t length = static_cast<std::uint64_t>(headLength) + bodyLength;
    LockGuard guard(*this);
    if (!AcceptingLocked()) return false;
    if (length + kRecordOverhead > m_buffer.Free()) {
        if (m_overflow) m_overflow->store(true);
        ++m_dropped;
        return false;
    }
    bool wasEmpty = m_buffer.Empty();
    WriteLength(static_cast<std::uint32_t>(length));
    m_buffer.Append(head, headLength);
    m_buffer.Append(body, bodyLength);
    WriteLength(static_cast<std::uint32_t>(length));
    ++m_contained;
    ++m_total;
    if (m_contained >= m_wakeAt && WaitersLocked() != 0) {
        ++m_wakeups;
        Broadcast();
    }
    return wasEmpty;
}

void cVFrameFIFO::CountOversize() {
    LockGuard guard(*this);
    ++m_oversize;
}

// ---- bookkeeping ----

std::uint32_t cVFrameFIFO::RemoveLast(std::uint32_t count) {
    LockGuard guard(*this);
    std::uint32_t removed = 0;
    while (removed < count && !m_buffer.Empty()) {
        std::size_t held = m_buffer.Size();
        // With 48 bytes held and a last record of 10 bytes, the length is read at offset 44; 18
        // bytes go and 30 stay.
        std::uint32_t length = held >= kLengthBytes ? ReadLength(held - kLengthBytes) : 0;
        std::uint64_t recordBytes = static_cast<std::uint64_t>(length) + kRecordOverhead;
        if (recordBytes > held) RaiseHosed(guard, length, held);
        m_buffer.DropBack(static_cast<std::size_t>(recordBytes));
        // m_total keeps counting the removed record, as it counts accepted pushes and not what is
        // still held.
        --m_contained;
        ++removed;
    }
    return removed;
}

void cVFrameFIFO::Clear() {
    LockGuard guard(*this);
    m_buffer.Clear();
    // Just the content goes; the totals for accepted, dropped and oversize records carry on.
    m_contained = 0;
}

void cVFrameFIFO::Close() {
    LockGuard guard(*this);
    if (!m_accepting) return;
    m_accepting = false;
    // Wakes the waiters, which find m_accepting false and raise vexaErrorDisconnect.
    Broadcast();
}

void cVFrameFIFO::Reopen() {
    LockGuard guard(*this);
    m_accepting = true;
}

void cVFrameFIFO::Dump() {
    if (!Log().IsOn()) return;
    std::uint32_t contained, total, dropped, oversize;
    std::size_t held;
    {
        // The figures are copied together so that they match each other, and the logging is done
        // after the lock is released.
        LockGuard guard(*this);
        contained = m_contained;
        total = m_total;
        dropped = m_dropped;
        oversize = m_oversize;
        held = m_buffer.Size();
    }
    bool overflow = m_overflow && m_overflow->load();
    const std::size_t capacity = m_buffer.Capacity();
    double full = capacity ? 100.0 * static_cast<double>(held) / static_cast<double>(capacity) : 0.0;
    double attempts = static_cast<double>(total) + static_cast<double>(dropped);
    // The share of all attempts: 90 accepted and 10 dropped give 10% lost. With no attempts yet
    // the division is skipped.
    double lost = attempts > 0 ? 100.0 * static_cast<double>(dropped) / attempts : 0.0;
    Log().Line(L"      Contains %d frames / %d bytes (%f%% full)", static_cast<std::int32_t>(contained),
               static_cast<std::int32_t>(held), full);
    Log().Line(L"      Frame total: Contained %ld / Dropped %ld frames (%f%% lost)", static_cast<std::int32_t>(total),
               static_cast<std::int32_t>(dropped), lost);
    Log().Line(L"      Overflow is %s", overflow ? L"true" : L"false");
    if (oversize != 0)
        Log().Line(L"      Oversize: %ld records too long for their destination", static_cast<std::int32_t>(oversize));
}

bool cVFrameFIFO::Empty() {
    LockGuard guard(*this);
    return m_buffer.Empty();
}

bool cVFrameFIFO::Accepting() {
    LockGuard guard(*this);
    return AcceptingLocked();
}

std::uint32_t cVFrameFIFO::Contained() {
    LockGuard guard(*this);
    return m_contained;
}

std::uint32_t cVFrameFIFO::Total() {
    LockGuard guard(*this);
    return m_total;
}

std::uint32_t cVFrameFIFO::Dropped() {
    LockGuard guard(*this);
    return m_dropped;
}

// Counts records dropped by TakeFirst as well as messages refused by PushMsg.
std::uint32_t cVFrameFIFO::Oversize() {
    LockGuard guard(*this);
    return m_oversize;
}

std::size_t cVFrameFIFO::BytesHeld() {
    LockGuard guard(*this);
    return m_buffer.Size();
}

std::uint32_t cVFrameFIFO::Wakeups() {
    LockGuard guard(*this);
    return m_wakeups;
}

std::size_t cVFrameFIFO::FreeBytes() {
    LockGuard guard(*this);
    return m_buffer.Free();
}

// ---- response FIFO ----

std::int32_t cVFrameFIFO_wireframe::data_obtain(const Deadline& deadline, void* destination, std::size_t capacity) {
    LockGuard guard(*this);
    if (!AcceptingLocked()) return 0;
    std::int32_t result = 0;
    bool timedOut = false;
    int loops = 0;
    if (EmptyLocked()) {
        if (!WaitForRecord(guard, deadline, L"   data_obtain1 disconnect", "cVFrameFIFO::data_obtain", timedOut,
                           loops))
            return result;
        if (timedOut) {
            Log().Line(L"%0.3fs Timed out after %d loops", CallTime(), loops);
            // Provisional: a record found below replaces it.
            result = kFifoTimedOut;
        }
    }
    // A frame that arrived as the deadline passed is still taken.
    if (!EmptyLocked()) {
        std::uint32_t length = 0;
        result = TakeFirst(guard, destination, capacity, length) == eTake::Taken ? static_cast<std::int32_t>(length)
                                                                                  : kFifoRecordTooLong;
    }
    return result;
}

// ---- receive FIFO ----

bool cVFrameFIFO_ptmsg::PushMsg(const PASSTHRU_MSG& msg) {
    // A larger DataSize would make the push read past the end of msg. This refusal counts as
    // oversize, not as dropped, and leaves the overflow flag alone.
    if (msg.DataSize > sizeof msg.Data) {
        CountOversize();
        return false;
    }
    // Stores the fields before Data plus the used part of Data, so a short message does not take
    // the room of a full one.
    return Push(&msg, static_cast<std::uint32_t>(offsetof(PASSTHRU_MSG, Data)) + msg.DataSize);
}

std::uint32_t cVFrameFIFO_ptmsg::data_obtain(PASSTHRU_MSG* msgs, std::uint32_t wanted, std::uint32_t timeoutMs,
                                             std::uint32_t& moved) {
    moved = 0;
    if (wanted == 0) return 0;
    LockGuard guard(*this);
    if (!AcceptingLocked() || (timeoutMs == 0 && EmptyLocked())) return 0;
    Deadline deadline = Deadline::AfterMs(timeoutMs);
    int loops = 0;
    bool timedOut = false;
    const auto takeHeld = [&](LockGuard& held) {
        while (!EmptyLocked() && moved < wanted) {
            std::uint32_t length = 0;
            if (TakeFirst(held, &msgs[moved], sizeof(PASSTHRU_MSG), length) == eTake::Taken) ++moved;
        }
    };
    for (;;) {
        takeHeld(guard);
        if (moved >= wanted || timeoutMs == 0 || timedOut || deadline.Passed()) break;
        // Empty now: wait for the rest of the batch (or the time-out).
        try {
            if (!WaitForRecord(guard, deadline, L"   data_obtain2 disconnect", "cVFrameFIFO_ptmsg::data_obtain",
                               timedOut, loops, wanted - moved))
                return moved;
        } catch (const vexaErrorDisconnect&) {
            // Closed during the wait: the messages that came while it waited
            // for the whole batch are the caller's all the same.
            LockGuard again(*this);
            takeHeld(again);
            throw;
        }
    }
    return moved;
}

// ---- loopback FIFO ----

std::int32_t cVFrameFIFO_lbdata::TryObtain(void* destination, std::size_t capacity) {
    LockGuard guard(*this);
    if (!AcceptingLocked()) return 0;
    // Does not wait; kFifoEmpty keeps an empty queue apart from the 0 of a closed one.
    if (EmptyLocked()) return kFifoEmpty;
    std::uint32_t length = 0;
    return TakeFirst(guard, destination, capacity, length) == eTake::Taken ? static_cast<std::int32_t>(length)
                                                                            : kFifoRecordTooLong;
}

std::int32_t cVFrameFIFO_lbdata::data_obtain(void* destination, std::size_t capacity) {
    std::int32_t result = TryObtain(destination, capacity);
    // The caller must know that a record is due, because an empty queue is treated here as a
    // broken link rather than as a reason to wait.
    if (result != kFifoEmpty) return result;
    Log().Line(L"Loopback buffer is hosed. Tried to read and it had 0 bytes for us.");
    throw vexaErrorDisconnect(Owner());
}

}  // namespace kx
