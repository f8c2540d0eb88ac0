// Throughput of a CAN channel through the library's exports against the
// simulated device, next to a bare client that writes the same SLP bytes
// and reads the same answers on the same transport, in the same run: over
// the simulator's in-process pair (the library's own cost) and over its pty
// (the real I/O path). The ratios library / raw are the figures to watch.
//
//   Write/<batch>: PassThruWriteMsgs of <batch> 16-byte CAN messages (a
//   4-byte identifier and 8 data bytes) with a time-out, so each call ends
//   with the device's last confirmation; raw: the same cOutboundData frames,
//   then the confirmations up to the last one.
//   Read: a burst of 10,000 frames from the bus read with PassThruReadMsgs;
//   raw: the same burst's cInboundData frames read by the client.
// items_per_second is messages per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <unistd.h>

#include "process_cpu.h"
#include "client/slp_client.h"
#include "firmware/carried_images.h"
#include "host/in_process_catalog.h"
#include "host/simulator.h"
#include "cPassThruLibrary.h"
#include "channels/cPassThruChannel.h"
#include "j2534.h"
#include "link/cHardwareStream.h"
#include "link/slp_packet.h"
#include "session/vexa_payloads.h"
#include "transport/raw_endpoint.h"

namespace {

using namespace kx::vexa;

constexpr cVexaAddress kCan{0x01, 0x05};
constexpr std::uint32_t kBurst = 10000;

void ReportProcessCpu(benchmark::State& state, double since, std::int64_t messages) {
    if (messages > 0) state.counters["process_cpu_us_per_msg"] = (kxbench::ProcessCpuSeconds() - since) * 1e6 / static_cast<double>(messages);
}

std::filesystem::path BenchFolder() {
    return std::filesystem::temp_directory_path() / ("kxchan-bench-" + std::to_string(::getpid()));
}

// A registration of the run's own naming the announcement folder, so that
// the library's catalog finds the simulator on its pty.
struct BenchSettings {
    BenchSettings() {
        std::filesystem::create_directories(BenchFolder());
        const std::filesystem::path file = BenchFolder() / "registration.json";
        std::ofstream(file) << "{\"SimulatorFolder\": \"" << (BenchFolder() / "kxsim").string() << "\"}\n";
        ::setenv("KEXPT432_REGISTRATION", file.c_str(), 1);
    }
    ~BenchSettings() {
        std::error_code ec;
        std::filesystem::remove_all(BenchFolder(), ec);
    }
} g_settings;

std::unique_ptr<kxsim::cSimulator> Simulator(bool pty, const kxsim::iClock* clock = nullptr) {
    kxsim::sDeviceConfig device = kxsim::HealthyDevice("SIMRAXO010009980", kx::firmware::kCarriedBootloaderCrc,
                                                       kx::firmware::kCarriedFirmwareCrc);
    device.timing.txQueueDepth = 20000;
    // The host's cost, not the bus's; a clock given stands still, and a frame
    // waits for it.
    device.timing.txFrameMicros = clock ? 1000 : 0;
    device.timing.rxQueueDepth = 2 * kBurst;
    device.vehicle.buses.push_back(kxsim::sBusConfig{"second-can", kxsim::eBusKind::Can, kxsim::eBusTiming::Instant, 3, 11, 500000});
    kxsim::sScenario scenario;
    scenario.devices.push_back(device);
    kxsim::sSimulatorOptions options;
    options.transport = pty ? kxsim::eTransportKind::System : kxsim::eTransportKind::InProcess;
    options.clock = clock;
    if (pty) options.folder = (BenchFolder() / "kxsim").string();
    return std::make_unique<kxsim::cSimulator>(scenario, options);
}

PASSTHRU_MSG Message(std::uint32_t i) {
    PASSTHRU_MSG m{};
    m.ProtocolID = CAN;
    m.DataSize = 12;
    m.Data[2] = 0x01;
    m.Data[3] = 0x23;
    m.Data[4] = static_cast<std::uint8_t>(i);
    m.Data[5] = static_cast<std::uint8_t>(i >> 8);
    return m;
}

// The library: PassThruOpen of the simulated device and a CAN channel on it.
struct LibraryRig {
    std::unique_ptr<kxsim::cSimulator> sim;
    std::shared_ptr<kx::platform::iDeviceCatalog> previous;
    bool installed = false;
    std::uint32_t device = 0, channel = 0;

    explicit LibraryRig(bool pty, const kxsim::iClock* clock = nullptr) : sim(Simulator(pty, clock)) {
        if (!pty) {
            previous = kx::platform::InstallDeviceCatalog(std::make_shared<kxsim::cInProcessCatalog>(*sim));
            installed = true;
        }
        std::int32_t status = ERR_DEVICE_NOT_CONNECTED;
        for (int i = 0; i < 500 && (status = PassThruOpen(nullptr, &device)) == ERR_DEVICE_NOT_CONNECTED; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the announcement follows the pty
        if (status == STATUS_NOERROR) PassThruConnect(device, CAN, 0, 500000, &channel);
    }
    ~LibraryRig() {
        if (device) PassThruClose(device);
        if (installed) kx::platform::InstallDeviceCatalog(previous);
    }
    bool Ready() const { return channel != 0; }
};

// The bare client: opens the CAN endpoint and its pins itself.
struct RawRig {
    std::unique_ptr<kxsim::cSimulator> sim;
    std::unique_ptr<kxsim::cSlpClient> client;

    explicit RawRig(bool pty) : sim(Simulator(pty)) {
        std::unique_ptr<kxsim::cRawEndpoint> endpoint;
        if (pty) {
            const std::string path = sim->Device(0).Endpoint();
            for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            auto stream = std::make_unique<kx::cHardwareStream>();
            stream->Open(std::wstring(path.begin(), path.end()));
            endpoint = kxsim::StreamEndpoint(std::move(stream));
        } else {
            endpoint = kxsim::StreamEndpoint(sim->Open(0));
        }
        client = std::make_unique<kxsim::cSlpClient>(std::move(endpoint));
        client->Request(MakeRequest(kMainBoardAddress, client->NextMaj(), sOpenDevice{}));
        client->Request(MakeRequest(kCan, client->NextMaj(), sOpenChannel{0, 500000}));
        client->Request(MakeRequest(kCan, client->NextMaj(), sSetPin{sSetPin::kConnect, 6, 14}));
    }
    bool Ready() const { return !client->Gone(); }
};

void LibraryWrite(benchmark::State& state, bool pty) {
    LibraryRig rig(pty);
    if (!rig.Ready()) return state.SkipWithError("no channel");
    const auto batch = static_cast<std::uint32_t>(state.range(0));
    std::vector<PASSTHRU_MSG> msgs;
    for (std::uint32_t i = 0; i < batch; ++i) msgs.push_back(Message(i));
    const double cpu = kxbench::ProcessCpuSeconds();
    for (auto _ : state) {
        std::uint32_t n = batch;
        if (PassThruWriteMsgs(rig.channel, msgs.data(), &n, 5000) != STATUS_NOERROR || n != batch)
            return state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
    ReportProcessCpu(state, cpu, state.iterations() * batch);
}

void RawWrite(benchmark::State& state, bool pty) {
    RawRig rig(pty);
    if (!rig.Ready()) return state.SkipWithError("no device");
    const auto batch = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        const std::uint16_t maj = rig.client->NextMaj();
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = 0; i < batch; ++i) {
            const PASSTHRU_MSG m = Message(i);
            sOutboundData out;
            out.timeout = 5000;
            out.data = cByteSpan(m.Data, m.DataSize);
            const cWireFrame frame = MakeRequest(kCan, maj, out, static_cast<std::uint16_t>(batch - i));
            const std::size_t at = bytes.size();
            bytes.resize(at + kx::kSlpHeaderSize + frame.Size());
            kx::slp_put_header(bytes.data() + at, static_cast<std::uint16_t>(frame.Size()));
            std::copy(frame.Bytes().begin(), frame.Bytes().end(), bytes.begin() + at + kx::kSlpHeaderSize);
        }
        for (std::size_t at = 0; at < bytes.size(); at += 16384)
            rig.client->SendBytes(std::vector<std::uint8_t>(bytes.begin() + at,
                                                            bytes.begin() + std::min(bytes.size(), at + 16384)));
        for (;;) {
            std::optional<cWireFrame> f = rig.client->Receive(5000);
            if (!f) return state.SkipWithError("no confirmation");
            const sFrameHeader h = f->Header();
            if (h.command == cIndication && h.majTid == maj && h.minTid == 1) break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void InjectBurst(kxsim::cSimulator& sim) {
    sim.Device(0).Control([](kxsim::cSimDevice& d) {
        d.InjectBusFrame("hs-can", {0, 0, 0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8}, 0, kBurst);
    });
}

void LibraryRead(benchmark::State& state, bool pty) {
    LibraryRig rig(pty);
    if (!rig.Ready()) return state.SkipWithError("no channel");
    PASSTHRU_MSG mask = Message(0), pattern = Message(0);
    mask.DataSize = pattern.DataSize = 4;
    std::memset(mask.Data, 0, 4);
    std::uint32_t filter = 0;
    PassThruStartMsgFilter(rig.channel, PASS_FILTER, &mask, &pattern, nullptr, &filter);
    std::vector<PASSTHRU_MSG> msgs(1000);
    const double cpu = kxbench::ProcessCpuSeconds();
    for (auto _ : state) {
        InjectBurst(*rig.sim);
        for (std::uint32_t got = 0; got < kBurst;) {
            std::uint32_t n = 1000;
            PassThruReadMsgs(rig.channel, msgs.data(), &n, 5000);
            if (n == 0) return state.SkipWithError("burst lost");
            got += n;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
    ReportProcessCpu(state, cpu, state.iterations() * kBurst);
}

void RawRead(benchmark::State& state, bool pty) {
    RawRig rig(pty);
    if (!rig.Ready()) return state.SkipWithError("no device");
    sTableAddFilter pass;
    const std::uint8_t zero[4] = {0, 0, 0, 0};
    pass.mask = cByteSpan(zero, 4);
    pass.pattern = cByteSpan(zero, 4);
    rig.client->Request(MakeRequest(kCan, rig.client->NextMaj(), pass));
    for (auto _ : state) {
        InjectBurst(*rig.sim);
        for (std::uint32_t got = 0; got < kBurst;) {
            std::optional<cWireFrame> f = rig.client->Receive(5000);
            if (!f) return state.SkipWithError("burst lost");
            if (f->Header().command == cInboundData) ++got;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBurst);
}

// Request latency: GET_CONFIG on a second channel of the device (CAN_PS on
// pins 3 and 11), alone (arg 0) and while the first channel's WriteMsgs with
// a time-out waits for a confirmation that the device's stopped clock holds
// back (arg 1). The two times should differ by no more than about one
// round trip.
void RequestLatency(benchmark::State& state, bool pty) {
    kxsim::cManualClock clock;
    LibraryRig rig(pty, &clock);
    if (!rig.Ready()) return state.SkipWithError("no channel");
    std::uint32_t second = 0;
    PassThruConnect(rig.device, CAN_PS, 0, 500000, &second);
    SCONFIG pins{J1962_PINS, 0x030B};
    SCONFIG_LIST list{1, &pins};
    if (!second || PassThruIoctl(second, SET_CONFIG, &list, nullptr) != STATUS_NOERROR)
        return state.SkipWithError("no second channel");
    std::thread write;
    if (state.range(0) == 1) {
        write = std::thread([&] {
            PASSTHRU_MSG m = Message(0);
            std::uint32_t n = 1;
            PassThruWriteMsgs(rig.channel, &m, &n, 600000);
        });
        // The write waits once its message is with the device.
        while (!rig.sim->Device(0).Control([](kxsim::cSimDevice& d) {
            for (const kxsim::cSimChannel* c : d.Channels())
                if (c->QueuedMessages() != 0) return true;
            return false;
        }))
            std::this_thread::yield();
    }
    SCONFIG rate{DATA_RATE, 0};
    SCONFIG_LIST get{1, &rate};
    for (auto _ : state)
        if (PassThruIoctl(second, GET_CONFIG, &get, nullptr) != STATUS_NOERROR) return state.SkipWithError("GET_CONFIG failed");
    clock.AdvanceMs(1000);
    if (write.joinable()) write.join();
}

// Resident memory of a process with 10 connected CAN channels (five devices,
// both CAN endpoints of each), before a burst of 100,000 frames through every
// channel, with the bursts waiting in the receive FIFOs, and once they have
// all been read: counters in MiB. One iteration.
std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_InProcess_RequestLatency(benchmark::State& s) { RequestLatency(s, false); }
void BM_Pty_RequestLatency(benchmark::State& s) { RequestLatency(s, true); }

void BM_InProcess_Memory10Channels(benchmark::State& state) {
    constexpr std::uint32_t kFrames = 100000;
    kxsim::sScenario scenario;
    for (int i = 0; i < 5; ++i) {
        kxsim::sDeviceConfig device = kxsim::HealthyDevice("SIMRAXO0100099" + std::to_string(i) + "0",
                                                           kx::firmware::kCarriedBootloaderCrc,
                                                           kx::firmware::kCarriedFirmwareCrc);
        device.timing.rxQueueDepth = 2 * kFrames;
        device.vehicle.buses.push_back(kxsim::sBusConfig{"second-can", kxsim::eBusKind::Can, kxsim::eBusTiming::Instant, 3, 11, 500000});
        scenario.devices.push_back(device);
    }
    kxsim::cSimulator sim(scenario, kxsim::sSimulatorOptions{});
    auto previous = kx::platform::InstallDeviceCatalog(std::make_shared<kxsim::cInProcessCatalog>(sim));
    std::vector<std::uint32_t> devices, channels;
    for (int i = 0; i < 5; ++i) {
        std::uint32_t device = 0, first = 0, second = 0;
        const std::string name = "RAXO #00099" + std::to_string(i);
        if (PassThruOpen(const_cast<char*>(name.c_str()), &device) != STATUS_NOERROR) break;
        devices.push_back(device);
        PassThruConnect(device, CAN, 0, 500000, &first);
        PassThruConnect(device, CAN_PS, 0, 500000, &second);
        SCONFIG pins{J1962_PINS, 0x030B};
        SCONFIG_LIST list{1, &pins};
        PassThruIoctl(second, SET_CONFIG, &list, nullptr);
        for (std::uint32_t ch : {first, second}) {
            PASSTHRU_MSG mask{}, pattern{};
            mask.ProtocolID = pattern.ProtocolID = ch == first ? CAN : CAN_PS;
            mask.DataSize = pattern.DataSize = 4;
            std::uint32_t filter = 0;
            PassThruStartMsgFilter(ch, PASS_FILTER, &mask, &pattern, nullptr, &filter);
            channels.push_back(ch);
        }
    }
    if (channels.size() != 10) state.SkipWithError("ten channels did not connect");
    std::vector<PASSTHRU_MSG> msgs(1000);
    for (auto _ : state) {
        const double before = ResidentBytes() / 1048576.0;
        for (int i = 0; i < 5; ++i)
            sim.Device(i).Control([](kxsim::cSimDevice& d) {
                d.InjectBusFrame("hs-can", {0, 0, 0x07, 0xE8, 1, 2, 3, 4, 5, 6, 7, 8}, 0, kFrames);
                d.InjectBusFrame("second-can", {0, 0, 0x07, 0xE9, 1, 2, 3, 4, 5, 6, 7, 8}, 0, kFrames);
            });
        // Wait until the bursts stop arriving (all, or what the device let through).
        for (std::uint32_t ch : channels) {
            auto channel = kx::Library().Channels().get(ch);
            std::uint32_t seen = 0;
            while (channel->ReceiveFifo().Contained() < kFrames) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                const std::uint32_t now = channel->ReceiveFifo().Contained();
                if (now == seen) break;
                seen = now;
            }
        }
        const double full = ResidentBytes() / 1048576.0;
        for (std::uint32_t ch : channels)
            for (std::uint32_t got = 0; got < kFrames;) {
                std::uint32_t n = 1000;
                // All there is has arrived.
                if (PassThruReadMsgs(ch, msgs.data(), &n, 0) == ERR_BUFFER_OVERFLOW) state.counters["overflows"] += 1;
                if (n == 0) break;
                got += n;
                state.counters["messages"] += n;
            }
        const double read = ResidentBytes() / 1048576.0;
        state.counters["rss_before_MiB"] = before;
        state.counters["rss_full_MiB"] = full;
        state.counters["rss_read_MiB"] = read;
    }
    for (std::uint32_t device : devices) PassThruClose(device);
    kx::platform::InstallDeviceCatalog(previous);
}

void BM_InProcess_Write(benchmark::State& s) { LibraryWrite(s, false); }
void BM_InProcess_RawWrite(benchmark::State& s) { RawWrite(s, false); }
void BM_Pty_Write(benchmark::State& s) { LibraryWrite(s, true); }
void BM_Pty_RawWrite(benchmark::State& s) { RawWrite(s, true); }
void BM_InProcess_Read(benchmark::State& s) { LibraryRead(s, false); }
void BM_InProcess_RawRead(benchmark::State& s) { RawRead(s, false); }
void BM_Pty_Read(benchmark::State& s) { LibraryRead(s, true); }
void BM_Pty_RawRead(benchmark::State& s) { RawRead(s, true); }

}  // namespace

BENCHMARK(BM_InProcess_Write)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_InProcess_RawWrite)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_Pty_Write)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_Pty_RawWrite)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime();
BENCHMARK(BM_InProcess_Read)->UseRealTime();
BENCHMARK(BM_InProcess_RawRead)->UseRealTime();
BENCHMARK(BM_Pty_Read)->UseRealTime();
BENCHMARK(BM_Pty_RawRead)->UseRealTime();
BENCHMARK(BM_InProcess_RequestLatency)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Pty_RequestLatency)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_InProcess_Memory10Channels)->Iterations(1)->UseRealTime();
