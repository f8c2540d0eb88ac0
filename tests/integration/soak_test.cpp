// Long runs through the exports against an in-process Kestrix, in a short
// form for the test command (scripts/soak runs them long):
//   - CAN frames with numbered data through one channel with LOOPBACK on,
//     answered frame for frame by an echoing ECU: every frame's loopback
//     echo and the ECU's answer arrive exactly once and in order, and the
//     process's memory stays flat once warm (KX_SOAK_FRAMES, default 20000);
//   - periodic messages running while the application reads: nothing piles
//     up in the library or the device (KX_SOAK_SECONDS, default 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

kxsim::sDeviceConfig EchoDevice() {
    kxsim::sDeviceConfig c = kxsim::HealthyDevice("SIMRAXO010001230", kx::firmware::kCarriedBootloaderCrc,
                                                  kx::firmware::kCarriedFirmwareCrc);
    c.timing.txQueueDepth = 10000;
    c.timing.txFrameMicros = 1;
    kxsim::sEcuConfig echo;
    echo.name = "echo";
    echo.bus = "hs-can";
    echo.kind = "can_echo";
    echo.settingsJson = R"({"name": "echo", "bus": "hs-can", "kind": "can_echo", "request_id": "0x123",
                            "response_id": "0x321"})";
    c.vehicle.ecus.push_back(echo);
    return c;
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
    if (kResidentMeaningful) EXPECT_LT(peak, warm + 16u * 1048576u);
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
    if (kResidentMeaningful) EXPECT_LT(peak, warm + 16u * 1048576u);
}
