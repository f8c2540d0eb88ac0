// libFuzzer target: anything a device can send to three K-line channels
// (ISO 9141; ISO 14230 in sniff mode; ISO 14230 with CHECKSUM_DISABLED),
// and the answers to the two initialisations. The input is a sequence of
// steps (fuzz_channels.h); the flags: bits 0-1 the channel a frame comes
// from (3: an address no channel has), bit 2 loopback on, bits 4-6 the
// receive policy the initialisation answers are checked under, bits 6-7
// the key-byte array's capacity. Each payload is also read as the answer
// to a fast initialisation (its receive record through both K-line checks)
// and to a five-baud one. After every frame the channels are read out, and
// every message read must keep the record's bounds.
#include "channels/cISOSerial.h"
#include "channels/kline_rules.h"
#include "fuzz_channels.h"
#include "session/vexa_payloads.h"

using namespace kxfuzz;

namespace {

constexpr cVexaAddress kKLine[3] = {{0x01, 0x03}, {0x01, 0x04}, {0x01, 0x24}};
constexpr cVexaAddress kUnknown{0x01, 0x06};

std::shared_ptr<cISOSerial>* KLineChannels() {
    static std::shared_ptr<cISOSerial> channels[3] = {
        Register<cISO9141>(Setup(3, ISO9141, 0, 10400, kKLine[0])),
        Register<cISO14230>(Setup(4, ISO14230, KX_SNIFF_MODE, 10400, kKLine[1])),
        Register<cISO14230>(Setup(5, ISO14230, CHECKSUM_DISABLED, 10400, kKLine[2])),
    };
    return channels;
}

// True when `span` lies inside the `size` bytes at `base`.
bool Within(cByteSpan span, const std::uint8_t* base, std::size_t size) {
    return span.empty() || (span.data() >= base && span.data() + span.size() <= base + size);
}

// Both initialisations' answers, read from any payload: nothing may reach
// past it, a checked record still lies inside the frame, and no more key
// bytes are given than the caller's array holds.
void ReadInitAnswers(const std::uint8_t* payload, std::size_t length, std::uint8_t flags) {
    const cByteReader reader(payload, length);
    if (std::optional<sFastInitResp> fast = sFastInitResp::Read(reader); fast && fast->record) {
        const sKLineRxPolicy policy{(flags & 0x10) != 0, (flags & 0x20) != 0, (flags & 0x40) != 0};
        sRxRecord a = *fast->record, b = *fast->record;
        if (CheckIso9141Record(a, policy) && !Within(a.data, payload, length)) std::abort();
        if (CheckIso14230Record(b, policy) && !Within(b.data, payload, length)) std::abort();
    }
    if (std::optional<sFiveBaudInitResp> five = sFiveBaudInitResp::Read(reader)) {
        const std::uint32_t capacity = flags >> 6;
        if (!Within(five->bytes, payload, length)) std::abort();
        const sFiveBaudOutcome out = ReadFiveBaudReport(five->retval, five->declaredCount, five->bytes, capacity);
        if (out.keyBytes > capacity || out.keyBytes > 2) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<cISOSerial>* channels = KLineChannels();
    for (int k = 0; k < 3; ++k) Reset(*channels[k]);
    RunSteps(
        data, size,
        [&](sStep& step) {
            const int pick = step.flags & 3;
            for (int k = 0; k < 3; ++k) channels[k]->SetLoopback((step.flags & 4) != 0);
            step.header.src = pick < 3 ? kKLine[pick] : kUnknown;
        },
        [&](const sStep& step, const std::vector<std::uint8_t>& frame) {
            ReadInitAnswers(frame.data() + kHeaderSize, step.length, step.flags);
            for (int k = 0; k < 3; ++k)
                Drain(*channels[k], [&](const PASSTHRU_MSG& m) {
                    // A received message carries no more than its record held.
                    if (step.Inbound() && m.DataSize > step.Carried()) std::abort();
                });
        });
    return 0;
}
