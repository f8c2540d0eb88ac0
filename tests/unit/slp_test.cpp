// The SLP line discipline: packets built for the device, frames recovered
// from the byte stream however it is chunked or damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "diag/log.h"
#include "errors.h"
#include "j2534.h"
#include "link/slp_line_discipline.h"
#include "platform/logfile.h"

using namespace kx;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the parts in the order given, so literal bytes and ready-made packets can be mixed in
// one stream.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the half-open range from..to, so Slice(b, 0, 10) is ten bytes. Nothing checks the bounds:
// to must not exceed b.size(), nor from exceed to.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// Header written out by hand, independent of the code under test.
Bytes Header(std::uint16_t length, std::uint16_t check) {
    // Both words go low byte first: a check word of 0x51EA is written EA 51.
    return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(check), static_cast<std::uint8_t>(check >> 8)};
}
// The length counts the frame without its four header bytes, and the check word is that length XOR
// 0x51E6. For the 12 bytes of kFrameA: 0x000C ^ 0x51E6 = 0x51EA, giving 0C 00 EA 51.
Bytes Packet(const Bytes& frame) {
    auto length = static_cast<std::uint16_t>(frame.size());
    return Cat({Header(length, static_cast<std::uint16_t>(length ^ 0x51E6)), frame});
}
Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    // Steps of 7 modulo 256 repeat only after 256 bytes, so a lost or shifted byte shows up when
    // frames are compared.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

const Bytes kFrameA = {0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kFrameB = Pattern(20, 0x40);
const Bytes kFrameC = Pattern(33, 0x90);
// 6144 bytes is the longest frame the tests expect to pass; 6145 is refused in both directions.
const Bytes kMax = Pattern(6144, 0x11);

// The owning link: records what is delivered, lets a test stop it.
struct Recorder : slp_frame_sink {
    bool connected = true;
    std::vector<Bytes> frames;
    // Runs after the frame has been recorded, so a hook that stops the link or throws still leaves
    // that frame in frames.
    std::function<void(Recorder&)> onDeliver;

    bool slp_connected() const override { return connected; }
    void slp_deliver(const std::uint8_t* frame, std::size_t length) override {
        // Copies the bytes, so the record does not depend on how long the caller's buffer keeps
        // its contents.
        frames.emplace_back(frame, frame + length);
        if (onDeliver) onDeliver(*this);
    }
};

void Feed(slp_line_discipline& ld, const Bytes& chunk) { ld.receive(chunk.data(), chunk.size()); }

struct MemorySink : platform::cLogFile {
    // Not owned: the string must outlive the log that holds this sink.
    std::string* text;
    explicit MemorySink(std::string* t) : text(t) {}
    void Write(const char* data, std::size_t size) override { text->append(data, size); }
};

}  // namespace

// ---- Transmit side ----------------------------------------------------------

TEST(SlpBuild, GeneralFormWritesHeaderAndFrameAndCounts) {
    Recorder owner;
    slp_line_discipline ld(owner);
    Bytes out(64, 0xEE);
    // 4 header bytes plus 12 frame bytes make 16.
    ASSERT_EQ(ld.build_packet(out.data(), out.size(), kFrameA.data(), kFrameA.size()), 16u);
    EXPECT_EQ(Slice(out, 0, 16), Cat({{0x0C, 0x00, 0xEA, 0x51}, kFrameA}));
    // The 0xEE filler right after the packet shows that nothing was written past its end.
    EXPECT_EQ(out[16], 0xEE);

    // A frame already placed behind the header's room.
    Bytes inPlace = Cat({{0, 0, 0, 0}, kMax});
    // Here the source is already at the place the frame is to go, and the buffer is exactly the
    // packet's size, 4 + 6144 = 6148. The frame must come through unchanged while the header fills
    // the first four bytes.
    ASSERT_EQ(ld.build_packet(inPlace.data(), inPlace.size(), inPlace.data() + 4, kMax.size()), 6148u);
    EXPECT_EQ(inPlace, Packet(kMax));

    EXPECT_EQ(ld.tx_frames(), 2u);
    // The byte count includes the headers.
    EXPECT_EQ(ld.tx_bytes(), 16u + 6148u);
}

TEST(SlpBuild, GeneralFormRefusesWhatCannotTravel) {
    Recorder owner;
    slp_line_discipline ld(owner);
    Bytes out(kSlpMaxPacket + 4, 0xEE);
    const Bytes tooLong(6145, 1);
    // An impossible frame length throws, while too little room returns 0. Callers can therefore
    // treat 0 as "send what you have first".
    EXPECT_THROW(ld.build_packet(out.data(), out.size(), kFrameA.data(), 0), vexaError);
    EXPECT_THROW(ld.build_packet(out.data(), out.size(), tooLong.data(), tooLong.size()), vexaError);
    // One byte short of room: nothing written.
    EXPECT_EQ(ld.build_packet(out.data(), 15, kFrameA.data(), kFrameA.size()), 0u);
    // After all three refusals the buffer and the counters must be as they were.
    EXPECT_EQ(out, Bytes(kSlpMaxPacket + 4, 0xEE));
    EXPECT_EQ(ld.tx_frames(), 0u);
    EXPECT_EQ(ld.tx_bytes(), 0u);
}

namespace {
// Fields that are not passed in stay zero. The data must fit into m.Data, because the memcpy does
// not check it.
PASSTHRU_MSG Message(std::uint32_t protocol, const Bytes& data, std::uint32_t txFlags = 0,
                     std::uint32_t extraDataIndex = 0) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = protocol;
    m.TxFlags = txFlags;
    m.DataSize = static_cast<std::uint32_t>(data.size());
    m.ExtraDataIndex = extraDataIndex;
    std::memcpy(m.Data, data.data(), data.size());
    return m;
}
}  // namespace

TEST(SlpBuild, OutboundDataLayout) {
    Recorder owner;
    slp_line_discipline ld(owner);
    auto msg = std::make_unique<PASSTHRU_MSG>(Message(ISO15765, {0x00, 0x00, 0x07, 0xE0, 0x3E}, 0x00000040, 5));
    Bytes out(64, 0xEE);
    // 4 header bytes, 24 bytes of fixed fields and 5 data bytes make 33. The length word leaves
    // out the header, so L = 29 = 0x1D, and 0x1D ^ 0x51E6 = 0x51FB.
    ASSERT_EQ(ld.build_outbound_data(out.data(), out.size(), 0x0302, 0x0017, 3, 1000, *msg), 33u);
    const Bytes expected = {
        0x1D, 0x00, 0xFB, 0x51,              // L = 29, check
        0x02, 0x03, 0x00, 0x00,              // destination 02 03, source 00 00
        0x08, 0x00, 0x17, 0x00, 0x03, 0x00,  // cOutboundData, maj_tID, min_tID
        0x00, 0x00,                          // reserved
        0x40, 0x00, 0x00, 0x00,              // TxFlags
        0xE8, 0x03, 0x00, 0x00,              // time-out, ms
        0x05, 0x00, 0x05, 0x00,              // DataSize, ExtraDataIndex
        0x00, 0x00, 0x07, 0xE0, 0x3E};
    EXPECT_EQ(Slice(out, 0, 33), expected);
    EXPECT_EQ(out[33], 0xEE);
    EXPECT_EQ(ld.tx_frames(), 1u);
    EXPECT_EQ(ld.tx_bytes(), 33u);

    // What the device receives is the frame as built.
    Feed(ld, Slice(out, 0, 33));
    ASSERT_EQ(owner.frames.size(), 1u);
    // The sink gets the frame without its header: bytes 4 to 32 of the packet, 29 in all.
    EXPECT_EQ(owner.frames[0], Slice(expected, 4, 33));
}

TEST(SlpBuild, OutboundDataPacksUntilTheTransmitBufferIsFull) {
    Recorder owner;
    slp_line_discipline ld(owner);
    auto msg = std::make_unique<PASSTHRU_MSG>(Message(CAN, Pattern(4000, 3)));
    // Each packet takes 28 + 4000 = 4028 bytes. Four use 16112 of the 16384, and the 272 left over
    // cannot hold a fifth.
    Bytes tx(16384);
    std::size_t used = 0, built = 0;
    for (std::uint16_t k = 0; k < 5; ++k) {
        std::size_t n = ld.build_outbound_data(tx.data() + used, tx.size() - used, 0x0101, 9,
                                               static_cast<std::uint16_t>(5 - k), 0, *msg);
        // Zero means no room, which ends the packing without an exception; the refused fifth
        // packet must not be counted either.
        if (n == 0) break;
        used += n;
        ++built;
    }
    EXPECT_EQ(built, 4u);
    EXPECT_EQ(used, 4u * 4028u);
    EXPECT_EQ(ld.tx_frames(), 4u);
    EXPECT_EQ(ld.tx_bytes(), 4u * 4028u);

    Feed(ld, Slice(tx, 0, used));
    ASSERT_EQ(owner.frames.size(), 4u);
    // With the header stripped, offset 8 is the low byte of min_tID. The packets were built with
    // 5, 4, 3, 2, so the fourth carries 2.
    EXPECT_EQ(owner.frames[3][8], 2);  // min_tID counts down
}

TEST(SlpBuild, OutboundDataRefusesOversizedMessage) {
    Recorder owner;
    slp_line_discipline ld(owner);
    auto msg = std::make_unique<PASSTHRU_MSG>(Message(CAN, {1, 2, 3}));
    // Only the size field is raised, one past the capacity of Data, so the refusal has to come
    // from the size and not from the contents.
    msg->DataSize = PASSTHRU_MSG_DATA_SIZE + 1;
    Bytes tx(16384);
    try {
        ld.build_outbound_data(tx.data(), tx.size(), 0x0101, 1, 1, 0, *msg);
        FAIL() << "no exception";
    } catch (const j2534Error& e) {
        // The exception is caught by hand because its status code matters, which EXPECT_THROW
        // cannot look at.
        EXPECT_EQ(e.Status(), ERR_INVALID_MSG);
    }
    msg->DataSize = PASSTHRU_MSG_DATA_SIZE;
    // Exactly the maximum is accepted: 28 + 4128 = 4156 bytes. The single counted frame is this
    // one, so the refused call left no trace.
    EXPECT_EQ(ld.build_outbound_data(tx.data(), tx.size(), 0x0101, 1, 1, 0, *msg), 28u + 4128u);
    EXPECT_EQ(ld.tx_frames(), 1u);
}

// This overload takes two endpoints and chooses the destination by the message's ProtocolID. Only
// an exact match counts: ISO15765_PS is refused although an ISO15765 endpoint is there.
TEST(SlpBuild, MixedChannelPicksEndpointByProtocol) {
    const slp_endpoint iso{ISO15765, 0x0201};
    const slp_endpoint can{CAN, 0x0301};
    struct Row {
        std::uint32_t protocol;
        int destination;  // -1: refused
    } rows[] = {{ISO15765, 0x0201}, {CAN, 0x0301}, {ISO15765_PS, -1}, {J1850VPW, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.protocol);
        Recorder owner;
        slp_line_discipline ld(owner);
        auto msg = std::make_unique<PASSTHRU_MSG>(Message(row.protocol, {0, 0, 7, 0xDF, 1}));
        Bytes tx(64, 0);
        if (row.destination < 0) {
            EXPECT_THROW(ld.build_outbound_data(tx.data(), tx.size(), iso, can, 1, 1, 0, *msg), vexaError);
            EXPECT_EQ(ld.tx_frames(), 0u);
        } else {
            ASSERT_EQ(ld.build_outbound_data(tx.data(), tx.size(), iso, can, 1, 1, 0, *msg), 33u);
            // The destination follows the header low byte first, so 01 02 reads back as 0x0201.
            EXPECT_EQ(tx[4] | (tx[5] << 8), row.destination);
        }
    }
}

// ---- Receive side -------------------------------------------------------------

namespace {
// One call to receive, with the link state that holds during it.
struct Chunk {
    Bytes bytes;
    bool connected;
    std::size_t deliveredAfter;  // frames delivered so far, after this chunk
};
struct ReceiveCase {
    const char* name;
    std::vector<Chunk> chunks;
    std::vector<Bytes> frames;  // delivered, in order
    std::uint32_t rxFrames;     // packets consumed, delivered or not
    // Counts skipped bytes, not events: three stray bytes give 3.
    std::uint32_t outOfSync;
    // Bytes still buffered after the last chunk, waiting for the rest of a header or frame.
    std::size_t held;
};

// The counts follow from skipping one byte at a time until four bytes form a valid header. In
// falseOne, AA is skipped, then 01 00 E7 51 passes as L = 1 and BB is delivered as a frame.
// falseFive takes the first 5 bytes of the 16 in packet a as its frame; the other 11 are skipped
// before b is found.
std::vector<ReceiveCase> ReceiveCases() {
    const Bytes a = Packet(kFrameA), b = Packet(kFrameB), c = Packet(kFrameC), max = Packet(kMax);
    // A header that happens to be valid inside garbage: L = 1.
    const Bytes falseOne = {0xAA, 0x01, 0x00, 0xE7, 0x51, 0xBB};
    // A false header of L = 5 that swallows the start of packet a.
    const Bytes falseFive = Header(5, 5 ^ 0x51E6);
    // FF FF would be a length of 65535, far above the limit, so no position passes as a header. Of
    // 40000 bytes 39997 are skipped; the last 3 stay held because they are too few to judge.
    const Bytes junk(40000, 0xFF);
    return {
        {"three stray bytes", {{Cat({{0x12, 0x34, 0x56}, a}), true, 1}}, {kFrameA}, 1, 3, 0},
        {"zero length is not a header", {{Cat({Header(0, 0x51E6), a}), true, 1}}, {kFrameA}, 1, 4, 0},
        {"6145 is not a header even with its check word", {{Cat({Header(6145, 6145 ^ 0x51E6), a}), true, 1}},
         {kFrameA}, 1, 4, 0},
        {"wrong check word", {{Cat({Header(12, 0x51EB), a}), true, 1}}, {kFrameA}, 1, 4, 0},
        {"largest frame", {{max, true, 1}}, {kMax}, 1, 0, 0},
        {"header in one chunk, frame in the next", {{Slice(a, 0, 4), true, 0}, {Slice(a, 4, 16), true, 1}},
         {kFrameA}, 1, 0, 0},
        {"header itself split", {{Slice(a, 0, 3), true, 0}, {Slice(a, 3, 16), true, 1}}, {kFrameA}, 1, 0, 0},
        {"two packets in one chunk", {{Cat({a, b}), true, 2}}, {kFrameA, kFrameB}, 2, 0, 0},
        {"incomplete packet stays held", {{Cat({a, Slice(b, 0, 10)}), true, 1}}, {kFrameA}, 1, 0, 10},
        {"stopped link consumes and counts", {{Cat({a, b}), false, 0}}, {}, 2, 0, 0},
        {"held bytes survive stop and restart",
         {{Cat({a, Slice(b, 0, 10)}), false, 0}, {Cat({Slice(b, 10, b.size()), c}), true, 2}},
         {kFrameB, kFrameC},
         3,
         0,
         0},
        {"false header inside garbage", {{Cat({falseOne, a}), true, 2}}, {{0xBB}, kFrameA}, 2, 1, 0},
        {"resync after a false header swallowed a packet start",
         {{Cat({falseFive, a, b}), true, 2}},
         {Slice(a, 0, 5), kFrameB},
         2,
         11,
         0},
        {"chunk larger than the free space",
         {{Slice(max, 0, 100), true, 0}, {Cat({Slice(max, 100, max.size()), max, max, max, a}), true, 5}},
         {kMax, kMax, kMax, kMax, kFrameA},
         5,
         0,
         0},
        {"long garbage", {{junk, true, 0}}, {}, 0, 39997, 3},
    };
}
}  // namespace

TEST(SlpReceive, Cases) {
    for (const ReceiveCase& tc : ReceiveCases()) {
        SCOPED_TRACE(tc.name);
        Recorder owner;
        slp_line_discipline ld(owner);
        std::size_t fed = 0;
        for (const Chunk& chunk : tc.chunks) {
            // Changing this between chunks plays a link that is stopped and restarted while the
            // line discipline keeps its held bytes.
            owner.connected = chunk.connected;
            Feed(ld, chunk.bytes);
            fed += chunk.bytes.size();
            // Checked after each chunk, so a frame that arrives complete but is delivered only
            // with a later chunk fails here.
            EXPECT_EQ(owner.frames.size(), chunk.deliveredAfter);
        }
        EXPECT_EQ(owner.frames, tc.frames);
        EXPECT_EQ(ld.rx_frames(), tc.rxFrames);
        EXPECT_EQ(ld.out_of_sync(), tc.outOfSync);
        EXPECT_EQ(ld.held(), tc.held);
        // Every byte fed is accounted for: in a packet, skipped, or held.
        EXPECT_EQ(ld.rx_bytes() + ld.out_of_sync() + ld.held(), fed);
        EXPECT_EQ(ld.tx_frames(), 0u);
    }
}

TEST(SlpReceive, ChunkingDoesNotChangeTheFrames) {
    // 81 bytes: three strays (00, 07 and E6) around packets of 16, 24 and 37, then a lone 01 that
    // could start a header and so stays held.
    const Bytes stream = Cat({{0x00, 0x07}, Packet(kFrameA), {0xE6}, Packet(kFrameB), Packet(kFrameC), {0x01}});
    const std::vector<Bytes> expected = {kFrameA, kFrameB, kFrameC};
    // Cuts are ascending positions in the stream. Whatever lies behind the last one is fed at the
    // end.
    auto check = [&](const std::vector<std::size_t>& cuts) {
        Recorder owner;
        slp_line_discipline ld(owner);
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            Feed(ld, Slice(stream, from, cut));
            from = cut;
        }
        Feed(ld, Slice(stream, from, stream.size()));
        EXPECT_EQ(owner.frames, expected);
        EXPECT_EQ(ld.out_of_sync(), 3u);
        EXPECT_EQ(ld.held(), 1u);
        EXPECT_EQ(ld.last_frame_length(), kFrameC.size());
    };
    // Both ends are included, so receive is also called with an empty chunk, first at cut 0 and
    // last at cut 81.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("split at " + std::to_string(cut));
        check({cut});
    }
    // Step 1 feeds byte by byte, which splits each header and frame at every possible place.
    for (std::size_t step = 1; step < stream.size(); ++step) {
        SCOPED_TRACE("chunks of " + std::to_string(step));
        std::vector<std::size_t> cuts;
        for (std::size_t at = step; at < stream.size(); at += step) cuts.push_back(at);
        check(cuts);
    }
}

TEST(SlpReceive, StopDuringDeliveryWithholdsTheRestOfTheChunk) {
    Recorder owner;
    // The link stops from inside the delivery of the first frame, so the state has to be asked
    // again before each frame and not once per chunk.
    owner.onDeliver = [](Recorder& r) { r.connected = false; };
    slp_line_discipline ld(owner);
    Feed(ld, Cat({Packet(kFrameA), Packet(kFrameB), Packet(kFrameC)}));
    EXPECT_EQ(owner.frames, std::vector<Bytes>{kFrameA});
    // The two withheld packets are still consumed and counted; they are not kept for a later
    // restart.
    EXPECT_EQ(ld.rx_frames(), 3u);
    EXPECT_EQ(ld.held(), 0u);
}

TEST(SlpReceive, ThrowingSinkNeverSeesAFrameTwiceAndLosesNothing) {
    const Bytes a = Packet(kFrameA), b = Packet(kFrameB);
    // The throw comes from a packet that lies in the chunk, or from one that
    // was held and is completed by the chunk.
    const std::vector<std::vector<Bytes>> feeds = {
        {Cat({a, b})},
        {Slice(a, 0, 7), Cat({Slice(a, 7, a.size()), b})},
    };
    for (const auto& chunks : feeds) {
        SCOPED_TRACE(chunks.size());
        Recorder owner;
        owner.onDeliver = [](Recorder& r) {
            // The frame is already recorded when the hook runs, so only the first delivery throws
            // and the later ones go through.
            if (r.frames.size() == 1) throw std::runtime_error("dispatcher failed");
        };
        slp_line_discipline ld(owner);
        // Feeds all chunks but the last, which must not throw; in the second feed that is the
        // first 7 bytes of packet a.
        for (std::size_t i = 0; i + 1 < chunks.size(); ++i) Feed(ld, chunks[i]);
        EXPECT_THROW(Feed(ld, chunks.back()), std::runtime_error);
        // Packet a counts as consumed although its delivery threw, which is what keeps it from
        // being delivered again.
        EXPECT_EQ(ld.rx_frames(), 1u);
        // All 24 bytes of packet b, which had not been looked at when the exception left receive,
        // must be kept.
        EXPECT_EQ(ld.held(), b.size());

        // The next call delivers the held b before the new c, so the order of the stream is kept.
        Feed(ld, Packet(kFrameC));
        EXPECT_EQ(owner.frames, (std::vector<Bytes>{kFrameA, kFrameB, kFrameC}));
        EXPECT_EQ(ld.out_of_sync(), 0u);
        EXPECT_EQ(ld.held(), 0u);
    }
}

TEST(SlpDump, WritesCountersAndFillLevel) {
    Recorder owner;
    slp_line_discipline ld(owner);
    Bytes tx(64);
    ld.build_packet(tx.data(), tx.size(), kFrameA.data(), kFrameA.size());
    // Three strays, one whole packet of 16 bytes and two bytes of an unfinished header give the RX
    // figures below. The fill level is 2 / 16384 = 0.012207 %.
    Feed(ld, Cat({{1, 2, 3}, Packet(kFrameA), {0x0C, 0x00}}));

    std::string text;
    cDebugLog log;
    ld.dump(log);  // log off: nothing
    // The log takes over the sink. As text is declared before log, it is destroyed after it.
    log.Open(std::make_unique<MemorySink>(&text));
    ld.dump(log);
    EXPECT_EQ(text,
              "  SLP line discipline has seen:\n"
              "    Frames: 1 TX / 1 RX\n"
              "    Bytes total: 16 TX / 16 RX\n"
              "    Out of sync: 3 RX\n"
              "    inProgressBuf is holding 2 bytes (0.012207% full)\n");
}
