// ISO 15765 on CAN, as far as the device goes today: the raw-CAN engine of
// the channel's wires, with the ISO endpoint's flow-control table deciding
// which received frames belong to the ISO endpoint (frames from a
// flow-control filter's pattern identifier) and which go through the filters
// of the raw-CAN partner. Segmentation and flow control are to come; they
// wrap the same CAN engine.
#pragma once

#include "endpoint/engines/can_engine.h"

namespace kxsim {

class cIso15765Engine final : public iProtocolEngine {
public:
    explicit cIso15765Engine(iEngineHost& host);

    std::map<std::uint32_t, std::uint32_t> DefaultParams(eFamily endpointFamily, std::uint32_t baud) const override {
        return m_can.DefaultParams(endpointFamily, baud);
    }
    bool AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const override;
    std::uint32_t CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                const std::vector<std::uint8_t>& data) const override {
        return m_can.CheckOutbound(endpoint, txFlags, data);
    }
    void Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) override { m_can.Attach(buses, pinA, pinB); }
    void Detach() override { m_can.Detach(); }
    bool Transmits() const override { return m_can.Transmits(); }
    void Transmit(const sTransmission& message, tTransmitDone done) override { m_can.Transmit(message, std::move(done)); }
    std::optional<kx::vexa::cWireFrame> Ioctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint,
                                              std::uint32_t code, const kx::vexa::cByteReader& payload) override {
        return m_can.Ioctl(request, endpoint, code, payload);
    }

private:
    void Route(const sReceivedMessage& message);

    iEngineHost& m_host;
    cCanEngine m_can;
};

}  // namespace kxsim
