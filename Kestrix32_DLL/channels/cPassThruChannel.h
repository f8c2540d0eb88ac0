// The channel interface: one connected protocol channel on a device.
// A channel belongs to the library's channel table and refers to its session.
#pragma once

#include <cstdint>
#include <memory>

namespace kx {

class cPassThruState;

class cPassThruChannel {
public:
    virtual ~cPassThruChannel() = default;

    // The session of the device the channel was connected on.
    virtual cPassThruState* Session() const = 0;
    virtual std::uint32_t GetProtocolID() const = 0;
};

}  // namespace kx
