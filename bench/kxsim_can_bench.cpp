// The simulated device's CAN path: how many 16-byte messages (4 identifier
// bytes, 12 bytes on the wire frame's payload) per second of real time the
// model takes in, puts on the bus and confirms, with instant bus timing and
// no per-message pace, and the same traffic's time on a 500 kbit/s wire (the
// "wire_us_per_msg" counter) for comparison. Runs on the model directly: no
// transport, no library.
#include <benchmark/benchmark.h>

#include "bus/can_bus.h"
#include "device/cSimDevice.h"
#include "device/sim_clock.h"
#include "link/slp_packet.h"
#include "session/vexa_payloads.h"

namespace {

using namespace kx::vexa;

std::vector<std::uint8_t> Packet(const cWireFrame& frame) {
    std::vector<std::uint8_t> packet(kx::kSlpHeaderSize + frame.Size());
    kx::slp_put_header(packet.data(), static_cast<std::uint16_t>(frame.Size()));
    std::copy(frame.Bytes().begin(), frame.Bytes().end(), packet.begin() + kx::kSlpHeaderSize);
    return packet;
}

void BM_CanWriteThroughTheModel(benchmark::State& state) {
    const auto batch = static_cast<std::uint16_t>(state.range(0));
    kxsim::cManualClock clock;
    kxsim::sDeviceConfig config =
        kxsim::HealthyDevice("SIMRAXO010001230", kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
    config.timing.txFrameMicros = 0;
    config.timing.txQueueDepth = 1u << 16;
    kxsim::cSimDevice device(config, clock);
    device.HostOpened();
    const cVexaAddress can(0x01, 5);
    for (const auto& f : {MakeRequest(can, 1, sOpenChannel{0, 500000}), MakeRequest(can, 2, sSetPin{1, 6, 14})}) {
        const auto p = Packet(f);
        device.Receive(p.data(), p.size());
    }
    device.Advance();
    device.TakeOutput();

    // One write of `batch` messages, as the library packs it.
    const std::vector<std::uint8_t> message{0, 0, 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> bytes;
    std::uint16_t maj = 3;
    for (auto _ : state) {
        state.PauseTiming();
        bytes.clear();
        for (std::uint16_t min = batch; min >= 1; --min) {
            sOutboundData m;
            m.data = cByteSpan(message);
            const auto p = Packet(MakeRequest(can, maj, m, min));
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        maj = static_cast<std::uint16_t>(maj % 255 + 1);
        state.ResumeTiming();
        device.Receive(bytes.data(), bytes.size());
        device.Advance();
        benchmark::DoNotOptimize(device.TakeOutput());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batch);
    kxsim::sCanFrame frame;
    frame.id = 0x123;
    frame.dlc = 8;
    state.counters["wire_us_per_msg"] = static_cast<double>(kxsim::cCanBus::WireMicros(frame, 500000));
}
BENCHMARK(BM_CanWriteThroughTheModel)->Arg(1)->Arg(100)->Arg(10000);

}  // namespace
