#include "endpoint/engines/j1939_engine.h"

#include <algorithm>

#include "session/device_values.h"
#include "session/vexa_payloads.h"

namespace kxsim {

using namespace kx::vexa;
using namespace j1939;

namespace {

constexpr std::size_t kMinMessage = 5;     // identifier and destination
constexpr std::size_t kMaxSingle = 13;     // ... and eight data bytes
constexpr std::size_t kMaxMessage = 1790;  // ... and the transport protocol's 1785
constexpr std::size_t kHeader = 5;
constexpr std::uint8_t kClaimPriority = 6;

std::uint32_t IdentifierOf(const std::vector<std::uint8_t>& d) {
    return std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
}

std::uint32_t Param(const sEndpointState& e, std::uint32_t id, std::uint32_t fallback) {
    auto it = e.params.find(id);
    return it != e.params.end() ? it->second : fallback;
}

std::uint32_t FailureCode(cJ1939Transport::eResult r) {
    switch (r) {
        case cJ1939Transport::eResult::Sent: return 0;
        case cJ1939Transport::eResult::Timeout: return iMsgTxT3Timeout;
        case cJ1939Transport::eResult::SendFailed: return kTxFailureCode11F;
        case cJ1939Transport::eResult::Aborted: return kTxFailureCode120;
        case cJ1939Transport::eResult::AddressLost: return iMsgTxLostClaimAddr;
    }
    return kTxFailureCode11F;
}

}  // namespace

cJ1939Engine::cJ1939Engine(iEngineHost& host)
    : cCanCarriedEngine(host, [this](const sReceivedMessage& m) { Route(m); }), m_host(host), m_tp(*this) {}

cJ1939Engine::~cJ1939Engine() {
    // Closing the channel releases its claims; nothing more reaches the host.
    *m_alive = false;
    for (auto& [address, claim] : m_claims) Scheduler().Cancel(claim.timer);
}

bool cJ1939Engine::AcceptsTable(const sEndpointState&, std::uint32_t table) const {
    return table == eTablePassFilter || table == eTableBlockFilter || table == eTablePeriodic ||
           table == eTableProtectedAddress;
}

std::uint32_t cJ1939Engine::CheckOutbound(const sEndpointState&, std::uint32_t txFlags,
                                          const std::vector<std::uint8_t>& data) const {
    if (data.size() < kMinMessage || data.size() > kMaxMessage || (txFlags & cCanEngine::kCan29BitId) == 0 ||
        IdentifierOf(data) > sCanFrame::kMaxExtendedId)
        return eInvalidMsg;
    if (data.size() > kMaxSingle && !Owns(data[3])) return iMsgTxLostClaimAddr;  // no source address
    return eSuccess;
}

void cJ1939Engine::Transmit(const sTransmission& message, tTransmitDone done) {
    const std::vector<std::uint8_t>& d = message.data;
    if (d.size() <= kMaxSingle) {
        std::vector<std::uint8_t> frame(d.begin(), d.begin() + 4);
        frame.insert(frame.end(), d.begin() + kHeader, d.end());
        m_can.Transmit(sTransmission{message.endpoint, cCanEngine::kCan29BitId, frame},
                       [done](std::uint32_t failure) { done(failure == 0 ? 0 : static_cast<std::uint32_t>(iMsgTxSFTimeout)); });
        return;
    }
    if (!Owns(d[3])) {
        // The address was lost between the write and its turn.
        std::weak_ptr<bool> alive = m_alive;
        Scheduler().At(Now(), [alive, done] {
            if (auto a = alive.lock(); a && *a) done(iMsgTxLostClaimAddr);
        });
        return;
    }
    sJ1939Message m;
    m.id = sId::Of(IdentifierOf(d));
    m.id.destination = d[4];
    m.data.assign(d.begin() + kHeader, d.end());
    m_tp.Send(m, [done](cJ1939Transport::eResult r) { done(FailureCode(r)); });
}

// ---- Address claim -------------------------------------------------------------

void cJ1939Engine::Indicate(std::uint32_t code, std::uint8_t address, std::uint8_t source) {
    iEndpointHost& device = m_host.Device();
    device.SendToHost(MakeAddressIndication(m_host.Endpoints().front().address, code, device.Timestamp(), address, source));
}

void cJ1939Engine::SendClaim(std::uint8_t address, const tName& name) {
    sId id;
    id.priority = kClaimPriority;
    id.pgn = kPgnAddressClaimed;
    id.destination = kGlobal;
    id.source = address;
    SendFrame(Frame(id, std::vector<std::uint8_t>(name.begin(), name.end())), [](bool) {});
}

void cJ1939Engine::AddressProtected(const sProtectedEntry& entry) {
    const std::uint8_t address = entry.address;
    AddressReleased(entry);
    sClaim& claim = m_claims[address];
    claim.name = entry.name;
    if (!Transmits()) {
        // A listen-only node cannot claim.
        claim.state = eClaim::Lost;
        Indicate(iMsgAddressLost, address);
        return;
    }
    SendClaim(address, claim.name);
    std::weak_ptr<bool> alive = m_alive;
    claim.timer = Scheduler().At(Now() + kClaimMicros, [this, alive, address] {
        if (auto a = alive.lock(); !a || !*a) return;
        auto it = m_claims.find(address);
        if (it == m_claims.end() || it->second.state != eClaim::Pending) return;
        it->second.state = eClaim::Claimed;
        m_host.Device().Note("J1939 address " + std::to_string(address) + " claimed");
        Indicate(iMsgAddressClaimed, address);
    });
}

void cJ1939Engine::AddressReleased(const sProtectedEntry& entry) {
    auto it = m_claims.find(entry.address);
    if (it == m_claims.end()) return;
    Scheduler().Cancel(it->second.timer);
    const bool held = it->second.state == eClaim::Claimed;
    m_claims.erase(it);
    if (!held) return;
    // Told after the answer to the removal.
    std::weak_ptr<bool> alive = m_alive;
    const std::uint8_t address = entry.address;
    Scheduler().At(Now(), [this, alive, address] {
        if (auto a = alive.lock(); a && *a && !m_claims.count(address)) Indicate(iMsgAddressLost, address);
    });
}

void cJ1939Engine::OnAddressClaim(std::uint8_t address, const tName& theirs) {
    auto it = m_claims.find(address);
    if (it == m_claims.end() || it->second.state == eClaim::Lost) return;
    sClaim& claim = it->second;
    if (NameValue(theirs) >= NameValue(claim.name)) {
        SendClaim(address, claim.name);  // ours has the priority: defend it
        return;
    }
    Scheduler().Cancel(claim.timer);
    claim.state = eClaim::Lost;
    sId cannot;
    cannot.priority = kClaimPriority;
    cannot.pgn = kPgnAddressClaimed;
    cannot.source = kNullAddress;
    SendFrame(Frame(cannot, std::vector<std::uint8_t>(claim.name.begin(), claim.name.end())), [](bool) {});
    m_host.Device().Note("J1939 address " + std::to_string(address) + " lost");
    Indicate(iMsgAddressLost, address);
    if (m_tp.Sending()) m_tp.Cancel(cJ1939Transport::eResult::AddressLost);
}

bool cJ1939Engine::Owns(std::uint8_t address) const {
    auto it = m_claims.find(address);
    return it != m_claims.end() && it->second.state == eClaim::Claimed;
}

// ---- Bus ---------------------------------------------------------------------------

void cJ1939Engine::SendFrame(const sCanFrame& frame, std::function<void(bool)> done) {
    if (!Transmits()) {
        std::weak_ptr<bool> alive = m_alive;
        Scheduler().At(Now(), [alive, done] {
            if (auto a = alive.lock(); a && *a) done(false);
        });
        return;
    }
    m_can.Transmit(sTransmission{m_host.Endpoints().front().address, cCanEngine::kCan29BitId, MessageOf(frame)},
                   [done](std::uint32_t failure) { done(failure == 0); });
}

sJ1939Timers cJ1939Engine::Timers() const {
    const sEndpointState& e = m_host.Endpoints().front();
    sJ1939Timers t;
    t.t1 = Param(e, eValueJ1939T1, t.t1);
    t.t2 = Param(e, eValueJ1939T2, t.t2);
    t.t3 = Param(e, eValueJ1939T3, t.t3);
    t.t4 = Param(e, eValueJ1939T4, t.t4);
    t.broadcastGap = Param(e, eValueJ1939BroadcastMinDelay, t.broadcastGap);
    t.ctsPackets = Param(e, eValueJ1939CtsBs, t.ctsPackets);
    return t;
}

void cJ1939Engine::ReceiveTimeout(bool t2, std::uint8_t destination, std::uint8_t source) {
    if (!m_forwarding.erase({destination, source})) return;  // a transfer the host never saw
    Indicate(t2 ? iMsgRxT2Timeout : iMsgRxT1Timeout, destination, source);
}

bool cJ1939Engine::PassesFilters(const std::vector<std::uint8_t>& layout, bool headerOnly) const {
    const sEndpointState& e = m_host.Endpoints().front();
    bool passed = false;
    for (const sFilterEntry& f : e.filters) {
        if (!f.ext29) continue;
        const std::size_t n = headerOnly ? std::min(f.mask.size(), kHeader) : f.mask.size();
        const std::vector<std::uint8_t> mask(f.mask.begin(), f.mask.begin() + static_cast<long>(n));
        if (!MaskMatches(mask, f.pattern, layout)) continue;
        if (f.table == eTableBlockFilter) return false;
        passed = true;
    }
    return passed;
}

void cJ1939Engine::Route(const sReceivedMessage& m) {
    const std::optional<sCanFrame> frame = CanFrameOf(m.data, true);
    if (!frame) return;
    const sId id = sId::Of(frame->id);
    const std::uint8_t pf = static_cast<std::uint8_t>(id.pgn >> 8);
    if ((id.pgn >> 16) == 0 && pf == kPfAddressClaim && frame->dlc == 8) {
        tName name;
        std::copy(frame->data.begin(), frame->data.end(), name.begin());
        OnAddressClaim(id.source, name);
    }
    if ((id.pgn >> 16) == 0 && pf == kPfRequest && frame->dlc >= 3 &&
        (frame->data[0] | frame->data[1] << 8 | frame->data[2] << 16) == static_cast<int>(kPgnAddressClaimed) &&
        (id.destination == kGlobal || Owns(id.destination))) {
        for (const auto& [address, claim] : m_claims)
            if (claim.state != eClaim::Lost && (id.destination == kGlobal || id.destination == address))
                SendClaim(address, claim.name);
    }

    const cJ1939Transport::sFrameInfo tp = m_tp.OnFrame(*frame, m.micros);
    const std::pair<std::uint8_t, std::uint8_t> key{tp.destination, tp.source};
    switch (tp.kind) {
        case cJ1939Transport::eFrame::NotTransport: break;
        case cJ1939Transport::eFrame::Transfer:
            if (tp.announce) {
                const std::uint8_t pgnPf = static_cast<std::uint8_t>(tp.pgn >> 8);
                const std::vector<std::uint8_t> header = {
                    static_cast<std::uint8_t>(tp.pgn >> 16), pgnPf,
                    pgnPf < 0xF0 ? tp.destination : static_cast<std::uint8_t>(tp.pgn), tp.source, tp.destination};
                if (PassesFilters(header, true)) m_forwarding.insert(key);
                else m_forwarding.erase(key);
            }
            if (m_forwarding.count(key)) m_host.Accept(m_host.Endpoints().front(), m);
            return;
        default: return;  // the device's own business, or no transfer of ours
    }

    // A single frame, filtered as the host will see it.
    std::vector<std::uint8_t> layout(m.data.begin(), m.data.begin() + 4);
    layout.push_back(id.destination);
    layout.insert(layout.end(), m.data.begin() + 4, m.data.end());
    if (PassesFilters(layout, false)) m_host.Accept(m_host.Endpoints().front(), m);
}

}  // namespace kxsim
