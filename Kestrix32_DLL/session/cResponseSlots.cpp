#include "session/cResponseSlots.h"

#include <cerrno>

#include "diag/log.h"
#include "errors.h"

namespace kx {

using namespace vexa;

cResponseSlot::cResponseSlot(cPassThruState* owner, std::size_t capacity) : m_frames(&m_overflow, owner, capacity) {}

// Looks only at the first m_sourceCount entries, because a reused slot can still hold a second
// address from an earlier waiter.
bool cResponseSlot::Accepts(cVexaAddress source) const {
    for (std::size_t i = 0; i < m_sourceCount; ++i)
        if (m_sources[i] == source) return true;
    return false;
}

cResponseSlotTable::cResponseSlotTable(cTransactionCounter& counter, cPassThruState* owner)
    : BufferLock(owner), m_counter(counter), m_owner(owner) {}

cResponseSlotTable::~cResponseSlotTable() { Shutdown(); }

cResponseSlot& cResponseSlotTable::Open(const cVexaAddress* sources, std::size_t count, std::uint32_t waitMs) {
    if (count == 0 || count > cResponseSlot::kMaxSources)
        throw vexaError(m_owner, L"A response slot takes one or two addresses");
    const Deadline deadline = Deadline::AfterMs(waitMs);
    LockGuard guard(*this);
    for (;;) {
        if (m_closed || !IsInitialised()) {
            guard.Release();
            throw vexaErrorDisconnect(m_owner);
        }
        if (m_open < m_byTid.size() - 1) break;
        // Every id is held by a waiter; one of them ends by its own deadline.
        int rc = WaitUntil(deadline);
        if (rc == ETIMEDOUT && m_open == m_byTid.size() - 1) {
            guard.Release();
            throw vexaError(m_owner, L"Too many device requests in progress");
        }
        if (rc != 0 && rc != ETIMEDOUT) {
            guard.Release();
            throw KX_THREAD_ERROR(m_owner, rc);
        }
    }
    // A free id exists, so this ends within 255 draws.
    std::uint16_t majTid = m_counter.Next();
    while (m_byTid[majTid] != nullptr) majTid = m_counter.Next();

    cResponseSlot* slot = nullptr;
    if (!m_free.empty()) {
        slot = m_free.back();
        m_free.pop_back();
    } else {
        m_pool.push_back(std::make_unique<cResponseSlot>(m_owner, kSlotCapacity));
        slot = m_pool.back().get();
    }
    slot->m_majTid = majTid;
    slot->m_sourceCount = count;
    for (std::size_t i = 0; i < count; ++i) slot->m_sources[i] = sources[i];
    slot->m_awaitsTxDone = false;
    if (slot->m_abandoned.exchange(false)) slot->m_frames.Reopen();
    m_byTid[majTid] = slot;
    ++m_open;
    return *slot;
}

void cResponseSlotTable::Close(cResponseSlot& slot) {
    // Declared before the guard so that the pending entry is destroyed after the lock is released.
    std::unique_ptr<sPendingEntry> dropped;
    LockGuard guard(*this);
    // A slot that is already closed must not enter the free list twice or lower m_open again.
    if (m_byTid[slot.m_majTid] != &slot) return;
    m_byTid[slot.m_majTid] = nullptr;
    --m_open;
    dropped = std::move(slot.m_pending);
    slot.m_awaitsTxDone = false;
    slot.m_frames.Clear();
    m_free.push_back(&slot);
    // Wakes threads in Open that wait for a free id.
    Broadcast();
}

void cResponseSlotTable::SetPending(cResponseSlot& slot, std::unique_ptr<sPendingEntry> entry) {
    LockGuard guard(*this);
    slot.m_pending = std::move(entry);
}

// Moves the entry out, so it can be taken only once. A response of the other kind leaves it in
// place: tableAdd false matches ClearRx, true matches the rest.
std::unique_ptr<sPendingEntry> cResponseSlotTable::TakePending(cVexaAddress source, std::uint16_t majTid,
                                                               bool tableAdd) {
    LockGuard guard(*this);
    cResponseSlot* slot = FindLocked(source, majTid);
    if (!slot || !slot->m_pending) return nullptr;
    const bool isTableAdd = slot->m_pending->kind != sPendingEntry::eKind::ClearRx;
    if (isTableAdd != tableAdd) return nullptr;
    return std::move(slot->m_pending);
}

// The caller must hold the lock and use the result under it, since Close may hand the slot to
// another waiter.
cResponseSlot* cResponseSlotTable::FindLocked(cVexaAddress source, std::uint16_t majTid) {
    if (majTid >= m_byTid.size()) return nullptr;
    cResponseSlot* slot = m_byTid[majTid];
    return slot && slot->Accepts(source) ? slot : nullptr;
}

bool cResponseSlotTable::Deliver(cVexaAddress source, std::uint16_t majTid, const std::uint8_t* frame,
                                 std::size_t length) {
    LockGuard guard(*this);
    cResponseSlot* slot = FindLocked(source, majTid);
    if (!slot) {
        m_unclaimed.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slot->m_frames.Push(frame, static_cast<std::uint32_t>(length));
    return true;
}

void cResponseSlotTable::MarkQueueFull(cVexaAddress source, std::uint16_t majTid) {
    LockGuard guard(*this);
    if (cResponseSlot* slot = FindLocked(source, majTid)) slot->m_awaitsTxDone = true;
}

// Example: slot 5 is marked, and a confirmation for id 3 arrives from its address with
// queueWasFull set. Slot 5 gets the frame, and slot 3 gets it too only if it is the last one.
bool cResponseSlotTable::DeliverTxDone(cVexaAddress source, std::uint16_t majTid, bool last, bool queueWasFull,
                                       const std::uint8_t* frame, std::size_t length) {
    LockGuard guard(*this);
    cResponseSlot* own = last ? FindLocked(source, majTid) : nullptr;
    cResponseSlot* resumed = nullptr;
    if (queueWasFull) {
        // Wakes one marked slot per confirmation, lowest id first; clearing its mark lets the next
        // confirmation reach the next slot.
        for (std::size_t tid = 1; tid < m_byTid.size() && !resumed; ++tid) {
            cResponseSlot* slot = m_byTid[tid];
            if (slot && slot->m_awaitsTxDone && slot->Accepts(source)) resumed = slot;
        }
        if (resumed) resumed->m_awaitsTxDone = false;
        // Nobody marked: the confirmation wakes its own transaction, as a last one would.
        if (!resumed && !own) own = FindLocked(source, majTid);
    }
    if (!own && !resumed) {
        m_unclaimed.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (own) own->m_frames.Push(frame, static_cast<std::uint32_t>(length));
    // A slot that is both own and resumed gets the frame once.
    if (resumed && resumed != own) resumed->m_frames.Push(frame, static_cast<std::uint32_t>(length));
    return true;
}

void cResponseSlotTable::CloseAll() {
    LockGuard guard(*this);
    m_closed = true;
    // Covers the whole pool, free slots included.
    for (const std::unique_ptr<cResponseSlot>& slot : m_pool) slot->m_frames.Close();
    Broadcast();
}

void cResponseSlotTable::Abandon(cVexaAddress destination) {
    LockGuard guard(*this);
    for (cResponseSlot* slot : m_byTid) {
        if (!slot || slot->Destination() != destination) continue;
        slot->m_abandoned = true;
        slot->m_frames.Close();
    }
}

bool cResponseSlotTable::IsHeld(std::uint16_t majTid) {
    LockGuard guard(*this);
    return majTid < m_byTid.size() && m_byTid[majTid] != nullptr;
}

std::size_t cResponseSlotTable::OpenSlots() {
    LockGuard guard(*this);
    return m_open;
}

std::uint32_t cResponseSlotTable::FramesWaiting() {
    LockGuard guard(*this);
    std::uint32_t frames = 0;
    for (cResponseSlot* slot : m_byTid)
        if (slot) frames += slot->m_frames.Contained();
    return frames;
}

std::uint32_t cResponseSlotTable::Dropped() {
    LockGuard guard(*this);
    std::uint32_t dropped = 0;
    for (const std::unique_ptr<cResponseSlot>& slot : m_pool) dropped += slot->m_frames.Dropped();
    return dropped;
}

void cResponseSlotTable::Dump() {
    if (!Log().IsOn()) return;
    // Id and destination are copied under the lock because Open may rewrite them once it is
    // released.
    struct sOpenSlot {
        cResponseSlot* slot;
        std::uint16_t majTid;
        cVexaAddress destination;
    };
    std::vector<sOpenSlot> open;
    {
        LockGuard guard(*this);
        for (cResponseSlot* slot : m_byTid)
            if (slot) open.push_back({slot, slot->m_majTid, slot->m_sources[0]});
    }
    // Slots live as long as the table, so a FIFO can be dumped without the
    // table's lock; one closed meanwhile shows empty.
    if (open.empty()) Log().Line(L"      No request waiting");
    for (const sOpenSlot& entry : open) {
        Log().Line(L"      Slot t=%d for %s:", static_cast<std::int32_t>(entry.majTid),
                   PrintAddress(entry.destination));
        entry.slot->Frames().Dump();
    }
    Log().Line(L"      Not kept (no request waiting): %d frames", static_cast<std::int32_t>(Unclaimed()));
}

}  // namespace kx
