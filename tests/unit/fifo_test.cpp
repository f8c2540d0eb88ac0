// Frame FIFOs and the locks under them: space accounting, deadlines, close
// and destruction with threads waiting, removal from the back, oversize
// records, and the log lines the FIFOs write.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "diag/log.h"
#include "errors.h"
#include "eventually.h"
#include "j2534.h"
#include "link/pt_vlenfifo.h"
#include "platform/clock.h"

using namespace kx;

namespace {

// The debug log, switched on into memory for the whole test program; a
// line counts when it was written whole or ends a longer line.
bool LogHas(const std::string& line) { return kxtest::cCapturedLog::Get().Contains(line + "\n"); }

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

// Returns once exactly `n` threads are blocked inside the lock's wait (its
// waiter count says so); fails when they never are.
void AwaitWaiters(BufferLock& lock, std::uint32_t n) {
    ASSERT_TRUE(kxtest::Eventually([&] { return lock.Waiters() == n; }))
        << "waiters: " << lock.Waiters() << ", expected " << n;
}

PASSTHRU_MSG Message(std::uint32_t protocol, std::uint32_t dataSize, std::uint8_t seed) {
    PASSTHRU_MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.ProtocolID = protocol;
    msg.RxStatus = 0x100 + seed;
    msg.TxFlags = 0x40;
    msg.Timestamp = 123456u + seed;
    msg.DataSize = dataSize;
    msg.ExtraDataIndex = dataSize;
    auto data = Pattern(dataSize, seed);
    if (dataSize) std::memcpy(msg.Data, data.data(), dataSize);
    return msg;
}

// The part of a message that the receive FIFO carries.
bool SameMessage(const PASSTHRU_MSG& a, const PASSTHRU_MSG& b) {
    return a.DataSize == b.DataSize && std::memcmp(&a, &b, offsetof(PASSTHRU_MSG, Data) + a.DataSize) == 0;
}

enum class eKind { Wireframe, Ptmsg };
const char* KindName(eKind k) { return k == eKind::Wireframe ? "wireframe" : "ptmsg"; }

class FrameFifo : public ::testing::Test {
protected:
    void SetUp() override { kxtest::cCapturedLog::Get().Reset(); }
};

}  // namespace

TEST_F(FrameFifo, RecordNeedsItsLengthPlusEightFreeBytes) {
    constexpr std::uint32_t N = 20;
    struct Case {
        std::uint32_t prefill;  // length of a record already stored, 0 for none
        std::size_t freeBytes;  // free bytes when the N-byte record arrives
        bool stored;
    };
    const Case cases[] = {
        {0, N + 7, false},
        {0, N + 8, true},
        {13, N + 7, false},
        {13, N + 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "prefill " << c.prefill << " free " << c.freeBytes);
        std::size_t capacity = c.freeBytes + (c.prefill ? c.prefill + 8 : 0);
        std::atomic<bool> overflow{false};
        cVFrameFIFO_wireframe fifo(&overflow, nullptr, capacity);
        if (c.prefill) {
            ASSERT_TRUE(fifo.Push(Pattern(c.prefill, 1).data(), c.prefill));
        }
        ASSERT_EQ(fifo.FreeBytes(), c.freeBytes);

        bool result = fifo.Push(Pattern(N, 2).data(), N);
        EXPECT_EQ(result, c.stored && c.prefill == 0);  // true only into an empty FIFO
        EXPECT_EQ(fifo.Contained(), (c.prefill ? 1u : 0u) + (c.stored ? 1u : 0u));
        EXPECT_EQ(fifo.Dropped(), c.stored ? 0u : 1u);
        EXPECT_EQ(overflow.load(), !c.stored);
        if (c.stored) {
            EXPECT_EQ(fifo.FreeBytes(), 0u);
        }
    }
}

// The sum is taken in 64 bits: a length near 4 GiB must not wrap into a
// small one on the 32-bit build, and the content is never read.
TEST_F(FrameFifo, LengthsNear4GiBAreDroppedWithoutReadingContent) {
    std::atomic<bool> overflow{false};
    cVFrameFIFO_wireframe fifo(&overflow, nullptr, 64);
    std::uint8_t byte = 0;
    EXPECT_FALSE(fifo.Push(&byte, 0xFFFFFFFFu));
    EXPECT_FALSE(fifo.Push(&byte, 0xFFFFFFF0u, &byte, 0x20u));
    EXPECT_EQ(fifo.Dropped(), 2u);
    EXPECT_TRUE(overflow.load());
    EXPECT_TRUE(fifo.Empty());
}

TEST_F(FrameFifo, PushReportsAnEmptyFifoOnlyForTheFirstOfBackToBackMessages) {
    std::atomic<bool> overflow{false};
    cVFrameFIFO_ptmsg fifo(&overflow, nullptr, 0x10000);
    PASSTHRU_MSG a = Message(6, 8, 1), b = Message(6, 12, 2);
    EXPECT_TRUE(fifo.PushMsg(a));
    EXPECT_FALSE(fifo.PushMsg(b));

    std::vector<PASSTHRU_MSG> out(2);
    ASSERT_EQ(fifo.data_obtain(out.data(), 2, 0), 2u);
    EXPECT_TRUE(SameMessage(out[0], a));
    EXPECT_TRUE(SameMessage(out[1], b));
    EXPECT_TRUE(fifo.PushMsg(a));  // empty again
}

TEST_F(FrameFifo, PastDeadlineTimesOutAfterOneLoop) {
    cVFrameFIFO_wireframe fifo(nullptr, nullptr, 256);
    std::uint8_t out[64];
    EXPECT_EQ(fifo.data_obtain(Deadline::AfterMicros(0), out, sizeof out), kFifoTimedOut);
    EXPECT_NE(kxtest::cCapturedLog::Get().Text().find("s Timed out after 1 loops\n"), std::string::npos)
        << kxtest::cCapturedLog::Get().Text();

    // A frame already there is taken whatever the deadline.
    auto frame = Pattern(24, 3);
    fifo.Push(frame.data(), 24);
    ASSERT_EQ(fifo.data_obtain(Deadline::AfterMicros(0), out, sizeof out), 24);
    EXPECT_EQ(std::memcmp(out, frame.data(), 24), 0);
}

// A wait that returned early (a deadline read on the wrong clock, or a
// timeout taken as relative when it is absolute) would fail here.
TEST_F(FrameFifo, WaitLastsUntilItsDeadline) {
    cVFrameFIFO_wireframe fifo(nullptr, nullptr, 256);
    std::uint8_t out[16];
    Deadline deadline = Deadline::AfterMs(20);
    EXPECT_EQ(fifo.data_obtain(deadline, out, sizeof out), kFifoTimedOut);
    EXPECT_GE(platform::MonotonicMicros(), deadline.Micros());

    cVFrameFIFO_ptmsg rx(nullptr, nullptr, 0x10000);
    PASSTHRU_MSG msg;
    std::uint64_t start = platform::MonotonicMicros();
    EXPECT_EQ(rx.data_obtain(&msg, 1, 20), 0u);
    EXPECT_GE(platform::MonotonicMicros() - start, 20000u);
}

TEST_F(FrameFifo, PushWakesAWaitingReader) {
    cVFrameFIFO_wireframe fifo(nullptr, nullptr, 4096);
    std::uint8_t out[128];
    std::int32_t result = 0;
    std::thread reader([&] { result = fifo.data_obtain(Deadline::AfterMs(30000), out, sizeof out); });
    AwaitWaiters(fifo, 1);
    auto frame = Pattern(40, 9);
    fifo.Push(frame.data(), 40);
    reader.join();
    ASSERT_EQ(result, 40);
    EXPECT_EQ(std::memcmp(out, frame.data(), 40), 0);
}

// A small ring that is full most of the time and wraps on nearly every
// record: every record arrives whole and in order.
TEST_F(FrameFifo, RecordsCrossThreadsWholeAndInOrder) {
    constexpr std::uint32_t kRecords = 5000;
    std::atomic<bool> overflow{false};
    cVFrameFIFO_wireframe fifo(&overflow, nullptr, 97);
    std::uint32_t received = 0, bad = 0;
    std::thread consumer([&] {
        std::uint8_t out[64];
        while (received < kRecords) {
            std::int32_t n = fifo.data_obtain(Deadline::AfterMs(10000), out, sizeof out);
            if (n <= 0) break;
            auto expected = Pattern(1 + received % 40, static_cast<std::uint8_t>(received));
            if (static_cast<std::size_t>(n) != expected.size() || std::memcmp(out, expected.data(), n) != 0) ++bad;
            ++received;
        }
    });
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        auto record = Pattern(1 + i % 40, static_cast<std::uint8_t>(i));
        for (;;) {
            fifo.Push(record.data(), static_cast<std::uint32_t>(record.size()));
            if (!overflow.exchange(false)) break;  // dropped for lack of room: try again
            std::this_thread::yield();
        }
    }
    consumer.join();
    EXPECT_EQ(received, kRecords);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(fifo.Total(), kRecords);
}

TEST_F(FrameFifo, ReceiveWaitGoesOnUntilTheCountWantedArrives) {
    cVFrameFIFO_ptmsg fifo(nullptr, nullptr, 0x10000);
    std::vector<PASSTHRU_MSG> out(2);
    std::uint32_t moved = 0;
    std::thread reader([&] { moved = fifo.data_obtain(out.data(), 2, 30000); });
    PASSTHRU_MSG a = Message(5, 4, 1), b = Message(5, 9, 2);
    AwaitWaiters(fifo, 1);
    fifo.PushMsg(a);
    // The reader is not woken for the first: it goes on waiting for both.
    EXPECT_EQ(fifo.Wakeups(), 0u);
    EXPECT_EQ(fifo.Waiters(), 1u) << "the reader stopped before the count wanted";
    EXPECT_EQ(fifo.Contained(), 1u);
    fifo.PushMsg(b);
    reader.join();
    ASSERT_EQ(moved, 2u);
    EXPECT_TRUE(SameMessage(out[0], a));
    EXPECT_TRUE(SameMessage(out[1], b));
}

// A reader waiting for a batch is woken once, when the batch is there, not
// for each message; with two readers waiting for batches of different
// sizes, the smaller batch wakes them and each still gets its count.
TEST_F(FrameFifo, ReceiveWaitersAreWokenPerBatchNotPerMessage) {
    struct Case {
        std::vector<std::uint32_t> wanted;  // one reader each
    };
    const Case cases[] = {{{100}}, {{1}}, {{50, 5}}, {{3, 3, 40}}};
    for (const Case& c : cases) {
        std::uint32_t total = 0;
        for (std::uint32_t w : c.wanted) total += w;
        SCOPED_TRACE(testing::Message() << c.wanted.size() << " readers, " << total << " messages");
        cVFrameFIFO_ptmsg fifo(nullptr, nullptr, 0x100000);
        std::vector<std::uint32_t> moved(c.wanted.size(), 0);
        std::vector<std::vector<std::uint32_t>> seeds(c.wanted.size());
        std::vector<std::thread> readers;
        for (std::size_t r = 0; r < c.wanted.size(); ++r)
            readers.emplace_back([&, r] {
                std::vector<PASSTHRU_MSG> out(c.wanted[r]);
                moved[r] = fifo.data_obtain(out.data(), c.wanted[r], 30000);
                for (std::uint32_t i = 0; i < moved[r]; ++i) seeds[r].push_back(out[i].Data[0]);
            });
        AwaitWaiters(fifo, static_cast<std::uint32_t>(c.wanted.size()));
        for (std::uint32_t i = 0; i < total; ++i) fifo.PushMsg(Message(5, 4, static_cast<std::uint8_t>(i)));
        for (std::thread& t : readers) t.join();
        std::vector<std::uint32_t> all;
        for (std::size_t r = 0; r < c.wanted.size(); ++r) {
            EXPECT_EQ(moved[r], c.wanted[r]) << "reader " << r;
            all.insert(all.end(), seeds[r].begin(), seeds[r].end());
        }
        std::sort(all.begin(), all.end());
        EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a message went to two readers";
        EXPECT_EQ(all.size(), total);
        if (c.wanted.size() == 1) EXPECT_EQ(fifo.Wakeups(), 1u);
        EXPECT_EQ(fifo.Contained(), 0u);
    }
}

TEST_F(FrameFifo, ReceiveObtainTakesUpToTheCountWanted) {
    struct Case {
        std::uint32_t present, wanted, timeoutMs, moved;
    };
    const Case cases[] = {
        {3, 2, 0, 2},   // never more than wanted
        {0, 2, 0, 0},   // empty, no time-out: no wait
        {1, 3, 20, 1},  // fewer than wanted: what arrived before the deadline
        {2, 0, 20, 0},  // nothing wanted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "present " << c.present << " wanted " << c.wanted << " timeout "
                                        << c.timeoutMs);
        cVFrameFIFO_ptmsg fifo(nullptr, nullptr, 0x10000);
        std::vector<PASSTHRU_MSG> sent;
        for (std::uint32_t i = 0; i < c.present; ++i) {
            sent.push_back(Message(3, 10 + i, static_cast<std::uint8_t>(i)));
            fifo.PushMsg(sent.back());
        }
        std::vector<PASSTHRU_MSG> out(4);
        std::memset(out.data(), 0xEE, out.size() * sizeof(PASSTHRU_MSG));
        ASSERT_EQ(fifo.data_obtain(out.data(), c.wanted, c.timeoutMs), c.moved);
        for (std::uint32_t i = 0; i < c.moved; ++i) {
            EXPECT_TRUE(SameMessage(out[i], sent[i]));
            EXPECT_EQ(out[i].Data[out[i].DataSize], 0xEE) << "copied beyond the record";
        }
        EXPECT_EQ(out[c.moved].ProtocolID, 0xEEEEEEEEu) << "an element past the count was written";
        EXPECT_EQ(fifo.Contained(), c.present - c.moved);
    }
}

TEST_F(FrameFifo, CloseWakesTheWaiterIntoDisconnectAndLaterObtainsReturnZero) {
    for (eKind kind : {eKind::Wireframe, eKind::Ptmsg}) {
        SCOPED_TRACE(KindName(kind));
        kxtest::cCapturedLog::Get().Reset();
        cVFrameFIFO_wireframe frames(nullptr, nullptr, 4096);
        cVFrameFIFO_ptmsg msgs(nullptr, nullptr, 0x10000);
        cVFrameFIFO& fifo = kind == eKind::Wireframe ? static_cast<cVFrameFIFO&>(frames) : msgs;
        std::uint8_t out[64];
        PASSTHRU_MSG msg;
        auto obtain = [&]() -> std::int64_t {
            if (kind == eKind::Wireframe) return frames.data_obtain(Deadline::AfterMs(30000), out, sizeof out);
            return msgs.data_obtain(&msg, 1, 30000);
        };

        std::atomic<bool> disconnect{false};
        std::thread waiter([&] {
            try {
                obtain();
            } catch (const vexaErrorBase& e) {
                disconnect = e.IsDisconnect();
            }
        });
        AwaitWaiters(fifo, 1);
        fifo.Close();
        AwaitWaiters(fifo, 0);  // woken by the close, not by its 30 s deadline
        waiter.join();
        EXPECT_TRUE(disconnect.load());
        EXPECT_TRUE(LogHas(kind == eKind::Wireframe ? "   data_obtain1 disconnect" : "   data_obtain2 disconnect"));

        // Closed for good: pushes are ignored (not counted as drops) and an
        // obtain returns 0 at once instead of waiting out its 30 s.
        EXPECT_FALSE(fifo.Push(out, 4));
        EXPECT_EQ(fifo.Dropped(), 0u);
        EXPECT_TRUE(fifo.Empty());
        EXPECT_EQ(obtain(), 0);
    }
}

// Destroying a FIFO that threads wait in: the destructor wakes them and
// returns only when every one has left, each with what it had (0), so none
// re-acquires a destroyed mutex or reads freed memory.
TEST_F(FrameFifo, DestructionWithThreadsWaitingIsSafe) {
    for (eKind kind : {eKind::Wireframe, eKind::Ptmsg}) {
        for (std::uint32_t waiters : {1u, 3u}) {
            SCOPED_TRACE(testing::Message() << KindName(kind) << " with " << waiters << " waiters");
            std::unique_ptr<cVFrameFIFO> fifo;
            if (kind == eKind::Wireframe)
                fifo = std::make_unique<cVFrameFIFO_wireframe>(nullptr, nullptr, 4096);
            else
                fifo = std::make_unique<cVFrameFIFO_ptmsg>(nullptr, nullptr, 0x10000);
            cVFrameFIFO* raw = fifo.get();

            std::vector<std::int64_t> results(waiters, 99);
            std::atomic<int> raised{0};
            std::vector<std::thread> threads;
            for (std::uint32_t i = 0; i < waiters; ++i) {
                threads.emplace_back([&, i] {
                    try {
                        if (kind == eKind::Wireframe) {
                            std::uint8_t out[64];
                            results[i] = static_cast<cVFrameFIFO_wireframe*>(raw)->data_obtain(Deadline::AfterMs(30000),
                                                                                               out, sizeof out);
                        } else {
                            PASSTHRU_MSG msg;
                            results[i] = static_cast<cVFrameFIFO_ptmsg*>(raw)->data_obtain(&msg, 1, 30000);
                        }
                    } catch (const vexaErrorBase&) {
                        ++raised;
                    }
                });
            }
            AwaitWaiters(*raw, waiters);
            fifo.reset();
            for (auto& t : threads) t.join();
            EXPECT_EQ(raised.load(), 0);
            for (std::int64_t r : results) EXPECT_EQ(r, 0);
        }
    }
}

namespace {
// A lock owner whose waiter, once woken, keeps the mutex a little while and
// then writes to the owner, as a FIFO's obtain does after its wait.
class LingeringWaiter : public BufferLock {
public:
    ~LingeringWaiter() override { Shutdown(); }
    int WaitThenTouch() {
        LockGuard guard(*this);
        int rc = WaitUntil(Deadline::AfterMs(30000));
        // The pause widens the window in which a destructor that did not wait
        // would free the owner under this thread. Nothing can be waited for
        // here: a destructor that waits cannot go on until this thread has
        // left, and one that does not wait has nothing to signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++m_touched;
        return rc;
    }

private:
    int m_touched = 0;
};
}  // namespace

// Deterministic form of the test above: the woken waiter is still inside the
// object when the destructor would otherwise free it (AddressSanitizer
// reports the write if destruction does not wait).
TEST(BufferLock, DestructionWaitsForAWokenWaiterToLeave) {
    auto* owner = new LingeringWaiter;
    int rc = -1;
    std::thread waiter([&rc, owner] { rc = owner->WaitThenTouch(); });
    AwaitWaiters(*owner, 1);
    delete owner;
    waiter.join();
    EXPECT_EQ(rc, 0);
}

TEST_F(FrameFifo, RemoveLastLeavesTheOlderRecordsIntact) {
    // The start position walks around the ring so that records and their
    // trailing lengths straddle the wrap point at every offset.
    constexpr std::size_t kCapacity = 64;
    const std::uint32_t lengths[] = {5, 11, 3};
    for (std::size_t start = 0; start < kCapacity; ++start) {
        SCOPED_TRACE(testing::Message() << "start " << start);
        cVFrameFIFO_lbdata fifo(nullptr, nullptr, kCapacity);
        // Each record pushed and taken moves the ring's head on by its
        // length + 8 bytes.
        std::vector<std::uint8_t> scratch(kCapacity);
        auto advance = [&](std::size_t length) {
            fifo.Push(scratch.data(), static_cast<std::uint32_t>(length));
            ASSERT_EQ(fifo.data_obtain(scratch.data(), scratch.size()), static_cast<std::int32_t>(length));
        };
        if (start >= 8) {
            advance(start - 8);
        } else if (start > 0) {
            advance(kCapacity - 16);
            advance(start);
        }
        std::vector<std::vector<std::uint8_t>> records;
        for (std::uint32_t i = 0; i < 3; ++i) {
            records.push_back(Pattern(lengths[i], static_cast<std::uint8_t>(0x30 * (i + 1))));
            ASSERT_EQ(fifo.Push(records[i].data(), lengths[i]), i == 0);
        }
        ASSERT_EQ(fifo.Contained(), 3u);

        EXPECT_EQ(fifo.RemoveLast(2), 2u);
        EXPECT_EQ(fifo.Contained(), 1u);
        EXPECT_EQ(fifo.BytesHeld(), lengths[0] + 8u);
        std::vector<std::uint8_t> out(kCapacity, 0);
        ASSERT_EQ(fifo.data_obtain(out.data(), out.size()), static_cast<std::int32_t>(lengths[0]));
        EXPECT_EQ(std::memcmp(out.data(), records[0].data(), lengths[0]), 0);
        EXPECT_EQ(fifo.RemoveLast(5), 0u);  // nothing left to remove
    }
}

TEST_F(FrameFifo, ClearKeepsTheDroppedCountAndTheOverflowFlag) {
    std::atomic<bool> overflow{false};
    cVFrameFIFO_ptmsg fifo(&overflow, nullptr, 100);
    auto bytes = Pattern(60, 1);
    ASSERT_TRUE(fifo.Push(bytes.data(), 30));
    ASSERT_FALSE(fifo.Push(bytes.data(), 60));  // no room: dropped
    fifo.Clear();
    EXPECT_TRUE(fifo.Empty());
    EXPECT_EQ(fifo.Contained(), 0u);
    EXPECT_EQ(fifo.Total(), 1u);
    EXPECT_EQ(fifo.Dropped(), 1u);
    EXPECT_TRUE(overflow.load());
    EXPECT_TRUE(fifo.Push(bytes.data(), 60));  // the room is back, and it was empty
}

TEST_F(FrameFifo, DumpWritesContentsTotalsAndOverflow) {
    std::atomic<bool> overflow{false};
    cVFrameFIFO_wireframe fifo(&overflow, nullptr, 200);
    fifo.Dump();
    EXPECT_TRUE(LogHas("      Contains 0 frames / 0 bytes (0.000000% full)"));
    EXPECT_TRUE(LogHas("      Frame total: Contained 0 / Dropped 0 frames (0.000000% lost)"));
    EXPECT_TRUE(LogHas("      Overflow is false"));

    kxtest::cCapturedLog::Get().Reset();
    auto bytes = Pattern(300, 1);
    fifo.Push(bytes.data(), 22);
    fifo.Push(bytes.data(), 20);
    fifo.Push(bytes.data(), 40);
    fifo.Push(bytes.data(), 300);  // dropped
    fifo.Dump();
    EXPECT_TRUE(LogHas("      Contains 3 frames / 106 bytes (53.000000% full)")) << kxtest::cCapturedLog::Get().Text();
    EXPECT_TRUE(LogHas("      Frame total: Contained 3 / Dropped 1 frames (25.000000% lost)"));
    EXPECT_TRUE(LogHas("      Overflow is true"));
}

// A record longer than the destination is dropped whole, never copied in
// part, and the FIFO carries on with the next record.
TEST_F(FrameFifo, RecordLongerThanTheDestinationIsDroppedWithoutCopying) {
    auto longer = Pattern(10, 1), fits = Pattern(4, 2);
    struct Case {
        const char* name;
        std::function<std::int32_t(cVFrameFIFO&, std::uint8_t*, std::size_t)> obtain;
        std::function<std::unique_ptr<cVFrameFIFO>()> make;
    };
    const Case cases[] = {
        {"wireframe",
         [](cVFrameFIFO& f, std::uint8_t* d, std::size_t c) {
             return static_cast<cVFrameFIFO_wireframe&>(f).data_obtain(Deadline::AfterMicros(0), d, c);
         },
         [] { return std::make_unique<cVFrameFIFO_wireframe>(nullptr, nullptr, 256); }},
        {"lbdata",
         [](cVFrameFIFO& f, std::uint8_t* d, std::size_t c) {
             return static_cast<cVFrameFIFO_lbdata&>(f).data_obtain(d, c);
         },
         [] { return std::make_unique<cVFrameFIFO_lbdata>(nullptr, nullptr, 256); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fifo = c.make();
        fifo->Push(longer.data(), 10);
        fifo->Push(fits.data(), 4);
        std::uint8_t out[16];
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(c.obtain(*fifo, out, 4), kFifoRecordTooLong);
        for (std::uint8_t b : out) ASSERT_EQ(b, 0xAA);
        EXPECT_EQ(fifo->Oversize(), 1u);
        EXPECT_EQ(c.obtain(*fifo, out, 4), 4);  // exactly the capacity fits
        EXPECT_EQ(std::memcmp(out, fits.data(), 4), 0);
        EXPECT_EQ(out[4], 0xAA);
        EXPECT_TRUE(fifo->Empty());
    }

    // Receive FIFO: a record longer than a PASSTHRU_MSG is skipped and not
    // counted; the message behind it is delivered.
    cVFrameFIFO_ptmsg rx(nullptr, nullptr, 0x10000);
    auto huge = Pattern(sizeof(PASSTHRU_MSG) + 1, 5);
    PASSTHRU_MSG ok = Message(6, 3, 7);
    rx.Push(huge.data(), static_cast<std::uint32_t>(huge.size()));
    rx.PushMsg(ok);
    std::vector<PASSTHRU_MSG> out(2);
    std::memset(out.data(), 0xEE, out.size() * sizeof(PASSTHRU_MSG));
    ASSERT_EQ(rx.data_obtain(out.data(), 2, 0), 1u);
    EXPECT_TRUE(SameMessage(out[0], ok));
    EXPECT_EQ(out[1].ProtocolID, 0xEEEEEEEEu);

    // A message whose DataSize is beyond a PASSTHRU_MSG is never stored.
    PASSTHRU_MSG bad = Message(6, 0, 1);
    bad.DataSize = 5000;
    EXPECT_FALSE(rx.PushMsg(bad));
    EXPECT_TRUE(rx.Empty());
    EXPECT_EQ(rx.Oversize(), 2u);
}

TEST_F(FrameFifo, LoopbackObtainNeverWaits) {
    cVFrameFIFO_lbdata fifo(nullptr, nullptr, 1024);
    std::uint8_t out[64];
    EXPECT_EQ(fifo.TryObtain(out, sizeof out), kFifoEmpty);
    try {
        fifo.data_obtain(out, sizeof out);
        ADD_FAILURE() << "an empty loopback FIFO must raise";
    } catch (const vexaErrorBase& e) {
        EXPECT_TRUE(e.IsDisconnect());
    }
    EXPECT_TRUE(LogHas("Loopback buffer is hosed. Tried to read and it had 0 bytes for us."));

    // A record pushed in two pieces comes out as one.
    const std::uint8_t tag[4] = {0x34, 0x12, 0x01, 0x00};
    PASSTHRU_MSG msg = Message(5, 6, 3);
    std::uint32_t bodyLength = static_cast<std::uint32_t>(offsetof(PASSTHRU_MSG, Data)) + msg.DataSize;
    EXPECT_TRUE(fifo.Push(tag, 4, &msg, bodyLength));
    ASSERT_EQ(fifo.TryObtain(out, sizeof out), static_cast<std::int32_t>(4 + bodyLength));
    EXPECT_EQ(std::memcmp(out, tag, 4), 0);
    EXPECT_EQ(std::memcmp(out + 4, &msg, bodyLength), 0);

    fifo.Close();
    EXPECT_EQ(fifo.data_obtain(out, sizeof out), 0);
}
