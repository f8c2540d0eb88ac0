// A J1939 broadcast of the largest size (1785 bytes: a BAM announce and 255
// packets) received through the library's exports against the simulated
// device in process, on a 250 kbit/s bus with wire timing, next to the time
// the same traffic takes on the wire: the Request frame, the announce, and
// each packet after the sender's broadcast gap, every frame with its real
// bit count. The counter "wire_ms" is that wire time, "ratio" the real time
// of a reception over it (the goal: within 5 %, ratio at most 1.05). The
// sender's gap is 5 ms here (J1939 senders use 50 to 200 ms) so that one
// reception takes about 1.4 s rather than 13 s; the ratio is what counts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bus/can_bus.h"
#include "bus/j1939_transport.h"
#include "firmware/carried_images.h"
#include "host/in_process_catalog.h"
#include "host/simulator.h"
#include "j2534.h"

namespace {

constexpr std::uint32_t kGapMs = 5;
constexpr std::uint32_t kBaud = 250000;
constexpr std::uint32_t kComponentIdPgn = 65259;
constexpr std::uint8_t kSender = 0x30;

std::string ComponentId() {
    std::string id(kxsim::j1939::kMaxTransportBytes, 'x');
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<char>('A' + i % 26);
    return id;
}

kxsim::sScenario Scenario() {
    kxsim::sDeviceConfig c =
        kxsim::HealthyDevice("SIMRAXO010019391", kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
    kxsim::sVehicleConfig v;
    kxsim::sBusConfig bus;
    bus.name = "j1939";
    bus.kind = kxsim::eBusKind::Can;
    bus.timing = kxsim::eBusTiming::Wire;
    bus.pinA = 6;
    bus.pinB = 14;
    bus.baud = kBaud;
    v.buses.push_back(bus);
    kxsim::sEcuConfig ecu;
    ecu.name = "sender";
    ecu.bus = "j1939";
    ecu.kind = "j1939";
    ecu.settingsJson = R"({"name": "sender", "bus": "j1939", "kind": "j1939", "address": 48, "bam_gap_ms": )" +
                       std::to_string(kGapMs) + R"(, "component_id": ")" + ComponentId() + R"("})";
    v.ecus.push_back(ecu);
    c.vehicle = v;
    kxsim::sScenario s;
    s.devices.push_back(c);
    return s;
}

// The wire time of the exchange: the Request, the announce, and each packet
// after the gap.
double WireMillis() {
    using namespace kxsim::j1939;
    auto wire = [](const kxsim::sCanFrame& f) { return static_cast<double>(kxsim::cCanBus::WireMicros(f, kBaud)); };
    sId request;
    request.pgn = kPgnRequest;
    request.source = 0xF1;
    double micros = wire(Frame(request, {0xEB, 0xFE, 0x00}));
    const std::string data = ComponentId();
    sId cm;
    cm.priority = 7;
    cm.pgn = 0xEC00;
    cm.source = kSender;
    micros += wire(Frame(cm, {0x20, 0xF9, 0x06, 255, 0xFF, 0xEB, 0xFE, 0x00}));
    sId dt = cm;
    dt.pgn = 0xEB00;
    for (std::size_t seq = 1; seq <= 255; ++seq) {
        std::vector<std::uint8_t> bytes(8, 0xFF);
        bytes[0] = static_cast<std::uint8_t>(seq);
        for (std::size_t i = 0; i < 7 && (seq - 1) * 7 + i < data.size(); ++i) bytes[1 + i] = data[(seq - 1) * 7 + i];
        micros += kGapMs * 1000.0 + wire(Frame(dt, bytes));
    }
    return micros / 1000.0;
}

void BM_J1939BamReception(benchmark::State& state) {
    kxsim::sSimulatorOptions options;
    options.transport = kxsim::eTransportKind::InProcess;
    kxsim::cSimulator sim(Scenario(), options);
    auto previous = kx::platform::InstallDeviceCatalog(std::make_shared<kxsim::cInProcessCatalog>(sim));
    std::uint32_t device = 0, channel = 0;
    std::int32_t status = ERR_DEVICE_NOT_CONNECTED;
    for (int i = 0; i < 500 && (status = PassThruOpen(nullptr, &device)) == ERR_DEVICE_NOT_CONNECTED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the simulator's device is arriving
    if (status != STATUS_NOERROR || PassThruConnect(device, J1939_PS, CAN_29BIT_ID, kBaud, &channel) != STATUS_NOERROR) {
        state.SkipWithError("no J1939 channel");
        kx::platform::InstallDeviceCatalog(previous);
        return;
    }
    SCONFIG pins{J1939_PINS, 0x0304};
    SCONFIG_LIST list{1, &pins};
    PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    PASSTHRU_MSG mask{}, pattern{};
    mask.ProtocolID = pattern.ProtocolID = J1939_PS;
    mask.TxFlags = pattern.TxFlags = CAN_29BIT_ID;
    mask.DataSize = pattern.DataSize = 3;
    mask.Data[1] = mask.Data[2] = 0xFF;
    pattern.Data[1] = 0xFE;
    pattern.Data[2] = 0xEB;
    std::uint32_t filter = 0;
    PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);

    PASSTHRU_MSG request{};
    request.ProtocolID = J1939_PS;
    request.TxFlags = CAN_29BIT_ID;
    const std::uint8_t bytes[] = {0x18, 0xEA, 0xFF, 0xF1, 0xFF, 0xEB, 0xFE, 0x00};
    std::memcpy(request.Data, bytes, sizeof bytes);
    request.DataSize = sizeof bytes;
    static PASSTHRU_MSG got;
    double realMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t n = 1;
        PassThruWriteMsgs(channel, &request, &n, 0);
        bool whole = false;
        while (!whole) {
            n = 1;
            if (PassThruReadMsgs(channel, &got, &n, 5000) != STATUS_NOERROR || n == 0) break;
            whole = got.DataSize == 5 + kxsim::j1939::kMaxTransportBytes;
        }
        realMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!whole) state.SkipWithError("the broadcast did not arrive whole");
    }
    const double wire = WireMillis();
    state.counters["wire_ms"] = wire;
    state.counters["ratio"] = state.iterations() ? realMs / state.iterations() / wire : 0.0;
    PassThruDisconnect(channel);
    PassThruClose(device);
    kx::platform::InstallDeviceCatalog(previous);
}
BENCHMARK(BM_J1939BamReception)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
