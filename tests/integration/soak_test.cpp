// Long runs through the exports against an in-process Kestrix, in a short
// form for the test command (scripts/soak runs them long):
//   - CAN frames with numbered data through one channel with LOOPBACK on,
//     answered frame for frame by an echoing ECU: every frame's loopback
//     echo and the ECU's answer arrive exactly once and in order, and the
//     process's memory stays flat once warm (KX_SOAK_FRAMES, default 20000);
//   - ISO 15765 transfers of 1 to 4095 bytes to an ECU that answers each
//     with its bytes inverted, several requests outstanding at a time: every
//     request's transmit indication and loopback echo, every answer's start
//     and the answer itself arrive exactly once and in order with every byte
//     as sent, and the process's memory stays flat once warm
//     (KX_SOAK_ISO_SECONDS, default 2);
//   - periodic messages running while the application reads: nothing piles
//     up in the library or the device (KX_SOAK_SECONDS, default 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ecu/ecu.h"
#include "firmware/carried_images.h"
#include "in_process_simulator.h"
#include "j2534.h"
#include "last_error.h"
#include "process_resources.h"

namespace {

using kxtest::LastError;

constexpr std::uint32_t kRequestId = 0x123;
constexpr std::uint32_t kAnswerId = 0x321;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    if (const char* text = std::getenv(name)) {
        const unsigned long long v = std::strtoull(text, nullptr, 10);
        if (v > 0) return v;
    }
    return fallback;
}

// A device whose high-speed CAN bus (instant timing) carries, beside the
// default vehicle's ECUs, the ECU of `settingsJson` (its name, bus and kind
// in it too).
kxsim::sDeviceConfig DeviceWith(const std::string& name, const std::string& kind, const std::string& settingsJson) {
    kxsim::sDeviceConfig c = kxsim::HealthyDevice("SIMRAXO010001230", kx::firmware::kCarriedBootloaderCrc,
                                                  kx::firmware::kCarriedFirmwareCrc);
    c.timing.txQueueDepth = 10000;
    c.timing.txFrameMicros = 1;
    kxsim::sEcuConfig ecu;
    ecu.name = name;
    ecu.bus = "hs-can";
    ecu.kind = kind;
    ecu.settingsJson = settingsJson;
    c.vehicle.ecus.push_back(ecu);
    return c;
}

kxsim::sDeviceConfig EchoDevice() {
    return DeviceWith("echo", "can_echo", R"({"name": "echo", "bus": "hs-can", "kind": "can_echo",
                                              "request_id": "0x123", "response_id": "0x321"})");
}

// Whether the process's resident memory says anything: AddressSanitizer
// holds freed memory back in its quarantine, so the process grows under it
// whatever the library does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif
#else
constexpr bool kResidentMeaningful = true;
#endif

PASSTHRU_MSG Numbered(std::uint32_t id, std::uint32_t number) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = CAN;
    m.Data[0] = static_cast<std::uint8_t>(id >> 24);
    m.Data[1] = static_cast<std::uint8_t>(id >> 16);
    m.Data[2] = static_cast<std::uint8_t>(id >> 8);
    m.Data[3] = static_cast<std::uint8_t>(id);
    for (int i = 0; i < 4; ++i) m.Data[4 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) m.Data[8 + i] = static_cast<std::uint8_t>(number * 7 + i);  // the rest, checked too
    m.DataSize = 12;
    return m;
}

std::uint32_t IdOf(const PASSTHRU_MSG& m) {
    return std::uint32_t{m.Data[0]} << 24 | std::uint32_t{m.Data[1]} << 16 | std::uint32_t{m.Data[2]} << 8 | m.Data[3];
}

std::uint32_t NumberOf(const PASSTHRU_MSG& m) {
    return std::uint32_t{m.Data[4]} << 24 | std::uint32_t{m.Data[5]} << 16 | std::uint32_t{m.Data[6]} << 8 | m.Data[7];
}

class cOpenChannel {
public:
    cOpenChannel() {
        EXPECT_EQ(PassThruOpen(nullptr, &m_device), STATUS_NOERROR) << LastError();
        EXPECT_EQ(PassThruConnect(m_device, CAN, 0, 500000, &m_channel), STATUS_NOERROR) << LastError();
        SCONFIG loopback{LOOPBACK, 1};
        SCONFIG_LIST list{1, &loopback};
        EXPECT_EQ(PassThruIoctl(m_channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastError();
        PASSTHRU_MSG all = Numbered(0, 0);
        all.DataSize = 4;
        std::uint32_t filter = 0;
        EXPECT_EQ(PassThruStartMsgFilter(m_channel, PASS_FILTER, &all, &all, nullptr, &filter), STATUS_NOERROR)
            << LastError();
    }
    ~cOpenChannel() {
        PassThruDisconnect(m_channel);
        PassThruClose(m_device);
    }
    std::uint32_t Channel() const { return m_channel; }

private:
    std::uint32_t m_device = 0;
    std::uint32_t m_channel = 0;
};

// ---- ISO 15765 -------------------------------------------------------------

constexpr std::uint32_t kIsoRequestId = 0x7E2;
constexpr std::uint32_t kIsoAnswerId = 0x7EA;
constexpr std::uint32_t kIsoMaxPayload = 4095;

kxsim::sDeviceConfig IsoEchoDevice() {
    // The ECU's flow control asks for blocks of 8 consecutive frames.
    kxsim::sDeviceConfig c =
        DeviceWith("iso-echo", "isotp_echo", R"({"name": "iso-echo", "bus": "hs-can", "kind": "isotp_echo",
                   "request_id": "0x7E2", "response_id": "0x7EA", "response_delay_ms": 0, "bs": 8})");
    // With instant timing a whole answer reaches the device at once, however
    // long: its receive queue holds the answers of every request the
    // application keeps outstanding (a bus at wire speed never gets ahead of
    // the link).
    c.timing.rxQueueDepth = 1u << 14;
    return c;
}

// The payload size of transfer `k`. The first transfers walk the edges of
// the segmentation (normal addressing: 7 bytes in a single frame, 6 in a
// first frame, 7 in each consecutive frame; the sequence number wraps after
// 15 consecutive frames; blocks of 8 one way, of 16 the other), then sizes
// are drawn: a quarter single frames, the rest 8 to 4095 bytes.
constexpr std::uint32_t kIsoEdges[] = {1, 3, 4, 7, 8, 13, 14, 62, 63, 111, 118, 119, 4089, 4090, 4094, 4095};
constexpr std::uint32_t kIsoEdgeTransfers = sizeof kIsoEdges / sizeof kIsoEdges[0];

std::uint32_t IsoSize(std::uint32_t k) {
    if (k < kIsoEdgeTransfers) return kIsoEdges[k];
    std::uint32_t x = k * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    if (x % 4 == 0) return 1 + (x >> 2) % 7;
    return 8 + (x >> 2) % (kIsoMaxPayload - 7);
}

// Byte i of transfer k's request: the transfer's number (big-endian) in the
// first four bytes when there are four, then bytes that depend on both k
// and i and do not repeat at the distance of two consecutive frames with
// the same sequence number.
std::uint8_t IsoByte(std::uint32_t k, std::uint32_t size, std::uint32_t i) {
    if (size >= 4 && i < 4) return static_cast<std::uint8_t>(k >> (24 - 8 * i));
    return static_cast<std::uint8_t>(k * 131 + i * 7 + (i >> 8));
}

PASSTHRU_MSG IsoRequest(std::uint32_t k) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = ISO15765;
    m.TxFlags = ISO15765_FRAME_PAD;
    const std::uint32_t size = IsoSize(k);
    for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<std::uint8_t>(kIsoRequestId >> (24 - 8 * i));
    for (std::uint32_t i = 0; i < size; ++i) m.Data[4 + i] = IsoByte(k, size, i);
    m.DataSize = 4 + size;
    return m;
}

bool HasId(const PASSTHRU_MSG& m, std::uint32_t id) { return m.DataSize >= 4 && IdOf(m) == id; }

// What the application reads of transfer k, in two streams that are each
// in order: the request's side (its transmit indication, then its loopback
// echo) and the answer's side (the start of a segmented answer, then the
// answer). Says what is wrong with `m` as the next message of its stream,
// or nothing.
struct sIsoStreams {
    std::uint32_t sent = 0;      // requests whose indication (and echo) came
    std::uint32_t answered = 0;  // answers that came
    bool echoDue = false;        // request `sent` had its indication, its echo is next
    bool started = false;        // answer `answered` had its start of message

    std::string Take(const PASSTHRU_MSG& m, std::uint32_t written) {
        if (m.ProtocolID != ISO15765) return "ProtocolID " + std::to_string(m.ProtocolID);
        if ((m.RxStatus & TX_MSG_TYPE) != 0) return TakeSent(m, written);
        return TakeAnswer(m, written);
    }

private:
    std::string TakeSent(const PASSTHRU_MSG& m, std::uint32_t written) {
        const std::uint32_t k = sent;
        if (k >= written) return "an echo of request " + std::to_string(k) + ", never written";
        if (!echoDue) {
            if (m.RxStatus != (TX_MSG_TYPE | TX_INDICATION) || m.TxFlags != ISO15765_FRAME_PAD || m.DataSize != 4 ||
                !HasId(m, kIsoRequestId))
                return "not the transmit indication of request " + std::to_string(k);
            echoDue = true;
            return {};
        }
        const PASSTHRU_MSG want = IsoRequest(k);
        if (m.RxStatus != TX_MSG_TYPE || m.TxFlags != want.TxFlags || m.DataSize != want.DataSize ||
            std::memcmp(m.Data, want.Data, want.DataSize) != 0)
            return "not the loopback echo of request " + std::to_string(k) + " (" + std::to_string(want.DataSize) +
                   " bytes; got " + std::to_string(m.DataSize) + ")";
        echoDue = false;
        ++sent;
        return {};
    }

    std::string TakeAnswer(const PASSTHRU_MSG& m, std::uint32_t written) {
        const std::uint32_t k = answered;
        if (k >= written) return "an answer to request " + std::to_string(k) + ", never written";
        const std::uint32_t size = IsoSize(k);
        if ((m.RxStatus & START_OF_MESSAGE) != 0) {
            if (size <= 7 || started || m.RxStatus != START_OF_MESSAGE || m.DataSize != 4 || !HasId(m, kIsoAnswerId))
                return "a start of message where answer " + std::to_string(k) + " was due";
            started = true;
            return {};
        }
        if (size > 7 && !started) return "answer " + std::to_string(k) + " without its start of message";
        bool same = m.RxStatus == 0 && m.DataSize == 4 + size && HasId(m, kIsoAnswerId);
        for (std::uint32_t i = 0; same && i < size; ++i)
            same = m.Data[4 + i] == static_cast<std::uint8_t>(IsoByte(k, size, i) ^ 0xFF);
        if (!same)
            return "not answer " + std::to_string(k) + " (" + std::to_string(size) + " bytes inverted; got " +
                   std::to_string(m.DataSize - std::min<std::uint32_t>(m.DataSize, 4)) + " bytes, RxStatus " +
                   std::to_string(m.RxStatus) + ")";
        started = false;
        ++answered;
        return {};
    }
};

}  // namespace

TEST(Soak, EveryFrameItsEchoAndItsAnswerOnceAndInOrder) {
    const std::uint32_t frames = static_cast<std::uint32_t>(EnvNumber("KX_SOAK_FRAMES", 20000));
    kxtest::cInProcessSimulator sim("kxsk", {EchoDevice()});
    cOpenChannel open;
    const std::uint32_t channel = open.Channel();

    std::atomic<bool> writeFailed{false};
    std::thread writer([&] {
        constexpr std::uint32_t kBatch = 50;
        std::vector<PASSTHRU_MSG> batch(kBatch);
        for (std::uint32_t next = 0; next < frames && !writeFailed;) {
            const std::uint32_t n = std::min(kBatch, frames - next);
            for (std::uint32_t i = 0; i < n; ++i) batch[i] = Numbered(kRequestId, next + i);
            std::uint32_t sent = n;
            const std::int32_t status = PassThruWriteMsgs(channel, batch.data(), &sent, 2000);
            if (status != STATUS_NOERROR || sent != n) {
                ADD_FAILURE() << "write of " << n << " from " << next << ": status " << status << ", " << sent
                              << " sent: " << LastError();
                writeFailed = true;
            }
            next += sent;
        }
    });

    std::uint32_t echoes = 0, answers = 0, wrong = 0;
    std::size_t warm = 0, peak = 0;
    std::vector<PASSTHRU_MSG> got(200);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30 + frames / 2000);
    while ((echoes < frames || answers < frames) && !writeFailed && std::chrono::steady_clock::now() < giveUp) {
        std::uint32_t n = static_cast<std::uint32_t>(got.size());
        const std::int32_t status = PassThruReadMsgs(channel, got.data(), &n, 50);
        ASSERT_TRUE(status == STATUS_NOERROR || status == ERR_TIMEOUT || status == ERR_BUFFER_EMPTY)
            << status << ": " << LastError();
        for (std::uint32_t i = 0; i < n; ++i) {
            const PASSTHRU_MSG& m = got[i];
            const bool echo = (m.RxStatus & TX_MSG_TYPE) != 0;
            std::uint32_t& expected = echo ? echoes : answers;
            const PASSTHRU_MSG want = Numbered(echo ? kRequestId : kAnswerId, expected);
            if (IdOf(m) != IdOf(want) || m.DataSize != want.DataSize ||
                std::memcmp(m.Data, want.Data, want.DataSize) != 0) {
                if (++wrong <= 5)
                    ADD_FAILURE() << (echo ? "echo " : "answer ") << expected << ": got id " << std::hex << IdOf(m)
                                  << std::dec << " number " << NumberOf(m) << " size " << m.DataSize;
                continue;
            }
            ++expected;
        }
        const std::uint32_t done = std::min(echoes, answers);
        if (warm == 0 && done >= frames / 10) warm = kxtest::ResidentBytes();
        if (warm != 0) peak = std::max(peak, kxtest::ResidentBytes());
    }
    writer.join();
    EXPECT_EQ(echoes, frames);
    EXPECT_EQ(answers, frames);
    EXPECT_EQ(wrong, 0u);
    std::printf("%u frames: resident %.1f MiB once warm, at most %.1f MiB after\n", frames, warm / 1048576.0,
                peak / 1048576.0);
    // Flat: what the run holds does not grow with the frames sent. The
    // margin covers the allocator's own growth.
    if (kResidentMeaningful) {
        EXPECT_LT(peak, warm + 16u * 1048576u);
    }
}

TEST(Soak, EveryIsoTransferItsIndicationEchoAndAnswerOnceAndInOrder) {
    const std::uint64_t seconds = EnvNumber("KX_SOAK_ISO_SECONDS", 2);
    kxtest::cInProcessSimulator sim("kxsk", {IsoEchoDevice()});
    std::uint32_t device = 0, channel = 0;
    ASSERT_EQ(PassThruOpen(nullptr, &device), STATUS_NOERROR) << LastError();
    ASSERT_EQ(PassThruConnect(device, ISO15765, 0, 500000, &channel), STATUS_NOERROR) << LastError();
    // Loopback on; the device's flow control for the answers asks for blocks of 16.
    SCONFIG config[] = {{LOOPBACK, 1}, {ISO15765_BS, 16}};
    SCONFIG_LIST list{2, config};
    ASSERT_EQ(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR) << LastError();
    PASSTHRU_MSG mask = IsoRequest(0), pattern = IsoRequest(0), flow = IsoRequest(0);
    mask.DataSize = pattern.DataSize = flow.DataSize = 4;
    mask.TxFlags = pattern.TxFlags = 0;
    std::memset(mask.Data, 0xFF, 4);
    for (int i = 0; i < 4; ++i) pattern.Data[i] = static_cast<std::uint8_t>(kIsoAnswerId >> (24 - 8 * i));
    std::uint32_t filter = 0;
    ASSERT_EQ(PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter), STATUS_NOERROR)
        << LastError();

    // The writer keeps up to kWindow requests unanswered, in writes of up
    // to four messages, until the time is up.
    constexpr std::uint32_t kWindow = 8, kBatch = 4;
    std::mutex lock;
    std::condition_variable answeredMore;
    std::uint32_t answeredSoFar = 0;  // under lock
    std::atomic<std::uint32_t> written{0};
    std::atomic<bool> writerDone{false}, writeFailed{false}, readerDone{false};
    const auto start = std::chrono::steady_clock::now();
    const auto stopWriting = start + std::chrono::seconds(seconds);
    std::thread writer([&] {
        std::vector<PASSTHRU_MSG> batch(kBatch);
        for (std::uint32_t next = 0; std::chrono::steady_clock::now() < stopWriting || next < kIsoEdgeTransfers;) {
            std::uint32_t room = 0;
            {
                std::unique_lock<std::mutex> g(lock);
                answeredMore.wait(g, [&] { return next - answeredSoFar < kWindow || readerDone; });
                if (readerDone) break;
                room = kWindow - (next - answeredSoFar);
            }
            const std::uint32_t n = std::min(kBatch, room);
            for (std::uint32_t i = 0; i < n; ++i) batch[i] = IsoRequest(next + i);
            // Counted as written before the write: its indications may come before the call returns.
            written = next + n;
            std::uint32_t sent = n;
            const std::int32_t status = PassThruWriteMsgs(channel, batch.data(), &sent, 10000);
            if (status != STATUS_NOERROR || sent != n) {
                ADD_FAILURE() << "write of " << n << " from " << next << ": status " << status << ", " << sent
                              << " sent: " << LastError();
                writeFailed = true;
                break;
            }
            next += n;
        }
        writerDone = true;
    });

    sIsoStreams streams;
    std::uint32_t wrong = 0;
    std::uint64_t bytes = 0;
    std::size_t warm = 0, peak = 0;
    bool overflowed = false;
    std::vector<PASSTHRU_MSG> got(64);
    const auto giveUp = stopWriting + std::chrono::seconds(60);
    while (!writeFailed && std::chrono::steady_clock::now() < giveUp &&
           !(writerDone && streams.sent == written && streams.answered == written)) {
        // What is there without waiting; when nothing is, wait for one
        // message (a read of many waits until all of them came).
        std::uint32_t n = static_cast<std::uint32_t>(got.size());
        std::int32_t status = PassThruReadMsgs(channel, got.data(), &n, 0);
        if (status == ERR_BUFFER_EMPTY) {
            n = 1;
            status = PassThruReadMsgs(channel, got.data(), &n, 50);
        }
        if (status == ERR_BUFFER_OVERFLOW) {
            overflowed = true;
        } else if (status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY) {
            ADD_FAILURE() << "read: " << status << ": " << LastError();
            break;
        }
        const std::uint32_t answeredBefore = streams.answered;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::string fault = streams.Take(got[i], written);
            if (!fault.empty() && ++wrong <= 5) ADD_FAILURE() << fault;
            const bool answer = (got[i].RxStatus & (TX_MSG_TYPE | START_OF_MESSAGE)) == 0;
            if (fault.empty() && answer) bytes += got[i].DataSize - 4;
        }
        if (streams.answered != answeredBefore) {
            std::lock_guard<std::mutex> g(lock);
            answeredSoFar = streams.answered;
            answeredMore.notify_all();
        }
        const auto now = std::chrono::steady_clock::now();
        if (warm == 0 && streams.answered >= kIsoEdgeTransfers && now >= start + std::chrono::seconds(seconds) / 10)
            warm = kxtest::ResidentBytes();
        if (warm != 0) peak = std::max(peak, kxtest::ResidentBytes());
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard<std::mutex> g(lock);
        readerDone = true;
        answeredMore.notify_all();
    }
    writer.join();
    const std::uint32_t transfers = written;
    EXPECT_EQ(streams.sent, transfers);
    EXPECT_EQ(streams.answered, transfers);
    EXPECT_FALSE(streams.echoDue || streams.started);
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(overflowed);
    EXPECT_GE(transfers, kIsoEdgeTransfers);
    // Nothing more comes: no message twice.
    PASSTHRU_MSG late;
    std::uint32_t n = 1;
    EXPECT_EQ(PassThruReadMsgs(channel, &late, &n, 100), ERR_BUFFER_EMPTY);
    EXPECT_EQ(n, 0u);
    // And the ECU answered each request once.
    const std::string count =
        sim.Sim().Control([](kxsim::cSimDevice& d) { return d.Ecu("iso-echo")->Control({"count"}); });
    EXPECT_EQ(count, "ok " + std::to_string(transfers));
    std::printf("%u ISO 15765 transfers in %.1f s (%.0f/s), %.1f MB each way (%.2f MB/s): resident %.1f MiB once "
                "warm, at most %.1f MiB after\n",
                transfers, elapsed, transfers / elapsed, bytes / 1e6, bytes / 1e6 / elapsed, warm / 1048576.0,
                peak / 1048576.0);
    if (kResidentMeaningful) {
        EXPECT_LT(peak, warm + 16u * 1048576u);
    }
    EXPECT_EQ(PassThruDisconnect(channel), STATUS_NOERROR) << LastError();
    EXPECT_EQ(PassThruClose(device), STATUS_NOERROR) << LastError();
}

TEST(Soak, PeriodicMessagesLeaveNothingPilingUp) {
    const std::uint64_t seconds = EnvNumber("KX_SOAK_SECONDS", 2);
    kxtest::cInProcessSimulator sim("kxsk", {EchoDevice()});
    cOpenChannel open;
    const std::uint32_t channel = open.Channel();
    std::uint32_t ids[10] = {};
    for (std::uint32_t i = 0; i < 10; ++i) {
        PASSTHRU_MSG m = Numbered(kRequestId, i);
        ASSERT_EQ(PassThruStartPeriodicMsg(channel, &m, &ids[i], 5), STATUS_NOERROR) << LastError();
    }
    std::vector<PASSTHRU_MSG> got(500);
    std::uint64_t received = 0;
    std::size_t warm = 0, peak = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    bool overflowed = false;
    while (std::chrono::steady_clock::now() < end) {
        std::uint32_t n = static_cast<std::uint32_t>(got.size());
        const std::int32_t status = PassThruReadMsgs(channel, got.data(), &n, 20);
        if (status == ERR_BUFFER_OVERFLOW) overflowed = true;
        received += n;
        if (warm == 0 && std::chrono::steady_clock::now() > start + std::chrono::seconds(seconds) / 10)
            warm = kxtest::ResidentBytes();
        if (warm != 0) peak = std::max(peak, kxtest::ResidentBytes());
    }
    for (std::uint32_t id : ids) EXPECT_EQ(PassThruStopPeriodicMsg(channel, id), STATUS_NOERROR) << LastError();
    EXPECT_FALSE(overflowed);
    // Ten messages every 5 ms, each with its echo and its answer.
    EXPECT_GT(received, seconds * 1000);
    std::printf("%llu messages in %llu s: resident %.1f MiB once warm, at most %.1f MiB after\n",
                static_cast<unsigned long long>(received), static_cast<unsigned long long>(seconds),
                warm / 1048576.0, peak / 1048576.0);
    if (kResidentMeaningful) {
        EXPECT_LT(peak, warm + 16u * 1048576u);
    }
}
