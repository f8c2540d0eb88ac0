// The SLP line discipline of one device link: wraps outgoing wire frames into
// SLP packets (link/slp_packet.h) and recovers incoming frames from whatever
// chunks the byte stream delivers, resynchronising byte by byte on damage.
//
// Threads. The receive side (receive) belongs to the link's reader thread
// and takes no lock. The transmit side (the build_* routines) runs on the
// sending thread and takes no lock either: the link's transmit buffer and
// the TX counters are shared by every sender, so the link lets one thread at
// a time build and write. Counter reads and dump may run on any thread; the
// values they see may come from slightly different moments.
//
// Counters start at 0, are never reset and wrap at 2^32.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "j2534.h"
#include "link/byte_ring.h"
#include "link/slp_packet.h"

namespace kx {

class cDebugLog;

// The owning link as the receive side sees it. Both are called on the
// reader thread, from inside slp_line_discipline::receive.
class slp_frame_sink {
public:
    // Whether the link is connected. Checked once per recovered packet: a
    // packet completed while the link is stopped is consumed and counted but
    // not delivered.
    virtual bool slp_connected() const = 0;
    // One recovered wire frame of 1 to 6144 bytes. `frame` stays valid until
    // the call returns. May throw; the frame still counts as delivered and
    // the line discipline stays consistent. Must not call receive.
    virtual void slp_deliver(const std::uint8_t* frame, std::size_t length) = 0;

protected:
    ~slp_frame_sink() = default;
};

// One endpoint of a channel that has two: the ProtocolID whose messages go
// there and its device address (16-bit little-endian value: board byte low,
// resource byte high, so 01 00 is 0x0001).
struct slp_endpoint {
    std::uint32_t protocol_id;
    std::uint16_t address;
};

class slp_line_discipline {
public:
    // Capacity of the receive buffer ("inProgressBuf"), bytes.
    static constexpr std::size_t kReceiveCapacity = 16384;
    // Size of an outbound-data packet: header, 12-byte frame header, 12-byte
    // payload head, then the message data.
    static constexpr std::size_t kOutboundDataOverhead = kSlpHeaderSize + 24;

    explicit slp_line_discipline(slp_frame_sink& owner);
    slp_line_discipline(const slp_line_discipline&) = delete;
    slp_line_discipline& operator=(const slp_line_discipline&) = delete;

    // ---- Transmit side (sending thread) --------------------------------

    // Writes the packet of a wire frame of `length` bytes at `out`, which has
    // `room` bytes. The frame may already sit at out + 4. Returns length + 4,
    // or 0 when the packet does not fit in `room` (nothing written, nothing
    // counted). A length outside 1 to 6144 raises vexaError: the device
    // would take such a packet for noise.
    std::size_t build_packet(std::uint8_t* out, std::size_t room, const std::uint8_t* frame, std::size_t length);

    // Writes one cOutboundData packet for `msg` at `out`: destination,
    // source 00 00, command 0x0008, the transaction ids, TxFlags, `timeout`
    // (ms), DataSize, ExtraDataIndex (low 16 bits) and the data. Returns
    // 28 + DataSize, or 0 when that does not fit in `room` (nothing written,
    // nothing counted). DataSize above 4128 raises j2534Error ERR_INVALID_MSG.
    std::size_t build_outbound_data(std::uint8_t* out, std::size_t room, std::uint16_t destination,
                                    std::uint16_t maj_tID, std::uint16_t min_tID, std::uint32_t timeout,
                                    const PASSTHRU_MSG& msg);

    // The same for a channel with a raw-CAN and an ISO 15765 endpoint: the
    // destination is the address of the endpoint whose ProtocolID equals the
    // message's (`first` when both do). A message that matches neither raises
    // vexaError and builds nothing.
    std::size_t build_outbound_data(std::uint8_t* out, std::size_t room, const slp_endpoint& first,
                                    const slp_endpoint& second, std::uint16_t maj_tID, std::uint16_t min_tID,
                                    std::uint32_t timeout, const PASSTHRU_MSG& msg);

    // ---- Receive side (reader thread) ----------------------------------

    // Takes `n` bytes just read from the stream and delivers, in order, every
    // packet completed by them. Bytes that do not start a valid header are
    // skipped one at a time and counted as out of sync. An incomplete packet
    // stays held until later chunks complete it, across link stops and
    // restarts. Every byte of every chunk is taken, whatever its size: after
    // a call returns at most one incomplete packet (under 6148 bytes) is
    // held, so the receive buffer cannot overflow. A delivered frame lies in
    // the chunk or in the frame buffer. If the sink throws, the frame counts
    // as delivered, the exception propagates and the rest of the chunk is
    // held for the next call, as far as the receive buffer has room (all of
    // it for chunks of up to 8192 bytes, the reader's read size).
    void receive(const std::uint8_t* data, std::size_t n);

    // ---- Counters and dump (any thread) --------------------------------

    std::uint32_t tx_frames() const { return m_txFrames.load(std::memory_order_relaxed); }
    std::uint32_t tx_bytes() const { return m_txBytes.load(std::memory_order_relaxed); }
    std::uint32_t rx_frames() const { return m_rxFrames.load(std::memory_order_relaxed); }
    std::uint32_t rx_bytes() const { return m_rxBytes.load(std::memory_order_relaxed); }
    std::uint32_t out_of_sync() const { return m_outOfSync.load(std::memory_order_relaxed); }
    // Frame length of the most recently received packet (0 before the first).
    std::uint32_t last_frame_length() const { return m_lastFrameLength.load(std::memory_order_relaxed); }
    // Bytes held in the receive buffer, not yet consumed.
    std::size_t held() const { return m_held.load(std::memory_order_relaxed); }

    // The counters as five lines of the library's log; nothing is formatted
    // while the log is off.
    void dump() const;
    void dump(cDebugLog& log) const;

private:
    void deliver(const std::uint8_t* frame, std::uint16_t length);
    void hold_after_throw(const std::uint8_t* data, std::size_t n);
    void count_tx(std::size_t packetSize);

    slp_frame_sink& m_owner;
    cByteRing m_inProgressBuf;
    // Linear copy of a frame that was held across chunks.
    std::array<std::uint8_t, kSlpMaxFrame> m_frameBuf;

    // Written by one thread each (RX by the reader, TX by the current
    // sender), read by any.
    std::atomic<std::uint32_t> m_txFrames{0};
    std::atomic<std::uint32_t> m_txBytes{0};
    std::atomic<std::uint32_t> m_rxFrames{0};
    std::atomic<std::uint32_t> m_rxBytes{0};
    std::atomic<std::uint32_t> m_outOfSync{0};
    std::atomic<std::uint32_t> m_lastFrameLength{0};
    std::atomic<std::size_t> m_held{0};
};

}  // namespace kx
