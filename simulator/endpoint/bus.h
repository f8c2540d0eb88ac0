// The vehicle's wires as the device sees them. A channel whose pins are
// switched is attached to the bus on those pins; what it transmits goes onto
// the bus and reaches every other node there, and what other nodes send
// reaches it. Until a protocol family brings its own bus model (frame timing,
// arbitration, acknowledgement, its ECUs), every bus is a loopback bus: a
// transmitted frame is logged and handed to the other nodes unchanged.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/device_config.h"

namespace kxsim {

struct sBusFrame {
    std::vector<std::uint8_t> data;  // the message bytes as the application writes them
    std::uint32_t flags = 0;         // TxFlags of a transmission, receive status of a delivery
    std::uint64_t micros = 0;        // device clock when it went onto the bus
    std::uint16_t from = 0;          // address value of the transmitting endpoint; 0 for other nodes
};

// Something attached to a bus that receives frames: a channel or an ECU.
class iBusNode {
public:
    virtual ~iBusNode() = default;
    virtual void OnBusFrame(const sBusFrame& frame) = 0;
};

class cBus {
public:
    static constexpr std::size_t kLogSize = 1024;

    explicit cBus(sBusConfig config) : m_config(std::move(config)) {}

    const sBusConfig& Config() const { return m_config; }

    void Attach(iBusNode* node);
    void Detach(iBusNode* node);

    // Puts a frame onto the bus from `sender` (null for a node outside the
    // device): logged, then handed to every attached node but the sender.
    void Transmit(const sBusFrame& frame, iBusNode* sender);

    // The most recent frames that went onto the bus, oldest first.
    const std::deque<sBusFrame>& Log() const { return m_log; }

private:
    sBusConfig m_config;
    std::vector<iBusNode*> m_nodes;
    std::deque<sBusFrame> m_log;
};

// The buses of one device: those the scenario names, and a loopback bus for
// every other pin pair a channel is switched to.
class cBusSet {
public:
    explicit cBusSet(const sVehicleConfig& vehicle);

    // The bus on a pin pair (either order), created on first use.
    cBus& OnPins(std::uint32_t pinA, std::uint32_t pinB);
    // By scenario name; null when there is none.
    cBus* Named(const std::string& name);
    std::vector<const cBus*> All() const;

private:
    std::vector<std::unique_ptr<cBus>> m_buses;
};

}  // namespace kxsim
