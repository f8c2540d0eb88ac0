#include "channels/j1939_transport.h"

#include <algorithm>
#include <cstring>

#include "diag/log.h"

namespace kx {

namespace {

constexpr std::uint8_t kPfConnection = 0xEC;  // TP.CM
constexpr std::uint8_t kPfData = 0xEB;        // TP.DT
constexpr std::uint8_t kRts = 0x10, kBam = 0x20, kAbort = 0xFF;
constexpr std::uint8_t kGlobal = 0xFF;
constexpr std::size_t kFrameBytes = 12;  // identifier and the eight data bytes every TP frame has
constexpr std::uint32_t kHeaderBytes = 5;
constexpr std::uint32_t kBytesPerPacket = 7;

std::uint32_t PgnOf(const std::uint8_t* d) {
    return std::uint32_t{d[9]} | std::uint32_t{d[10]} << 8 | std::uint32_t{d[11]} << 16;
}

}  // namespace

cJ1939Reassembly::cJ1939Reassembly(std::uint32_t protocolId, tDeliver deliver, tClaimed claimed)
    : m_protocolId(protocolId), m_deliver(std::move(deliver)), m_claimed(std::move(claimed)) {}

bool cJ1939Reassembly::IsTransportFrame(const std::uint8_t* data, std::size_t n) {
    return n > 4 && (data[0] & 0x01) == 0 && (data[1] == kPfConnection || data[1] == kPfData);
}

void cJ1939Reassembly::DropConnectionsTo(std::uint8_t destination) {
    for (auto it = m_cm.begin(); it != m_cm.end();) {
        if (it->first.first == destination)
            it = m_cm.erase(it);
        else
            ++it;
    }
}

void cJ1939Reassembly::OnFrame(const std::uint8_t* d, std::size_t n, std::uint32_t timestamp) {
    const std::uint8_t destination = d[2];
    const std::uint8_t source = d[3];
    if (n < kFrameBytes) {
        // Every TP frame carries eight data bytes: a shorter one is no
        // part of a transfer, and a transfer it belonged to cannot complete.
        Log().Line(L"!! J1939 transport frame of %d bytes dropped, Source: %d", static_cast<std::int32_t>(n), source);
        if (d[1] == kPfData) {
            if (destination == kGlobal) m_bam.erase(source);
            else m_cm.erase({destination, source});
        }
        return;
    }
    if (destination == kGlobal)
        Broadcast(d, timestamp);
    else
        Connection(d, timestamp);
}

void cJ1939Reassembly::Broadcast(const std::uint8_t* d, std::uint32_t timestamp) {
    const std::uint8_t source = d[3];
    auto it = m_bam.find(source);
    if (it == m_bam.end()) {
        if (d[1] == kPfData) {
            Log().Line(L"  ** BAM Rx, Data message with no entry in table, Source: %d", source);
            return;
        }
        it = m_bam.emplace(source, sEntry{}).first;
    }
    sEntry& e = it->second;
    if (d[1] == kPfData) {
        Data(e, d, timestamp, false);
    } else if (d[4] == kBam) {
        if (e.write != 0) Log().Line(L"!! J1939 BAM RX buffer in progress restarted");
        Start(e, d, kGlobal, timestamp, false);
    } else {
        Log().Line(L"  ** BAM Rx, Conn Mang with wrong type byte %d", d[4]);
        e.done = true;
    }
    if (e.done) m_bam.erase(it);
}

void cJ1939Reassembly::Connection(const std::uint8_t* d, std::uint32_t timestamp) {
    const std::uint8_t destination = d[2];
    const std::uint8_t source = d[3];
    if (!m_claimed(destination)) {
        Log().Line(L"  ** CM Rx, message dest addr (%d) does not match any claimed address", destination);
        return;
    }
    const bool data = d[1] == kPfData;
    // CTS and end-of-message acknowledge belong to the device's own
    // transfers; other control bytes are no part of a transfer to us.
    if (!data && d[4] != kRts && d[4] != kAbort) return;
    auto it = m_cm.find({destination, source});
    if (it == m_cm.end()) {
        if (data) {
            Log().Line(L"  ** CM Rx, Data message with no entry in table, Source: %d", source);
            return;
        }
        it = m_cm.emplace(std::make_pair(destination, source), sEntry{}).first;
    }
    sEntry& e = it->second;
    if (data) {
        Data(e, d, timestamp, true);
    } else if (d[4] == kRts) {
        if (e.write != 0) Log().Line(L"!! J1939 CM RX buffer in progress restarted");
        if (Start(e, d, destination, timestamp, true)) e.pgn = PgnOf(d);
    } else {
        const std::uint32_t pgn = PgnOf(d);
        if (e.write != 0 && pgn != e.pgn)
            Log().Line(L"  ** CM Rx, Conn Mang Abort, Source %d, PGN miss match Msg PGN %d, Abort PGN %d", source,
                       e.pgn, pgn);
        else
            Log().Line(L"  ** CM Rx, Conn Mang Abort, Source %d", source);
        e.done = true;
    }
    if (e.done) m_cm.erase(it);
}

bool cJ1939Reassembly::Start(sEntry& e, const std::uint8_t* d, std::uint8_t destination, std::uint32_t timestamp,
                             bool cm) {
    const std::uint32_t size = std::uint32_t{d[5]} | std::uint32_t{d[6]} << 8;
    const std::uint32_t packets = d[7];
    if (size == 0 || size > kMaxTransportBytes || packets != (size + kBytesPerPacket - 1) / kBytesPerPacket) {
        Log().Line(cm ? L"!! J1939 CM RX announcement of %d bytes in %d packets refused, Source: %d"
                      : L"!! J1939 BAM RX announcement of %d bytes in %d packets refused, Source: %d",
                   size, packets, d[3]);
        e.done = true;
        return false;
    }
    const std::uint8_t pf = d[10];
    std::memset(&e.msg, 0, offsetof(PASSTHRU_MSG, Data));
    e.msg.ProtocolID = m_protocolId;
    e.msg.RxStatus = CAN_29BIT_ID;
    e.msg.TxFlags = 0;
    e.msg.DataSize = e.msg.ExtraDataIndex = size + kHeaderBytes;
    e.msg.Data[0] = d[11];
    e.msg.Data[1] = pf;
    e.msg.Data[2] = pf < 0xF0 ? destination : d[9];
    e.msg.Data[3] = d[3];
    e.msg.Data[4] = destination;
    e.write = kHeaderBytes;
    e.expected = 1;
    e.packets = static_cast<std::uint8_t>(packets);
    e.done = false;

    PASSTHRU_MSG announce;
    announce.ProtocolID = m_protocolId;
    announce.RxStatus = CAN_29BIT_ID | START_OF_MESSAGE;
    announce.TxFlags = 0;
    announce.Timestamp = timestamp;
    announce.DataSize = kHeaderBytes;
    announce.ExtraDataIndex = 0;
    std::memcpy(announce.Data, e.msg.Data, kHeaderBytes);
    m_deliver(announce);
    return true;
}

void cJ1939Reassembly::Data(sEntry& e, const std::uint8_t* d, std::uint32_t timestamp, bool cm) {
    const std::uint8_t sequence = d[4];
    if (e.write == 0) {
        // An entry that an abort left: no transfer to add to.
        e.done = true;
        return;
    }
    if (sequence != e.expected || sequence > e.packets) {
        if (cm)
            Log().Line(L"!! J1939 CM RX Sequence number error, expected %d, Msg %d", e.expected, sequence);
        else
            Log().Line(L"!! J1939 BAM RX Sequence number error");
        e.done = true;
        return;
    }
    ++e.expected;
    // The last packet's padding stays out of the message.
    const std::uint32_t take = std::min(kBytesPerPacket, e.msg.DataSize - e.write);
    std::memcpy(e.msg.Data + e.write, d + 5, take);
    e.write += take;
    if (e.write >= e.msg.DataSize) {
        e.msg.Timestamp = timestamp;
        m_deliver(e.msg);
        e.done = true;
    }
}

}  // namespace kx
