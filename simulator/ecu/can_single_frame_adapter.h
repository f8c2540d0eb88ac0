// Carries a diagnostic service over raw CAN in single frames (ISO 15765-2
// single-frame PCI 0x0N, N = 1 to 7, frames of 8 bytes padded), the way
// OBD-II requests and most of their answers travel: requests to the
// functional identifier (0x7DF) or the ECU's own (0x7E0 for the engine),
// answers from its response identifier (0x7E8). Longer messages need ISO-TP
// and come with it.
#pragma once

#include <cstdint>
#include <memory>

#include "bus/can_bus.h"
#include "ecu/diagnostic_service.h"

namespace kxsim {

struct sCanAddressing {
    std::uint32_t functionalId = 0x7DF;
    std::uint32_t requestId = 0x7E0;
    std::uint32_t responseId = 0x7E8;
    bool extended = false;  // 29-bit identifiers
    std::uint8_t pad = 0x00;
    std::uint32_t responseDelayMicros = 1000;  // from the request's end to the answer
};

class cCanSingleFrameAdapter final : private iCanNode {
public:
    cCanSingleFrameAdapter(cCanBus& bus, cScheduler& scheduler, sCanAddressing addressing, iDiagnosticService& service);
    ~cCanSingleFrameAdapter();
    cCanSingleFrameAdapter(const cCanSingleFrameAdapter&) = delete;
    cCanSingleFrameAdapter& operator=(const cCanSingleFrameAdapter&) = delete;

private:
    void OnCanFrame(const sCanFrame& frame, std::uint64_t micros) override;
    std::uint32_t CanBaud() const override { return 0; }

    cCanBus& m_bus;
    cScheduler& m_scheduler;
    sCanAddressing m_addressing;
    iDiagnosticService& m_service;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
