// Frame FIFOs: push/obtain pairs per second, on one thread and handed from a
// producer thread to a consumer thread, against a baseline of the two plain
// copies that every record costs at least.
//
// Sizes: 20 bytes (a short response frame), 128 (a typical response buffer),
// 4152 (a full PASSTHRU_MSG).
//
// Then the memory that FIFOs keep resident once traffic has passed through
// them one record at a time, as a quiet channel or a request after request
// leaves them: the figure that many channels multiply.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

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

// Resident memory of this process, bytes. Every FIFO's storage is a fresh
// mapping (see Residency), so what it adds is what its FIFO has written.
std::int64_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<std::int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

constexpr int kResidencyFifos = 8;

// Eight FIFOs, each passed `bytesThrough` bytes of `size`-byte records one
// at a time (pushed, then obtained); reports what they keep resident each.
template <class Fifo, class Obtain>
void Residency(benchmark::State& state, std::size_t bytesThrough, Obtain obtain) {
    const std::uint32_t size = static_cast<std::uint32_t>(state.range(0));
    std::vector<std::uint8_t> in(size, 0x5A);
    if (size >= offsetof(PASSTHRU_MSG, Data)) {
        PASSTHRU_MSG header{};
        header.DataSize = size - static_cast<std::uint32_t>(offsetof(PASSTHRU_MSG, Data));
        std::memcpy(in.data(), &header, offsetof(PASSTHRU_MSG, Data));
    }
    // A fixed threshold: the allocator would otherwise raise it after the
    // first free and serve later FIFOs from memory that is resident already.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    std::int64_t resident = 0;
    for (auto _ : state) {
        const std::int64_t before = ResidentBytes();
        std::vector<std::unique_ptr<Fifo>> fifos;
        for (int i = 0; i < kResidencyFifos; ++i) {
            fifos.push_back(std::make_unique<Fifo>(nullptr, nullptr));
            for (std::size_t through = 0; through < bytesThrough; through += size) {
                fifos.back()->Push(in.data(), size);
                obtain(*fifos.back());
            }
        }
        resident = ResidentBytes() - before;
    }
    state.counters["resident_KiB_per_fifo"] = static_cast<double>(resident) / kResidencyFifos / 1024.0;
}

// Receive FIFOs after 32 MiB of messages each.
void BM_Ptmsg_Residency(benchmark::State& state) {
    PASSTHRU_MSG out;
    Residency<cVFrameFIFO_ptmsg>(state, std::size_t{32} << 20,
                                 [&](cVFrameFIFO_ptmsg& fifo) { fifo.data_obtain(&out, 1, 0); });
}
BENCHMARK(BM_Ptmsg_Residency)->Arg(24)->Arg(4152)->Iterations(1);

// Response FIFOs after 20,000 response frames of 28 bytes each.
void BM_Wireframe_Residency(benchmark::State& state) {
    std::uint8_t out[64];
    Residency<cVFrameFIFO_wireframe>(state, std::size_t{20000} * 28, [&](cVFrameFIFO_wireframe& fifo) {
        fifo.data_obtain(Deadline::AfterMs(0), out, sizeof out);
    });
}
BENCHMARK(BM_Wireframe_Residency)->Arg(28)->Iterations(1);

}  // namespace
