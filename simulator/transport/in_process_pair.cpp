/*
 * Links the device side to one host stream in memory. Device output goes through Send into a queue
 * of chunks that the open host end's Read empties, while host bytes skip the queue and go from
 * Write straight to the event handler on the writing thread. Both sides share one state block
 * under one mutex, and its condition variable wakes a blocked Read. A host end can be opened only
 * once Start has supplied the handler and SetPresent(true) has been called.
 */
#include "transport/in_process_pair.h"

#include <algorithm>
#include <cstring>

namespace kxsim {

// State shared by the pair and its host ends; a host end may outlive the pair.
struct cInProcessPair::sShared {
    std::mutex mutex;
    std::condition_variable changed;
    iHostEvents* events = nullptr;  // null once stopped
    bool present = false;
    std::uint64_t generation = 0;  // advances whenever the endpoint vanishes
    std::uint64_t openEnd = 0;     // id of the open host end; 0: none
    std::uint64_t lastEnd = 0;
    std::deque<std::vector<std::uint8_t>> chunks;  // for the open host end
    // Bytes of the front chunk already read. With a 10-byte chunk and a capacity of 4, three Reads
    // return 4, 4 and 2 bytes, and the last one pops the chunk.
    std::size_t frontOffset = 0;
    // A partly read chunk still counts in full here until its last byte is taken.
    std::size_t queuedBytes = 0;
};

namespace {
// What a host that does not read may leave queued before the device is held
// back.
constexpr std::size_t kMaxQueuedBytes = 4u << 20;
}  // namespace

class cInProcessPair::cHostEnd final : public kx::cByteStream {
public:
    cHostEnd(std::shared_ptr<sShared> shared, std::uint64_t id, std::uint64_t generation)
        : m_shared(std::move(shared)), m_id(id), m_generation(generation) {}
    ~cHostEnd() override { Stop(); }

    int Read(std::uint8_t* buffer, std::size_t capacity) override {
        if (capacity == 0) return 0;
        sShared& s = *m_shared;
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait(lock, [&] { return m_stopped || Gone(s) || !s.chunks.empty(); });
        if (m_stopped) return 0;
        // Tested before the queue, so a departed device gives -1 rather than leftover output.
        if (Gone(s)) return -1;
        std::vector<std::uint8_t>& front = s.chunks.front();
        const std::size_t n = std::min(capacity, front.size() - s.frontOffset);
        std::memcpy(buffer, front.data() + s.frontOffset, n);
        s.frontOffset += n;
        if (s.frontOffset == front.size()) {
            s.queuedBytes -= front.size();
            s.chunks.pop_front();
            s.frontOffset = 0;
        }
        return static_cast<int>(n);
    }

    int Write(const std::uint8_t* data, std::size_t size) override {
        iHostEvents* events = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_stopped) return 0;
            if (Gone(*m_shared)) return -1;
            events = m_shared->events;
        }
        // Called with the mutex released: a handler that answers through Send takes the same
        // non-recursive mutex and would deadlock.
        if (events && size != 0) events->HostBytes(data, size);
        return static_cast<int>(size);
    }

    void Stop() override {
        iHostEvents* closed = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            if (m_stopped) return;
            m_stopped = true;
            // An end left over from before a departure no longer matches, so stopping it neither
            // clears its successor's queue nor reports a close.
            if (m_shared->openEnd == m_id) {
                m_shared->openEnd = 0;
                m_shared->chunks.clear();
                m_shared->queuedBytes = 0;
                m_shared->frontOffset = 0;
                if (!Gone(*m_shared)) closed = m_shared->events;
            }
            m_shared->changed.notify_all();
        }
        if (closed) closed->HostClosed();
    }

private:
    // The generation keeps an old end dead after the device returns: one opened at generation 3
    // sees 4 after the departure, and arriving again leaves it at 4.
    bool Gone(const sShared& s) const { return s.generation != m_generation || !s.present || !s.events; }

    std::shared_ptr<sShared> m_shared;
    const std::uint64_t m_id;
    const std::uint64_t m_generation;
    bool m_stopped = false;  // guarded by the shared mutex
};

cInProcessPair::cInProcessPair() : m_shared(std::make_shared<sShared>()) {}

cInProcessPair::~cInProcessPair() { Stop(); }

std::unique_ptr<kx::cByteStream> cInProcessPair::OpenHostEnd() {
    iHostEvents* events = nullptr;
    std::unique_ptr<kx::cByteStream> end;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (!m_shared->events || !m_shared->present || m_shared->openEnd != 0) return nullptr;
        // Incremented before use, so ids start at 1 and 0 stays free to mean no open end.
        const std::uint64_t id = ++m_shared->lastEnd;
        m_shared->openEnd = id;
        m_shared->chunks.clear();
        m_shared->queuedBytes = 0;
        m_shared->frontOffset = 0;
        end = std::make_unique<cHostEnd>(m_shared, id, m_shared->generation);
        events = m_shared->events;
    }
    events->HostOpened();
    return end;
}

void cInProcessPair::Start(iHostEvents& events) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->events = &events;
}

void cInProcessPair::Stop() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->events = nullptr;
    m_shared->present = false;
    ++m_shared->generation;
    m_shared->openEnd = 0;
    m_shared->chunks.clear();
    m_shared->queuedBytes = 0;
    m_shared->changed.notify_all();
}

void cInProcessPair::SetPresent(bool present) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Repeating the current state changes nothing, so a second "absent" does not advance the
    // generation.
    if (m_shared->present == present) return;
    m_shared->present = present;
    if (!present) {
        ++m_shared->generation;
        m_shared->openEnd = 0;
        m_shared->chunks.clear();
        m_shared->queuedBytes = 0;
        m_shared->frontOffset = 0;
    }
    m_shared->changed.notify_all();
}

bool cInProcessPair::Backlogged() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Only reports the limit of 4,194,304 bytes; Send still queues beyond it, so holding back is
    // up to the caller.
    return m_shared->queuedBytes >= kMaxQueuedBytes;
}

void cInProcessPair::Send(std::vector<std::uint8_t> chunk) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Output sent while no host end is open is dropped, not kept for the next one.
    if (!m_shared->present || m_shared->openEnd == 0 || chunk.empty()) return;
    m_shared->queuedBytes += chunk.size();
    m_shared->chunks.push_back(std::move(chunk));
    m_shared->changed.notify_all();
}

}  // namespace kxsim
