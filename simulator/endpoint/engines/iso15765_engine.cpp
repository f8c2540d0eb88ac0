/*
 * Runs an ISO 15765 channel over a raw CAN engine that hands received frames to Route. The first
 * matching flow-control entry settles the destination, and an unmatched frame is dropped when the
 * channel has no partner.
 */
#include "endpoint/engines/iso15765_engine.h"

#include <algorithm>

#include "session/vexa_codes.h"

namespace kxsim {

using namespace kx::vexa;

namespace {

constexpr std::uint32_t kExtendedAddressing = 0x80;

}  // namespace

cIso15765Engine::cIso15765Engine(iEngineHost& host)
    : m_host(host), m_can(host, [this](const sReceivedMessage& m) { Route(m); }) {}

bool cIso15765Engine::AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const {
    if (table == eTableFlowControl) return endpoint.family == eFamily::Iso15765;
    return m_can.AcceptsTable(endpoint, table);
}

void cIso15765Engine::Route(const sReceivedMessage& m) {
    auto& endpoints = m_host.Endpoints();
    sEndpointState& iso = endpoints.front();
    const bool ext29 = (m.status & cCanEngine::kCan29BitId) != 0;
    for (const sFlowControlEntry& fc : iso.flowControl) {
        // With txFlags 0x80 the byte after the four identifier bytes must match too, so a
        // four-byte message cannot fit such an entry.
        const std::size_t n = (fc.txFlags & kExtendedAddressing) != 0 ? 5 : 4;
        if (m.data.size() >= n && std::equal(fc.pattern.begin(), fc.pattern.begin() + static_cast<long>(n), m.data.begin()) &&
            ((fc.txFlags & cCanEngine::kCan29BitId) != 0) == ext29) {
            m_host.Accept(iso, m);
            return;
        }
    }
    if (endpoints.size() > 1) m_host.Offer(endpoints[1], m);
}

}  // namespace kxsim
