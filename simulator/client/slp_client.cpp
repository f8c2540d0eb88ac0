/*
 * Exchanges framed messages with a device over a raw endpoint. Send puts a header before a frame
 * and writes it; Pump reads whatever bytes have come and feeds them to the line discipline, which
 * passes complete frames through cSink into m_received. Request and Drain move frames nobody has
 * asked for to m_kept, where Receive looks first. Once a read or write fails, m_gone stays set and
 * nothing more is sent or read.
 */
#include "client/slp_client.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/slp_line_discipline.h"

namespace kxsim {

using namespace kx::vexa;

namespace {

// Gives a blocking byte stream reads with a timeout: a thread collects the bytes in m_bytes, and
// Read waits on that buffer instead of on the stream.
class cStreamEndpoint final : public cRawEndpoint {
public:
    explicit cStreamEndpoint(std::unique_ptr<kx::cByteStream> stream) : m_stream(std::move(stream)) {
        // Started in the body, when all members exist; m_mutex and m_changed are declared after
        // m_reader, so an initialiser would start the thread before them.
        m_reader = std::thread([this] {
            std::uint8_t buffer[8192];
            for (;;) {
                const int n = m_stream->Read(buffer, sizeof buffer);
                // Locked only after the blocking read has returned, so Read can time out or take
                // earlier bytes meanwhile.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (n <= 0) {
                    m_gone = n < 0;
                    m_ended = true;
                    m_changed.notify_all();
                    return;
                }
                m_bytes.insert(m_bytes.end(), buffer, buffer + n);
                m_changed.notify_all();
            }
        });
    }
    ~cStreamEndpoint() override {
        // Stop has to come before join: the reader leaves its loop only when the stream's Read
        // returns 0 or less.
        m_stream->Stop();
        m_reader.join();
    }

    int Read(std::uint8_t* buffer, std::size_t capacity, std::uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_bytes.empty() || m_ended; });
        // Bytes that came before the end are handed out first. After that an ended stream gives 0,
        // just like a timeout, and a failed one -1.
        if (!m_bytes.empty()) {
            const std::size_t n = std::min(capacity, m_bytes.size());
            std::memcpy(buffer, m_bytes.data(), n);
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<long>(n));
            return static_cast<int>(n);
        }
        return m_gone ? -1 : 0;
    }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        // A partial write counts as a failure.
        return m_stream->Write(data, size) == static_cast<int>(size);
    }

private:
    std::unique_ptr<kx::cByteStream> m_stream;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::uint8_t> m_bytes;
    bool m_ended = false;
    bool m_gone = false;
};

}  // namespace

std::unique_ptr<cRawEndpoint> StreamEndpoint(std::unique_ptr<kx::cByteStream> stream) {
    if (!stream) return nullptr;
    return std::make_unique<cStreamEndpoint>(std::move(stream));
}

// Refers to the client's m_received without owning it, so frames appear there while Pump is inside
// receive().
class cSlpClient::cSink final : public kx::slp_frame_sink {
public:
    explicit cSink(std::deque<cWireFrame>& out) : m_out(out) {}
    bool slp_connected() const override { return true; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override {
        m_out.push_back(cWireFrame::FromBytes(cByteSpan(frame, length)));
    }

private:
    std::deque<cWireFrame>& m_out;
};

cSlpClient::cSlpClient(std::unique_ptr<cRawEndpoint> endpoint)
    : m_endpoint(std::move(endpoint)),
      m_sink(std::make_unique<cSink>(m_received)),
      m_slp(std::make_unique<kx::slp_line_discipline>(*m_sink)),
      m_gone(!m_endpoint) {}

cSlpClient::~cSlpClient() = default;

std::uint16_t cSlpClient::NextMaj() {
    // A counter standing at 0 is moved to 1, so that 0 is not handed out.
    if (m_counter == 0) m_counter = 1;
    return m_counter++;
}

std::uint64_t cSlpClient::OutOfSync() const { return m_slp->out_of_sync(); }

bool cSlpClient::Send(const cWireFrame& frame) {
    std::vector<std::uint8_t> packet(kx::kSlpHeaderSize + frame.Size());
    kx::slp_put_header(packet.data(), static_cast<std::uint16_t>(frame.Size()));
    std::memcpy(packet.data() + kx::kSlpHeaderSize, frame.Data(), frame.Size());
    return SendBytes(packet);
}

bool cSlpClient::SendBytes(const std::vector<std::uint8_t>& bytes) {
    if (m_gone) return false;
    if (!m_endpoint->Write(bytes.data(), bytes.size())) m_gone = true;
    return !m_gone;
}

// True means that bytes came, not that a frame is complete; callers therefore look at m_received
// and their own deadline.
bool cSlpClient::Pump(std::uint32_t timeoutMs) {
    if (m_gone) return false;
    std::uint8_t buffer[8192];
    const int n = m_endpoint->Read(buffer, sizeof buffer, timeoutMs);
    if (n < 0) {
        m_gone = true;
        return false;
    }
    if (n > 0) m_slp->receive(buffer, static_cast<std::size_t>(n));
    return n > 0;
}

// Keeps reading for the whole time, even after frames arrive, and stops early only if the endpoint
// is gone.
void cSlpClient::Drain(std::uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_gone) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        Pump(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
    }
    while (!m_received.empty()) {
        m_kept.push_back(std::move(m_received.front()));
        m_received.pop_front();
    }
}

std::optional<cWireFrame> cSlpClient::Receive(std::uint32_t timeoutMs) {
    // Kept frames arrived before those in m_received, so taking them first preserves the order of
    // arrival.
    if (!m_kept.empty()) {
        cWireFrame f = std::move(m_kept.front());
        m_kept.pop_front();
        return f;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_received.empty()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || m_gone) return std::nullopt;
        Pump(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
    }
    cWireFrame f = std::move(m_received.front());
    m_received.pop_front();
    return f;
}

// Returns the first response that matches the request and keeps the others for Receive. Frames
// already in m_kept are not searched.
std::optional<cWireFrame> cSlpClient::Request(const cWireFrame& request, std::uint32_t timeoutMs) {
    if (!Send(request)) return std::nullopt;
    const sFrameHeader sent = request.Header();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Emptied before the deadline is checked, so an answer read by the last Pump still counts.
        while (!m_received.empty()) {
            cWireFrame f = std::move(m_received.front());
            m_received.pop_front();
            const sFrameHeader h = f.Header();
            if (f.View().HasHeader() && IsResponseCommand(h.command) && AnswersRequest(h, sent)) return f;
            m_kept.push_back(std::move(f));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || m_gone) return std::nullopt;
        Pump(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
    }
}

}  // namespace kxsim
