// What the channel-endpoint framework needs from the device around it. The
// device model implements it; every call runs on the model's (single) thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bus/bus.h"
#include "device/device_config.h"
#include "device/scheduler.h"
#include "session/wireframe.h"

namespace kxsim {

class iEndpointHost : public iBusContext {
public:
    // The device's 32-bit microsecond clock, as timestamps carry it.
    virtual std::uint32_t Timestamp() const = 0;
    // Queues a frame for the host (responses and unsolicited frames alike).
    virtual void SendToHost(const kx::vexa::cWireFrame& frame) = 0;
    // Whether the link to the host holds as much as it can take for now:
    // received records then wait in their receive queue (which overflows,
    // and says so, when it fills) until the host has read what is ahead.
    virtual bool LinkFull() const = 0;
    virtual void Note(const std::string& text) = 0;
    virtual const sDeviceTiming& Timing() const = 0;
    virtual bool PeriodicIndications() const = 0;
    virtual bool PerFrameOutboundResponses() const = 0;
    // A table-entry handle unique on the device and never reused.
    virtual std::uint32_t NewHandle() = 0;
    virtual sWriteFaults& WriteFaults() = 0;

protected:
    ~iEndpointHost() = default;
};

}  // namespace kxsim
