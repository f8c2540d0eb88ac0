// The J1939 transport protocol as the nodes of a simulated CAN bus run it
// (SAE J1939-21): messages of 9 to 1785 bytes in TP.CM (PF 0xEC) and TP.DT
// (PF 0xEB) frames, by broadcast announce (BAM) to the global address or by
// connection mode (RTS/CTS, end-of-message acknowledge) to one address.
//
// One cJ1939Transport belongs to one node (the device's J1939 channel, an
// ECU). It sends one message at a time and receives any number, one per
// sender and destination; it answers connection-mode transfers only to the
// addresses its node owns. Timers (T1..T4, the broadcast gap, the CTS block)
// come from the node each time they are used, in milliseconds.
//
// Every frame comes from the bus and is checked before use: a size outside
// 1..1785, a packet count that does not fit the size, a sequence number out
// of order or past the count ends the transfer it names.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bus/can_frame.h"
#include "device/scheduler.h"

namespace kxsim {

namespace j1939 {

inline constexpr std::uint8_t kGlobal = 0xFF;
inline constexpr std::uint8_t kNullAddress = 0xFE;  // the source of Cannot Claim
inline constexpr std::uint8_t kPfRequest = 0xEA;
inline constexpr std::uint8_t kPfAddressClaim = 0xEE;
inline constexpr std::uint8_t kPfConnection = 0xEC;
inline constexpr std::uint8_t kPfData = 0xEB;
inline constexpr std::uint32_t kPgnRequest = 0xEA00;
inline constexpr std::uint32_t kPgnAddressClaimed = 0xEE00;
inline constexpr std::uint32_t kMaxTransportBytes = 1785;

using tName = std::array<std::uint8_t, 8>;

// The NAME as the number arbitration compares: its bytes go on the bus
// least significant first; the lower number has the higher priority.
std::uint64_t NameValue(const tName& name);

// The parts of a 29-bit identifier.
struct sId {
    std::uint8_t priority = 6;
    std::uint32_t pgn = 0;          // PDU1: PS is 0 here
    std::uint8_t destination = kGlobal;  // PDU1: PS; PDU2: global
    std::uint8_t source = 0;

    static sId Of(std::uint32_t id);
    std::uint32_t Identifier() const;
};

// A frame of up to eight bytes with a J1939 identifier.
sCanFrame Frame(const sId& id, const std::vector<std::uint8_t>& data);

}  // namespace j1939

// A whole J1939 message.
struct sJ1939Message {
    j1939::sId id;
    std::vector<std::uint8_t> data;
};

struct sJ1939Timers {
    std::uint32_t t1 = 750, t2 = 1250, t3 = 1250, t4 = 1050;  // ms
    std::uint32_t broadcastGap = 50;                         // ms between BAM frames
    std::uint32_t ctsPackets = 16;                           // packets a CTS grants (1..255)
};

class cJ1939Transport {
public:
    // How a transmission ended.
    enum class eResult { Sent, Timeout, SendFailed, Aborted, AddressLost };

    // What a frame was to the transport.
    enum class eFrame {
        NotTransport,  // no TP frame
        Transfer,      // a frame of a broadcast or of a transfer to an owned address
        Control,       // CTS, end-of-message acknowledge or abort for our own transmission
        Other,         // a TP frame of a transfer between other nodes, or malformed
    };
    struct sFrameInfo {
        eFrame kind = eFrame::NotTransport;
        std::uint8_t destination = 0, source = 0;
        bool announce = false;  // BAM or RTS: the start of a transfer
        std::uint32_t pgn = 0;  // of an announcement
    };

    class iNode {
    public:
        virtual cScheduler& Scheduler() = 0;
        virtual std::uint64_t Now() const = 0;
        // Puts a frame on the bus; `done` learns whether it went out.
        virtual void SendFrame(const sCanFrame& frame, std::function<void(bool sent)> done) = 0;
        virtual sJ1939Timers Timers() const = 0;
        // Whether the node answers connection-mode transfers to `address`.
        virtual bool Owns(std::uint8_t address) const = 0;
        // A message received whole.
        virtual void Received(const sJ1939Message& message, std::uint64_t micros) = 0;
        // A reception timed out: T1 between packets (destination 0xFF for a
        // broadcast), T2 after a CTS.
        virtual void ReceiveTimeout(bool t2, std::uint8_t destination, std::uint8_t source) {
            (void)t2, (void)destination, (void)source;
        }

    protected:
        ~iNode() = default;
    };

    explicit cJ1939Transport(iNode& node);
    ~cJ1939Transport();
    cJ1939Transport(const cJ1939Transport&) = delete;
    cJ1939Transport& operator=(const cJ1939Transport&) = delete;

    // Sends a message of more than 8 bytes (at most 1785): BAM when its
    // destination is global, RTS/CTS otherwise. One at a time: `done` runs
    // when it ended (never from inside this call). `stopAfter` makes a
    // faulty sender: it falls silent after that many packets.
    void Send(const sJ1939Message& message, std::function<void(eResult)> done,
              std::optional<std::uint32_t> stopAfter = std::nullopt);
    bool Sending() const { return m_tx != nullptr; }
    // Ends the transmission under way (its source address was lost): an
    // abort goes to a connection-mode receiver.
    void Cancel(eResult why);

    sFrameInfo OnFrame(const sCanFrame& frame, std::uint64_t micros);

private:
    struct sTx;
    struct sRx;
    using tKey = std::pair<std::uint8_t, std::uint8_t>;  // (destination, source)

    void SendControl(std::uint8_t priority, std::uint8_t destination, std::uint8_t source,
                     const std::vector<std::uint8_t>& data);
    void Abort(std::uint8_t destination, std::uint8_t source, std::uint32_t pgn, std::uint8_t reason);
    void TxNextData();
    void TxWait(std::uint32_t ms);
    void TxEnd(eResult result);
    void OnControlForTx(const std::uint8_t* d);
    void RxStart(const sCanFrame& frame, bool broadcast);
    void RxData(const sCanFrame& frame, std::uint64_t micros);
    void RxTimer(const tKey& key, std::uint32_t ms, bool t2);
    void RxGrant(sRx& rx);

    template <class F>
    cScheduler::tId Later(std::uint64_t micros, F f);

    iNode& m_node;
    std::unique_ptr<sTx> m_tx;
    std::map<tKey, std::unique_ptr<sRx>> m_rx;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
