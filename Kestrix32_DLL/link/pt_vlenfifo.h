// Frame FIFOs: variable-length records handed from one thread to another.
//
// One response FIFO per device session carries wire frames from the reader
// thread to the thread that waits for a response; each channel has a
// receive FIFO of PASSTHRU_MSG records (reader thread to PassThruReadMsgs)
// and a loopback FIFO of transmitted messages waiting for their transmit
// confirmation (application thread to reader thread). The FIFO also carries
// the news that the session lost its link: Close() wakes every waiter into
// vexaErrorDisconnect.
//
// A record is stored as u32 N (little-endian), N content bytes, u32 N, so it
// takes N + 8 bytes of the fixed capacity, and can be removed from either
// end. Records are copied in once and out once; nothing is allocated after
// construction. The storage is a byte ring (link/byte_ring.h): a FIFO keeps
// resident only as much as it has held at once, not its capacity.
//
// Every operation holds the FIFO's mutex for its whole duration except while
// a wait releases it, and none holds two FIFO mutexes. Exceptions are built
// only after the mutex has been released (building a disconnect may dump the
// session, which dumps this FIFO).
//
// A record longer than the destination it is obtained into is never copied,
// not even in part: it is removed, counted in Oversize(), logged, and the
// obtain reports kFifoRecordTooLong (wire frames, loopback records) or skips
// it (received messages).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "j2534.h"
#include "link/byte_ring.h"
#include "platform/lock.h"

namespace kx {

// The deadline passed with no record (the thread library's ETIMEDOUT as the
// callers know it).
constexpr std::int32_t kFifoTimedOut = -10060;
// The first record did not fit the destination; it has been removed.
constexpr std::int32_t kFifoRecordTooLong = -10040;
// TryObtain on a loopback FIFO that holds no record.
constexpr std::int32_t kFifoEmpty = -1;

class cVFrameFIFO : public BufferLock {
public:
    // Bytes a record takes beyond its content: its length before and after.
    static constexpr std::uint32_t kRecordOverhead = 8;

    // `capacity` bytes of buffer, records included. `overflowFlag` (may be
    // null) belongs to the owner: the FIFO sets it whenever it drops a record
    // for lack of space and never clears it. `owner` is the session named by
    // the exceptions raised here (may be null).
    cVFrameFIFO(std::size_t capacity, std::atomic<bool>* overflowFlag, cPassThruState* owner);
    // Stops accepting, wakes every waiter (whose obtain then returns what it
    // had, without raising) and returns once none is left inside. The owner
    // must not start new calls once destruction has begun.
    ~cVFrameFIFO() override;

    // Appends one record of `length` bytes. Returns true when it was stored
    // into a FIFO that held no record before; false when it was stored
    // behind others, when the FIFO is closed (nothing happens), or when there
    // is no room for length + 8 bytes (the record is dropped, Dropped() goes
    // up and the overflow flag is set).
    bool Push(const void* content, std::uint32_t length);
    // The same for a record made of two pieces, stored as one.
    bool Push(const void* head, std::uint32_t headLength, const void* body, std::uint32_t bodyLength);

    // Removes up to `count` records from the back (the newest first) and
    // returns how many were removed.
    std::uint32_t RemoveLast(std::uint32_t count);
    // Drops every record; Total(), Dropped() and the overflow flag stay.
    void Clear();
    // Stops accepting for good and wakes every waiter into
    // vexaErrorDisconnect. Later pushes are ignored, later obtains return 0.
    void Close();
    // Accepts again after Close (a response slot taken back into use).
    void Reopen();

    // Three log lines (contents, totals, overflow); nothing when the log is off.
    void Dump();

    // Snapshots; each takes the mutex.
    bool Empty();
    bool Accepting();
    std::uint32_t Contained();
    std::uint32_t Total();
    std::uint32_t Dropped();
    std::uint32_t Oversize();
    std::size_t BytesHeld();
    std::size_t FreeBytes();
    // Pushes that woke waiting readers.
    std::uint32_t Wakeups();
    std::size_t Capacity() const { return m_buffer.Capacity(); }

protected:
    enum class eTake { Taken, TooLong };

    // With the mutex held and a record present: moves the first record's
    // content to `destination` when it fits `capacity` and removes the
    // record either way; `length` receives its content length. Raises
    // vexaErrorDisconnect (after releasing `guard`) when the bookkeeping is
    // corrupt.
    eTake TakeFirst(LockGuard& guard, void* destination, std::size_t capacity, std::uint32_t& length);

    // With the mutex held: waits while the FIFO holds fewer than `records`
    // records (1: while it is empty) until enough have been pushed, a close
    // or the deadline, re-checking after every wake. Pushes wake the waiters
    // only once the FIFO holds as many records as the neediest of them
    // waits for, so a reader that wants a batch is not woken for each
    // message. Returns false when destruction has begun (the caller returns
    // at once); otherwise true, with `timedOut` telling whether the deadline
    // passed. Raises vexaErrorDisconnect after logging `disconnectLine` when
    // the FIFO was closed during the wait, and vexaErrorThread naming
    // `function` when the wait failed.
    bool WaitForRecord(LockGuard& guard, const Deadline& deadline, const wchar_t* disconnectLine,
                       const char* function, bool& timedOut, int& loops, std::uint32_t records = 1);

    // Counts a record refused for not fitting any destination; takes the mutex.
    void CountOversize();

    // With the mutex held.
    bool AcceptingLocked() const { return m_accepting && IsInitialised(); }
    bool EmptyLocked() const { return m_buffer.Empty(); }
    cPassThruState* Owner() const { return m_owner; }

private:
    std::uint32_t ReadLength(std::size_t offset) const;
    void WriteLength(std::uint32_t length);
    [[noreturn]] void RaiseHosed(LockGuard& guard, std::uint32_t length, std::size_t held);

    cByteRing m_buffer;
    std::atomic<bool>* m_overflow;
    cPassThruState* m_owner;
    std::uint32_t m_dropped = 0;
    std::uint32_t m_contained = 0;
    std::uint32_t m_total = 0;
    std::uint32_t m_oversize = 0;
    // A push wakes the waiters once the FIFO holds this many records: the
    // fewest any waiter now inside WaitForRecord waits for; 1 without one.
    std::uint32_t m_wakeAt = 1;
    std::uint32_t m_wakeups = 0;
    bool m_accepting = true;
};

// A session's response FIFO: one wire frame per obtain, waiting until a
// deadline.
class cVFrameFIFO_wireframe : public cVFrameFIFO {
public:
    static constexpr std::size_t kCapacity = 0x80000;

    cVFrameFIFO_wireframe(std::atomic<bool>* overflowFlag, cPassThruState* owner,
                          std::size_t capacity = kCapacity)
        : cVFrameFIFO(capacity, overflowFlag, owner) {}
    ~cVFrameFIFO_wireframe() override = default;

    // Waits for the first frame until `deadline` and moves it to
    // `destination`. Returns its length; 0 when the FIFO was closed before
    // the call (or is being destroyed); kFifoTimedOut when the deadline
    // passed first; kFifoRecordTooLong when the frame was longer than
    // `capacity` (it is dropped). Raises vexaErrorDisconnect when the FIFO
    // is closed during the wait.
    std::int32_t data_obtain(const Deadline& deadline, void* destination, std::size_t capacity);
};

// A channel's receive FIFO: each record is the first 24 + DataSize bytes of
// a PASSTHRU_MSG (the six header fields and the data).
class cVFrameFIFO_ptmsg : public cVFrameFIFO {
public:
    static constexpr std::size_t kCapacity = 0x1000000;

    cVFrameFIFO_ptmsg(std::atomic<bool>* overflowFlag, cPassThruState* owner, std::size_t capacity = kCapacity)
        : cVFrameFIFO(capacity, overflowFlag, owner) {}
    ~cVFrameFIFO_ptmsg() override = default;

    // Stores one message: its header and its first DataSize data bytes.
    // Returns Push()'s result. A DataSize above 4128 cannot be a message: it
    // is not stored, counts in Oversize() and returns false.
    bool PushMsg(const PASSTHRU_MSG& msg);

    // Moves up to `wanted` messages into consecutive elements of `msgs`.
    // With `timeoutMs` 0 it takes what is there and never waits; otherwise
    // it goes on waiting until `wanted` messages have been moved or the
    // time-out has passed. Returns the number moved (0 at once when `wanted`
    // is 0 or the FIFO is closed). Raises vexaErrorDisconnect when the FIFO
    // is closed during a wait. A record longer than a PASSTHRU_MSG is
    // dropped and not counted.
    std::uint32_t data_obtain(PASSTHRU_MSG* msgs, std::uint32_t wanted, std::uint32_t timeoutMs) {
        std::uint32_t moved = 0;
        return data_obtain(msgs, wanted, timeoutMs, moved);
    }
    // The same, counting the messages moved in `moved` as they go: when the
    // wait raises, `moved` still says how many of `msgs` were filled.
    std::uint32_t data_obtain(PASSTHRU_MSG* msgs, std::uint32_t wanted, std::uint32_t timeoutMs,
                              std::uint32_t& moved);
};

// A channel's loopback FIFO: records are {major tID u16, minor tID u16,
// PASSTHRU_MSG header, data}. Never waits.
class cVFrameFIFO_lbdata : public cVFrameFIFO {
public:
    static constexpr std::size_t kCapacity = 0x80000;

    cVFrameFIFO_lbdata(std::atomic<bool>* overflowFlag, cPassThruState* owner, std::size_t capacity = kCapacity)
        : cVFrameFIFO(capacity, overflowFlag, owner) {}
    ~cVFrameFIFO_lbdata() override = default;

    // Moves the first record to `destination`. Returns its length; 0 when
    // the FIFO is closed; kFifoRecordTooLong when it was longer than
    // `capacity` (it is dropped). An empty FIFO is corrupt bookkeeping: it
    // is logged and raised as vexaErrorDisconnect.
    std::int32_t data_obtain(void* destination, std::size_t capacity);
    // As data_obtain, but an empty FIFO returns kFifoEmpty. For a consumer
    // that walks the FIFO until it runs empty: testing Empty() first and
    // obtaining afterwards races with RemoveLast() on another thread.
    std::int32_t TryObtain(void* destination, std::size_t capacity);
};

}  // namespace kx
