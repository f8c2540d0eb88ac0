// libFuzzer target: anything a device can send to a connected J1939
// channel. The input is a sequence of steps (fuzz_channels.h); the flags:
// bit 0 loopback on, bit 1 from an address no channel has. Every input
// starts with address 0xF1 claimed and no transfer in progress, so that the
// reassembly of raw transport frames is reached for broadcast and directed
// transfers alike. After every frame the channel is read out: every message
// keeps the record's bounds; a message from any frame but a transport data
// frame carries no more than its record held (and the destination byte the
// channel adds), a rebuilt one no more than the transport protocol carries.
#include "channels/cJ1939.h"
#include "channels/j1939_transport.h"
#include "fuzz_channels.h"

using namespace kxfuzz;

namespace {

constexpr cVexaAddress kJ1939{0x01, 0x0F};
constexpr cVexaAddress kUnknown{0x01, 0x06};
// The four identifier bytes and the destination ahead of a message's data.
constexpr std::uint32_t kMessageHeader = 5;

cJ1939& Channel() {
    static std::shared_ptr<cJ1939> channel = Register<cJ1939>(Setup(3, J1939_PS, CAN_29BIT_ID, 250000, kJ1939));
    return *channel;
}

void Claim(cJ1939& channel, std::uint8_t address) {
    std::uint8_t claim[kHeaderSize + 14] = {};
    sFrameHeader h;
    h.src = kJ1939;
    h.dest = kHostAddress;
    h.command = cIndication;
    h.Encode(claim);
    claim[kHeaderSize] = static_cast<std::uint8_t>(iMsgAddressClaimed);
    claim[kHeaderSize + 1] = static_cast<std::uint8_t>(iMsgAddressClaimed >> 8);
    claim[kHeaderSize + 12] = address;
    Session().Dispatch(claim, sizeof claim);
    Drain(channel, [](const PASSTHRU_MSG&) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    cJ1939& channel = Channel();
    Reset(channel);
    Claim(channel, 0xF1);
    RunSteps(
        data, size,
        [&](sStep& step) {
            channel.SetLoopback(step.flags & 1);
            step.header.src = (step.flags & 2) ? kUnknown : kJ1939;
        },
        [&](const sStep& step, const std::vector<std::uint8_t>& frame) {
            // Only a transport data frame (PF EB) completes a rebuilt message.
            const bool transportData = step.Carried() >= 2 && frame[kHeaderSize + 12 + 1] == 0xEB;
            Drain(channel, [&](const PASSTHRU_MSG& m) {
                if (!step.Inbound()) return;
                if (transportData ? m.DataSize > kMessageHeader + cJ1939Reassembly::kMaxTransportBytes
                                  : m.DataSize > step.Carried() + 1)
                    std::abort();
            });
        });
    return 0;
}
