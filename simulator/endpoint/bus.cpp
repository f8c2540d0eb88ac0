/*
 * Carries frames between attached nodes and finds buses by pins or name. Nodes are not owned, so
 * one must detach before it is destroyed.
 */
#include "endpoint/bus.h"

#include <algorithm>

namespace kxsim {

// Attaching twice has no effect; otherwise the node would get each frame twice.
void cBus::Attach(iBusNode* node) {
    if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) m_nodes.push_back(node);
}

void cBus::Detach(iBusNode* node) { m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), node), m_nodes.end()); }

void cBus::Transmit(const sBusFrame& frame, iBusNode* sender) {
    m_log.push_back(frame);
    if (m_log.size() > kLogSize) m_log.pop_front();
    // A node may detach (or attach others) while it handles the frame.
    const std::vector<iBusNode*> nodes = m_nodes;
    // The second look at m_nodes skips a node detached by an earlier one's handler, whose pointer
    // may be dead. A node attached meanwhile first hears the next frame.
    for (iBusNode* node : nodes)
        if (node != sender && std::find(m_nodes.begin(), m_nodes.end(), node) != m_nodes.end()) node->OnBusFrame(frame);
}

cBusSet::cBusSet(const sVehicleConfig& vehicle) {
    for (const sBusConfig& bus : vehicle.buses) m_buses.push_back(std::make_unique<cBus>(bus));
}

cBus& cBusSet::OnPins(std::uint32_t pinA, std::uint32_t pinB) {
    for (auto& bus : m_buses) {
        const sBusConfig& c = bus->Config();
        if ((c.pinA == pinA && c.pinB == pinB) || (c.pinA == pinB && c.pinB == pinA)) return *bus;
    }
    // Pins 6 and 14 give "pins-6-14", found again later as 14 and 6. Earlier references stay
    // valid, as the vector holds pointers.
    sBusConfig config;
    config.name = "pins-" + std::to_string(pinA) + "-" + std::to_string(pinB);
    config.pinA = pinA;
    config.pinB = pinB;
    m_buses.push_back(std::make_unique<cBus>(config));
    return *m_buses.back();
}

cBus* cBusSet::Named(const std::string& name) {
    for (auto& bus : m_buses)
        if (bus->Config().name == name) return bus.get();
    return nullptr;
}

std::vector<const cBus*> cBusSet::All() const {
    std::vector<const cBus*> out;
    for (const auto& bus : m_buses) out.push_back(bus.get());
    return out;
}

}  // namespace kxsim
