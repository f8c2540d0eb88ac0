// Frame FIFOs: push/obtain pairs per second, on one thread and handed from a
// producer thread to a consumer thread, against a baseline of the two plain
// copies that every record costs at least.
//
// Sizes: 20 bytes (a short response frame), 128 (a typical response buffer),
// 4152 (a full PASSTHRU_MSG).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "errors.h"
#include "j2534.h"
#include "link/pt_vlenfifo.h"

using namespace kx;

namespace {

void RecordSizes(benchmark::internal::Benchmark* b) { b->Arg(20)->Arg(128)->Arg(4152); }

void Report(benchmark::State& state, std::int64_t pairs) {
    state.SetItemsProcessed(pairs);
    state.SetBytesProcessed(pairs * state.range(0));
}

// What a record costs without any FIFO: copied in once, copied out once.
void BM_RawCopyBaseline(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> in(size, 0x5A), ring(size), out(size);
    for (auto _ : state) {
        std::memcpy(ring.data(), in.data(), size);
        benchmark::ClobberMemory();
        std::memcpy(out.data(), ring.data(), size);
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, state.iterations());
}
BENCHMARK(BM_RawCopyBaseline)->Apply(RecordSizes);

void BM_Wireframe_OneThread(benchmark::State& state) {
    const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
    cVFrameFIFO_wireframe fifo(nullptr, nullptr);
    std::vector<std::uint8_t> in(size, 0x5A), out(size);
    Deadline deadline = Deadline::AfterMs(60000);
    for (auto _ : state) {
        fifo.Push(in.data(), size);
        benchmark::DoNotOptimize(fifo.data_obtain(deadline, out.data(), out.size()));
    }
    Report(state, state.iterations());
}
BENCHMARK(BM_Wireframe_OneThread)->Apply(RecordSizes);

void BM_Ptmsg_OneThread(benchmark::State& state) {
    const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
    cVFrameFIFO_ptmsg fifo(nullptr, nullptr);
    PASSTHRU_MSG msg{};
    msg.DataSize = size - static_cast<std::uint32_t>(offsetof(PASSTHRU_MSG, Data));
    PASSTHRU_MSG out;
    for (auto _ : state) {
        fifo.PushMsg(msg);
        benchmark::DoNotOptimize(fifo.data_obtain(&out, 1, 0));
    }
    Report(state, state.iterations());
}
BENCHMARK(BM_Ptmsg_OneThread)->Arg(24)->Arg(128)->Arg(4152);

// The reader thread's side: push, and when the FIFO is full (the overflow
// flag goes up) wait for the consumer instead of losing the record.
template <class Fifo>
void PushAll(Fifo& fifo, std::atomic<bool>& overflow, const std::uint8_t* bytes, std::uint32_t size, int count) {
    for (int i = 0; i < count; ++i) {
        for (;;) {
            fifo.Push(bytes, size);
            if (!overflow.load(std::memory_order_relaxed)) break;
            overflow.store(false, std::memory_order_relaxed);
            std::this_thread::yield();
        }
    }
}

constexpr int kBatch = 1024;

// Response FIFO: one thread pushes frames, another obtains them one by one
// with a deadline, as a requester does.
void BM_Wireframe_TwoThreads(benchmark::State& state) {
    const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
    std::atomic<bool> overflow{false};
    cVFrameFIFO_wireframe fifo(&overflow, nullptr);
    std::atomic<std::int64_t> consumed{0};
    std::thread consumer([&] {
        std::vector<std::uint8_t> out(size);
        try {
            for (;;) {
                std::int32_t n = fifo.data_obtain(Deadline::AfterMs(60000), out.data(), out.size());
                if (n <= 0) break;
                consumed.fetch_add(1, std::memory_order_release);
            }
        } catch (const vexaErrorBase&) {
        }
    });
    std::vector<std::uint8_t> in(size, 0x5A);
    std::int64_t produced = 0;
    for (auto _ : state) {
        PushAll(fifo, overflow, in.data(), size, kBatch);
        produced += kBatch;
        while (consumed.load(std::memory_order_acquire) != produced) std::this_thread::yield();
    }
    fifo.Close();
    consumer.join();
    Report(state, produced);
}
BENCHMARK(BM_Wireframe_TwoThreads)->Apply(RecordSizes)->UseRealTime();

// Receive FIFO: the reader thread pushes messages, the application reads
// them in batches of 16, as PassThruReadMsgs does.
void BM_Ptmsg_TwoThreads(benchmark::State& state) {
    const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
    std::atomic<bool> overflow{false};
    cVFrameFIFO_ptmsg fifo(&overflow, nullptr);
    std::atomic<std::int64_t> consumed{0};
    std::thread consumer([&] {
        std::vector<PASSTHRU_MSG> out(16);
        try {
            for (;;) {
                std::uint32_t n = fifo.data_obtain(out.data(), 16, 60000);
                if (n == 0) break;
                consumed.fetch_add(n, std::memory_order_release);
            }
        } catch (const vexaErrorBase&) {
        }
    });
    std::vector<std::uint8_t> in(size, 0);
    PASSTHRU_MSG header{};
    header.DataSize = size - static_cast<std::uint32_t>(offsetof(PASSTHRU_MSG, Data));
    std::memcpy(in.data(), &header, offsetof(PASSTHRU_MSG, Data));
    std::int64_t produced = 0;
    for (auto _ : state) {
        PushAll(fifo, overflow, in.data(), size, kBatch);
        produced += kBatch;
        while (consumed.load(std::memory_order_acquire) != produced) std::this_thread::yield();
    }
    fifo.Close();
    consumer.join();
    Report(state, produced);
}
BENCHMARK(BM_Ptmsg_TwoThreads)->Arg(24)->Arg(128)->Arg(4152)->UseRealTime();

}  // namespace
