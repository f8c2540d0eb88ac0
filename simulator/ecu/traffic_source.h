// Frames a node of the vehicle sends by itself (sTrafficConfig): periodic
// messages, or a burst of frames back to back, on the device clock.
#pragma once

#include <cstdint>
#include <memory>

#include "bus/bus.h"
#include "device/device_config.h"

namespace kxsim {

class cTrafficSource {
public:
    cTrafficSource(const sTrafficConfig& config, cBus& bus, iBusContext& context);
    ~cTrafficSource();
    cTrafficSource(const cTrafficSource&) = delete;
    cTrafficSource& operator=(const cTrafficSource&) = delete;

    std::uint32_t Sent() const { return m_sent; }

private:
    void SendOne();
    std::vector<std::uint8_t> Message() const;

    sTrafficConfig m_config;
    cBus& m_bus;
    iBusContext& m_context;
    std::uint32_t m_sent = 0;
    cScheduler::tId m_timer = 0;
};

// Checks an entry against its bus; throws cScenarioError naming `where`.
void CheckTraffic(const sTrafficConfig& traffic, const sBusConfig& bus, const std::string& where);

}  // namespace kxsim
