// Raw CAN: a message is one frame (four identifier bytes, then 0 to 8 data
// bytes; TxFlags 0x100 for a 29-bit identifier), received frames come back
// in the same form with receive status 0x100 for 29-bit ones. A channel
// opened with ConnectFlags 0x800 sends and receives both identifier widths;
// otherwise only 29-bit ones with 0x100, only 11-bit ones without. The channel is
// a node of the CAN bus on its pins at its DATA_RATE; a listen-only channel
// (ConnectFlags 0x10000000) hears without acknowledging and never sends.
//
// The ISO 15765 and J1939 engines are built on this one (cCanCarriedEngine):
// they give it a router for what it receives.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "bus/can_bus.h"
#include "endpoint/engines/protocol_engine.h"

namespace kxsim {

class cCanEngine final : public iProtocolEngine, private iCanNode {
public:
    static constexpr std::uint32_t kListenOnly = 0x10000000;
    static constexpr std::uint32_t kCan29BitId = 0x100;  // ConnectFlags, TxFlags and receive status
    static constexpr std::uint32_t kCanIdBoth = 0x800;   // ConnectFlags: 11-bit and 29-bit frames

    // Where received messages go; by default through the filters of the
    // channel's first endpoint.
    using tRouter = std::function<void(const sReceivedMessage&)>;

    explicit cCanEngine(iEngineHost& host, tRouter router = {});
    ~cCanEngine() override;

    std::map<std::uint32_t, std::uint32_t> DefaultParams(eFamily endpointFamily, std::uint32_t baud) const override;
    bool AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const override;
    std::uint32_t CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                const std::vector<std::uint8_t>& data) const override;
    void Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) override;
    void Detach() override;
    bool Transmits() const override;
    void Transmit(const sTransmission& message, tTransmitDone done) override;
    // One frame after those handed over before it. With instant bus timing
    // a paced frame takes the device's time per message; an engine that
    // makes several frames of one message paces only its first.
    void TransmitFrame(const sCanFrame& frame, bool paced, tTransmitDone done);
    std::optional<kx::vexa::cWireFrame> Ioctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint,
                                              std::uint32_t code, const kx::vexa::cByteReader& payload) override;

    const cCanBus* Bus() const { return m_bus; }

private:
    struct sQueued {
        sCanFrame frame;
        tTransmitDone done;
        bool paced = true;
    };

    // iCanNode
    void OnCanFrame(const sCanFrame& frame, std::uint64_t micros) override;
    std::uint32_t CanBaud() const override;
    bool Acknowledges() const override { return Transmits(); }
    bool OnDevice() const override { return true; }

    // Whether the channel sends and receives frames of this identifier width.
    bool TakesWidth(bool extended) const;
    void SendNext();
    void Finished(std::uint32_t failure);
    // Runs `action` from the scheduler, unless the engine is gone by then.
    void Later(std::function<void()> action);

    iEngineHost& m_host;
    tRouter m_router;
    cCanBus* m_bus = nullptr;
    std::deque<sQueued> m_queue;  // front() is being sent while m_sending
    bool m_sending = false;
    bool m_onBus = false;  // the bus holds the front frame and owes its outcome
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// An engine of a protocol carried in CAN frames. The CAN engine underneath
// is the channel's node on the bus and keeps its parameters and Ioctls; the
// protocol routes what that node receives and sends its frames through it.
class cCanCarriedEngine : public iProtocolEngine {
public:
    std::map<std::uint32_t, std::uint32_t> DefaultParams(eFamily endpointFamily, std::uint32_t baud) const override {
        return m_can.DefaultParams(endpointFamily, baud);
    }
    void Attach(cBusSet& buses, std::uint32_t pinA, std::uint32_t pinB) override { m_can.Attach(buses, pinA, pinB); }
    void Detach() override { m_can.Detach(); }
    bool Transmits() const override { return m_can.Transmits(); }
    std::optional<kx::vexa::cWireFrame> Ioctl(const kx::vexa::sFrameHeader& request, sEndpointState& endpoint,
                                              std::uint32_t code, const kx::vexa::cByteReader& payload) override {
        return m_can.Ioctl(request, endpoint, code, payload);
    }

protected:
    cCanCarriedEngine(iEngineHost& host, cCanEngine::tRouter router) : m_can(host, std::move(router)) {}

    cCanEngine m_can;
};

}  // namespace kxsim
