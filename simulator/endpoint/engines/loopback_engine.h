// A family that has no engine of its own: a message goes onto the loopback
// bus on the channel's pins as it is, and what other nodes send there comes
// back through the endpoint's filters. A channel on the wires of a modelled
// bus of another kind joins nothing: its messages are confirmed and reach no
// one.
#pragma once

#include <memory>

#include "bus/loopback_bus.h"
#include "endpoint/engines/protocol_engine.h"

namespace kxsim {

class cLoopbackEngine final : public iProtocolEngine, private iByteNode {
public:
    explicit cLoopbackEngine(iEngineHost& host) : m_host(host) {}
    ~cLoopbackEngine() override;

    std::map<std::uint32_t, std::uint32_t> DefaultParams(eFamily endpointFamily, std::uint32_t baud) const override;
    bool AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const override;
    std::uint32_t CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                const std::vector<std::uint8_t>& data) const override;
    void Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) override;
    void Detach() override;
    bool Transmits() const override { return true; }
    void Transmit(const sTransmission& message, tTransmitDone done) override;
    std::optional<kx::vexa::cWireFrame> Ioctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint,
                                              std::uint32_t code, const kx::vexa::cByteReader& payload) override;

private:
    // iByteNode
    void OnBusMessage(const std::vector<std::uint8_t>& message, std::uint32_t flags, std::uint64_t micros) override;
    bool OnDevice() const override { return true; }

    iEngineHost& m_host;
    cLoopbackBus* m_bus = nullptr;
    std::uint64_t m_freeAt = 0;  // when the messages handed over so far are all out
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
