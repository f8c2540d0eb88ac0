// The K line (ISO 9141 and ISO 14230): one wire that every node both drives
// and reads, carrying bytes one at a time at the line's rate, half duplex.
// A node sends a burst of bytes (one message, back to back with a gap it
// chooses between them); every node, the sender included, reads each byte as
// its stop bit ends: the sender sees its own echo. Bursts take turns: one
// that is asked for while another is on the wire starts after it.
//
// Bytes carry no frame boundaries: receivers split them by the gaps between
// them or by the header's length, as a real receiver does. To spare the
// simulated nodes a timer per byte, each byte also says whether its burst
// ends with it (`last`); the device's channels use gaps where the wire has them.
//
// Besides bytes the line has a level: a node may hold it low (the fast
// initialisation's wake-up pattern, a break, a short to ground); the others
// learn when it falls and when it rises again, and no burst can start while
// another node holds it low. A five-baud address (ISO 9141 initialisation)
// is one byte at 5 bit/s, with its own call.
//
// With "timing": "wire" a byte occupies the line for its bits at the
// sender's rate (start bit, data bits, parity bit if any, stop bit: 10 bits
// for 8N1); with "timing": "instant" a burst goes over at once. A receiver
// whose rate differs from the sender's reads each byte with a framing error.
// Collisions are not modelled: bursts never overlap.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "bus/bus.h"

namespace kxsim {

struct sKLineByte {
    std::uint8_t value = 0;
    bool error = false;        // framing error (rate mismatch, or the line was held low meanwhile)
    bool last = false;         // the sender's burst ends with this byte
    std::uint64_t micros = 0;  // when its stop bit ended
};

class iKLineNode {
public:
    // A byte on the line; `echo`: this node sent it.
    virtual void OnKLineByte(const sKLineByte& byte, bool echo) = 0;
    // Another node pulled the line low, or the line came back high.
    virtual void OnKLineLevel(bool low, std::uint64_t micros) {
        (void)low;
        (void)micros;
    }
    // Another node finished sending an address at 5 bit/s.
    virtual void OnKLineAddress(std::uint8_t address, std::uint64_t micros) {
        (void)address;
        (void)micros;
    }
    // The node's rate in bit/s; 0 for the line's own.
    virtual std::uint32_t KLineBaud() const = 0;
    // Bits a byte takes at the node: start, data, parity, stop.
    virtual unsigned KLineBitsPerByte() const { return 10; }
    virtual bool OnDevice() const { return false; }

protected:
    ~iKLineNode() = default;
};

class cKLineBus final : public cBus {
public:
    static constexpr std::uint32_t kDefaultBaud = 10400;
    static constexpr std::uint32_t kAddressBaud = 5;
    // Receive status of an injected burst whose bytes carry framing errors,
    // and of one that a break (the line low for two byte times) precedes.
    static constexpr std::uint32_t kInjectErrors = 0x40000000;
    static constexpr std::uint32_t kInjectBreak = 0x04;

    // true: the burst went out; false: another node held the line low.
    using tDone = std::function<void(bool sent)>;

    cKLineBus(sBusConfig config, iBusContext& context);
    ~cKLineBus() override;

    void Attach(iKLineNode* node);
    // The node leaves: its bursts still waiting are dropped, and a burst of
    // it on the wire finishes without reporting to it.
    void Detach(iKLineNode* node);

    // Queues a burst from `sender` (null: a node outside the device that is
    // not attached), `gapMicros` between its bytes; `done` runs when its last
    // byte is read back (from the scheduler with wire timing), or at once
    // with false while another node holds the line low.
    void Send(iKLineNode* sender, std::vector<std::uint8_t> bytes, std::uint64_t gapMicros, tDone done = {});
    // The address byte at 5 bit/s (10 bits: 2 s on the wire).
    void SendAddress(iKLineNode* sender, std::uint8_t address, tDone done = {});
    // The node holds the line low, or lets it go.
    void Hold(iKLineNode* node, bool low);
    bool HeldLowByOther(const iKLineNode* node) const;
    // When the line last carried a byte or came back high; 0 when never.
    std::uint64_t LastActivity() const { return m_lastActivity; }
    std::uint32_t Baud() const { return Config().baud != 0 ? Config().baud : kDefaultBaud; }

    bool Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) override;

    // The time one byte of `bits` bits occupies the line at `baud`, in microseconds.
    static std::uint64_t ByteMicros(std::uint32_t baud, unsigned bits);

private:
    struct sBurst {
        iKLineNode* sender = nullptr;
        std::vector<std::uint8_t> bytes;
        std::uint64_t gapMicros = 0;
        bool address = false;  // one byte at 5 bit/s
        bool errors = false;   // every byte read with a framing error
        tDone done;
        std::size_t next = 0;  // the byte on the wire (wire timing)
    };

    std::uint32_t BaudOf(const iKLineNode* node) const;
    unsigned BitsOf(const iKLineNode* node) const;
    void Pump();
    void StartNext();
    // The current burst's next byte ends `gapMicros` plus its bit time from now.
    void ScheduleByte(std::uint64_t gapMicros);
    void DeliverByte(sBurst& burst, std::size_t index, std::uint64_t micros, bool lineLow);
    void FinishBurst();

    std::vector<iKLineNode*> m_nodes;
    std::vector<const iKLineNode*> m_holders;  // nodes holding the line low (null: the outside injector)
    std::deque<sBurst> m_waiting;
    std::unique_ptr<sBurst> m_current;
    bool m_lowDuringByte = false;  // the line was pulled low while the current byte was on it
    bool m_delivering = false;
    std::uint64_t m_lastActivity = 0;
    cScheduler::tId m_timer = 0;
    cScheduler::tId m_releaseTimer = 0;
};

}  // namespace kxsim
