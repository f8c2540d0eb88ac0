// One open channel of the device: the endpoint the host opened and, for an
// ISO 15765 channel, the raw-CAN endpoint on the same wires that opens and
// closes with it. The channel owns its endpoints' state, its transmit queue,
// its pins and its place on the bus; destroying it (cCloseChannel,
// cCloseDevice, a reset) frees all of that and stops every timer it set.
//
// This is the part every protocol family shares: values, tables, queue
// clearing, repeat queries, the transmit queue with its write rounds and
// confirmations, periodic and repeat transmissions, receive filtering and
// the receive queue. What differs is the channel's protocol engine
// (engines/protocol_engine.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus_set.h"
#include "device/pin_map.h"
#include "endpoint/endpoint_host.h"
#include "endpoint/endpoint.h"
#include "endpoint/engines/protocol_engine.h"
#include "session/wireframe.h"

namespace kxsim {

class cSimChannel final : private iEngineHost {
public:
    cSimChannel(iEndpointHost& device, cBusSet& buses, cPinMap& pins, kx::vexa::cVexaAddress address,
                eFamily family, std::uint32_t connectFlags, std::uint32_t baudRate,
                std::optional<kx::vexa::cVexaAddress> partner);
    ~cSimChannel();
    cSimChannel(const cSimChannel&) = delete;
    cSimChannel& operator=(const cSimChannel&) = delete;

    kx::vexa::cVexaAddress Address() const { return m_endpoints.front().address; }
    bool Owns(kx::vexa::cVexaAddress address) const { return Endpoint(address) != nullptr; }
    sEndpointState* Endpoint(kx::vexa::cVexaAddress address);
    const sEndpointState* Endpoint(kx::vexa::cVexaAddress address) const;
    const std::deque<sEndpointState>& Endpoints() const { return m_endpoints; }
    std::uint32_t PinA() const { return m_pinA; }
    std::uint32_t PinB() const { return m_pinB; }
    std::size_t QueuedMessages() const { return m_queue.size(); }

    // The link to the host has room again: received records held back go on.
    void LinkDrained();

    // The host opened the partner endpoint explicitly (it is open already).
    void ReopenPartner(kx::vexa::cVexaAddress address, std::uint32_t connectFlags, std::uint32_t baudRate);

    // A channel-level request to one of this channel's endpoints; the
    // response, or none when the request is answered later or not at all (a
    // cOutboundData frame before the last of its round).
    std::optional<kx::vexa::cWireFrame> Handle(const kx::vexa::sFrameHeader& request,
                                               const kx::vexa::cByteReader& payload);

    // Queues a cInboundData record from one of the endpoints, exactly as
    // given (the fault tests' way of sending lying records).
    void QueueInbound(kx::vexa::cVexaAddress address, const kx::vexa::cWireFrame& frame);

private:
    struct sTxMessage {
        kx::vexa::cVexaAddress endpoint;
        std::uint16_t majTid = 0;
        std::uint16_t minTid = 0;
        std::uint32_t txFlags = 0;
        std::vector<std::uint8_t> data;
    };
    // The write round being received: after a queue-full answer the rest of
    // the round is dropped until the frame that starts the resend.
    struct sRound {
        std::uint16_t majTid = 0;
        bool dropping = false;
        std::uint16_t resendFrom = 0;
    };

    // iEngineHost
    iEndpointHost& Device() override { return m_device; }
    std::deque<sEndpointState>& Endpoints() override { return m_endpoints; }
    void Offer(sEndpointState& endpoint, const sReceivedMessage& message) override;
    void Accept(sEndpointState& endpoint, const sReceivedMessage& message) override;

    // Whether queue-full may be declared for a frame of write `maj` now: only
    // while the queue holds some of this write and nothing older, so that the
    // next confirmation the host sees belongs to this write.
    bool MayRefuse(std::uint16_t maj) const;
    std::optional<kx::vexa::cWireFrame> SetValue(const kx::vexa::sFrameHeader& h, sEndpointState& e,
                                                 const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> GetValue(const kx::vexa::sFrameHeader& h, sEndpointState& e,
                                                 const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> SetPin(const kx::vexa::sFrameHeader& h, const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> AddEntry(const kx::vexa::sFrameHeader& h, sEndpointState& e,
                                                 const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> RemoveEntry(const kx::vexa::sFrameHeader& h, sEndpointState& e,
                                                    const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> ClearTable(const kx::vexa::sFrameHeader& h, sEndpointState& e,
                                                   const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> Ioctl(const kx::vexa::sFrameHeader& h, sEndpointState& e,
                                              const kx::vexa::cByteReader& p);
    std::optional<kx::vexa::cWireFrame> Outbound(const kx::vexa::sFrameHeader& h, sEndpointState& e,
                                                 const kx::vexa::cByteReader& p);

    void StartTransmit();
    void CompleteTransmit(std::uint32_t failure);
    void Fail(const sTxMessage& message, std::uint32_t code);
    void Confirm(const sTxMessage& message);
    void SendPeriodic(kx::vexa::cVexaAddress address, std::uint32_t handle);
    void SendRepeat(kx::vexa::cVexaAddress address, std::uint32_t handle);
    void CancelTimers(sEndpointState& e, std::uint32_t table);
    void CheckRepeats(const std::vector<std::uint8_t>& data);
    void Receive(sEndpointState& e, const sReceivedMessage& message);
    void ScheduleFlush();
    void FlushReceived();
    void Note(const std::string& text);

    iEndpointHost& m_device;
    cBusSet& m_buses;
    cPinMap& m_pins;
    // front(): the endpoint the host opened; [1]: the ISO 15765 channel's
    // raw-CAN partner. A deque keeps references stable.
    std::deque<sEndpointState> m_endpoints;
    std::uint32_t m_pinA = 0;
    std::uint32_t m_pinB = 0;
    std::unique_ptr<iProtocolEngine> m_engine;

    std::deque<sTxMessage> m_queue;  // front() is with the engine while m_transmitting
    bool m_transmitting = false;
    sRound m_round;
    std::optional<std::uint16_t> m_failedMaj;  // the write a failure ended: its later frames are dropped
    std::optional<sTxMessage> m_heldConfirmation;  // for the swapped-confirmation fault
    cScheduler::tId m_flushTimer = 0;
    cScheduler::tId m_faultTimer = 0;  // a message failing by fault
};

}  // namespace kxsim
