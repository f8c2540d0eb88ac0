// A bus of the vehicle as the device sees it: the wires on two connector
// pins, its kind, rate and timing, and the frames that went over it. The
// kinds are cCanBus (can_bus.h) and cLoopbackBus (loopback_bus.h), which
// carries the kinds that have no model of their own yet.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bus/bus_kind.h"
#include "device/scheduler.h"

namespace kxsim {

struct sBusConfig {
    std::string name;
    eBusKind kind = eBusKind::Loopback;
    eBusTiming timing = eBusTiming::Instant;
    std::uint32_t pinA = 0;
    std::uint32_t pinB = 0;
    std::uint32_t baud = 0;  // 0: any (a bus the scenario does not name)
};

// One frame that went over a bus, in channel message form (a CAN frame as
// its four identifier bytes and data).
struct sBusLogEntry {
    std::vector<std::uint8_t> message;
    std::uint32_t flags = 0;  // 0x100: 29-bit identifier; on other kinds the sender's flags
    std::uint64_t micros = 0;  // device clock when it was complete on the bus
    bool fromDevice = false;   // a channel of the device sent it
    bool acknowledged = true;  // CAN: another node took it
};

class cBus;

// What a bus needs from the device model it belongs to.
class iBusContext {
public:
    virtual std::uint64_t Now() const = 0;
    virtual cScheduler& Scheduler() = 0;
    virtual void TraceBus(const cBus& bus, const sBusLogEntry& entry) = 0;

protected:
    ~iBusContext() = default;
};

class cBus {
public:
    static constexpr std::size_t kLogSize = 1024;

    cBus(sBusConfig config, iBusContext& context) : m_config(std::move(config)), m_context(context) {}
    virtual ~cBus() = default;
    cBus(const cBus&) = delete;
    cBus& operator=(const cBus&) = delete;

    const sBusConfig& Config() const { return m_config; }
    eBusKind Kind() const { return m_config.kind; }
    // The most recent frames, oldest first.
    const std::deque<sBusLogEntry>& Log() const { return m_log; }
    // The device clock, for the nodes on the bus.
    std::uint64_t Now() const { return m_context.Now(); }

    // A frame from a node outside the device (a tester on the wires), in
    // channel message form; false when the message is no frame of this bus.
    virtual bool Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) = 0;

protected:
    void Record(sBusLogEntry entry);
    iBusContext& Context() { return m_context; }

private:
    sBusConfig m_config;
    iBusContext& m_context;
    std::deque<sBusLogEntry> m_log;
};

// One line for a trace: "hs-can 7E8 [8] 04 41 0C 0D 48 00 00 00  (vehicle)".
std::string DescribeBusEntry(const cBus& bus, const sBusLogEntry& entry);

}  // namespace kxsim
