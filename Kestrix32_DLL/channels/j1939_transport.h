// The receive side of the J1939 transport protocol on the host: the device
// forwards the raw TP.CM (PF 0xEC) and TP.DT (PF 0xEB) frames it hears and
// answers the sender itself (CTS, end-of-message acknowledge); this class
// rebuilds the messages from them. One broadcast (BAM) reassembly per source
// and one connection-mode reassembly per destination and source.
//
// Everything about a transfer comes from the bus and is checked before it is
// used: an announcement must name 1 to 1785 bytes in exactly the packets that
// size needs; a TP.DT out of sequence, past the announced packet count or cut
// short ends its reassembly; nothing is ever written past the announced size.
//
// Threads: the reader thread only (inbound data and indications), so the
// tables carry no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "j2534.h"

namespace kx {

class cJ1939Reassembly {
public:
    // The most data bytes a transfer carries (255 packets of 7).
    static constexpr std::uint32_t kMaxTransportBytes = 1785;

    using tDeliver = std::function<void(const PASSTHRU_MSG&)>;
    using tClaimed = std::function<bool(std::uint8_t address)>;

    // `deliver` puts a message for the application; `claimed` tells whether
    // the host was told that the device claimed an address.
    cJ1939Reassembly(std::uint32_t protocolId, tDeliver deliver, tClaimed claimed);

    // Whether `data` (the receive record's message bytes, 4 identifier bytes
    // first) is a transport frame: more than 4 bytes, data page 0, PF 0xEC or 0xEB.
    static bool IsTransportFrame(const std::uint8_t* data, std::size_t n);

    // A transport frame from the bus (IsTransportFrame holds); `timestamp`
    // is the record's.
    void OnFrame(const std::uint8_t* data, std::size_t n, std::uint32_t timestamp);

    // The device gave up on a transfer (receive time-outs) or lost the
    // address a transfer was going to.
    void DropBroadcast(std::uint8_t source) { m_bam.erase(source); }
    void DropConnection(std::uint8_t destination, std::uint8_t source) { m_cm.erase({destination, source}); }
    void DropConnectionsTo(std::uint8_t destination);
    // Forgets every transfer in progress.
    void Clear() {
        m_bam.clear();
        m_cm.clear();
    }

    std::size_t InProgress() const { return m_bam.size() + m_cm.size(); }

private:
    struct sEntry {
        PASSTHRU_MSG msg{};
        std::uint32_t write = 0;     // next data index; 0 while no transfer runs
        std::uint8_t expected = 0;   // next TP.DT sequence number
        std::uint8_t packets = 0;    // packets announced
        std::uint32_t pgn = 0;       // connection mode: the PGN of the RTS
        bool done = false;           // remove after the current frame
    };

    void Broadcast(const std::uint8_t* d, std::uint32_t timestamp);
    void Connection(const std::uint8_t* d, std::uint32_t timestamp);
    // TP.DT into a running transfer; `cm` picks the sequence error text.
    void Data(sEntry& e, const std::uint8_t* d, std::uint32_t timestamp, bool cm);
    // An announcement (BAM or RTS) starts or restarts `e`; false when its
    // size or packet count cannot be right (the entry is then done).
    bool Start(sEntry& e, const std::uint8_t* d, std::uint8_t destination, std::uint32_t timestamp, bool cm);

    const std::uint32_t m_protocolId;
    tDeliver m_deliver;
    tClaimed m_claimed;
    std::map<std::uint8_t, sEntry> m_bam;
    std::map<std::pair<std::uint8_t, std::uint8_t>, sEntry> m_cm;  // (destination, source)
};

}  // namespace kx
