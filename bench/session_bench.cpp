// Round-trip latency of a get-value request through the device session,
// next to a raw write/read round trip of the same request bytes on the same
// transport, in the same run: the in-process pair (the session's own cost:
// request lock, link, reader thread, dispatcher, response FIFO) and a pty
// with the platform's device port (the cost of the real I/O path). The
// ratio session / raw on each transport is the figure to watch.
#include <benchmark/benchmark.h>

#include <memory>

#include "device_endpoint.h"
#include "link/cHardwareStream.h"
#include "scripted_device.h"
#include "session/cPassThruState.h"

namespace {

using namespace kx;
using namespace kx::vexa;
using namespace kxtest;

const cWireFrame kRequest = MakeRequest(kMainBoardAddress, 1, sGetValue{0x2F});
const Bytes kRequestPacket = SlpPacket(kRequest);
// 4 header bytes and the 28-byte cGetValueResp.
constexpr std::size_t kResponsePacket = 32;

template <class Stream>
void RawRoundTrips(benchmark::State& state, Stream& stream) {
    std::uint8_t buffer[8192];
    for (auto _ : state) {
        stream.Write(kRequestPacket.data(), kRequestPacket.size());
        std::size_t got = 0;
        while (got < kResponsePacket) {
            int n = stream.Read(buffer, sizeof buffer);
            if (n <= 0) {
                state.SkipWithError("stream ended");
                return;
            }
            got += static_cast<std::size_t>(n);
        }
    }
}

void SessionRoundTrips(benchmark::State& state, cPassThruState& session) {
    for (auto _ : state) benchmark::DoNotOptimize(session.GetDeviceValue(kMainBoardAddress, 0x2F));
}

struct Device {
    cScriptedDevice device;
    cModelDevice model;
    Device() {
        model.SetValue(0x2F, 12600);
        device.SetResponder(model.Responder());
    }
};

void BM_InProcess_Raw(benchmark::State& state) {
    Device d;
    cInProcessHost host(d.device);
    RawRoundTrips(state, host);
}

void BM_InProcess_Session(benchmark::State& state) {
    Device d;
    auto stream = std::make_unique<cAttachedStream>(
        [&](const std::wstring&) { return std::make_shared<cInProcessHost>(d.device); });
    cPassThruState session(L"bench", 1, std::move(stream));
    session.StartLink();
    SessionRoundTrips(state, session);
    session.MarkConnectionBroken();
}

void BM_Pty_Raw(benchmark::State& state) {
    Device d;
    auto endpoint = cDeviceEndpoint::Create();
    endpoint->Attach(d.device);
    cHardwareStream stream;
    stream.Open(endpoint->Path());
    RawRoundTrips(state, stream);
    stream.Stop();
}

void BM_Pty_Session(benchmark::State& state) {
    Device d;
    auto endpoint = cDeviceEndpoint::Create();
    endpoint->Attach(d.device);
    cPassThruState session(endpoint->Path(), 1);
    session.StartLink();
    SessionRoundTrips(state, session);
    session.MarkConnectionBroken();
}

}  // namespace

BENCHMARK(BM_InProcess_Raw)->UseRealTime();
BENCHMARK(BM_InProcess_Session)->UseRealTime();
BENCHMARK(BM_Pty_Raw)->UseRealTime();
BENCHMARK(BM_Pty_Session)->UseRealTime();
