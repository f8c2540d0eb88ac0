// A scripted stand-in for a device, for tests of the link, the session and
// the device commands. Test support only.
//
// cScriptedDevice takes the bytes the host writes, recovers the SLP packets
// with the line discipline the device side uses too (resynchronising on
// damage) and hands each request frame to a responder, which answers through Send
// (frames) or SendBytes (anything). Where the answers go is the transport's
// business: cInProcessTransport delivers them to a kx::cByteStream host end
// in the same process; the pty and named-pipe endpoints (device_endpoint.h)
// write them to an operating-system endpoint that the library opens.
//
// cSimulatedResponder (simulated_responder.h) is a responder that answers as
// the simulated device does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "link/cByteStream.h"
#include "link/slp_line_discipline.h"
#include "link/slp_packet.h"
#include "session/vexa_payloads.h"

namespace kxtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes SlpPacket(const kx::vexa::cWireFrame& frame) {
    Bytes packet(kx::kSlpHeaderSize + frame.Size());
    kx::slp_put_header(packet.data(), static_cast<std::uint16_t>(frame.Size()));
    std::memcpy(packet.data() + kx::kSlpHeaderSize, frame.Data(), frame.Size());
    return packet;
}

inline kx::vexa::cWireFrame FrameOf(const Bytes& bytes) {
    return kx::vexa::cWireFrame::FromBytes(kx::vexa::cByteSpan(bytes.data(), bytes.size()));
}

class cScriptedDevice : private kx::slp_frame_sink {
public:
    cScriptedDevice() : m_slp(*this) {}

    using tResponder = std::function<void(const kx::vexa::cWireFrame& request, cScriptedDevice& device)>;
    using tOutput = std::function<void(const std::uint8_t* bytes, std::size_t n)>;

    void SetResponder(tResponder responder) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_responder = std::move(responder);
    }
    // Where the device's bytes go (set by the transport, which names itself
    // as `owner`); ClearOutput by an owner that was replaced meanwhile does nothing.
    void SetOutput(tOutput output, const void* owner = nullptr) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_output = std::move(output);
        m_outputOwner = owner;
    }
    void ClearOutput(const void* owner) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_outputOwner != owner) return;
        m_output = nullptr;
        m_outputOwner = nullptr;
    }

    // Bytes from the host, in any split; the packets are recovered as the
    // device does, skipping bytes that do not start a header.
    void OnHostBytes(const std::uint8_t* bytes, std::size_t n) {
        std::vector<kx::vexa::cWireFrame> frames;
        tResponder responder;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_slp.receive(bytes, n);
            frames.swap(m_recovered);
            for (auto& f : frames) m_requests.push_back(f);
            responder = m_responder;
        }
        m_changed.notify_all();
        for (auto& f : frames)
            if (responder) responder(f, *this);
    }

    void Send(const kx::vexa::cWireFrame& frame) { SendBytes(SlpPacket(frame)); }
    void SendBytes(const Bytes& bytes) {
        tOutput output;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            output = m_output;
        }
        if (output) output(bytes.data(), bytes.size());
    }

    std::vector<kx::vexa::cWireFrame> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }
    std::size_t RequestCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests.size();
    }
    // Waits (at most 5 s) until `n` requests have come; false when they did not.
    bool AwaitRequests(std::size_t n) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(5), [&] { return m_requests.size() >= n; });
    }

private:
    // kx::slp_frame_sink, called inside m_slp.receive with m_lock held.
    bool slp_connected() const override { return true; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override {
        m_recovered.push_back(kx::vexa::cWireFrame::FromBytes(kx::vexa::cByteSpan(frame, length)));
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    tResponder m_responder;
    tOutput m_output;
    const void* m_outputOwner = nullptr;
    kx::slp_line_discipline m_slp;
    std::vector<kx::vexa::cWireFrame> m_recovered;
    std::vector<kx::vexa::cWireFrame> m_requests;
};

// The host end of an in-process link to a cScriptedDevice: a kx::cByteStream.
class cInProcessHost : public kx::cByteStream {
public:
    explicit cInProcessHost(cScriptedDevice& device) : m_device(device) {
        device.SetOutput([this](const std::uint8_t* bytes, std::size_t n) { Deliver(bytes, n); }, this);
    }
    ~cInProcessHost() override { m_device.ClearOutput(this); }

    int Read(std::uint8_t* buffer, std::size_t capacity) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_readers++;
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return m_stopped || m_unplugged || !m_toHost.empty(); });
        m_readers--;
        if (m_stopped) return 0;
        if (m_toHost.empty()) return -1;
        const std::size_t n = std::min(capacity, m_toHost.size());
        for (std::size_t i = 0; i < n; ++i) {
            buffer[i] = m_toHost.front();
            m_toHost.pop_front();
        }
        return static_cast<int>(n);
    }
    int Write(const std::uint8_t* data, std::size_t size) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopped) return 0;
            if (m_unplugged) return -1;
            m_written += size;
        }
        m_device.OnHostBytes(data, size);
        return static_cast<int>(size);
    }
    void Stop() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
        m_changed.notify_all();
    }

    // Pending and later reads fail once the queued bytes are gone; writes fail.
    void Unplug() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_unplugged = true;
        m_changed.notify_all();
    }
    bool Stopped() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stopped;
    }
    // Waits (at most 5 s) until a read is blocked.
    bool AwaitReader() {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(5), [&] { return m_readers > 0; });
    }
    std::size_t Written() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_written;
    }

private:
    void Deliver(const std::uint8_t* bytes, std::size_t n) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_toHost.insert(m_toHost.end(), bytes, bytes + n);
        m_changed.notify_all();
    }

    cScriptedDevice& m_device;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::uint8_t> m_toHost;
    bool m_stopped = false;
    bool m_unplugged = false;
    int m_readers = 0;
    std::size_t m_written = 0;
};

}  // namespace kxtest
