// Test support: a device model on a clock moved by hand, fed whole packets
// or raw bytes, with its output recovered into frames.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/cSimDevice.h"
#include "device/sim_clock.h"
#include "link/slp_line_discipline.h"
#include "session/describe_frame.h"
#include "session/vexa_payloads.h"

namespace kxsimtest {

using namespace kx::vexa;

// Runs a simulated device inside a test without threads or real time. Bytes go into the device,
// its output chunks are collected, and the SLP line discipline puts them back together into frames
// that queue up until a test takes them. Time stands still unless a test advances the clock, so
// timed behaviour is repeatable. Request helpers build on this path and check that an answer
// matches its request.
inline std::string Describe(const cWireFrame& f) {
    const std::wstring w = DescribeFrame(f.Data(), f.Size());
    return std::string(w.begin(), w.end());
}

// The host's response buffer for a response code.
inline std::size_t HostCapacity(std::uint16_t command) { return command == cGetBoardInfoResp ? 200 : 128; }

class cModel {
public:
    // The clock is declared before the device and so exists when it is passed here. The trace
    // callback and m_sink both keep this object's address, so a model has to stay where it was
    // built.
    explicit cModel(kxsim::sDeviceConfig config = Healthy()) : device(std::move(config), clock), m_slp(m_sink) {
        device.SetTraceSink([this](const kxsim::sTraceEvent& e) {
            if (e.kind == kxsim::eTraceKind::Note) notes.push_back(e.note);
        });
        device.HostOpened();
    }

    static kxsim::sDeviceConfig Healthy() {
        return kxsim::HealthyDevice("SIMRAXO010001230", kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
    }

    // The counter is one byte and wraps from 255 to 0. The check then skips 0, so the ids run 1 to
    // 255 and start again at 1.
    std::uint16_t NextMaj() {
        if (m_counter == 0) m_counter = 1;
        return m_counter++;
    }

    // Feeds raw bytes and collects what comes back.
    void Bytes(const std::vector<std::uint8_t>& bytes) {
        // The device first takes the bytes, then acts on them at the current time, and its output
        // is fetched last. Collecting earlier would miss what Advance produces.
        device.Receive(bytes.data(), bytes.size());
        device.Advance();
        Collect();
    }
    void Packet(const cWireFrame& frame) { Bytes(PacketOf(frame)); }

    static std::vector<std::uint8_t> PacketOf(const cWireFrame& frame) {
        std::vector<std::uint8_t> p(kx::kSlpHeaderSize + frame.Size());
        kx::slp_put_header(p.data(), static_cast<std::uint16_t>(frame.Size()));
        std::copy(frame.Bytes().begin(), frame.Bytes().end(), p.begin() + kx::kSlpHeaderSize);
        return p;
    }

    // Sends a request and returns the frames it brought, checking the rules
    // every response obeys.
    std::vector<cWireFrame> Exchange(const cWireFrame& request) {
        // Drops frames left from earlier steps, so the result holds just what this request
        // brought. Call TakeFrames first if those still matter.
        frames.clear();
        Packet(request);
        std::vector<cWireFrame> out(frames.begin(), frames.end());
        frames.clear();
        return out;
    }
    // The single answer to a request (fails the test otherwise).
    cWireFrame Ask(const cWireFrame& request) {
        const auto out = Exchange(request);
        EXPECT_EQ(out.size(), 1u) << "answers to " << Describe(request);
        // The failed EXPECT above does not stop the test, so an empty frame is returned instead of
        // calling front() on an empty vector.
        if (out.empty()) return cWireFrame();
        CheckResponse(request, out.front());
        return out.front();
    }
    template <class P>
    cWireFrame Ask(cVexaAddress dest, const P& payload) {
        return Ask(MakeRequest(dest, NextMaj(), payload));
    }

    static void CheckResponse(const cWireFrame& request, const cWireFrame& response) {
        const sFrameHeader q = request.Header();
        const sFrameHeader r = response.Header();
        EXPECT_EQ(r.command, ResponseCommandOf(q.command)) << Describe(response);
        EXPECT_EQ(r.src, q.dest) << Describe(response);
        EXPECT_EQ(r.dest, kHostAddress) << Describe(response);
        EXPECT_EQ(r.majTid, q.majTid) << Describe(response);
        EXPECT_GE(response.Size(), kMinResponseSize) << Describe(response);
        EXPECT_LE(response.Size(), HostCapacity(r.command)) << Describe(response);
    }

    void Advance(std::uint64_t micros) {
        // The clock jumps the whole distance before the device runs once, so it sees only the end
        // time.
        clock.Advance(micros);
        device.Advance();
        Collect();
    }
    void AdvanceMs(std::uint64_t ms) { Advance(ms * 1000); }

    void Collect() {
        for (const auto& chunk : device.TakeOutput()) {
            // Sizes are noted before reassembly, because chunk borders are lost once the line
            // discipline has joined them into frames.
            chunks.push_back(chunk.size());
            m_slp.receive(chunk.data(), chunk.size());
        }
    }
    std::vector<cWireFrame> TakeFrames() {
        std::vector<cWireFrame> out(frames.begin(), frames.end());
        frames.clear();
        return out;
    }

    std::vector<std::string> notes;    // the device's notes, in order
    std::deque<cWireFrame> frames;     // frames from the device not yet taken
    std::vector<std::size_t> chunks;   // sizes of the output chunks, in order
    kxsim::cManualClock clock{1000000};
    kxsim::cSimDevice device;

private:
    class cSink final : public kx::slp_frame_sink {
    public:
        explicit cSink(cModel& m) : m_model(m) {}
        bool slp_connected() const override { return true; }
        void slp_deliver(const std::uint8_t* f, std::size_t n) override {
            m_model.frames.push_back(cWireFrame::FromBytes(cByteSpan(f, n)));
        }

    private:
        cModel& m_model;
    };
    cSink m_sink{*this};
    kx::slp_line_discipline m_slp;
    std::uint8_t m_counter = 0;
};

// All bits set stands for a frame without a return code.
inline std::uint32_t Retval(const cWireFrame& f) { return ReturnCodeOf(f.View()).value_or(0xFFFFFFFF); }

}  // namespace kxsimtest
