// A node of a J1939 network (SAE J1939-21/71/73) on a CAN bus, scripted
// from its scenario entry (kind "j1939"). What it does depends on its keys:
//
//   "address" (0..253, default 0) and "j1939_name" (8 bytes as they go on
//     the bus, least significant first): its source address and NAME.
//   "claim": true: it claims its address at start (PGN 0xEE00), defends it
//     against claims with a lower-priority NAME, and gives it up (Cannot
//     Claim, and silence) to one with a higher-priority NAME.
//   "engine": true: an engine ECU broadcasting EEC1 (PGN 61444, every 10 ms,
//     the engine speed sweeping between 800 and 1600 rpm), ET1 (65262, every
//     second) and CCVS (65265, every 100 ms).
//   "vin", "component_id": answered to a Request (PGN 59904) for PGN 65260
//     and 65259 (multi-packet: BAM to a global request, RTS/CTS to the
//     requester of a directed one).
//   "active_faults", "previous_faults": lists of {"spn", "fmi", "oc"}: DM1
//     (PGN 65226) every second, by BAM when more than one fault is active;
//     DM2 (65227) on request; a request for DM11 (65235) clears both and is
//     acknowledged.
//   "broadcasts": list of {"pgn", "size" or "data", "period_ms",
//     "destination", "priority", "start_ms", "stop_after"}: further messages
//     it sends by itself; more than 8 bytes go by the transport protocol (to
//     "destination": RTS/CTS); with "stop_after" the sender falls silent
//     after that many packets (the receiver's T1 or T2 then runs out).
//   "bam_gap_ms": its gap between BAM frames (default 50).
//
// It answers connection-mode transfers to its address with CTS and the
// end-of-message acknowledge. A directed request for a PGN it does not have
// is answered with a negative acknowledge (PGN 59392).
#pragma once

#include <deque>
#include <optional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "bus/can_bus.h"
#include "bus/j1939_transport.h"
#include "device/device_config.h"
#include "ecu/ecu.h"

namespace kxsim {

struct sJ1939Fault {
    std::uint32_t spn = 0;
    std::uint8_t fmi = 0;
    std::uint8_t occurrences = 1;
};

struct sJ1939Broadcast {
    std::uint32_t pgn = 0;
    std::uint8_t priority = 6;
    std::uint8_t destination = j1939::kGlobal;
    std::vector<std::uint8_t> data;
    std::uint32_t periodMs = 1000;  // 0: once
    std::uint32_t startMs = 0;
    std::optional<std::uint32_t> stopAfter;  // a faulty sender: silent after that many packets
};

struct sJ1939EcuSettings {
    std::uint8_t address = 0;
    j1939::tName name{};
    bool claim = false;
    bool engine = false;
    std::string vin;
    std::string componentId;
    std::vector<sJ1939Fault> activeFaults;
    std::vector<sJ1939Fault> previousFaults;
    std::vector<sJ1939Broadcast> broadcasts;
    std::uint32_t bamGapMs = 50;
};

// Reads and checks a scenario entry; throws cScenarioError naming `where`.
sJ1939EcuSettings ReadJ1939Ecu(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where);

// The data of DM1 / DM2: the lamp bytes, then four bytes per fault (at least
// one, all zero when there is none), padded with 0xFF to eight bytes.
std::vector<std::uint8_t> DiagnosticMessage(const std::vector<sJ1939Fault>& faults);

class cJ1939Ecu final : public iEcu, private iCanNode, private cJ1939Transport::iNode {
public:
    cJ1939Ecu(std::string name, sJ1939EcuSettings settings, cCanBus& bus, cScheduler& scheduler);
    ~cJ1939Ecu() override;

    const std::string& Name() const override { return m_name; }
    // "state": its address and whether it holds it; "received": the PGN and
    // size of the last transfer it received, and how many; "faults N": N
    // active faults from now on.
    std::string Control(const std::vector<std::string>& words) override;

private:
    // iCanNode
    void OnCanFrame(const sCanFrame& frame, std::uint64_t micros) override;
    std::uint32_t CanBaud() const override { return 0; }

    // cJ1939Transport::iNode
    cScheduler& Scheduler() override { return m_scheduler; }
    std::uint64_t Now() const override;
    void SendFrame(const sCanFrame& frame, std::function<void(bool)> done) override;
    sJ1939Timers Timers() const override;
    bool Owns(std::uint8_t address) const override { return m_holds && address == m_settings.address; }
    void Received(const sJ1939Message& message, std::uint64_t micros) override;

    // Sends a message of any size from this node (queued behind a transfer
    // under way).
    void Send(std::uint32_t pgn, std::uint8_t priority, std::uint8_t destination, std::vector<std::uint8_t> data,
              std::optional<std::uint32_t> stopAfter = std::nullopt);
    void SendNextQueued();
    void SendClaim();
    void OnRequest(std::uint32_t pgn, std::uint8_t requester, bool global);
    void Every(std::uint64_t periodMicros, std::uint64_t firstMicros, std::function<void()> action);
    std::vector<std::uint8_t> Eec1() const;

    std::string m_name;
    sJ1939EcuSettings m_settings;
    cCanBus& m_bus;
    cScheduler& m_scheduler;
    bool m_holds = true;  // whether it still has its address
    cJ1939Transport m_tp;
    std::deque<std::pair<sJ1939Message, std::optional<std::uint32_t>>> m_queue;
    std::uint32_t m_receivedCount = 0;
    std::uint32_t m_lastPgn = 0;
    std::size_t m_lastSize = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
