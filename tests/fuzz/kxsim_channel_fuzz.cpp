// libFuzzer target: whatever a host sends to the channel endpoints of a
// simulated device whose CAN channel (or, by the first byte, ISO 15765
// channel with a flow-control filter for the engine ECU) is open, on its
// pins, with a filter that passes everything, on a bus with an engine ECU
// and traffic, beside a K line with two ECUs. Each step of the input is one
// request (a command from the channel set, an endpoint, the tags, then
// payload bytes as they come), a frame from another node on the bus
// (whatever its bytes), or a move of the clock, so that transmissions,
// segmentation, flow control, confirmations, periodic messages, answers,
// timeouts and bursts run.
#include <cstddef>
#include <cstdint>

#include "device/cSimDevice.h"
#include "device/sim_clock.h"
#include "fuzz_sim_device.h"
#include "link/slp_packet.h"
#include "session/vexa_payloads.h"

namespace {

using namespace kx::vexa;

void Send(kxsim::cSimDevice& device, const cWireFrame& frame) {
    std::vector<std::uint8_t> packet(kx::kSlpHeaderSize + frame.Size());
    kx::slp_put_header(packet.data(), static_cast<std::uint16_t>(frame.Size()));
    std::copy(frame.Bytes().begin(), frame.Bytes().end(), packet.begin() + kx::kSlpHeaderSize);
    device.Receive(packet.data(), packet.size());
    device.Advance();
}

constexpr std::uint16_t kCommands[] = {cOpenChannel,      cCloseChannel, cSetValue, cGetValue,   cSetPin,
                                       cTableAddEntry, cTableRemoveEntry, cTableClear, cIoctl, cOutboundData};
constexpr std::uint8_t kResources[] = {5, 6, 15, 21, 22, 3, 1, 4};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    kxsim::cManualClock clock;
    kxsim::sDeviceConfig config = kxfuzz::SmallFlashDevice();
    config.vehicle.buses[0].timing = data[0] & 1 ? kxsim::eBusTiming::Wire : kxsim::eBusTiming::Instant;
    config.timing.txQueueDepth = 4;
    config.timing.rxQueueDepth = 8;
    kxsim::sTrafficConfig traffic;
    traffic.bus = "hs-can";
    traffic.message = {0, 0, 0x07, 0xE8, 1, 2};
    traffic.periodMs = 7;
    traffic.count = 64;  // a burst of about half a second, not traffic for as long as the clock runs
    config.vehicle.traffic.push_back(traffic);
    // A K line with a KWP2000 and an ISO 9141-2 ECU, for the K-line channels.
    kxsim::sBusConfig kline;
    kline.name = "k";
    kline.kind = kxsim::eBusKind::KLine;
    kline.timing = config.vehicle.buses[0].timing;
    kline.pinA = 7;
    kline.pinB = 15;
    config.vehicle.buses.push_back(kline);
    config.vehicle.ecus.push_back({"kwp", "k", "kwp2000", R"({"name": "kwp", "bus": "k", "kind": "kwp2000"})"});
    config.vehicle.ecus.push_back({"obd", "k", "obd2", R"({"name": "obd", "bus": "k", "kind": "obd2", "address": 17})"});
    kxsim::cSimDevice device(config, clock);
    device.HostOpened();
    const cVexaAddress can(0x01, 5);
    const cVexaAddress iso(0x01, 6);
    const bool isoChannel = (data[0] & 4) != 0;
    const cVexaAddress opened = isoChannel ? iso : can;
    Send(device, MakeRequest(opened, 1, sOpenChannel{(data[0] & 2) != 0 ? 0x800u : 0u, 500000}));
    Send(device, MakeRequest(opened, 2, sSetPin{1, 6, 14}));
    if (isoChannel) {
        sTableAddFlowControl fc;
        fc.txFlags = (data[0] & 8) != 0 ? 0x40u : 0u;
        fc.pattern = {0, 0, 0x07, 0xE8, 0};
        fc.flowControl = {0, 0, 0x07, 0xE0, 0};
        Send(device, MakeRequest(iso, 4, fc));
        Send(device, MakeRequest(iso, 5, sSetValue{0x2D, (data[0] & 16) != 0 ? 1u : 0u}));
    }
    sTableAddFilter pass;
    pass.table = eTablePassFilter;
    pass.filterKind = kFilterKindPass;
    const std::uint8_t zero = 0;
    pass.mask = cByteSpan(&zero, 1);
    pass.pattern = cByteSpan(&zero, 1);
    Send(device, MakeRequest(can, 3, pass));

    std::size_t at = 1;
    while (at + 4 <= size) {
        const std::uint8_t kind = data[at];
        const std::uint8_t resource = kResources[data[at + 1] % sizeof kResources];
        const std::uint8_t maj = data[at + 2];
        const std::size_t length = data[at + 3] % 48;
        at += 4;
        const std::size_t take = length < size - at ? length : size - at;
        if (kind >= 0xF0) {
            clock.Advance(static_cast<std::uint64_t>(kind & 0x0F) * 997 + take * 131);
            device.Advance();
        } else if (kind >= 0xE0) {
            // A frame from another node: on 7E8 (the filter's pattern) or the identifier in the input.
            std::vector<std::uint8_t> message = {0, 0, 0x07, 0xE8};
            if ((kind & 1) != 0 && take >= 4) message.clear();
            message.insert(message.end(), data + at, data + at + (take < 12 ? take : 12));
            device.InjectBusFrame("hs-can", message, (kind & 2) != 0 ? 0x100u : 0u);
            device.Advance();
        } else {
            sFrameHeader h;
            h.dest = cVexaAddress(0x01, resource);
            h.src = kHostAddress;
            h.command = kCommands[kind % (sizeof kCommands / sizeof kCommands[0])];
            h.majTid = maj;
            h.minTid = static_cast<std::uint16_t>(kind >> 4);
            cWireFrame frame(h, take);
            std::copy(data + at, data + at + take, frame.Bytes().begin() + kHeaderSize);
            Send(device, frame);
        }
        at += take;
        device.TakeOutput();
    }
    clock.Advance(5000000);
    device.Advance();
    device.TakeOutput();
    return 0;
}
