// What the channel-endpoint framework needs from the device around it. The
// device model implements it; every call runs on the model's (single) thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/device_config.h"
#include "device/scheduler.h"
#include "session/wireframe.h"

namespace kxsim {

// One-shot faults for the next transmissions, set through the device's
// fault-control calls. Positions are count-down values (min_tID) within a write.
struct sWriteFaults {
    std::optional<std::uint16_t> queueFullAt;                       // refuse message v with eMsgDiscardedQueueFull
    std::optional<std::pair<std::uint16_t, std::uint32_t>> failAt;  // message v fails with this indication code
    std::optional<std::uint16_t> skipConfirmationAt;                // message v goes out unconfirmed
    std::optional<std::uint16_t> swapConfirmationsAt;               // v is confirmed after v - 1
};

class iEndpointHost {
public:
    virtual std::uint64_t Now() const = 0;
    // The device's 32-bit microsecond clock, as timestamps carry it.
    virtual std::uint32_t Timestamp() const = 0;
    // Queues a frame for the host (responses and unsolicited frames alike).
    virtual void SendToHost(const kx::vexa::cWireFrame& frame) = 0;
    virtual cScheduler& Scheduler() = 0;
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
