/*
 * Hands each message to the attached nodes within the Transmit call, with no queue or timing.
 * Inject uses the same path with a null sender, which counts as outside the device, so device
 * nodes hear it too.
 */
#include "bus/loopback_bus.h"

#include <algorithm>

namespace kxsim {

void cLoopbackBus::Attach(iByteNode* node) {
    if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) m_nodes.push_back(node);
}

void cLoopbackBus::Detach(iByteNode* node) {
    m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), node), m_nodes.end());
}

void cLoopbackBus::Transmit(iByteNode* sender, const std::vector<std::uint8_t>& message, std::uint32_t flags) {
    const bool fromDevice = sender && sender->OnDevice();
    const std::uint64_t now = Context().Now();
    sBusLogEntry entry;
    entry.message = message;
    entry.flags = flags;
    entry.micros = now;
    entry.fromDevice = fromDevice;
    // Logged before delivery, so a reply sent from inside OnBusMessage comes after its cause in
    // the log.
    Record(entry);
    const std::vector<iByteNode*> nodes = m_nodes;
    for (iByteNode* node : nodes) {
        if (node == sender || (fromDevice && node->OnDevice())) continue;
        // Skips nodes that left during this delivery.
        if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) continue;
        node->OnBusMessage(message, flags, now);
    }
}

bool cLoopbackBus::Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) {
    if (message.empty()) return false;
    Transmit(nullptr, message, flags);
    return true;
}

}  // namespace kxsim
