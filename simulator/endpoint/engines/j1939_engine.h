// J1939 on CAN (29-bit identifiers, 250 or 500 kbit/s), as the device runs
// it for a J1939_PS channel, over the raw-CAN engine of its wires.
//
// Messages in the J1939 layout: four identifier bytes, the destination, then
// the data. Up to 8 data bytes go out as one frame; more by the transport
// protocol (BAM to the global address, RTS/CTS otherwise) from a claimed
// source address, with the channel's T1..T4, broadcast gap and CTS block.
//
// Address claim: each entry of table 6 (address and NAME) is claimed on the
// bus (PGN 0xEE00); a contending claim with a higher-priority NAME (a lower
// number) takes the address: the device sends Cannot Claim from 254 and tells
// the host ADDRESS_LOST; otherwise it defends its claim, and after 250 ms
// unopposed tells the host ADDRESS_CLAIMED. Removing the entry, or closing
// the channel, releases the claim.
//
// Receive: single frames go through the endpoint's filters compared in the
// J1939 layout (byte 4 the destination); TP.CM and TP.DT frames of a
// broadcast, or of a transfer to a claimed address, are forwarded raw when
// the announced message's header (PGN, destination, source) passes the
// filters; the device itself answers such transfers with CTS and the
// end-of-message acknowledge, and reports T1 and T2 time-outs.
#pragma once

#include <map>
#include <set>

#include "bus/j1939_transport.h"
#include "endpoint/engines/can_engine.h"

namespace kxsim {

class cJ1939Engine final : public cCanCarriedEngine, private cJ1939Transport::iNode {
public:
    explicit cJ1939Engine(iEngineHost& host);
    ~cJ1939Engine() override;

    bool AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const override;
    std::uint32_t CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                const std::vector<std::uint8_t>& data) const override;
    void Transmit(const sTransmission& message, tTransmitDone done) override;
    void AddressProtected(const sProtectedEntry& entry) override;
    void AddressReleased(const sProtectedEntry& entry) override;

    // How long a claim must stand unopposed, in microseconds.
    static constexpr std::uint64_t kClaimMicros = 250000;

private:
    enum class eClaim { Pending, Claimed, Lost };
    struct sClaim {
        j1939::tName name{};
        eClaim state = eClaim::Pending;
        cScheduler::tId timer = 0;
    };

    // cJ1939Transport::iNode
    cScheduler& Scheduler() override { return m_host.Device().Scheduler(); }
    std::uint64_t Now() const override { return m_host.Device().Now(); }
    void SendFrame(const sCanFrame& frame, std::function<void(bool)> done) override;
    sJ1939Timers Timers() const override;
    bool Owns(std::uint8_t address) const override;
    void Received(const sJ1939Message&, std::uint64_t) override {}  // the host rebuilds it from the raw frames
    void ReceiveTimeout(bool t2, std::uint8_t destination, std::uint8_t source) override;

    void Route(const sReceivedMessage& message);
    void OnAddressClaim(std::uint8_t address, const j1939::tName& theirs);
    void SendClaim(std::uint8_t address, const j1939::tName& name);
    void Indicate(std::uint32_t code, std::uint8_t address, std::uint8_t source = 0);
    // The endpoint's filters on a message in J1939 layout; `headerOnly`
    // compares no mask byte past the 5-byte header (a transfer's announcement).
    bool PassesFilters(const std::vector<std::uint8_t>& layout, bool headerOnly) const;

    iEngineHost& m_host;
    cJ1939Transport m_tp;
    std::map<std::uint8_t, sClaim> m_claims;
    std::set<std::pair<std::uint8_t, std::uint8_t>> m_forwarding;  // (destination, source) of transfers passed on
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
