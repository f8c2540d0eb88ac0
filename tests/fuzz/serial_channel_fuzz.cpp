// libFuzzer target: anything a device can send to the serial channels:
// J1850 VPW and J1708, each also in sniff mode, GM UART and CEC1, each on an
// endpoint of its own. The input is a sequence of steps (fuzz_channels.h);
// the flags: bit 0 loopback on, bit 1 from an address no channel has, bits
// 2-4 the channel (modulo six). After every frame the channel is read out,
// and every message read must keep the record's bounds: a received message
// carries no more than its record held.
#include "channels/cCec1.h"
#include "channels/cGMUart.h"
#include "channels/cJ1708.h"
#include "channels/cJ1850VPW.h"
#include "fuzz_channels.h"

using namespace kxfuzz;

namespace {

constexpr cVexaAddress kUnknown{0x01, 0x06};

struct sSerial {
    std::shared_ptr<cPassThruChannel> channel;
    cVexaAddress address;
};

template <class C>
sSerial Make(std::uint32_t channelId, std::uint32_t protocolId, std::uint32_t flags, std::uint32_t baud,
             cVexaAddress address) {
    return {Register<C>(Setup(channelId, protocolId, flags, baud, address)), address};
}

sSerial* Channels() {
    static sSerial channels[6] = {
        Make<cJ1850VPW>(3, J1850VPW_PS, 0, 10400, {0x01, 0x01}),
        Make<cJ1850VPW>(4, J1850VPW_PS, KX_SNIFF_MODE, 10400, {0x01, 0x02}),
        Make<cJ1708>(5, J1708_PS, 0, 9600, {0x01, 0x10}),
        Make<cJ1708>(6, J1708_PS, KX_SNIFF_MODE, 9600, {0x01, 0x11}),
        Make<cGMUart>(7, GM_UART_PS, 0, 8192, {0x01, 0x0C}),
        Make<cCec1>(8, KX_CEC1_PS, 0, 125, {0x01, 0x1B}),
    };
    return channels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sSerial* channels = Channels();
    for (int k = 0; k < 6; ++k) Reset(*channels[k].channel);
    sSerial* picked = channels;
    RunSteps(
        data, size,
        [&](sStep& step) {
            picked = &channels[((step.flags >> 2) & 7) % 6];
            picked->channel->SetLoopback(step.flags & 1);
            step.header.src = (step.flags & 2) ? kUnknown : picked->address;
        },
        [&](const sStep& step, const std::vector<std::uint8_t>&) {
            Drain(*picked->channel, [&](const PASSTHRU_MSG& m) {
                if (step.Inbound() && m.DataSize > step.Carried()) std::abort();
            });
        });
    return 0;
}
