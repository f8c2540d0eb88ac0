// The channel endpoints of one device: opens and closes channels at the
// resource addresses of the boards' resource tables and routes every
// channel-level request to the channel that owns its address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/pin_map.h"
#include "bus/bus_set.h"
#include "endpoint/endpoint_host.h"
#include "endpoint/sim_channel.h"
#include "session/wireframe.h"

namespace kxsim {

class cChannelSet {
public:
    cChannelSet(iEndpointHost& device, cBusSet& buses, cPinMap& pins) : m_device(device), m_buses(buses), m_pins(pins) {}

    // A request to a protocol resource of a board of `boardType` (the caller
    // has checked that the board carries the resource). The response, or none
    // when the request is answered later or not at all.
    std::optional<kx::vexa::cWireFrame> Handle(const kx::vexa::sFrameHeader& request,
                                               const kx::vexa::cByteReader& payload, std::uint8_t boardType);

    // Closes every channel (cCloseDevice, reset, power loss).
    void CloseAll();
    // The link to the host has room again.
    void LinkDrained();
    // The channel owning an endpoint address; null when none does.
    cSimChannel* Find(kx::vexa::cVexaAddress address);
    const cSimChannel* Find(kx::vexa::cVexaAddress address) const;
    std::vector<const cSimChannel*> Channels() const;

private:
    std::optional<kx::vexa::cWireFrame> Open(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p,
                                             std::uint8_t boardType);
    std::optional<kx::vexa::cWireFrame> Close(const kx::vexa::sFrameHeader& h);

    iEndpointHost& m_device;
    cBusSet& m_buses;
    cPinMap& m_pins;
    std::vector<std::unique_ptr<cSimChannel>> m_channels;
};

}  // namespace kxsim
