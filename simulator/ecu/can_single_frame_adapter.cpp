/*
 * Attaches to a CAN bus as a node, picks out single-frame requests addressed to this ECU and
 * schedules the reply for later. The scheduler may still hold a reply when the adapter is
 * destroyed, so a shared flag tells the callback whether the adapter still exists.
 */
#include "ecu/can_single_frame_adapter.h"

namespace kxsim {

cCanSingleFrameAdapter::cCanSingleFrameAdapter(cCanBus& bus, cScheduler& scheduler, sCanAddressing addressing,
                                               iDiagnosticService& service)
    : m_bus(bus), m_scheduler(scheduler), m_addressing(addressing), m_service(service) {
    m_bus.Attach(this);
}

cCanSingleFrameAdapter::~cCanSingleFrameAdapter() {
    *m_alive = false;
    m_bus.Detach(this);
}

void cCanSingleFrameAdapter::OnCanFrame(const sCanFrame& frame, std::uint64_t micros) {
    // An 11-bit and a 29-bit identifier can have the same number, so the width has to match too.
    if (frame.extended != m_addressing.extended) return;
    const bool functional = frame.id == m_addressing.functionalId;
    if (!functional && frame.id != m_addressing.requestId) return;
    if (frame.dlc < 2) return;
    const std::uint8_t pci = frame.data[0];
    const std::uint8_t length = pci & 0x0F;
    // The length must fit the bytes present: 02 01 0C passes with dlc 3, but with dlc 2 it is
    // dropped.
    if ((pci & 0xF0) != 0 || length == 0 || length > frame.dlc - 1) return;  // not a single frame
    const std::vector<std::uint8_t> request(frame.data.begin() + 1, frame.data.begin() + 1 + length);
    auto answer = m_service.Answer(request, functional);
    if (!answer || answer->empty() || answer->size() > 7) return;
    sCanFrame out;
    out.id = m_addressing.responseId;
    out.extended = m_addressing.extended;
    out.dlc = 8;
    out.data.fill(m_addressing.pad);
    out.data[0] = static_cast<std::uint8_t>(answer->size());
    for (std::size_t i = 0; i < answer->size(); ++i) out.data[1 + i] = (*answer)[i];
    // The callback holds a weak pointer, so it neither prolongs the flag's life nor touches this
    // once the adapter is gone.
    std::weak_ptr<bool> alive = m_alive;
    m_scheduler.At(micros + m_addressing.responseDelayMicros, [this, alive, out] {
        if (auto a = alive.lock(); a && *a) m_bus.Transmit(this, out);
    });
}

}  // namespace kxsim
