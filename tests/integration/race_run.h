// Many application threads on two devices with two channel slots each,
// mixing every channel call with Disconnect/Connect and Close/Open of the
// same channels and devices, through the library's exports as an
// application reaches them: linked in (the in-process simulator) or loaded
// at run time (a kxsim process). Each (re)connect of a slot draws a channel
// family from the slot's table (sRaceFamily); the threads then write, read,
// start and stop periodic messages and filters, set and read parameters and
// run the family's own Ioctls on whatever the slot holds at that moment.
//
// What may go wrong is only what the races make of the calls: an
// identifier that another thread has just closed, a device that went while
// the call was on it, a resource or pin that the other slot holds, an empty
// FIFO, a full table. Each call kind names the statuses it may give beyond
// those; any other is a failure, kept with the call and the last-error text
// (which is library-wide: with sixteen threads it may be another call's).
// Every call returns within its bound or a watchdog ends the process.
//
// Counts are kept per thread and merged at the end, so that no lock of the
// test's own orders the threads' calls (ThreadSanitizer then sees the
// library's synchronisation only).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "export_types.h"
#include "j2534.h"

namespace kxtest::race {

using tBytes = std::vector<std::uint8_t>;
using tStatuses = std::vector<std::int32_t>;

// The exports the run calls.
struct sExports : exports::sChannelExports {
    std::int32_t SetConfig(std::uint32_t channel, std::uint32_t parameter, std::uint32_t value) const {
        SCONFIG entry{parameter, value};
        SCONFIG_LIST list{1, &entry};
        return ioctl(channel, SET_CONFIG, &list, nullptr);
    }
    std::int32_t GetConfig(std::uint32_t channel, std::uint32_t parameter) const {
        SCONFIG entry{parameter, 0};
        SCONFIG_LIST list{1, &entry};
        return ioctl(channel, GET_CONFIG, &list, nullptr);
    }
};

inline const char* StatusName(std::int32_t status) {
    switch (status) {
#define KX_STATUS_CASE(name, value) \
    case name: return #name;
        KX_J2534_STATUS_CODES(KX_STATUS_CASE)
#undef KX_STATUS_CASE
    }
    return "unknown status";
}

inline PASSTHRU_MSG Msg(std::uint32_t protocolId, const tBytes& data, std::uint32_t txFlags = 0) {
    PASSTHRU_MSG m;
    std::memset(&m, 0xCC, sizeof m);  // what the application left in the fields nobody reads
    m.ProtocolID = protocolId;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<std::uint32_t>(data.size());
    if (!data.empty()) std::memcpy(m.Data, data.data(), data.size());
    return m;
}

// A message a family writes, and the statuses its write may give beyond the
// common ones (a J1939 transfer before the address claim has come through).
struct sRaceMessage {
    tBytes data;
    std::uint32_t txFlags = 0;
    tStatuses mayGive = {};
    unsigned weight = 10;  // how often it is picked among the family's messages
};

// One of a family's own Ioctls.
struct sRaceIoctl {
    const char* name;
    std::function<std::int32_t(const sExports&, std::uint32_t channel)> call;
    tStatuses mayGive = {};
    // The device runs these one after another on a channel and each takes its
    // time on the line (K-line initialisations): one thread at a time asks,
    // as an application would, so that none waits behind a queue of others
    // for longer than the device's response wait.
    bool oneAtATime = false;
    unsigned weight = 1;  // how often it is picked among the family's Ioctls
};

// A channel family: how a slot connects it, and what the threads do on it.
struct sRaceFamily {
    const char* name;
    std::uint32_t protocolId, flags, baud;
    std::uint32_t pinParameter = 0, pinValue = 0;  // 0: fixed pins
    // After the pins: what makes traffic (a pass filter, a flow-control
    // filter, an address claim); the slot is published only once it holds.
    std::function<std::int32_t(const sExports&, std::uint32_t channel)> setup;
    std::vector<sRaceMessage> writes;  // empty: the class never transmits
    tBytes periodic;                   // empty: the class refuses periodic messages
    std::uint32_t periodicTxFlags = 0;
    std::uint32_t periodicMinMs = 5, periodicSpanMs = 20;
    // The threads' own filters: pass filters with this mask and pattern, or
    // (flowControl) flow-control filters on identifiers of their own.
    tBytes filterMask, filterPattern;
    std::uint32_t filterTxFlags = 0;
    bool flowControl = false;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> settings;  // SET_CONFIG parameter, values
    std::uint32_t readBack = DATA_RATE;                                         // GET_CONFIG parameter
    std::vector<sRaceIoctl> ioctls;
    // A thread's Disconnect leaves a channel of this family alone until it
    // has stood this long (a J1939 address claim takes 250 ms); Close takes
    // it at any time.
    std::uint32_t settleMs = 0;
};

struct sRacePlan {
    std::vector<std::string> devices;               // names for PassThruOpen
    std::vector<std::vector<sRaceFamily>> slots;    // per channel slot, the families it draws from
    unsigned crossoverPerMille = 0;                 // how often a slot draws from another slot's families
    // Of a thread's calls on a channel, how many in a thousand disconnect it,
    // and how many close its device and open it again.
    unsigned disconnectPerMille = 25, closePerMille = 5;
    int threads = 16;
    double seconds = 2.0;
    // The run goes on past `seconds` (up to `seconds` + 60) until a channel
    // of every family has stood once, however slowly the machine runs.
    bool untilEveryFamily = false;
};

// KX_STRESS_SECONDS, else `fallback`.
inline double StressSeconds(double fallback) {
    if (const char* text = std::getenv("KX_STRESS_SECONDS")) {
        const double s = std::atof(text);
        if (s > 0) return s;
    }
    return fallback;
}

// What one run saw, merged from its threads.
struct sRaceTally {
    std::map<std::string, std::map<std::string, long>> calls;  // call kind -> status name -> count
    std::map<std::string, long> connected;                      // family -> channels that stood
    std::map<std::string, long> messagesRead;                   // family -> messages its reads returned
    std::map<std::string, std::int64_t> slowestMs;              // call kind -> its longest call
    std::vector<std::string> failures;

    long Count(const std::string& call, const char* status = "STATUS_NOERROR") const {
        const auto c = calls.find(call);
        if (c == calls.end()) return 0;
        const auto s = c->second.find(status);
        return s == c->second.end() ? 0 : s->second;
    }
    void Print(std::FILE* out) const {
        for (const auto& [call, statuses] : calls) {
            long total = 0;
            for (const auto& s : statuses) total += s.second;
            std::fprintf(out, "%-44s %8ld, max %5lld ms:", call.c_str(), total,
                         static_cast<long long>(slowestMs.count(call) ? slowestMs.at(call) : 0));
            for (const auto& [status, n] : statuses) std::fprintf(out, " %s %ld", status.c_str(), n);
            std::fprintf(out, "\n");
        }
        std::fprintf(out, "channels connected:");
        for (const auto& [family, n] : connected) std::fprintf(out, " %s %ld", family.c_str(), n);
        std::fprintf(out, "\nmessages read:");
        for (const auto& [family, n] : messagesRead) std::fprintf(out, " %s %ld", family.c_str(), n);
        std::fprintf(out, "\n");
        std::fflush(out);
    }
};

class cRaceRun {
public:
    cRaceRun(const sExports& exports, sRacePlan plan)
        : m_x(exports), m_plan(std::move(plan)), m_devices(m_plan.devices.size()),
          m_channels(m_plan.devices.size() * m_plan.slots.size()), m_activity(m_plan.threads),
          m_tallies(m_plan.threads + 1) {
        for (const auto& families : m_plan.slots)
            for (const sRaceFamily& f : families) m_unseen.emplace(&f, true);
        m_unseenCount = m_unseen.size();
    }

    sRaceTally Run() {
        m_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_plan.seconds));
        m_lastDeadline = m_deadline + std::chrono::seconds(m_plan.untilEveryFamily ? 60 : 0);
        sRaceTally& own = m_tallies.back();
        std::mt19937 random(7u);
        for (std::size_t d = 0; d < m_devices.size(); ++d) OpenDevice(d, own);
        std::atomic<bool> done{false};
        std::thread watchdog([&] { Watch(done); });
        std::vector<std::thread> threads;
        for (int t = 0; t < m_plan.threads; ++t) threads.emplace_back([this, t] { Work(t); });
        for (auto& t : threads) t.join();
        done = true;
        watchdog.join();
        for (std::size_t d = 0; d < m_devices.size(); ++d) CloseDevice(d, own);
        sRaceTally all;
        for (const sRaceTally& t : m_tallies) {
            for (const auto& [call, statuses] : t.calls)
                for (const auto& [status, n] : statuses) all.calls[call][status] += n;
            for (const auto& [family, n] : t.connected) all.connected[family] += n;
            for (const auto& [family, n] : t.messagesRead) all.messagesRead[family] += n;
            for (const auto& [call, ms] : t.slowestMs) all.slowestMs[call] = std::max(all.slowestMs[call], ms);
            all.failures.insert(all.failures.end(), t.failures.begin(), t.failures.end());
        }
        return all;
    }

private:
    using Clock = std::chrono::steady_clock;

    // A call's bound: the device's response wait and a margin. A write's
    // Timeout here is at most 50 ms, so the same bound holds for it.
    static constexpr std::int64_t kBoundMs = 15000;

    // The statuses every call may give in the race: the identifier named is
    // gone (or not yet there), the device went while the call was on it.
    static bool Common(std::int32_t status) {
        return status == STATUS_NOERROR || status == ERR_INVALID_CHANNEL_ID || status == ERR_INVALID_DEVICE_ID ||
               status == ERR_DEVICE_NOT_CONNECTED;
    }

    struct sDeviceSlot {
        std::mutex lock;
        std::uint32_t id = 0;  // 0 while closed
        bool busy = false;     // a thread opens or closes it
    };
    struct sChannelSlot {
        std::mutex lock;
        std::uint32_t id = 0;  // 0 while disconnected
        bool busy = false;     // a thread connects or disconnects it
        const sRaceFamily* family = nullptr;
        std::int64_t since = 0;  // steady-clock ms when the channel stood
        unsigned draws = 0;      // the slot's own families are drawn in turn
        std::atomic<bool> initialising{false};  // a one-at-a-time Ioctl is under way
    };
    struct sHeld {
        std::uint32_t id = 0;
        const sRaceFamily* family = nullptr;
    };
    struct sActivity {
        std::atomic<std::int64_t> since{0};  // steady-clock ms when the call began; 0 between calls
        std::atomic<const char*> call{""};
        std::atomic<const char*> family{""};  // the channel's family, "" for a device call
    };

    static std::int64_t NowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }

    sChannelSlot& Slot(std::size_t d, std::size_t c) { return m_channels[d * m_plan.slots.size() + c]; }

    void Watch(const std::atomic<bool>& done) {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::int64_t now = NowMs();
            for (int t = 0; t < m_plan.threads; ++t) {
                const std::int64_t since = m_activity[t].since;
                if (since != 0 && now - since > kBoundMs) {
                    std::fprintf(stderr, "thread %d has been in %s %s for %lld ms: a call that does not return\n", t,
                                 m_activity[t].call.load(), m_activity[t].family.load(),
                                 static_cast<long long>(now - since));
                    std::fflush(stderr);
                    std::abort();
                }
            }
        }
    }

    // Runs a call and counts its status and time under `kind`; a status
    // that is neither common nor one of `mayGive` is kept as a failure.
    template <class Call>
    std::int32_t Timed(sRaceTally& tally, const std::string& kind, const tStatuses& mayGive, Call&& call) {
        const std::int64_t start = NowMs();
        const std::int32_t status = call();
        std::int64_t& slowest = tally.slowestMs[kind];
        const std::int64_t took = NowMs() - start;
        slowest = std::max(slowest, took);
        ++tally.calls[kind][StatusName(status)];
        if (Common(status)) return status;
        for (std::int32_t s : mayGive)
            if (s == status) return status;
        tally.failures.push_back(kind + ": " + StatusName(status) + ": " + m_x.LastError());
        return status;
    }

    // Runs one call of `thread`, watched, and records its status under the
    // call's name and, when given, the channel's family.
    template <class Call>
    std::int32_t Do(int thread, const char* name, const sRaceFamily* family, const tStatuses& mayGive, Call&& call) {
        m_activity[thread].call = name;
        m_activity[thread].family = family ? family->name : "";
        m_activity[thread].since = NowMs();
        const std::int32_t status =
            Timed(m_tallies[thread], family ? std::string(name) + "(" + family->name + ")" : std::string(name), mayGive,
                  std::forward<Call>(call));
        m_activity[thread].since = 0;
        return status;
    }

    // -- devices and slots -------------------------------------------------

    std::uint32_t DeviceId(std::size_t d) {
        std::lock_guard<std::mutex> guard(m_devices[d].lock);
        return m_devices[d].busy ? 0 : m_devices[d].id;
    }
    sHeld Held(std::size_t d, std::size_t c) {
        sChannelSlot& s = Slot(d, c);
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.busy) return {};
        return {s.id, s.family};
    }

    void OpenDevice(std::size_t d, sRaceTally& tally) {
        {
            std::lock_guard<std::mutex> guard(m_devices[d].lock);
            if (m_devices[d].busy || m_devices[d].id != 0) return;
            m_devices[d].busy = true;
        }
        std::uint32_t id = 0;
        // Another thread's PassThruOpen, listing the devices, may hold this
        // one for the moment of its in-use test (the library asks again for a
        // while, which a slow machine can outlast).
        const std::int32_t status = Timed(tally, "PassThruOpen", {ERR_DEVICE_IN_USE}, [&] {
            return m_x.open(const_cast<char*>(m_plan.devices[d].c_str()), &id);
        });
        std::lock_guard<std::mutex> guard(m_devices[d].lock);
        m_devices[d].id = status == STATUS_NOERROR ? id : 0;
        m_devices[d].busy = false;
    }
    void CloseDevice(std::size_t d, sRaceTally& tally) {
        for (std::size_t c = 0; c < m_plan.slots.size(); ++c) DisconnectSlot(d, c, tally);
        std::uint32_t id = 0;
        {
            std::lock_guard<std::mutex> guard(m_devices[d].lock);
            if (m_devices[d].busy || m_devices[d].id == 0) return;
            m_devices[d].busy = true;
            id = m_devices[d].id;
        }
        Timed(tally, "PassThruClose", {}, [&] { return m_x.close(id); });
        std::lock_guard<std::mutex> guard(m_devices[d].lock);
        m_devices[d].id = 0;
        m_devices[d].busy = false;
    }

    // The slot's families in turn; now and then one of another slot's.
    const sRaceFamily& Draw(sChannelSlot& slot, std::size_t c, std::mt19937& random) {
        if (m_plan.slots.size() > 1 && random() % 1000 < m_plan.crossoverPerMille) {
            const auto& other = m_plan.slots[(c + 1 + random() % (m_plan.slots.size() - 1)) % m_plan.slots.size()];
            return other[random() % other.size()];
        }
        const auto& families = m_plan.slots[c];
        return families[slot.draws++ % families.size()];
    }

    bool Going() {
        const Clock::time_point now = Clock::now();
        return now < m_deadline || (now < m_lastDeadline && m_unseenCount.load() != 0);
    }
    void Stood(const sRaceFamily& f) {
        std::lock_guard<std::mutex> guard(m_unseenLock);
        auto it = m_unseen.find(&f);
        if (it != m_unseen.end() && it->second) {
            it->second = false;
            --m_unseenCount;
        }
    }

    void ConnectSlot(std::size_t d, std::size_t c, std::mt19937& random, sRaceTally& tally) {
        const std::uint32_t device = DeviceId(d);
        if (device == 0) return;
        sChannelSlot& slot = Slot(d, c);
        {
            std::lock_guard<std::mutex> guard(slot.lock);
            if (slot.busy || slot.id != 0) return;
            slot.busy = true;
        }
        const sRaceFamily& f = Draw(slot, c, random);
        const std::string name = std::string("(") + f.name + ")";
        std::uint32_t id = 0;
        // The J2534-1 protocol already connected, or its hardware or default
        // pins taken, by the other slot.
        std::int32_t status = Timed(tally, "PassThruConnect" + name, {ERR_CHANNEL_IN_USE, ERR_PIN_INVALID},
                                    [&] { return m_x.connect(device, f.protocolId, f.flags, f.baud, &id); });
        // The other slot holds the pins or a resource of the same sharing
        // group.
        if (status == STATUS_NOERROR && f.pinParameter != 0)
            status = Timed(tally, "SET_CONFIG pins" + name, {ERR_PIN_IN_USE, ERR_NOT_SUPPORTED},
                           [&] { return m_x.SetConfig(id, f.pinParameter, f.pinValue); });
        if (status == STATUS_NOERROR && f.setup)
            status = Timed(tally, "setup" + name, {}, [&] { return f.setup(m_x, id); });
        if (status == STATUS_NOERROR) {
            ++tally.connected[f.name];
            Stood(f);
        }
        if (status != STATUS_NOERROR && id != 0) m_x.disconnect(id);
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.id = status == STATUS_NOERROR ? id : 0;
        slot.family = status == STATUS_NOERROR ? &f : nullptr;
        slot.since = NowMs();
        slot.busy = false;
    }
    // `settled`: only a channel that has stood its family's settling time.
    void DisconnectSlot(std::size_t d, std::size_t c, sRaceTally& tally, bool settled = false) {
        sChannelSlot& slot = Slot(d, c);
        std::uint32_t id = 0;
        {
            std::lock_guard<std::mutex> guard(slot.lock);
            if (slot.busy || slot.id == 0) return;
            if (settled && slot.family && NowMs() - slot.since < slot.family->settleMs) return;
            slot.busy = true;
            id = slot.id;
        }
        Timed(tally, "PassThruDisconnect", {}, [&] { return m_x.disconnect(id); });
        std::lock_guard<std::mutex> guard(slot.lock);
        slot.id = 0;
        slot.family = nullptr;
        slot.busy = false;
    }

    // Marks `thread` as in `what` while `f` runs (for the watchdog).
    template <class F>
    void Watched(int thread, const char* what, F&& f) {
        m_activity[thread].call = what;
        m_activity[thread].family = "";
        m_activity[thread].since = NowMs();
        f();
        m_activity[thread].since = 0;
    }

    // -- one thread ----------------------------------------------------------

    void Work(int thread) {
        sRaceTally& tally = m_tallies[thread];
        std::mt19937 random(static_cast<unsigned>(thread) * 7919u + 17u);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> periodic, filters;  // (channel, id)
        unsigned filterCycle = 0;
        std::vector<PASSTHRU_MSG> read(16);
        const std::size_t devices = m_devices.size(), slots = m_plan.slots.size();
        while (Going()) {
            const std::size_t d = random() % devices, c = random() % slots;
            const std::uint32_t device = DeviceId(d);
            if (device == 0) {
                Watched(thread, "PassThruOpen", [&] { OpenDevice(d, tally); });
                std::this_thread::yield();
                continue;
            }
            const sHeld held = Held(d, c);
            if (held.id == 0) {
                Watched(thread, "PassThruConnect", [&] { ConnectSlot(d, c, random, tally); });
                std::this_thread::yield();
                continue;
            }
            const std::uint32_t channel = held.id;
            const sRaceFamily& f = *held.family;
            // The picks below 970 are the channel calls; those above make
            // room for the plan's share of Disconnect and Close/Open.
            unsigned pick = random() % (970 + m_plan.disconnectPerMille + m_plan.closePerMille);
            if (pick >= 970) pick += 30 - m_plan.disconnectPerMille - m_plan.closePerMille;
            if (pick < 300 && f.writes.empty()) pick = 300 + random() % 250;  // a read instead
            if (pick >= 550 && pick < 640 && f.periodic.empty()) pick = 640 + random() % 90;  // a filter instead
            if (pick < 300) {
                const sRaceMessage& m = Weighted(f.writes, random);
                const std::uint32_t count = 1 + random() % 3;
                const std::uint32_t timeout = (random() % 2) ? 50 : 0;
                tStatuses mayGive = m.mayGive;
                // The device still sending what was written before (the
                // other threads' messages, periodic messages, an
                // initialisation on the line) when the Timeout runs out.
                if (timeout != 0) mayGive.push_back(ERR_TIMEOUT);
                Do(thread, "PassThruWriteMsgs", &f, mayGive, [&] {
                    PASSTHRU_MSG msgs[3];
                    for (std::uint32_t i = 0; i < count; ++i) msgs[i] = Msg(f.protocolId, m.data, m.txFlags);
                    std::uint32_t n = count;
                    return m_x.write(channel, msgs, &n, timeout);
                });
            } else if (pick < 550) {
                std::uint32_t n = 0;
                Do(thread, "PassThruReadMsgs", nullptr, {ERR_BUFFER_EMPTY, ERR_TIMEOUT, ERR_BUFFER_OVERFLOW}, [&] {
                    n = static_cast<std::uint32_t>(read.size());
                    return m_x.read(channel, read.data(), &n, static_cast<std::uint32_t>(random() % 10));
                });
                tally.messagesRead[f.name] += n;
            } else if (pick < 640) {
                if (periodic.size() < 3) {
                    Do(thread, "PassThruStartPeriodicMsg", &f, {ERR_EXCEEDED_LIMIT}, [&] {
                        PASSTHRU_MSG m = Msg(f.protocolId, f.periodic, f.periodicTxFlags);
                        std::uint32_t id = 0;
                        const std::uint32_t interval = f.periodicMinMs + random() % (f.periodicSpanMs + 1);
                        const std::int32_t status = m_x.startPeriodic(channel, &m, &id, interval);
                        if (status == STATUS_NOERROR) periodic.emplace_back(channel, id);
                        return status;
                    });
                } else {
                    const auto entry = periodic.front();
                    periodic.erase(periodic.begin());
                    Do(thread, "PassThruStopPeriodicMsg", nullptr, {ERR_INVALID_MSG_ID},
                       [&] { return m_x.stopPeriodic(entry.first, entry.second); });
                }
            } else if (pick < 730) {
                if (filters.size() < 3) {
                    Do(thread, "PassThruStartMsgFilter", &f, {ERR_EXCEEDED_LIMIT}, [&] {
                        std::uint32_t id = 0;
                        std::int32_t status;
                        if (f.flowControl) {
                            // Identifiers of this thread's own, four in turn, so
                            // that no two filters of the channel share one.
                            const std::uint32_t base = 0x600 + 8 * static_cast<std::uint32_t>(thread) + 2 * (filterCycle++ % 4);
                            PASSTHRU_MSG mask = Msg(f.protocolId, {0xFF, 0xFF, 0xFF, 0xFF}, f.filterTxFlags);
                            PASSTHRU_MSG pattern = Msg(f.protocolId, IdBytes(base), f.filterTxFlags);
                            PASSTHRU_MSG flow = Msg(f.protocolId, IdBytes(base + 1), f.filterTxFlags);
                            status = m_x.startFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &id);
                        } else {
                            PASSTHRU_MSG mask = Msg(f.protocolId, f.filterMask, f.filterTxFlags);
                            PASSTHRU_MSG pattern = Msg(f.protocolId, f.filterPattern, f.filterTxFlags);
                            status = m_x.startFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &id);
                        }
                        if (status == STATUS_NOERROR) filters.emplace_back(channel, id);
                        return status;
                    });
                } else {
                    const auto entry = filters.front();
                    filters.erase(filters.begin());
                    Do(thread, "PassThruStopMsgFilter", nullptr, {ERR_INVALID_FILTER_ID},
                       [&] { return m_x.stopFilter(entry.first, entry.second); });
                }
            } else if (pick < 830) {
                if (f.settings.empty()) continue;
                const auto& [parameter, values] = f.settings[random() % f.settings.size()];
                const std::uint32_t value = values[random() % values.size()];
                Do(thread, "PassThruIoctl(SET_CONFIG)", &f, {}, [&] { return m_x.SetConfig(channel, parameter, value); });
            } else if (pick < 900) {
                Do(thread, "PassThruIoctl(GET_CONFIG)", &f, {}, [&] { return m_x.GetConfig(channel, f.readBack); });
            } else if (pick < 940) {
                Do(thread, "PassThruIoctl(CLEAR_RX_BUFFER)", nullptr, {},
                   [&] { return m_x.ioctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr); });
            } else if (pick < 955) {
                FamilyIoctl(thread, d, c, channel, f, random);
            } else if (pick < 970) {
                Do(thread, "PassThruIoctl(READ_VBATT)", nullptr, {}, [&] {
                    std::uint32_t millivolts = 0;
                    return m_x.ioctl(device, READ_VBATT, nullptr, &millivolts);
                });
            } else if (pick < 1000 - m_plan.closePerMille) {
                Watched(thread, "PassThruDisconnect", [&] { DisconnectSlot(d, c, tally, true); });
            } else {
                Watched(thread, "PassThruClose/PassThruOpen", [&] {
                    CloseDevice(d, tally);
                    OpenDevice(d, tally);
                });
            }
        }
    }

    void FamilyIoctl(int thread, std::size_t d, std::size_t c, std::uint32_t channel, const sRaceFamily& f,
                     std::mt19937& random) {
        if (f.ioctls.empty()) return;
        const sRaceIoctl* pick = &Weighted(f.ioctls, random);
        if (!pick->oneAtATime) {
            Do(thread, pick->name, &f, pick->mayGive, [&] { return pick->call(m_x, channel); });
            return;
        }
        std::atomic<bool>& initialising = Slot(d, c).initialising;
        bool expected = false;
        if (!initialising.compare_exchange_strong(expected, true)) return;
        Do(thread, pick->name, &f, pick->mayGive, [&] { return pick->call(m_x, channel); });
        initialising = false;
    }

    // One of `choices` (each with a weight), drawn by weight.
    template <class T>
    static const T& Weighted(const std::vector<T>& choices, std::mt19937& random) {
        unsigned total = 0;
        for (const T& c : choices) total += c.weight;
        unsigned at = random() % total;
        for (const T& c : choices) {
            if (at < c.weight) return c;
            at -= c.weight;
        }
        return choices.front();
    }

    static tBytes IdBytes(std::uint32_t id) {
        return {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 8),
                static_cast<std::uint8_t>(id)};
    }

    const sExports m_x;
    const sRacePlan m_plan;
    Clock::time_point m_deadline, m_lastDeadline;
    // The families no channel of which has stood yet.
    std::mutex m_unseenLock;
    std::map<const sRaceFamily*, bool> m_unseen;
    std::atomic<std::size_t> m_unseenCount{0};
    std::vector<sDeviceSlot> m_devices;
    std::vector<sChannelSlot> m_channels;
    std::vector<sActivity> m_activity;
    std::vector<sRaceTally> m_tallies;  // one per thread, and the run's own last
};

}  // namespace kxtest::race
