// What a protocol family does differently, behind one interface: the
// parameters its endpoints hold, the tables it takes, which messages it may
// send, how a message becomes frames on its bus (and how long that takes),
// how frames from the bus become received messages and to which endpoint
// they go, and its own ioctls. cSimChannel does the rest, the same for every
// family. One engine serves one channel, both endpoints of an ISO 15765
// channel included.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "bus/bus_set.h"
#include "endpoint/endpoint_host.h"
#include "endpoint/endpoint.h"
#include "session/payload_traffic.h"
#include "session/wireframe.h"

namespace kxsim {

// A message that arrived from the bus, in channel message form.
struct sReceivedMessage {
    std::vector<std::uint8_t> data;
    std::uint32_t status = 0;  // device receive status (0x100: 29-bit identifier)
    std::uint64_t micros = 0;  // device clock when it was complete on the bus
    // Bytes the receive record carries after the message bytes, outside
    // their count (the K-line checksum), and the bytes seen on the bus (0:
    // the message's size).
    std::vector<std::uint8_t> trailer;
    std::uint16_t busBytes = 0;
};

// The receive record the host reads for a message, with spans into it: at
// most 4128 message bytes, then the trailer outside their count.
inline kx::vexa::sRxRecord RxRecordOf(const sReceivedMessage& m) {
    kx::vexa::sRxRecord r;
    r.status = m.status;
    r.timestamp = static_cast<std::uint32_t>(m.micros);
    r.busByteCount = m.busBytes != 0 ? m.busBytes : static_cast<std::uint16_t>(std::min<std::size_t>(m.data.size(), 0xFFFF));
    r.data = kx::vexa::cByteSpan(m.data.data(), std::min(m.data.size(), kx::vexa::sRxRecord::kMaxMessageData));
    r.trailing = kx::vexa::cByteSpan(m.trailer);
    return r;
}

// One message to put on the bus.
struct sTransmission {
    kx::vexa::cVexaAddress endpoint;
    std::uint32_t txFlags = 0;
    std::vector<std::uint8_t> data;
};

// 0 when the message went out; else the indication code of its failure.
using tTransmitDone = std::function<void(std::uint32_t failure)>;

// What an engine needs from its channel.
class iEngineHost {
public:
    virtual iEndpointHost& Device() = 0;
    // front(): the endpoint the host opened; [1]: an ISO 15765 channel's raw-CAN partner.
    virtual std::deque<sEndpointState>& Endpoints() = 0;
    // A received message for an endpoint, through its filters.
    virtual void Offer(sEndpointState& endpoint, const sReceivedMessage& message) = 0;
    // A received message the family hands to an endpoint past its filters.
    virtual void Accept(sEndpointState& endpoint, const sReceivedMessage& message) = 0;

protected:
    ~iEngineHost() = default;
};

class iProtocolEngine {
public:
    virtual ~iProtocolEngine() = default;

    // Every parameter an endpoint of the family holds, at its start value.
    virtual std::map<std::uint32_t, std::uint32_t> DefaultParams(eFamily endpointFamily, std::uint32_t baud) const = 0;
    virtual bool AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const = 0;
    // eSuccess, or the code that refuses the message (transmit and periodic).
    virtual std::uint32_t CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                        const std::vector<std::uint8_t>& data) const = 0;

    // The channel's pins were switched: join the bus on them (or not, when
    // it is of another kind). Detach leaves it.
    virtual void Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) = 0;
    virtual void Detach() = 0;

    // False for a listen-only channel: it never transmits.
    virtual bool Transmits() const = 0;
    // Puts the message on the bus after those handed over before it; `done`
    // runs once it is out (or failed), never from inside this call.
    virtual void Transmit(const sTransmission& message, tTransmitDone done) = 0;

    // An entry of table 6 (J1939 protected addresses) was added, or removed
    // or cleared: the families that claim addresses act on it.
    virtual void AddressProtected(const sProtectedEntry& entry) { (void)entry; }
    virtual void AddressReleased(const sProtectedEntry& entry) { (void)entry; }

    // An ioctl of the family; none when it is not one of the family's.
    virtual std::optional<kx::vexa::cWireFrame> Ioctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint,
                                                      std::uint32_t code, const kx::vexa::cByteReader& payload) = 0;
    // An ioctl of the family that takes bus time (the K-line
    // initialisations): true when the engine took it and sends the response
    // itself, later.
    virtual bool DeferredIoctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint, std::uint32_t code,
                               const kx::vexa::cByteReader& payload) {
        (void)request;
        (void)endpoint;
        (void)code;
        (void)payload;
        return false;
    }
};

// The engine of a channel whose endpoint has `family`.
std::unique_ptr<iProtocolEngine> MakeEngine(eFamily family, iEngineHost& host);

}  // namespace kxsim
