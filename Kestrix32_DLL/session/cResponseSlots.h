// Response slots: where the dispatcher leaves the frames that answer one
// waiting requester.
//
// Every request that waits for the device, and every transmit transaction,
// opens a slot before it sends. The slot reserves a maj_tID on the device
// (1 .. 255, never 0, never one that an open slot holds) and names the
// device addresses its answers come from. The dispatcher, on the reader
// thread, hands each response and each indication to the open slot of its
// (source address, maj_tID); a frame that no open slot claims is dropped and
// counted. So waiters on one device no longer see, or drop, each other's
// frames, and any number of them may wait at the same time: a request on one
// channel is not held up by a write that waits for its confirmations on
// another.
//
// A slot keeps its frames in arrival order in a FIFO of its own
// (kSlotCapacity bytes; a frame that does not fit is dropped and counted
// there). Slots are pooled: one closed is cleared and reused, so a device
// allocates only as many as it ever had open at once.
//
// The pending entry of a slot is what the dispatcher must do with the
// slot's response before its waiter sees it (clear the channel's receive
// queue, or enter a periodic or repeat message in the channel's table). It
// is consumed by the first response of its kind to the slot, whatever that
// response's return code, and dropped with the slot.
//
// Losing the link: CloseAll closes every slot's FIFO, which wakes its waiter
// into vexaErrorDisconnect, and refuses every later Open.
//
// Locks. The table's lock guards the open slots, their pending entries and
// the id reservations; a slot's FIFO has its own. The table's lock is taken
// before a FIFO's, never the other way round, and is never held while
// waiting for the device or while calling a channel: the dispatcher delivers
// a frame under it (a FIFO push never waits), so a slot cannot be closed and
// reused between being found and being filled.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "channels/cPassThruChannel.h"
#include "link/pt_vlenfifo.h"
#include "platform/lock.h"
#include "session/cTransactionCounter.h"
#include "session/cVexaAddress.h"

namespace kx {

// What the dispatcher does for the response of one outstanding request.
struct sPendingEntry {
    enum class eKind { ClearRx, Periodic, Repeat };
    explicit sPendingEntry(eKind k) : kind(k) {}

    eKind kind = eKind::ClearRx;
    PASSTHRU_MSG periodicMsg{};
    std::uint32_t msgId = 0;
    sRepeatMessageSetup repeat{};
    std::uint32_t repeatId = 0;
};

// One waiter's slot. Owned by its table; the waiter reaches it through its
// request scope (cPassThruState::cRequestScope) from Open to Close.
class cResponseSlot {
public:
    static constexpr std::size_t kMaxSources = 2;

    cResponseSlot(cPassThruState* owner, std::size_t capacity);

    std::uint16_t TransactionId() const { return m_majTid; }
    // The first address the slot takes frames from (the request's destination).
    vexa::cVexaAddress Destination() const { return m_sources[0]; }
    bool Accepts(vexa::cVexaAddress source) const;

    // The slot's frames, oldest first; filled only by the dispatcher.
    cVFrameFIFO_wireframe& Frames() { return m_frames; }
    // Whether Abandon woke its waiter: its channel is being disconnected.
    bool Abandoned() const { return m_abandoned.load(); }

private:
    friend class cResponseSlotTable;

    std::atomic<bool> m_overflow{false};
    std::atomic<bool> m_abandoned{false};
    cVFrameFIFO_wireframe m_frames;
    // Written by the table under its lock while the slot is closed.
    std::uint16_t m_majTid = 0;
    std::array<vexa::cVexaAddress, kMaxSources> m_sources{};
    std::size_t m_sourceCount = 0;
    // Under the table's lock.
    std::unique_ptr<sPendingEntry> m_pending;
    bool m_awaitsTxDone = false;
};

class cResponseSlotTable : private BufferLock {
public:
    // The bound of one waiter's frames. Storage is touched only as frames
    // arrive (link/byte_ring.h), so a slot costs what it has held at once.
    static constexpr std::size_t kSlotCapacity = cVFrameFIFO_wireframe::kCapacity;

    // `counter` hands out the maj_tIDs; `owner` is the session named by the
    // errors raised here.
    cResponseSlotTable(vexa::cTransactionCounter& counter, cPassThruState* owner);
    ~cResponseSlotTable() override;
    cResponseSlotTable(const cResponseSlotTable&) = delete;
    cResponseSlotTable& operator=(const cResponseSlotTable&) = delete;

    // Opens a slot for frames from `sources` (one or two addresses) under
    // the counter's next maj_tID that no open slot holds. While all 255 are
    // held, waits up to `waitMs` for one to be closed, then raises vexaError
    // "Too many device requests in progress". Raises vexaErrorDisconnect
    // once CloseAll has run.
    cResponseSlot& Open(const vexa::cVexaAddress* sources, std::size_t count, std::uint32_t waitMs);
    // Closes `slot`: its id is free again, its frames and pending entry are dropped.
    void Close(cResponseSlot& slot);

    void SetPending(cResponseSlot& slot, std::unique_ptr<sPendingEntry> entry);
    // Removes and returns the pending entry of the open slot for (`source`,
    // `majTid`) when a response of that kind settles it: a table-add
    // response settles a periodic or repeat entry, an ioctl response a
    // clear of the receive queue.
    std::unique_ptr<sPendingEntry> TakePending(vexa::cVexaAddress source, std::uint16_t majTid, bool tableAdd);

    // Gives a frame of at least a header to the open slot for (`source`,
    // `majTid`); false when there is none (the frame is counted as
    // unclaimed).
    bool Deliver(vexa::cVexaAddress source, std::uint16_t majTid, const std::uint8_t* frame, std::size_t length);
    // The slot for (`source`, `majTid`) was told that the device's transmit
    // queue is full: the next transmit confirmation let through from
    // `source` is its own, whichever transaction it names.
    void MarkQueueFull(vexa::cVexaAddress source, std::uint16_t majTid);
    // A transmit confirmation from `source`: to the slot of its maj_tID when
    // it confirms the last message (`last`); when `queueWasFull`, also to the
    // slot marked by MarkQueueFull for `source`. No slot gets it twice.
    // False when no slot took it.
    bool DeliverTxDone(vexa::cVexaAddress source, std::uint16_t majTid, bool last, bool queueWasFull,
                       const std::uint8_t* frame, std::size_t length);

    // Closes every slot's FIFO (their waiters raise vexaErrorDisconnect) and
    // refuses every later Open. Idempotent.
    void CloseAll();
    // A channel whose endpoint is `destination` is being disconnected: the
    // device closes the endpoint and answers nothing more that was sent
    // there, so the waiters of the slots open for it wake now (Abandoned()).
    void Abandon(vexa::cVexaAddress destination);

    // Snapshots.
    bool IsHeld(std::uint16_t majTid);
    std::size_t OpenSlots();
    // Frames waiting in open slots, and frames a full slot had to drop.
    std::uint32_t FramesWaiting();
    std::uint32_t Dropped();
    std::uint32_t Unclaimed() const { return m_unclaimed.load(std::memory_order_relaxed); }

    // Per open slot: its id and address, then its FIFO's dump; and the count
    // of unclaimed frames.
    void Dump();

private:
    // With the lock held.
    cResponseSlot* FindLocked(vexa::cVexaAddress source, std::uint16_t majTid);

    vexa::cTransactionCounter& m_counter;
    cPassThruState* m_owner;
    bool m_closed = false;
    // Open slots by maj_tID; null where the id is free (index 0 stays null).
    std::array<cResponseSlot*, 256> m_byTid{};
    std::size_t m_open = 0;
    // Every slot ever made; the closed ones are on the free list.
    std::vector<std::unique_ptr<cResponseSlot>> m_pool;
    std::vector<cResponseSlot*> m_free;
    std::atomic<std::uint32_t> m_unclaimed{0};
};

}  // namespace kx
