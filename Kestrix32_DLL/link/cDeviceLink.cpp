/*
 * Runs the reader thread that pulls bytes from the stream, feeds them to the line discipline and
 * passes finished frames to the owner, and packs and writes outgoing frames on the callers'
 * threads. m_connected ties the two sides together: Start sets it once the stream is open, Stop
 * clears it before stopping the stream, and reader and senders test it to tell a wanted stop from
 * a lost device. m_threadLock covers the thread object, m_txLock covers m_tx and the write that
 * empties it.
 */
#include "link/cDeviceLink.h"

#include <chrono>
#include <exception>
#include <vector>

#include "diag/log.h"
#include "errors.h"
#include "link/cHardwareStream.h"

namespace kx {

cDeviceLink::cDeviceLink(cDeviceLinkOwner& owner, std::unique_ptr<cDeviceStream> stream)
    : m_owner(owner), m_slp(*this), m_stream(std::move(stream)), m_txLock(owner.LinkSession()) {
    if (!m_stream) m_stream = std::make_unique<cHardwareStream>(owner.LinkSession());
}

cDeviceLink::~cDeviceLink() {
    Stop();
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (!m_reader.Joinable()) return;
    // A thread cannot join itself, so a destructor that runs on the reader detaches the thread
    // object instead.
    if (OnReaderThread())
        m_reader.Detach();
    else
        m_reader.Join();
}

bool cDeviceLink::OnReaderThread() const { return m_readerId.load() == std::this_thread::get_id(); }

void cDeviceLink::Start(const std::wstring& deviceName) {
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_reader.Joinable()) {
        if (OnReaderThread()) throw vexaError(m_owner.LinkSession(), L"Link restarted from its own reader thread");
        // The reader may be blocked in Read, so the stream has to be stopped before the join or
        // the join could wait without end.
        Stop();
        m_reader.Join();
        m_readerId.store(std::thread::id());
    }
    m_stream->Open(deviceName);
    // Set before the thread exists: ReadLoop tests the flag first and would end at once if it were
    // still false.
    m_connected.store(true);
    try {
        m_reader = platform::cLibraryThread([this] { ReaderMain(); });
    } catch (...) {
        // With no reader the open stream is of no use, so a failed thread start takes back both
        // the flag and the open.
        Stop();
        throw;
    }
}

void cDeviceLink::Stop() {
    // The exchange lets just one of several concurrent callers stop the stream. Because the flag
    // falls first, a reader woken by the stop finds it false and ends without reporting a lost
    // link.
    if (!m_connected.exchange(false)) return;
    m_stream->Stop();
}

void cDeviceLink::Join() {
    // Tested before m_threadLock is taken: another thread may hold that lock while it waits for
    // this very reader, and blocking here would deadlock both.
    if (OnReaderThread()) return;
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (!m_reader.Joinable()) return;
    m_reader.Join();
    // Thread ids may be reused once a thread is joined.
    m_readerId.store(std::thread::id());
}

void cDeviceLink::ReaderMain() {
    // The reader stores its own id; an earlier reader's was cleared at its join.
    m_readerId.store(std::this_thread::get_id());
    try {
        ReadLoop();
        // A loop that ended because of Stop returns here and so skips LinkLost.
        return;
    } catch (const vexaErrorBase& error) {
        Log().Line(L"upstream_main exiting due to disconnect: '%s'", error.TextString());
    } catch (const std::exception& error) {
        Log().Line(L"upstream_main exiting with exception: '%s'", Widen(error.what()));
    } catch (...) {
        Log().Line(L"upstream_main exiting with exception: '%s'", L"unknown exception");
    }
    // No one reads the device any more: every waiter must learn it now, not
    // at the end of its own time-out.
    try {
        m_owner.LinkLost();
    } catch (...) {
    }
}

void cDeviceLink::ReadLoop() {
    std::vector<std::uint8_t> buffer(kReadSize);
    while (m_connected.load()) {
        int n = m_stream->Read(buffer.data(), buffer.size());
        if (n < 0) {
            // A read that fails while a stop is under way counts as part of the stop, not as a
            // disconnect.
            if (!m_connected.load()) break;
            Log().Line(L"   upstream_main disconnect");
            throw vexaErrorDisconnect(m_owner.LinkSession());
        }
        if (n > 0) {
            m_slp.receive(buffer.data(), static_cast<std::size_t>(n));
        } else if (m_connected.load()) {
            // A stream that was stopped behind the link's back keeps returning
            // 0; do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void cDeviceLink::slp_deliver(const std::uint8_t* frame, std::size_t length) { m_owner.DispatchFrame(frame, length); }

int cDeviceLink::SendFrame(const std::uint8_t* frame, std::size_t length) {
    if (!m_connected.load()) return 0;
    // Held from build to write, since all senders share m_tx and a second one would overwrite the
    // packet before it is out.
    LockGuard guard(m_txLock);
    std::size_t packet = m_slp.build_packet(m_tx, sizeof m_tx, frame, length);
    int written = m_stream->Write(m_tx, packet);
    guard.Release();
    // Both 0 and -1 differ from the packet size; m_connected then decides between a stop (return
    // 0) and a lost device (raise).
    if (written != static_cast<int>(packet)) {
        Log().Line(L"   frame_send disconnect");
        if (m_connected.load()) throw vexaErrorDisconnect(m_owner.LinkSession());
        return 0;
    }
    return written;
}

template <class Build>
int cDeviceLink::SendPacked(std::uint32_t count, Build&& build) {
    if (!m_connected.load()) return -1;
    LockGuard guard(m_txLock);
    std::size_t used = 0;
    std::uint32_t packed = 0;
    // With count 5 and room for three packets, messages 0, 1 and 2 go out with min_tID 5, 4 and 3,
    // and 3 is returned.
    while (packed < count) {
        // Counts down the messages still to send, this one included; a
        // count-down beyond 16 bits cannot be carried and stops the batch.
        std::uint32_t countDown = count - packed;
        if (countDown > 0xFFFF) {
            // A count of 65535 still passes; 65536 raises here before anything is written.
            if (packed == 0) throw j2534Error(m_owner.LinkSession(), ERR_EXCEEDED_LIMIT, L"Too many messages in one write");
            break;
        }
        std::size_t n = build(m_tx + used, sizeof m_tx - used, static_cast<std::uint16_t>(countDown), packed);
        if (n == 0) break;
        used += n;
        ++packed;
    }
    if (used != 0) m_stream->Write(m_tx, used);
    return static_cast<int>(packed);
}

int cDeviceLink::SendOutboundData(std::uint16_t destination, std::uint16_t majTid, std::uint32_t count,
                                  std::uint32_t timeout, const PASSTHRU_MSG* msgs) {
    return SendPacked(count, [&](std::uint8_t* out, std::size_t room, std::uint16_t minTid, std::uint32_t k) {
        return m_slp.build_outbound_data(out, room, destination, majTid, minTid, timeout, msgs[k]);
    });
}

int cDeviceLink::SendOutboundData(const slp_endpoint& first, const slp_endpoint& second, std::uint16_t majTid,
                                  std::uint32_t count, std::uint32_t timeout, const PASSTHRU_MSG* msgs) {
    return SendPacked(count, [&](std::uint8_t* out, std::size_t room, std::uint16_t minTid, std::uint32_t k) {
        return m_slp.build_outbound_data(out, room, first, second, majTid, minTid, timeout, msgs[k]);
    });
}

void cDeviceLink::Dump() const {
    const bool running = m_connected.load();
    Log().Line(L"  cFIFO is %s", running ? L"running" : L"not running");
    if (!running) return;
    m_slp.dump();
    m_stream->Dump();
}

}  // namespace kx
