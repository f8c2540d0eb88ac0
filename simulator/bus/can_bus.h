// A CAN bus: every node sees every frame that another node sends at the
// same bit rate; a frame that no other node acknowledges is not sent (the
// transmitter reports no acknowledgement); when several nodes want the bus,
// the frame with the lower identifier wins. With wire timing a frame
// occupies the bus for its bit time and arbitration happens between frames;
// with instant timing frames go over one after another at once.
//
// Not modelled: error frames and retransmission. A node whose rate differs
// from the bus's is simply not heard, and hears nothing.
//
// The device never receives its own frames: frames of a device node reach
// only the nodes outside the device, and only those acknowledge them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "bus/bus.h"
#include "bus/can_frame.h"

namespace kxsim {

class iCanNode {
public:
    virtual void OnCanFrame(const sCanFrame& frame, std::uint64_t micros) = 0;
    // The node's bit rate; 0 for the bus's own.
    virtual std::uint32_t CanBaud() const = 0;
    // Listen-only controllers take frames without acknowledging them.
    virtual bool Acknowledges() const { return true; }
    // A channel of the device (as opposed to an ECU or a tester).
    virtual bool OnDevice() const { return false; }

protected:
    ~iCanNode() = default;
};

enum class eCanResult { Sent, NoAck };

class cCanBus final : public cBus {
public:
    using tDone = std::function<void(eCanResult)>;
    static constexpr std::uint32_t kDefaultBaud = 500000;

    cCanBus(sBusConfig config, iBusContext& context) : cBus(std::move(config), context) {}
    ~cCanBus() override;

    void Attach(iCanNode* node);
    // The node leaves; its frames still waiting for the bus are dropped and
    // no outcome is reported to it any more.
    void Detach(iCanNode* node);

    // Queues a frame from `sender` (null: a node outside the device that is
    // not attached); `done` learns whether another node took it.
    void Transmit(iCanNode* sender, const sCanFrame& frame, tDone done = {});
    bool Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) override;

    // The time a frame occupies the bus at a rate, in microseconds.
    static std::uint64_t WireMicros(const sCanFrame& frame, std::uint32_t baud);

private:
    struct sPending {
        iCanNode* sender = nullptr;
        sCanFrame frame;
        tDone done;
    };

    std::uint32_t BaudOf(const iCanNode* node) const;
    void Arbitrate();
    void Finish();
    void Deliver(sPending& pending);

    std::vector<iCanNode*> m_nodes;
    std::deque<sPending> m_waiting;   // in the order they were queued
    std::deque<sPending> m_inFlight;  // at most one (wire timing)
    bool m_delivering = false;
    cScheduler::tId m_timer = 0;
};

}  // namespace kxsim
