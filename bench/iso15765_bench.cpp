// A UDS download through the library's ISO 15765 channel against the
// simulated device and its engine ECU, in process: each iteration is one
// TransferData round trip of 4095 bytes (service, block counter and 4093
// data bytes; a first frame and 585 consecutive frames paced by the ECU's
// flow control, BS 0 and STmin 0) and the ECU's answer.
//
//   Wire: the bus at 500 kbit/s with wire timing. Next to the measured round
//   trip ("round_trip_ms") stands the wire time of the same frames computed
//   from their bit times ("wire_ms": first frame, flow control, consecutive
//   frames, answer, as the bus logged them) and the ratio of the two
//   ("vs_wire"; the goal is at most 1.05).
//   Instant: the same transfer with instant bus timing and no device time
//   per frame: the host's overhead (items_per_second is messages per second,
//   bytes_per_second the payload).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "process_cpu.h"
#include "bus/can_bus.h"
#include "device/cSimDevice.h"
#include "firmware/carried_images.h"
#include "host/in_process_catalog.h"
#include "host/simulator.h"
#include "j2534.h"

namespace {

using tBytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBlockData = 4093;  // a 4095-byte TransferData: service, counter, data
constexpr std::uint32_t kBlocks = 64;
constexpr std::uint32_t kKeyMask = 0x4B58534Du;  // the ECU's key function: seed XOR this

std::unique_ptr<kxsim::cSimulator> Simulator(kxsim::eBusTiming timing) {
    kxsim::sDeviceConfig device = kxsim::HealthyDevice("SIMRAXO010009970", kx::firmware::kCarriedBootloaderCrc,
                                                       kx::firmware::kCarriedFirmwareCrc);
    device.vehicle.buses.at(0).timing = timing;
    device.timing.txFrameMicros = 0;
    device.vehicle.ecus.resize(1);
    device.vehicle.ecus[0].settingsJson =
        R"({"name": "engine", "bus": "hs-can", "kind": "obd2", "uds": {}, "bs": 0, "stmin": 0, "response_delay_ms": 0})";
    kxsim::sScenario scenario;
    scenario.devices.push_back(device);
    kxsim::sSimulatorOptions options;
    options.transport = kxsim::eTransportKind::InProcess;
    return std::make_unique<kxsim::cSimulator>(scenario, options);
}

PASSTHRU_MSG IsoMessage(const tBytes& data) {
    PASSTHRU_MSG m{};
    m.ProtocolID = ISO15765;
    m.TxFlags = ISO15765_FRAME_PAD;
    m.DataSize = static_cast<std::uint32_t>(data.size());
    std::memcpy(m.Data, data.data(), data.size());
    return m;
}

tBytes ToEcu(const tBytes& request) {
    tBytes out = {0x00, 0x00, 0x07, 0xE0};
    out.insert(out.end(), request.begin(), request.end());
    return out;
}

// PassThruOpen of the simulated device, an ISO 15765 channel with a
// flow-control filter for the engine ECU, and the ECU ready for a download.
struct IsoRig {
    std::unique_ptr<kxsim::cSimulator> sim;
    std::shared_ptr<kx::platform::iDeviceCatalog> previous;
    std::uint32_t device = 0, channel = 0;
    std::string error;

    explicit IsoRig(kxsim::eBusTiming timing) : sim(Simulator(timing)) {
        previous = kx::platform::InstallDeviceCatalog(std::make_shared<kxsim::cInProcessCatalog>(*sim));
        if (PassThruOpen(nullptr, &device) != STATUS_NOERROR) {
            error = "no device";
            return;
        }
        if (PassThruConnect(device, ISO15765, 0, 500000, &channel) != STATUS_NOERROR) {
            error = "no ISO 15765 channel";
            channel = 0;
            return;
        }
        PASSTHRU_MSG mask = IsoMessage({0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = IsoMessage({0x00, 0x00, 0x07, 0xE8});
        PASSTHRU_MSG flow = IsoMessage({0x00, 0x00, 0x07, 0xE0});
        std::uint32_t filter = 0;
        if (PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter) != STATUS_NOERROR) {
            error = "no flow-control filter";
            channel = 0;
            return;
        }
        tBytes seed;
        if (!Ask({0x10, 0x02}, seed) || !Ask({0x27, 0x01}, seed) || seed.size() != 6) {
            error = "no seed";
            channel = 0;
            return;
        }
        const std::uint32_t key =
            (std::uint32_t{seed[2]} << 24 | std::uint32_t{seed[3]} << 16 | std::uint32_t{seed[4]} << 8 | seed[5]) ^ kKeyMask;
        tBytes answer;
        if (!Ask({0x27, 0x02, std::uint8_t(key >> 24), std::uint8_t(key >> 16), std::uint8_t(key >> 8), std::uint8_t(key)},
                 answer) ||
            answer != tBytes{0x67, 0x02} || !StartDownload()) {
            error = "the ECU refused the download";
            channel = 0;
        }
    }
    ~IsoRig() {
        if (device) PassThruClose(device);
        kx::platform::InstallDeviceCatalog(previous);
    }
    bool Ready() const { return channel != 0; }

    // RequestDownload of kBlocks blocks at address 0.
    bool StartDownload() {
        const std::uint32_t size = kBlocks * kBlockData;
        tBytes answer;
        return Ask({0x34, 0x00, 0x44, 0, 0, 0, 0, std::uint8_t(size >> 24), std::uint8_t(size >> 16),
                    std::uint8_t(size >> 8), std::uint8_t(size)},
                   answer) &&
               answer.size() == 4 && answer[0] == 0x74;
    }

    // One request to the ECU and its final answer (past any response pending).
    bool Ask(const tBytes& request, tBytes& answer) {
        PASSTHRU_MSG m = IsoMessage(ToEcu(request));
        std::uint32_t n = 1;
        if (PassThruWriteMsgs(channel, &m, &n, 5000) != STATUS_NOERROR || n != 1) return false;
        PASSTHRU_MSG rx{};
        for (int i = 0; i < 100; ++i) {
            n = 1;
            PassThruReadMsgs(channel, &rx, &n, 2000);
            if (n == 0) return false;
            // Transmit indications and start-of-message indications are not answers.
            if ((rx.RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) != 0 || rx.DataSize <= 4) continue;
            answer.assign(rx.Data + 4, rx.Data + rx.DataSize);
            if (answer.size() == 3 && answer[0] == 0x7F && answer[2] == 0x78) continue;
            return true;
        }
        return false;
    }

    // The wire time of the frames of the last transfer, from its first frame
    // to the end of the bus log (the ECU's answer), in microseconds.
    std::uint64_t LastTransferWireMicros() {
        return sim->Device(0).Control([](kxsim::cSimDevice& d) {
            const auto& log = d.Buses().Named("hs-can")->Log();
            std::size_t first = log.size();
            for (std::size_t i = log.size(); i-- > 0;)
                if (log[i].fromDevice && log[i].message.size() > 5 && log[i].message[4] == 0x1F && log[i].message[5] == 0xFF) {
                    first = i;
                    break;
                }
            std::uint64_t micros = 0;
            for (std::size_t i = first; i < log.size(); ++i)
                if (const auto frame = kxsim::CanFrameOf(log[i].message, (log[i].flags & 0x100) != 0))
                    micros += kxsim::cCanBus::WireMicros(*frame, 500000);
            return micros;
        });
    }
};

void TransferData(benchmark::State& state, kxsim::eBusTiming timing) {
    IsoRig rig(timing);
    if (!rig.Ready()) return state.SkipWithError(rig.error.c_str());
    tBytes block(2 + kBlockData);
    block[0] = 0x36;
    for (std::size_t i = 2; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    std::uint32_t sent = 0;
    double seconds = 0;
    tBytes answer;
    const double cpu = kxbench::ProcessCpuSeconds();
    for (auto _ : state) {
        if (sent == kBlocks) {
            state.PauseTiming();
            if (!rig.Ask({0x37}, answer) || !rig.StartDownload()) return state.SkipWithError("no new download");
            sent = 0;
            state.ResumeTiming();
        }
        block[1] = static_cast<std::uint8_t>(sent + 1);
        const auto start = std::chrono::steady_clock::now();
        if (!rig.Ask(block, answer) || answer != tBytes{0x76, block[1]}) return state.SkipWithError("block refused");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++sent;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
    const double roundTripMs = seconds * 1000 / static_cast<double>(state.iterations());
    state.counters["round_trip_ms"] = roundTripMs;
    state.counters["process_cpu_us_per_msg"] = (kxbench::ProcessCpuSeconds() - cpu) * 1e6 / static_cast<double>(state.iterations());
    if (timing == kxsim::eBusTiming::Wire) {
        const double wireMs = static_cast<double>(rig.LastTransferWireMicros()) / 1000;
        state.counters["wire_ms"] = wireMs;
        state.counters["vs_wire"] = wireMs > 0 ? roundTripMs / wireMs : 0;
    }
}

BENCHMARK_CAPTURE(TransferData, Wire, kxsim::eBusTiming::Wire)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(TransferData, Instant, kxsim::eBusTiming::Instant)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
