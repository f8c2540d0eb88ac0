// The single-line serial buses: J1850 VPW, J1708, GM UART and CEC1. A frame
// travels as its wire bytes, the check byte of its kind included (the J1850
// CRC, the J1708 and GM UART two's-complement checksum; CEC1 has none).
// Nodes wait for the line to be idle: a frame ready while another is on the
// line goes after it, and among frames waiting at once the lowest priority
// number (J1708 priority 1 to 8) goes first. With "wire" timing a frame
// occupies the line for its bit time (and J1708's idle time before it);
// with "instant" timing it reaches the other nodes at once. A break drives
// the line dominant and tells every other node. The device's frames reach
// only nodes outside it; no node hears its own frames.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"

namespace kxsim {

// One frame as it arrived at a node.
struct sSerialFrame {
    std::vector<std::uint8_t> wire;  // the bytes on the line, the check byte included
    bool receiveError = false;       // the line showed a framing error during it
    std::uint64_t micros = 0;        // when it was complete on the line
};

class iSerialNode {
public:
    virtual void OnSerialFrame(const sSerialFrame& frame) = 0;
    virtual void OnBreak(std::uint64_t micros) { (void)micros; }
    // The line's master changed (GM UART): the device took it, or gave it up.
    virtual void OnMasterChanged(bool deviceIsMaster) { (void)deviceIsMaster; }
    virtual bool OnDevice() const { return false; }
    // The node's line rate; 0 for the bus's own. A node at another rate
    // neither hears nor is heard.
    virtual std::uint32_t SerialBaud() const { return 0; }

protected:
    ~iSerialNode() = default;
};

// The check byte of a kind's frame, appended to the message on the wire;
// none for CEC1.
std::optional<std::uint8_t> SerialCheckByte(eBusKind kind, const std::vector<std::uint8_t>& message);
// The SAE J1850 CRC: polynomial x^8 + x^4 + x^3 + x^2 + 1, start 0xFF, result inverted.
std::uint8_t J1850Crc(const std::uint8_t* bytes, std::size_t count);
// The message as its kind puts it on the wire.
std::vector<std::uint8_t> SerialWireFrame(eBusKind kind, const std::vector<std::uint8_t>& message);
// Whether a kind of bus is one of these.
bool IsSerialKind(eBusKind kind);

// Flags of an injected frame (a traffic entry's "fault"): the check byte is
// wrong, the line breaks instead, or the frame carries a framing error.
constexpr std::uint32_t kInjectBadCheck = 0x01000000;
constexpr std::uint32_t kInjectBreak = 0x02000000;
constexpr std::uint32_t kInjectReceiveError = 0x04000000;
// J1708 priority of an injected frame in bits 16 to 19, as TxFlags carry it.
// The flag of a traffic entry's "fault": "break", "bad_checksum", "rx_error".
std::optional<std::uint32_t> SerialFaultFlag(const std::string& name);

class cSerialBus final : public cBus {
public:
    cSerialBus(sBusConfig config, iBusContext& context);
    ~cSerialBus() override;

    void Attach(iSerialNode* node);
    void Detach(iSerialNode* node);

    // Puts wire bytes on the line once it is free for `priority` (1 highest;
    // 0 counts as 8); `done` runs when they are out (false: the sender's
    // rate does not match the line's, so nobody heard them). `done` never
    // runs from inside this call.
    void Transmit(iSerialNode* sender, std::vector<std::uint8_t> wire, std::uint32_t priority,
                  std::function<void(bool heard)> done, bool receiveError = false);
    // A break from `sender` (null: from outside the vehicle's nodes).
    void Break(iSerialNode* sender);

    // GM UART: the device's channel took the line with a poll id, or left it.
    void SetDeviceMaster(bool master, std::uint8_t pollId = 0);
    bool DeviceIsMaster() const { return m_deviceMaster; }
    std::uint8_t PollId() const { return m_pollId; }

    // A frame in message form from outside: its check byte is added
    // (wrong with kInjectBadCheck); kInjectBreak sends a break instead.
    bool Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) override;

    // The device clock, for the nodes' own timers.
    std::uint64_t Now() { return Context().Now(); }

    // The time a frame of `bytes` wire bytes occupies the line, and the idle
    // time the line needs before one of `priority`, in microseconds.
    std::uint64_t FrameMicros(std::size_t bytes) const;
    std::uint64_t AccessMicros(std::uint32_t priority) const;

private:
    struct sPending {
        iSerialNode* sender = nullptr;
        std::vector<std::uint8_t> wire;
        std::uint32_t priority = 8;
        bool receiveError = false;
        std::function<void(bool)> done;
        std::uint64_t order = 0;
        bool dropped = false;  // its sender left while it was on the line
    };

    std::uint32_t Baud() const;
    bool Hears(const iSerialNode* node) const;
    void StartNext();
    void Deliver(sPending frame);

    std::vector<iSerialNode*> m_nodes;
    std::deque<sPending> m_pending;
    std::shared_ptr<sPending> m_onLine;  // the frame being sent, if any
    bool m_busy = false;
    std::uint64_t m_order = 0;
    std::uint64_t m_idleSince = 0;
    bool m_deviceMaster = false;
    std::uint8_t m_pollId = 0;
    cScheduler::tId m_timer = 0;
};

}  // namespace kxsim
