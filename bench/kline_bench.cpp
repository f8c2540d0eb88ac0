// A KWP2000 request and its answer on a K line at 10400 bit/s with wire
// timing, through the library's exports against the simulated device in
// process, on the real clock: PassThruWriteMsgs of TesterPresent (81 10 F1
// 3E), then PassThruReadMsgs until the ECU's 7E. The ECU answers P2 (25 ms)
// after the request's last byte, its bytes back to back; the tester's P3_MIN
// and P4_MIN are 0, so the bus time is the request's five bytes, P2 and the
// answer's five bytes. The counters: "bus_us", that time; "round_trip_us",
// the mean measured round trip; "ratio", the one over the other (the goal:
// within 1.05, the library adding no visible delay).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "bus/kline_bus.h"
#include "firmware/carried_images.h"
#include "host/in_process_catalog.h"
#include "host/simulator.h"
#include "j2534.h"
#include "platform/device_catalog.h"

namespace {

constexpr std::uint64_t kP2Micros = 25000;
constexpr std::uint32_t kRequestBytes = 5;  // 81 10 F1 3E and the checksum
constexpr std::uint32_t kAnswerBytes = 5;   // 81 F1 10 7E and the checksum

std::unique_ptr<kxsim::cSimulator> KLineSimulator() {
    kxsim::sDeviceConfig device = kxsim::HealthyDevice("SIMRAXO010009970", kx::firmware::kCarriedBootloaderCrc,
                                                       kx::firmware::kCarriedFirmwareCrc);
    device.vehicle.buses.push_back(kxsim::sBusConfig{"k-line", kxsim::eBusKind::KLine, kxsim::eBusTiming::Wire, 7, 15, 10400});
    device.vehicle.ecus.push_back({"engine", "k-line", "kwp2000",
                                   R"({"name": "engine", "bus": "k-line", "kind": "kwp2000", "p2_ms": 25})"});
    kxsim::sScenario scenario;
    scenario.devices.push_back(device);
    kxsim::sSimulatorOptions options;
    options.transport = kxsim::eTransportKind::InProcess;
    return std::make_unique<kxsim::cSimulator>(scenario, options);
}

PASSTHRU_MSG Kwp(std::initializer_list<std::uint8_t> bytes) {
    PASSTHRU_MSG m{};
    m.ProtocolID = ISO14230;
    for (std::uint8_t b : bytes) m.Data[m.DataSize++] = b;
    return m;
}

struct KLineRig {
    std::unique_ptr<kxsim::cSimulator> sim = KLineSimulator();
    std::shared_ptr<kx::platform::iDeviceCatalog> previous =
        kx::platform::InstallDeviceCatalog(std::make_shared<kxsim::cInProcessCatalog>(*sim));
    std::uint32_t device = 0, channel = 0;
    bool ready = false;

    KLineRig() {
        if (PassThruOpen(nullptr, &device) != STATUS_NOERROR) return;
        if (PassThruConnect(device, ISO14230, 0, 10400, &channel) != STATUS_NOERROR) return;
        SCONFIG timing[] = {{P3_MIN, 0}, {P4_MIN, 0}};
        SCONFIG_LIST list{2, timing};
        if (PassThruIoctl(channel, SET_CONFIG, &list, nullptr) != STATUS_NOERROR) return;
        PASSTHRU_MSG mask = Kwp({0x00}), pattern = Kwp({0x00});
        std::uint32_t filter = 0;
        if (PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter) != STATUS_NOERROR) return;
        PASSTHRU_MSG start = Kwp({0x81, 0x10, 0xF1, 0x81});
        PASSTHRU_MSG answer{};
        ready = PassThruIoctl(channel, FAST_INIT, &start, &answer) == STATUS_NOERROR && answer.DataSize == 6 &&
                answer.Data[3] == 0xC1;
    }
    ~KLineRig() {
        if (device) PassThruClose(device);
        kx::platform::InstallDeviceCatalog(previous);
    }

    // One TesterPresent and its answer; false when either fails.
    bool RoundTrip() {
        PASSTHRU_MSG request = Kwp({0x81, 0x10, 0xF1, 0x3E});
        std::uint32_t n = 1;
        if (PassThruWriteMsgs(channel, &request, &n, 1000) != STATUS_NOERROR || n != 1) return false;
        for (;;) {
            PASSTHRU_MSG in{};
            n = 1;
            if (PassThruReadMsgs(channel, &in, &n, 1000) != STATUS_NOERROR || n != 1) return false;
            if ((in.RxStatus & START_OF_MESSAGE) == 0 && in.DataSize == 4 && in.Data[3] == 0x7E) return true;
        }
    }
};

void BM_KwpRoundTripAtWireTiming(benchmark::State& state) {
    KLineRig rig;
    if (!rig.ready) return state.SkipWithError("no K-line session");
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!rig.RoundTrip()) return state.SkipWithError("round trip failed");
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total += took;
        state.SetIterationTime(took);
    }
    const double bus = static_cast<double>((kRequestBytes + kAnswerBytes) * kxsim::cKLineBus::ByteMicros(10400, 10) + kP2Micros);
    const double measured = total / static_cast<double>(state.iterations()) * 1e6;
    state.counters["bus_us"] = bus;
    state.counters["round_trip_us"] = measured;
    state.counters["ratio"] = measured / bus;
}
BENCHMARK(BM_KwpRoundTripAtWireTiming)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
