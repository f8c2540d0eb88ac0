// SLP line discipline throughput. The receive side is measured on a stream
// with the device's usual traffic mix, fed in the reader's 8192-byte reads,
// next to a plain memcpy of the same chunks: the ratio of the two is the
// figure to watch. Packet building is measured for both forms.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "j2534.h"
#include "link/slp_line_discipline.h"

namespace {

constexpr std::size_t kStreamBytes = 1 << 20;
constexpr std::size_t kReadSize = 8192;

// Frame lengths as they come from the device: mostly inbound CAN frames,
// then responses and indications, a few ISO 15765 messages, rarely one of
// the largest.
std::size_t NextFrameLength(std::mt19937& rng) {
    const unsigned pick = rng() % 100;
    if (pick < 60) return 36;   // cInboundData with one CAN frame
    if (pick < 80) return 16;   // response with its return code
    if (pick < 95) return 28;   // indication
    if (pick < 99) return 24 + 64 + rng() % 960;  // ISO 15765 message
    return 24 + 4128;                             // largest message
}

std::vector<std::vector<std::uint8_t>> MixFrames(std::size_t totalBytes) {
    std::mt19937 rng(1234);
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t bytes = 0;
    while (bytes < totalBytes) {
        std::vector<std::uint8_t> f(NextFrameLength(rng));
        for (auto& b : f) b = static_cast<std::uint8_t>(rng());
        bytes += f.size() + kx::kSlpHeaderSize;
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<std::uint8_t> MixStream() {
    std::vector<std::uint8_t> stream;
    for (const auto& f : MixFrames(kStreamBytes)) {
        const auto n = static_cast<std::uint16_t>(f.size());
        const auto check = static_cast<std::uint16_t>(n ^ kx::kSlpCheck);
        stream.push_back(static_cast<std::uint8_t>(n));
        stream.push_back(static_cast<std::uint8_t>(n >> 8));
        stream.push_back(static_cast<std::uint8_t>(check));
        stream.push_back(static_cast<std::uint8_t>(check >> 8));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    return stream;
}

struct CountingSink : kx::slp_frame_sink {
    std::size_t frames = 0;
    std::uint32_t touched = 0;
    bool slp_connected() const override { return true; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override {
        ++frames;
        touched += frame[0] + frame[length - 1];
    }
};

void BM_SlpReceive(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = MixStream();
    CountingSink sink;
    kx::slp_line_discipline ld(sink);
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
            ld.receive(stream.data() + at, std::min(kReadSize, stream.size() - at));
        }
        benchmark::DoNotOptimize(sink.touched);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(sink.frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlpReceive);

// The baseline: the same chunks copied once into a read buffer.
void BM_MemcpyBaseline(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = MixStream();
    std::vector<std::uint8_t> buffer(kReadSize);
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += kReadSize) {
            std::memcpy(buffer.data(), stream.data() + at, std::min(kReadSize, stream.size() - at));
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_MemcpyBaseline);

// General form: the mix's frames packed back to back into the 16384-byte
// transmit buffer, starting over when the next one does not fit.
void BM_SlpBuildPacket(benchmark::State& state) {
    const auto frames = MixFrames(kStreamBytes);
    CountingSink sink;
    kx::slp_line_discipline ld(sink);
    std::vector<std::uint8_t> tx(16384);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::size_t used = 0;
        for (const auto& f : frames) {
            std::size_t n = ld.build_packet(tx.data() + used, tx.size() - used, f.data(), f.size());
            if (n == 0) {
                used = 0;
                n = ld.build_packet(tx.data(), tx.size(), f.data(), f.size());
            }
            used += n;
            bytes += n;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_SlpBuildPacket);

// Outbound-data form: one PassThruWriteMsgs batch of CAN messages (4-byte
// identifier and 8 data bytes) filling the transmit buffer.
void BM_SlpBuildOutboundData(benchmark::State& state) {
    std::vector<PASSTHRU_MSG> msgs(1024);
    for (std::size_t i = 0; i < msgs.size(); ++i) {
        std::memset(&msgs[i], 0, sizeof msgs[i]);
        msgs[i].ProtocolID = CAN;
        msgs[i].DataSize = 12;
        for (std::uint32_t b = 0; b < 12; ++b) msgs[i].Data[b] = static_cast<unsigned char>(i + b);
    }
    CountingSink sink;
    kx::slp_line_discipline ld(sink);
    std::vector<std::uint8_t> tx(16384);
    std::size_t bytes = 0, built = 0;
    for (auto _ : state) {
        std::size_t used = 0;
        for (std::size_t k = 0; k < msgs.size(); ++k) {
            const std::size_t n = ld.build_outbound_data(tx.data() + used, tx.size() - used, 0x0101, 7,
                                                         static_cast<std::uint16_t>(msgs.size() - k), 100, msgs[k]);
            if (n == 0) break;
            used += n;
            ++built;
        }
        bytes += used;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(built), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SlpBuildOutboundData);

}  // namespace
