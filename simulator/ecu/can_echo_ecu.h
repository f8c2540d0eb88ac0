// A CAN node that sends every frame it hears on its request identifier back
// at once on its response identifier, with the same data: the far end of
// throughput and soak runs, where each frame the tester sends comes back
// exactly once and in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "ecu/ecu.h"

namespace kxsim {

struct sCanEchoSettings {
    std::uint32_t requestId = 0;
    std::uint32_t responseId = 0;
    bool extended = false;  // 29-bit identifiers
};

class cCanEchoEcu final : public iEcu, private iCanNode {
public:
    cCanEchoEcu(std::string name, sCanEchoSettings settings, cCanBus& bus);
    ~cCanEchoEcu() override;
    const std::string& Name() const override { return m_name; }
    // "count": the frames echoed so far.
    std::string Control(const std::vector<std::string>& words) override;

private:
    void OnCanFrame(const sCanFrame& frame, std::uint64_t micros) override;
    std::uint32_t CanBaud() const override { return 0; }

    std::string m_name;
    sCanEchoSettings m_settings;
    cCanBus& m_bus;
    std::uint64_t m_echoed = 0;
};

}  // namespace kxsim
