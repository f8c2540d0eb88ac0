/*
 * Wraps outgoing frames in length-prefixed packets with a check word and cuts incoming byte chunks
 * back into frames for the sink. On the sending side, the two-endpoint build_outbound_data only
 * picks an address and passes on to the other form, while build_packet wraps a frame that is
 * already laid out. On the receiving side, receive first settles the bytes held in
 * m_inProgressBuf, then parses the chunk in place and stores the remainder; both stages hand
 * frames over through deliver. m_held mirrors the ring's size so that other threads need not touch
 * the ring.
 */
#include "link/slp_line_discipline.h"

#include <algorithm>
#include <cstring>

#include "diag/log.h"
#include "errors.h"
#include "wformat.h"

namespace kx {

namespace {

constexpr std::uint16_t kOutboundDataCommand = 0x0008;

// Counters have one writer each, so a plain load and store is enough; the
// atomics only make reads from other threads well defined.
void bump(std::atomic<std::uint32_t>& counter, std::uint32_t by) {
    // Load and store are separate steps, so two threads bumping the same counter at once could
    // lose a count.
    counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

slp_line_discipline::slp_line_discipline(slp_frame_sink& owner)
    : m_owner(owner), m_inProgressBuf(kReceiveCapacity) {}

// Runs once a packet is fully built, so the TX counters tell what was built, not what the link
// managed to write.
void slp_line_discipline::count_tx(std::size_t packetSize) {
    bump(m_txFrames, 1);
    bump(m_txBytes, static_cast<std::uint32_t>(packetSize));
}

std::size_t slp_line_discipline::build_packet(std::uint8_t* out, std::size_t room, const std::uint8_t* frame,
                                              std::size_t length) {
    // Must precede the cast to 16 bits below, which would turn a length of 65537 into 1.
    if (length == 0 || length > kSlpMaxFrame) {
        throw vexaError(nullptr, wformat(L"SLP cannot carry a frame of %lu bytes", length));
    }
    const std::size_t size = kSlpHeaderSize + length;
    if (size > room) return 0;
    // The frame moves before the header is written: if it overlaps the first four bytes of `out`,
    // the header would overwrite it. memmove allows that overlap.
    std::memmove(out + kSlpHeaderSize, frame, length);
    slp_put_header(out, static_cast<std::uint16_t>(length));
    count_tx(size);
    return size;
}

std::size_t slp_line_discipline::build_outbound_data(std::uint8_t* out, std::size_t room, std::uint16_t destination,
                                                     std::uint16_t maj_tID, std::uint16_t min_tID,
                                                     std::uint32_t timeout, const PASSTHRU_MSG& msg) {
    const std::uint32_t dataSize = msg.DataSize;
    if (dataSize > PASSTHRU_MSG_DATA_SIZE) {
        throw j2534Error(nullptr, ERR_INVALID_MSG,
                         wformat(L"DataSize %lu exceeds %lu", dataSize, PASSTHRU_MSG_DATA_SIZE));
    }
    const std::size_t size = kOutboundDataOverhead + dataSize;
    if (size > room) return 0;

    // The header carries the frame length without its own 4 bytes. DataSize 8 gives size 36 and
    // length 32, so the header bytes are 20 00 C6 51. The largest message gives 4152, within the
    // packet limit.
    slp_put_header(out, static_cast<std::uint16_t>(size - kSlpHeaderSize));
    std::uint8_t* frame = out + kSlpHeaderSize;
    slp_put_u16(frame + 0, destination);
    slp_put_u16(frame + 2, 0x0000);  // source: the host
    slp_put_u16(frame + 4, kOutboundDataCommand);
    slp_put_u16(frame + 6, maj_tID);
    slp_put_u16(frame + 8, min_tID);
    slp_put_u16(frame + 10, 0);  // reserved
    slp_put_u32(frame + 12, msg.TxFlags);
    slp_put_u32(frame + 16, timeout);
    slp_put_u16(frame + 20, static_cast<std::uint16_t>(dataSize));
    slp_put_u16(frame + 22, static_cast<std::uint16_t>(msg.ExtraDataIndex));
    std::memcpy(frame + 24, msg.Data, dataSize);
    count_tx(size);
    return size;
}

std::size_t slp_line_discipline::build_outbound_data(std::uint8_t* out, std::size_t room, const slp_endpoint& first,
                                                     const slp_endpoint& second, std::uint16_t maj_tID,
                                                     std::uint16_t min_tID, std::uint32_t timeout,
                                                     const PASSTHRU_MSG& msg) {
    std::uint16_t destination;
    if (msg.ProtocolID == first.protocol_id) {
        destination = first.address;
    } else if (msg.ProtocolID == second.protocol_id) {
        destination = second.address;
    } else {
        throw vexaError(nullptr, wformat(L"ProtocolID %lu matches neither endpoint (%lu, %lu)", msg.ProtocolID,
                                         first.protocol_id, second.protocol_id));
    }
    return build_outbound_data(out, room, destination, maj_tID, min_tID, timeout, msg);
}

void slp_line_discipline::receive(const std::uint8_t* data, std::size_t n) {
    // Held bytes first: the chunk lends them only the bytes needed to decide
    // the packet (or garbage) at their front, so the held bytes never exceed
    // one packet.
    auto& buf = m_inProgressBuf;
    // Each pass drops a byte, delivers a packet or borrows from the chunk, until the ring is empty
    // or the chunk is used up.
    while (!buf.Empty()) {
        std::size_t need;
        if (buf.Size() < kSlpHeaderSize) {
            // The packet size is unknown until the header is whole, so only its missing bytes are
            // borrowed: with 3 held, 1 is needed; if the header then says 10, the next pass needs
            // 10 more.
            need = kSlpHeaderSize - buf.Size();
        } else {
            const auto length = static_cast<std::uint16_t>(buf[0] | (buf[1] << 8));
            const auto check = static_cast<std::uint16_t>(buf[2] | (buf[3] << 8));
            if (!slp_header_valid(length, check)) {
                // Only one byte goes, because a real header may start at the next. Held FF 01 00
                // E7 fails; without FF, a following 51 completes 01 00 E7 51, a valid header for
                // length 1.
                buf.DropFront(1);
                bump(m_outOfSync, 1);
                continue;
            }
            const std::size_t size = kSlpHeaderSize + length;
            // The ring can hold more than one packet after hold_after_throw has stored the rest of
            // a chunk, hence >= and not ==.
            if (buf.Size() >= size) {
                // The sink needs contiguous bytes that outlive the DropFront below, so the frame
                // is copied out of the ring first.
                buf.CopyOut(kSlpHeaderSize, m_frameBuf.data(), length);
                buf.DropFront(size);
                m_held.store(buf.Size(), std::memory_order_relaxed);
                try {
                    deliver(m_frameBuf.data(), length);
                } catch (...) {
                    hold_after_throw(data, n);
                    throw;
                }
                continue;
            }
            need = size - buf.Size();
        }
        // Tested only after the held bytes were examined, so a call with n == 0 still delivers
        // complete packets left in the ring.
        if (n == 0) {
            m_held.store(buf.Size(), std::memory_order_relaxed);
            return;
        }
        const std::size_t take = std::min(n, need);
        buf.Append(data, take);
        data += take;
        n -= take;
    }

    // Then the chunk in place: frames are handed over where they lie.
    while (n >= kSlpHeaderSize) {
        const auto length = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
        const auto check = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
        if (!slp_header_valid(length, check)) {
            ++data;
            --n;
            bump(m_outOfSync, 1);
            continue;
        }
        const std::size_t size = kSlpHeaderSize + length;
        // `data` still points at the header here, so the stored remainder starts with it and the
        // next call can parse it again.
        if (n < size) break;
        const std::uint8_t* frame = data + kSlpHeaderSize;
        // Stepping past the packet before delivery means that a throw leaves only the bytes behind
        // it to be held.
        data += size;
        n -= size;
        try {
            deliver(frame, length);
        } catch (...) {
            hold_after_throw(data, n);
            throw;
        }
    }

    // What is left (a packet start or fewer than 4 bytes) waits for the next
    // chunk; it is below one packet, so it always fits.
    buf.Append(data, n);
    m_held.store(buf.Size(), std::memory_order_relaxed);
}

// Appends behind whatever the ring still holds, which keeps the stream in order. The amount is cut
// to the free space, and bytes beyond that are not kept.
void slp_line_discipline::hold_after_throw(const std::uint8_t* data, std::size_t n) {
    m_inProgressBuf.Append(data, std::min(n, m_inProgressBuf.Free()));
    m_held.store(m_inProgressBuf.Size(), std::memory_order_relaxed);
}

void slp_line_discipline::deliver(const std::uint8_t* frame, std::uint16_t length) {
    // Counted before the sink runs, so a sink that throws leaves the counters
    // and the buffer consistent and never sees the same packet twice.
    bump(m_rxFrames, 1);
    // Counts the header too, as count_tx does, so a 10-byte frame adds 14 in either direction;
    // m_lastFrameLength takes the bare 10.
    bump(m_rxBytes, static_cast<std::uint32_t>(kSlpHeaderSize + length));
    m_lastFrameLength.store(length, std::memory_order_relaxed);
    if (m_owner.slp_connected()) m_owner.slp_deliver(frame, length);
}

void slp_line_discipline::dump() const { dump(Log()); }

void slp_line_discipline::dump(cDebugLog& log) const {
    if (!log.IsOn()) return;
    // Read once, so the byte count and the percentage below agree even while the reader thread
    // runs: 4096 held prints as 25%.
    const std::size_t heldBytes = held();
    log.Line(L"  SLP line discipline has seen:");
    log.Line(L"    Frames: %d TX / %d RX", tx_frames(), rx_frames());
    log.Line(L"    Bytes total: %d TX / %d RX", tx_bytes(), rx_bytes());
    log.Line(L"    Out of sync: %d RX", out_of_sync());
    log.Line(L"    inProgressBuf is holding %d bytes (%f%% full)", heldBytes,
             100.0 * static_cast<double>(heldBytes) / static_cast<double>(kReceiveCapacity));
}

}  // namespace kx
