// Arbitrary device bytes, in arbitrary chunks, through the SLP receive side.
//
// Input layout: byte 0 gives, in its low 3 bits, the number of chunk-size
// words (1 to 8) and, in the next 3 bits, how many times the stream is
// repeated (1 to 8, so short inputs make long streams). Each word is two
// bytes, little-endian: bit 15 says whether the link is connected for that
// chunk, the rest gives the chunk size (1 to 20000, so chunks larger than the
// receive buffer's free space occur). The remaining bytes are the stream, cut
// into chunks by cycling through the sizes.
//
// Every delivered frame goes to ReadFrame and is also built into a packet
// again and received by a second line discipline, which must deliver it
// unchanged. After every chunk each byte fed must be accounted for: in a
// received packet, skipped as out of sync, or still held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/slp_line_discipline.h"
#include "session/describe_frame.h"
#include "link/slp_packet.h"

namespace {

// The reader of every recovered frame, handed an exact-size heap copy so
// that a read past the frame's end is caught.
void ReadFrame(const std::uint8_t* frame, std::size_t length) {
    if (length == 0 || length > kx::kSlpMaxFrame) std::abort();
    // The frame reader that knows every frame kind, in either direction.
    std::wstring line = kx::vexa::DescribeFrame(frame, length);
    if (line.empty()) std::abort();
}

struct EchoSink : kx::slp_frame_sink {
    std::vector<std::uint8_t> last;
    std::size_t count = 0;
    bool slp_connected() const override { return true; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override {
        last.assign(frame, frame + length);
        ++count;
    }
};

struct FuzzSink : kx::slp_frame_sink {
    bool connected = true;
    std::size_t delivered = 0;
    EchoSink echoSink;
    kx::slp_line_discipline echo{echoSink};
    std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(kx::kSlpMaxPacket);

    bool slp_connected() const override { return connected; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override {
        ++delivered;
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[length]);
        std::memcpy(copy.get(), frame, length);
        ReadFrame(copy.get(), length);

        std::size_t size = echo.build_packet(packet.data(), packet.size(), frame, length);
        if (size != length + kx::kSlpHeaderSize) std::abort();
        const std::size_t before = echoSink.count;
        echo.receive(packet.data(), size);
        if (echoSink.count != before + 1 || echoSink.last.size() != length ||
            std::memcmp(echoSink.last.data(), frame, length) != 0 || echo.held() != 0) {
            std::abort();
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t words = (data[0] & 7u) + 1;
    const std::size_t repeats = ((data[0] >> 3) & 7u) + 1;
    if (size < 1 + 2 * words) return 0;
    struct Plan {
        std::size_t size;
        bool connected;
    };
    std::vector<Plan> plan;
    for (std::size_t i = 0; i < words; ++i) {
        const unsigned word = data[1 + 2 * i] | (data[2 + 2 * i] << 8);
        plan.push_back({(word & 0x7FFF) % 20000 + 1, (word & 0x8000) != 0});
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t r = 0; r < repeats; ++r) bytes.insert(bytes.end(), data + 1 + 2 * words, data + size);
    const std::uint8_t* stream = bytes.data();
    std::size_t left = bytes.size();

    FuzzSink sink;
    kx::slp_line_discipline ld(sink);
    std::uint64_t fed = 0;
    for (std::size_t k = 0; left > 0; ++k) {
        const Plan& p = plan[k % plan.size()];
        const std::size_t n = p.size < left ? p.size : left;
        sink.connected = p.connected;
        ld.receive(stream, n);
        stream += n;
        left -= n;
        fed += n;
        if (ld.held() >= kx::kSlpMaxPacket) std::abort();
        if (static_cast<std::uint64_t>(ld.rx_bytes()) + ld.out_of_sync() + ld.held() != fed) std::abort();
        if (sink.delivered > ld.rx_frames()) std::abort();
    }
    return 0;
}
