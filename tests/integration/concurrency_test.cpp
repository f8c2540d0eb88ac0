// Many application threads on two simulated devices with two CAN channels
// each, mixing every channel call with Disconnect/Connect and Close/Open of
// the same channels and devices. What may go wrong is only what the races
// themselves make of the calls (an identifier that another thread has just
// closed, a channel already connected by another thread, a device already
// open); every call returns within its bound (a watchdog ends the run when
// one does not), and afterwards no device, channel, thread or descriptor of
// the run is left.
//
// KX_STRESS_SECONDS sets the length of the run (default 2 s, the test
// command's short form; scripts/soak runs it for a minute).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cPassThruLibrary.h"
#include "channel_rig.h"
#include "firmware/carried_images.h"
#include "in_process_simulator.h"
#include "j2534.h"
#include "last_error.h"
#include "process_resources.h"

namespace {

using kxtest::CanMsg;

using tClock = std::chrono::steady_clock;

constexpr int kThreads = 16;
constexpr int kDevices = 2;
constexpr int kChannelsPerDevice = 2;

const char* const kSerials[kDevices] = {"SIMRAXO010001230", "SIMRAXO010004560"};
const char* const kNames[kDevices] = {"RAXO #000123", "RAXO #000456"};

kxsim::sDeviceConfig StressDevice(const char* serial) {
    kxsim::sDeviceConfig c =
        kxsim::HealthyDevice(serial, kx::firmware::kCarriedBootloaderCrc, kx::firmware::kCarriedFirmwareCrc);
    c.timing.txQueueDepth = 10000;
    c.timing.txFrameMicros = 1;
    c.vehicle.buses.push_back(
        kxsim::sBusConfig{"second-can", kxsim::eBusKind::Can, kxsim::eBusTiming::Instant, 3, 11, 500000});
    return c;
}

double StressSeconds() {
    if (const char* text = std::getenv("KX_STRESS_SECONDS")) {
        const double s = std::atof(text);
        if (s > 0) return s;
    }
    return 2.0;
}

// The statuses the races give: the identifier named is gone (or not yet
// there), the channel or device is taken by another thread, the FIFO is
// empty, a table is full, the device went while the call was on it.
bool RaceStatus(std::int32_t status) {
    switch (status) {
        case STATUS_NOERROR:
        case ERR_INVALID_CHANNEL_ID:
        case ERR_INVALID_DEVICE_ID:
        case ERR_INVALID_MSG_ID:
        case ERR_INVALID_FILTER_ID:
        case ERR_DEVICE_NOT_CONNECTED:
        case ERR_CHANNEL_IN_USE:
        case ERR_DEVICE_IN_USE:
        case ERR_BUFFER_EMPTY:
        case ERR_TIMEOUT:
        case ERR_EXCEEDED_LIMIT:
        case ERR_BUFFER_OVERFLOW:
            return true;
        default:
            return false;
    }
}

// The devices and channels as the threads see them: an identifier, or 0 while
// the slot is closed or being opened. A slot is claimed for opening and for
// closing by exchanging its value, so each identifier is closed once.
struct sSlots {
    static constexpr std::uint32_t kBusy = 0xFFFFFFFFu;
    std::array<std::atomic<std::uint32_t>, kDevices> devices{};
    std::array<std::array<std::atomic<std::uint32_t>, kChannelsPerDevice>, kDevices> channels{};
};

// What each thread is doing, for the watchdog.
struct sActivity {
    std::atomic<std::int64_t> since{0};  // steady-clock milliseconds when the call began; 0 between calls
    std::atomic<const char*> call{""};
};

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(tClock::now().time_since_epoch()).count();
}

class cStressRun {
public:
    explicit cStressRun(double seconds) : m_deadline(tClock::now() + std::chrono::duration_cast<tClock::duration>(
                                                                         std::chrono::duration<double>(seconds))) {}

    void Run() {
        for (int d = 0; d < kDevices; ++d) OpenDevice(d);
        std::atomic<bool> done{false};
        std::thread watchdog([&] { Watch(done); });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) threads.emplace_back([this, t] { Work(t); });
        for (auto& t : threads) t.join();
        done = true;
        watchdog.join();
        for (int d = 0; d < kDevices; ++d) CloseDevice(d);
    }

    // Unexpected statuses, each with the call and the last-error text (which is
    // library-wide: with sixteen threads it may be another call's).
    std::vector<std::string> Failures() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failures;
    }
    std::map<std::string, long> Counts() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts;
    }

private:
    // A call's bound: the device's response wait and a margin; a write's
    // Timeout here is at most 50 ms, so the same bound holds for it.
    static constexpr std::int64_t kBoundMs = 15000;

    void Watch(const std::atomic<bool>& done) {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::int64_t now = NowMs();
            for (int t = 0; t < kThreads; ++t) {
                const std::int64_t since = m_activity[t].since;
                if (since != 0 && now - since > kBoundMs) {
                    std::fprintf(stderr, "thread %d has been in %s for %lld ms: a call that does not return\n", t,
                                 m_activity[t].call.load(), static_cast<long long>(now - since));
                    std::fflush(stderr);
                    std::abort();
                }
            }
        }
    }

    template <class Call>
    void Do(int thread, const char* name, Call&& call) {
        m_activity[thread].call = name;
        m_activity[thread].since = NowMs();
        const std::int32_t status = call();
        m_activity[thread].since = 0;
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts[std::string(name) + (status == STATUS_NOERROR ? "" : " !ok")];
        if (!RaceStatus(status))
            m_failures.push_back(std::string(name) + ": status " + std::to_string(status) + ": " + kxtest::LastError());
    }

    void OpenDevice(int d) {
        std::uint32_t expected = 0;
        if (!m_slots.devices[d].compare_exchange_strong(expected, sSlots::kBusy)) return;
        std::uint32_t id = 0;
        const std::int32_t status = PassThruOpen(const_cast<char*>(kNames[d]), &id);
        m_slots.devices[d] = status == STATUS_NOERROR ? id : 0;
        if (status != STATUS_NOERROR) Record("PassThruOpen", status);
    }
    void CloseDevice(int d) {
        for (int c = 0; c < kChannelsPerDevice; ++c) DisconnectChannel(d, c);
        std::uint32_t id = m_slots.devices[d];
        if (id == 0 || id == sSlots::kBusy || !m_slots.devices[d].compare_exchange_strong(id, sSlots::kBusy)) return;
        const std::int32_t status = PassThruClose(id);
        m_slots.devices[d] = 0;
        if (status != STATUS_NOERROR) Record("PassThruClose", status);
    }
    void ConnectChannel(int d, int c) {
        const std::uint32_t device = m_slots.devices[d];
        if (device == 0 || device == sSlots::kBusy) return;
        std::uint32_t expected = 0;
        if (!m_slots.channels[d][c].compare_exchange_strong(expected, sSlots::kBusy)) return;
        std::uint32_t id = 0;
        std::int32_t status = PassThruConnect(device, c == 0 ? CAN : CAN_PS, 0, 500000, &id);
        if (status == STATUS_NOERROR && c == 1) {
            SCONFIG pins{J1962_PINS, 0x030B};
            SCONFIG_LIST list{1, &pins};
            status = PassThruIoctl(id, SET_CONFIG, &list, nullptr);
        }
        if (status == STATUS_NOERROR) {
            // Everything passes, so that reads find the ECU's answers and the echoes.
            PASSTHRU_MSG all = CanMsg(0, {}, 0, c == 0 ? CAN : CAN_PS);
            std::uint32_t filter = 0;
            status = PassThruStartMsgFilter(id, PASS_FILTER, &all, &all, nullptr, &filter);
        }
        m_slots.channels[d][c] = status == STATUS_NOERROR ? id : 0;
        if (status != STATUS_NOERROR) {
            if (id != 0) PassThruDisconnect(id);
            Record("PassThruConnect", status);
        }
    }
    void DisconnectChannel(int d, int c) {
        std::uint32_t id = m_slots.channels[d][c];
        if (id == 0 || id == sSlots::kBusy || !m_slots.channels[d][c].compare_exchange_strong(id, sSlots::kBusy))
            return;
        const std::int32_t status = PassThruDisconnect(id);
        m_slots.channels[d][c] = 0;
        Record("PassThruDisconnect", status);
    }
    void Record(const char* name, std::int32_t status) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts[std::string(name) + (status == STATUS_NOERROR ? "" : " !ok")];
        if (!RaceStatus(status))
            m_failures.push_back(std::string(name) + ": status " + std::to_string(status) + ": " + kxtest::LastError());
    }

    void Work(int thread) {
        std::mt19937 random(static_cast<unsigned>(thread) * 7919u + 17u);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> periodic, filters;  // (channel, id)
        std::vector<PASSTHRU_MSG> read(16);
        while (tClock::now() < m_deadline) {
            const int d = static_cast<int>(random() % kDevices);
            const int c = static_cast<int>(random() % kChannelsPerDevice);
            const std::uint32_t channel = m_slots.channels[d][c];
            const std::uint32_t device = m_slots.devices[d];
            const std::uint32_t protocol = c == 0 ? CAN : CAN_PS;
            const unsigned pick = random() % 1000;
            if (channel == 0 || channel == sSlots::kBusy) {
                m_activity[thread].call = "PassThruConnect";
                m_activity[thread].since = NowMs();
                ConnectChannel(d, c);
                m_activity[thread].since = 0;
                continue;
            }
            if (pick < 300) {
                Do(thread, "PassThruWriteMsgs", [&] {
                    PASSTHRU_MSG msgs[3] = {CanMsg(0x7DF, {0x02, 0x01, 0x0C}, 0, protocol), CanMsg(0x123, {1, 2, 3}, 0, protocol),
                                            CanMsg(0x7E0, {0x02, 0x01, 0x0D}, 0, protocol)};
                    std::uint32_t n = static_cast<std::uint32_t>(1 + random() % 3);
                    return PassThruWriteMsgs(channel, msgs, &n, (random() % 2) ? 50 : 0);
                });
            } else if (pick < 550) {
                std::uint32_t n = 0;
                Do(thread, "PassThruReadMsgs", [&] {
                    n = static_cast<std::uint32_t>(read.size());
                    return PassThruReadMsgs(channel, read.data(), &n, static_cast<std::uint32_t>(random() % 10));
                });
                std::lock_guard<std::mutex> guard(m_lock);
                m_counts["messages read"] += n;
            } else if (pick < 640) {
                if (periodic.size() < 3) {
                    Do(thread, "PassThruStartPeriodicMsg", [&] {
                        PASSTHRU_MSG m = CanMsg(0x7DF, {0x02, 0x01, 0x05}, 0, protocol);
                        std::uint32_t id = 0;
                        const std::int32_t status = PassThruStartPeriodicMsg(channel, &m, &id, static_cast<std::uint32_t>(5 + random() % 20));
                        if (status == STATUS_NOERROR) periodic.emplace_back(channel, id);
                        return status;
                    });
                } else {
                    const auto entry = periodic.front();
                    periodic.erase(periodic.begin());
                    Do(thread, "PassThruStopPeriodicMsg",
                       [&] { return PassThruStopPeriodicMsg(entry.first, entry.second); });
                }
            } else if (pick < 730) {
                if (filters.size() < 3) {
                    Do(thread, "PassThruStartMsgFilter", [&] {
                        PASSTHRU_MSG mask = CanMsg(0x700, {}, 0, protocol), pattern = CanMsg(0x700, {}, 0, protocol);
                        std::uint32_t id = 0;
                        const std::int32_t status =
                            PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id);
                        if (status == STATUS_NOERROR) filters.emplace_back(channel, id);
                        return status;
                    });
                } else {
                    const auto entry = filters.front();
                    filters.erase(filters.begin());
                    Do(thread, "PassThruStopMsgFilter", [&] { return PassThruStopMsgFilter(entry.first, entry.second); });
                }
            } else if (pick < 830) {
                Do(thread, "PassThruIoctl(SET_CONFIG)", [&] {
                    SCONFIG entry{LOOPBACK, static_cast<std::uint32_t>(random() % 2)};
                    SCONFIG_LIST list{1, &entry};
                    return PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
                });
            } else if (pick < 900) {
                Do(thread, "PassThruIoctl(GET_CONFIG)", [&] {
                    SCONFIG entry{DATA_RATE, 0};
                    SCONFIG_LIST list{1, &entry};
                    return PassThruIoctl(channel, GET_CONFIG, &list, nullptr);
                });
            } else if (pick < 940) {
                Do(thread, "PassThruIoctl(CLEAR_RX_BUFFER)",
                   [&] { return PassThruIoctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr); });
            } else if (pick < 970) {
                if (device != 0 && device != sSlots::kBusy)
                    Do(thread, "PassThruIoctl(READ_VBATT)", [&] {
                        std::uint32_t millivolts = 0;
                        return PassThruIoctl(device, READ_VBATT, nullptr, &millivolts);
                    });
            } else if (pick < 995) {
                m_activity[thread].call = "PassThruDisconnect";
                m_activity[thread].since = NowMs();
                DisconnectChannel(d, c);
                m_activity[thread].since = 0;
            } else {
                m_activity[thread].call = "PassThruClose/PassThruOpen";
                m_activity[thread].since = NowMs();
                CloseDevice(d);
                OpenDevice(d);
                m_activity[thread].since = 0;
            }
        }
    }

    const tClock::time_point m_deadline;
    sSlots m_slots;
    std::array<sActivity, kThreads> m_activity;
    std::mutex m_lock;
    std::vector<std::string> m_failures;
    std::map<std::string, long> m_counts;
};

}  // namespace

TEST(Concurrency, SixteenThreadsOnTwoDevicesWithTwoChannelsEach) {
    kxtest::cInProcessSimulator sim("kxst", {StressDevice(kSerials[0]), StressDevice(kSerials[1])});
    const kxtest::sProcessResources before = kxtest::CountProcessResources();

    cStressRun run(StressSeconds());
    run.Run();

    const auto failures = run.Failures();
    for (std::size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ(failures.size(), 0u);
    for (const auto& [call, count] : run.Counts()) std::printf("%-34s %ld\n", call.c_str(), count);
    EXPECT_GT(run.Counts()["PassThruWriteMsgs"], 0) << "no write went through";
    EXPECT_GT(run.Counts()["messages read"], 0) << "no read found a message";

    EXPECT_EQ(kx::Library().Devices().size(), 0u);
    EXPECT_EQ(kx::Library().Channels().size(), 0u);
    // The library's threads end with their sessions, the descriptors with
    // their ports; the callback and reader threads may take a moment.
    std::string counted;
    EXPECT_TRUE(kxtest::ResourcesReturn(before, counted)) << counted;
}
