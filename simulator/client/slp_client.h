// A scripted host: speaks raw SLP to a simulated device without the library.
// For tests (request/response conversations, fault checks) and for
// `kxsim probe`. It matches answers as the library does: a frame answers a
// request when its source is the request's destination and its maj_tID the
// request's; everything else received meanwhile is kept, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "link/cByteStream.h"
#include "session/wireframe.h"
#include "transport/raw_endpoint.h"

namespace kx {
class slp_line_discipline;
}

namespace kxsim {

// A kx::cByteStream (the in-process host end) as a raw endpoint with
// timed reads: a thread of its own reads the stream.
std::unique_ptr<cRawEndpoint> StreamEndpoint(std::unique_ptr<kx::cByteStream> stream);

class cSlpClient {
public:
    // A null endpoint gives a client that is gone from the start.
    explicit cSlpClient(std::unique_ptr<cRawEndpoint> endpoint);
    ~cSlpClient();
    cSlpClient(const cSlpClient&) = delete;
    cSlpClient& operator=(const cSlpClient&) = delete;

    // The next maj_tID, as the library counts: 1 .. 255, never 0.
    std::uint16_t NextMaj();

    // One frame as one packet; raw bytes as they are.
    bool Send(const kx::vexa::cWireFrame& frame);
    bool SendBytes(const std::vector<std::uint8_t>& bytes);

    // The next frame received (kept ones first); none after `timeoutMs`.
    std::optional<kx::vexa::cWireFrame> Receive(std::uint32_t timeoutMs);
    // Sends `request` and waits for the frame that answers it; frames that
    // do not answer it are kept for Receive and Kept.
    std::optional<kx::vexa::cWireFrame> Request(const kx::vexa::cWireFrame& request, std::uint32_t timeoutMs = 2000);
    // Frames that arrived while Request waited for something else.
    std::deque<kx::vexa::cWireFrame>& Kept() { return m_kept; }
    // Waits up to `timeoutMs` for bytes and keeps what they complete.
    void Drain(std::uint32_t timeoutMs);

    // The device went away (its endpoint failed).
    bool Gone() const { return m_gone; }
    std::uint64_t OutOfSync() const;

private:
    class cSink;
    bool Pump(std::uint32_t timeoutMs);

    std::unique_ptr<cRawEndpoint> m_endpoint;
    std::unique_ptr<cSink> m_sink;
    std::unique_ptr<kx::slp_line_discipline> m_slp;
    std::deque<kx::vexa::cWireFrame> m_received;
    std::deque<kx::vexa::cWireFrame> m_kept;
    std::uint8_t m_counter = 0;
    bool m_gone = false;
};

}  // namespace kxsim
