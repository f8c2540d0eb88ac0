// Round-trip latency of a get-value request through the device session,
// next to a raw write/read round trip of the same request bytes on the same
// transport, in the same run, against the simulated device: over its
// in-process pair (the session's own cost: response slot, link, reader
// thread, dispatcher) and over its pty opened by the platform's device port
// (the real I/O path). The ratio session / raw on each transport is the
// figure to watch. On the in-process pair the device answers inside the
// raw client's Write, so BM_InProcess_Raw is a plain call; next to it,
// BM_InProcess_RawThroughAReader reads the answers on a thread of its own
// as the session does, the floor of any host built that way.
//
// The *_BesideWaiter runs measure the same round trip while another thread
// of the same device waits for an answer that the device holds back (as a
// write waits for its confirmations): it should cost the round trip nothing.
//
// Beside them, PassThruOpen + PassThruClose of the simulated device on its
// pty, found through the library's catalog as an application finds it: an
// open costs a handful of round trips, so its ratio to the raw round trip
// shows whatever else an open waits for.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "j2534.h"

#include "host/simulator.h"
#include "link/cHardwareStream.h"
#include "link/slp_packet.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"

namespace {

using namespace kx;
using namespace kx::vexa;

std::vector<std::uint8_t> RequestPacket() {
    const cWireFrame frame = MakeRequest(kMainBoardAddress, 1, sGetValue{0x2B});
    std::vector<std::uint8_t> packet(kSlpHeaderSize + frame.Size());
    slp_put_header(packet.data(), static_cast<std::uint16_t>(frame.Size()));
    std::copy(frame.Bytes().begin(), frame.Bytes().end(), packet.begin() + kSlpHeaderSize);
    return packet;
}
// The SLP header and the 28-byte cGetValueResp.
constexpr std::size_t kResponsePacket = kSlpHeaderSize + 28;

std::filesystem::path BenchFolder() {
    return std::filesystem::temp_directory_path() / ("kxsim-bench-" + std::to_string(::getpid()));
}

std::filesystem::path AnnouncementFolder() { return BenchFolder() / "kxsim"; }

// A registration of the run's own that names the announcement folder, so
// that the library's catalog finds the simulator; removed with the folder
// once the run is over.
struct BenchSettings {
    BenchSettings() {
        std::filesystem::create_directories(BenchFolder());
        const std::filesystem::path file = BenchFolder() / "registration.json";
        std::ofstream(file) << "{\"SimulatorFolder\": \"" << AnnouncementFolder().string() << "\"}\n";
        ::setenv("KEXPT432_REGISTRATION", file.c_str(), 1);
    }
    ~BenchSettings() {
        std::error_code ec;
        std::filesystem::remove_all(BenchFolder(), ec);
    }
} g_settings;

std::unique_ptr<kxsim::cSimulator> Simulator(kxsim::eTransportKind kind) {
    kxsim::sScenario scenario;
    scenario.devices.push_back(
        kxsim::HealthyDevice("SIMRAXO010009990", kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc));
    kxsim::sSimulatorOptions options;
    options.transport = kind;
    if (kind == kxsim::eTransportKind::System)
        options.folder = AnnouncementFolder().string();
    return std::make_unique<kxsim::cSimulator>(scenario, options);
}

std::wstring Endpoint(kxsim::cSimulator& sim) {
    const std::string path = sim.Device(0).Endpoint();
    // The pty appears shortly after the simulator starts.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::wstring(path.begin(), path.end());
}

void RawRoundTrips(benchmark::State& state, cByteStream& stream) {
    const std::vector<std::uint8_t> packet = RequestPacket();
    std::uint8_t buffer[8192];
    for (auto _ : state) {
        stream.Write(packet.data(), packet.size());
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

// The same ping-pong with the answers read on a reader thread of the client's
// own and handed to the requesting thread: two thread wake-ups a round trip,
// the least a host that reads on a thread of its own pays. On the in-process
// pair the device answers inside Write, so RawRoundTrips has none.
void RawRoundTripsThroughAReader(benchmark::State& state, cByteStream& stream) {
    const std::vector<std::uint8_t> packet = RequestPacket();
    std::mutex mutex;
    std::condition_variable answered;
    std::size_t received = 0;  // bytes, guarded by mutex
    bool ended = false;
    std::thread reader([&] {
        std::uint8_t buffer[8192];
        for (;;) {
            const int n = stream.Read(buffer, sizeof buffer);
            std::lock_guard<std::mutex> lock(mutex);
            if (n <= 0) {
                ended = true;
                answered.notify_all();
                return;
            }
            received += static_cast<std::size_t>(n);
            answered.notify_all();
        }
    });
    std::size_t expected = 0;
    for (auto _ : state) {
        stream.Write(packet.data(), packet.size());
        expected += kResponsePacket;
        std::unique_lock<std::mutex> lock(mutex);
        answered.wait(lock, [&] { return ended || received >= expected; });
        if (ended) {
            state.SkipWithError("stream ended");
            break;
        }
    }
    stream.Stop();
    reader.join();
}

void SessionRoundTrips(benchmark::State& state, cPassThruState& session) {
    for (auto _ : state) benchmark::DoNotOptimize(session.GetDeviceValue(kMainBoardAddress, 0x2B));
}

// The round trips while a request of another thread waits for an answer
// that the device keeps back until the measurement is over.
void SessionRoundTripsBesideWaiter(benchmark::State& state, kxsim::cSimulator& sim, cPassThruState& session) {
    kxsim::sFaultRule rule;
    rule.command = cGetValue;
    rule.argument = 0x2A;
    rule.action = kxsim::eFaultAction::Withhold;
    sim.Device(0).Control([&](kxsim::cSimDevice& d) { d.AddFault(rule); });
    std::thread waiter([&] {
        try {
            session.GetDeviceValue(kMainBoardAddress, 0x2A);
        } catch (const vexaErrorBase&) {
        }
    });
    if (!sim.Device(0).WaitFor([](const kxsim::cSimDevice& d) { return d.WithheldCount() == 1; }, 5000)) {
        state.SkipWithError("the waiting request never reached the device");
    } else {
        SessionRoundTrips(state, session);
    }
    sim.Device(0).Control([](kxsim::cSimDevice& d) { d.ReleaseWithheld(); });
    waiter.join();
}

std::unique_ptr<cDeviceStream> InProcessStream(kxsim::cSimulator& sim) {
    return std::make_unique<cAttachedStream>([&](const std::wstring&) -> std::shared_ptr<cByteStream> {
        for (int i = 0; i < 500; ++i) {
            if (std::unique_ptr<cByteStream> end = sim.Open(0)) return std::shared_ptr<cByteStream>(std::move(end));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        throw vexaError(nullptr, L"no device");
    });
}

// The raw client's end of the in-process pair; null when the device never
// came up.
std::unique_ptr<cByteStream> HostEnd(kxsim::cSimulator& sim) {
    std::unique_ptr<cByteStream> host;
    for (int i = 0; i < 500 && !host; ++i) {
        host = sim.Open(0);
        if (!host) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return host;
}

void BM_InProcess_Raw(benchmark::State& state) {
    auto sim = Simulator(kxsim::eTransportKind::InProcess);
    std::unique_ptr<cByteStream> host = HostEnd(*sim);
    if (!host) return state.SkipWithError("no device");
    RawRoundTrips(state, *host);
    host->Stop();
}

void BM_InProcess_RawThroughAReader(benchmark::State& state) {
    auto sim = Simulator(kxsim::eTransportKind::InProcess);
    std::unique_ptr<cByteStream> host = HostEnd(*sim);
    if (!host) return state.SkipWithError("no device");
    RawRoundTripsThroughAReader(state, *host);
}

void BM_InProcess_Session(benchmark::State& state) {
    auto sim = Simulator(kxsim::eTransportKind::InProcess);
    cPassThruState session(L"bench", 1, InProcessStream(*sim));
    session.StartLink();
    SessionRoundTrips(state, session);
    session.MarkConnectionBroken();
}

void BM_InProcess_SessionBesideWaiter(benchmark::State& state) {
    auto sim = Simulator(kxsim::eTransportKind::InProcess);
    cPassThruState session(L"bench", 1, InProcessStream(*sim));
    session.StartLink();
    SessionRoundTripsBesideWaiter(state, *sim, session);
    session.MarkConnectionBroken();
}

void BM_Pty_Raw(benchmark::State& state) {
    auto sim = Simulator(kxsim::eTransportKind::System);
    cHardwareStream stream;
    stream.Open(Endpoint(*sim));
    RawRoundTrips(state, stream);
    stream.Stop();
}

void BM_Pty_Session(benchmark::State& state) {
    auto sim = Simulator(kxsim::eTransportKind::System);
    cPassThruState session(Endpoint(*sim), 1);
    session.StartLink();
    SessionRoundTrips(state, session);
    session.MarkConnectionBroken();
}

void BM_Pty_SessionBesideWaiter(benchmark::State& state) {
    auto sim = Simulator(kxsim::eTransportKind::System);
    cPassThruState session(Endpoint(*sim), 1);
    session.StartLink();
    SessionRoundTripsBesideWaiter(state, *sim, session);
    session.MarkConnectionBroken();
}

void BM_Pty_OpenClose(benchmark::State& state) {
    auto sim = Simulator(kxsim::eTransportKind::System);
    Endpoint(*sim);
    std::uint32_t deviceId = 0;
    // The announcement may follow the pty by a moment.
    std::int32_t status = ERR_DEVICE_NOT_CONNECTED;
    for (int i = 0; i < 500 && (status = PassThruOpen(nullptr, &deviceId)) == ERR_DEVICE_NOT_CONNECTED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (status != STATUS_NOERROR) return state.SkipWithError("the simulated device does not open");
    PassThruClose(deviceId);
    for (auto _ : state) {
        if (PassThruOpen(nullptr, &deviceId) != STATUS_NOERROR) return state.SkipWithError("open failed");
        PassThruClose(deviceId);
    }
}

}  // namespace

BENCHMARK(BM_InProcess_Raw)->UseRealTime();
BENCHMARK(BM_InProcess_RawThroughAReader)->UseRealTime();
BENCHMARK(BM_InProcess_Session)->UseRealTime();
BENCHMARK(BM_InProcess_SessionBesideWaiter)->UseRealTime();
BENCHMARK(BM_Pty_Raw)->UseRealTime();
BENCHMARK(BM_Pty_Session)->UseRealTime();
BENCHMARK(BM_Pty_SessionBesideWaiter)->UseRealTime();
BENCHMARK(BM_Pty_OpenClose)->UseRealTime();
