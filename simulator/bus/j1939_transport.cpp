#include "bus/j1939_transport.h"

#include <algorithm>

namespace kxsim {

namespace j1939 {

std::uint64_t NameValue(const tName& name) {
    std::uint64_t v = 0;
    for (std::size_t i = name.size(); i-- > 0;) v = v << 8 | name[i];
    return v;
}

sId sId::Of(std::uint32_t id) {
    sId out;
    out.priority = static_cast<std::uint8_t>((id >> 26) & 7);
    const std::uint8_t pf = static_cast<std::uint8_t>(id >> 16);
    const std::uint8_t ps = static_cast<std::uint8_t>(id >> 8);
    const std::uint32_t page = (id >> 24) & 0x03;  // extended data page and data page
    out.source = static_cast<std::uint8_t>(id);
    if (pf < 0xF0) {
        out.pgn = page << 16 | std::uint32_t{pf} << 8;
        out.destination = ps;
    } else {
        out.pgn = page << 16 | std::uint32_t{pf} << 8 | ps;
        out.destination = kGlobal;
    }
    return out;
}

std::uint32_t sId::Identifier() const {
    const std::uint8_t pf = static_cast<std::uint8_t>(pgn >> 8);
    const std::uint32_t ps = pf < 0xF0 ? destination : (pgn & 0xFF);
    return std::uint32_t{priority & 7u} << 26 | (pgn & 0x30000) << 8 | std::uint32_t{pf} << 16 | ps << 8 | source;
}

sCanFrame Frame(const sId& id, const std::vector<std::uint8_t>& data) {
    sCanFrame f;
    f.id = id.Identifier();
    f.extended = true;
    f.dlc = static_cast<std::uint8_t>(std::min<std::size_t>(data.size(), 8));
    std::copy(data.begin(), data.begin() + f.dlc, f.data.begin());
    return f;
}

}  // namespace j1939

using namespace j1939;

namespace {

constexpr std::uint8_t kRts = 0x10, kCts = 0x11, kEndOfMessage = 0x13, kBam = 0x20, kAbort = 0xFF;
constexpr std::uint8_t kTransportPriority = 7;
constexpr std::uint8_t kAbortBusy = 1, kAbortTimeout = 3, kAbortBadSequence = 7;
constexpr std::uint32_t kBytesPerPacket = 7;

std::vector<std::uint8_t> WithPgn(std::vector<std::uint8_t> head, std::uint32_t pgn) {
    head.push_back(static_cast<std::uint8_t>(pgn));
    head.push_back(static_cast<std::uint8_t>(pgn >> 8));
    head.push_back(static_cast<std::uint8_t>(pgn >> 16));
    return head;
}

std::uint32_t PgnAt(const std::uint8_t* d) { return d[5] | std::uint32_t{d[6]} << 8 | std::uint32_t{d[7]} << 16; }

std::uint32_t Packets(std::size_t size) { return static_cast<std::uint32_t>((size + kBytesPerPacket - 1) / kBytesPerPacket); }

}  // namespace

struct cJ1939Transport::sTx {
    sJ1939Message message;
    std::function<void(eResult)> done;
    std::uint32_t packets = 0;
    std::uint32_t next = 1;     // sequence number of the next TP.DT
    std::uint32_t blockEnd = 0;  // the last sequence number the receiver granted
    bool broadcast = false;
    std::optional<std::uint32_t> stopAfter;
    cScheduler::tId timer = 0;
};

struct cJ1939Transport::sRx {
    std::uint8_t destination = 0, source = 0;
    std::uint32_t pgn = 0;
    std::uint32_t size = 0;
    std::uint32_t packets = 0;
    std::uint32_t maxPerCts = 0xFF;
    std::uint32_t expected = 1;
    std::uint32_t blockEnd = 0;
    bool broadcast = false;
    std::vector<std::uint8_t> data;
    cScheduler::tId timer = 0;
};

cJ1939Transport::cJ1939Transport(iNode& node) : m_node(node) {}

cJ1939Transport::~cJ1939Transport() {
    *m_alive = false;
    if (m_tx) m_node.Scheduler().Cancel(m_tx->timer);
    for (auto& [key, rx] : m_rx) m_node.Scheduler().Cancel(rx->timer);
}

template <class F>
cScheduler::tId cJ1939Transport::Later(std::uint64_t micros, F f) {
    std::weak_ptr<bool> alive = m_alive;
    return m_node.Scheduler().At(m_node.Now() + micros, [alive, f]() mutable {
        if (auto a = alive.lock(); a && *a) f();
    });
}

void cJ1939Transport::SendControl(std::uint8_t priority, std::uint8_t destination, std::uint8_t source,
                                  const std::vector<std::uint8_t>& data) {
    sId id;
    id.priority = priority;
    id.pgn = std::uint32_t{kPfConnection} << 8;
    id.destination = destination;
    id.source = source;
    m_node.SendFrame(Frame(id, data), [](bool) {});
}

void cJ1939Transport::Abort(std::uint8_t destination, std::uint8_t source, std::uint32_t pgn, std::uint8_t reason) {
    SendControl(kTransportPriority, destination, source, WithPgn({kAbort, reason, 0xFF, 0xFF, 0xFF}, pgn));
}

// ---- Transmit -------------------------------------------------------------------

void cJ1939Transport::Send(const sJ1939Message& message, std::function<void(eResult)> done,
                           std::optional<std::uint32_t> stopAfter) {
    if (m_tx || message.data.size() <= 8 || message.data.size() > kMaxTransportBytes) {
        Later(0, [done] { done(eResult::SendFailed); });
        return;
    }
    m_tx = std::make_unique<sTx>();
    sTx& tx = *m_tx;
    tx.message = message;
    tx.done = std::move(done);
    tx.packets = Packets(message.data.size());
    tx.broadcast = message.id.destination == kGlobal;
    tx.stopAfter = stopAfter;
    const auto size = static_cast<std::uint16_t>(message.data.size());
    const std::vector<std::uint8_t> head = {tx.broadcast ? kBam : kRts, static_cast<std::uint8_t>(size),
                                            static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(tx.packets),
                                            0xFF};
    sId id;
    id.priority = kTransportPriority;
    id.pgn = std::uint32_t{kPfConnection} << 8;
    id.destination = message.id.destination;
    id.source = message.id.source;
    m_node.SendFrame(Frame(id, WithPgn(head, message.id.pgn)), [this, alive = std::weak_ptr<bool>(m_alive)](bool sent) {
        if (auto a = alive.lock(); !a || !*a || !m_tx) return;
        if (!sent) return TxEnd(eResult::SendFailed);
        if (m_tx->broadcast) {
            m_tx->blockEnd = m_tx->packets;
            m_tx->timer = Later(std::uint64_t{m_node.Timers().broadcastGap} * 1000, [this] { TxNextData(); });
        } else {
            TxWait(m_node.Timers().t3);
        }
    });
}

void cJ1939Transport::TxWait(std::uint32_t ms) {
    m_node.Scheduler().Cancel(m_tx->timer);
    m_tx->timer = Later(std::uint64_t{ms} * 1000, [this] {
        if (!m_tx) return;
        Abort(m_tx->message.id.destination, m_tx->message.id.source, m_tx->message.id.pgn, kAbortTimeout);
        TxEnd(eResult::Timeout);
    });
}

void cJ1939Transport::TxNextData() {
    if (!m_tx) return;
    sTx& tx = *m_tx;
    if (tx.next > tx.blockEnd) return;
    if (tx.stopAfter && tx.next > *tx.stopAfter) return TxEnd(eResult::Timeout);  // falls silent
    const std::uint32_t seq = tx.next++;
    std::vector<std::uint8_t> data(8, 0xFF);
    data[0] = static_cast<std::uint8_t>(seq);
    const std::size_t from = (seq - 1) * kBytesPerPacket;
    for (std::size_t i = 0; i < kBytesPerPacket && from + i < tx.message.data.size(); ++i)
        data[1 + i] = tx.message.data[from + i];
    sId id;
    id.priority = kTransportPriority;
    id.pgn = std::uint32_t{kPfData} << 8;
    id.destination = tx.message.id.destination;
    id.source = tx.message.id.source;
    m_node.SendFrame(Frame(id, data), [this, seq, alive = std::weak_ptr<bool>(m_alive)](bool sent) {
        if (auto a = alive.lock(); !a || !*a || !m_tx) return;
        if (!sent) return TxEnd(eResult::SendFailed);
        sTx& t = *m_tx;
        if (t.broadcast) {
            if (seq >= t.packets) return TxEnd(eResult::Sent);
            t.timer = Later(std::uint64_t{m_node.Timers().broadcastGap} * 1000, [this] { TxNextData(); });
            return;
        }
        if (seq >= t.blockEnd) return TxWait(m_node.Timers().t3);  // the next CTS or the acknowledge
        TxNextData();
    });
}

void cJ1939Transport::OnControlForTx(const std::uint8_t* d) {
    sTx& tx = *m_tx;
    switch (d[0]) {
        case kCts: {
            const std::uint32_t count = d[1];
            const std::uint32_t next = d[2];
            if (count == 0) return TxWait(m_node.Timers().t4);  // hold the connection open
            if (next == 0 || next > tx.packets) {
                Abort(tx.message.id.destination, tx.message.id.source, tx.message.id.pgn, kAbortBadSequence);
                return TxEnd(eResult::Aborted);
            }
            m_node.Scheduler().Cancel(tx.timer);
            tx.next = next;
            tx.blockEnd = std::min(tx.packets, next + count - 1);
            TxNextData();
            return;
        }
        case kEndOfMessage:
            if (tx.next > tx.packets) TxEnd(eResult::Sent);
            return;
        case kAbort:
            TxEnd(eResult::Aborted);
            return;
        default:
            return;
    }
}

void cJ1939Transport::TxEnd(eResult result) {
    std::unique_ptr<sTx> tx = std::move(m_tx);
    m_node.Scheduler().Cancel(tx->timer);
    auto done = std::move(tx->done);
    Later(0, [done, result] { done(result); });
}

void cJ1939Transport::Cancel(eResult why) {
    if (!m_tx) return;
    if (!m_tx->broadcast)
        Abort(m_tx->message.id.destination, m_tx->message.id.source, m_tx->message.id.pgn, kAbortBusy);
    TxEnd(why);
}

// ---- Receive --------------------------------------------------------------------

cJ1939Transport::sFrameInfo cJ1939Transport::OnFrame(const sCanFrame& frame, std::uint64_t micros) {
    sFrameInfo info;
    if (!frame.extended) return info;
    const sId id = sId::Of(frame.id);
    const std::uint8_t pf = static_cast<std::uint8_t>(id.pgn >> 8);
    if ((id.pgn >> 16) != 0 || (pf != kPfConnection && pf != kPfData)) return info;
    info.destination = id.destination;
    info.source = id.source;
    info.kind = eFrame::Other;
    if (frame.dlc != 8) return info;  // every TP frame has eight bytes
    const std::uint8_t* d = frame.data.data();
    const bool broadcast = id.destination == kGlobal;

    if (pf == kPfConnection) {
        // Answers to our own connection-mode transmission.
        if (m_tx && !m_tx->broadcast && id.source == m_tx->message.id.destination &&
            id.destination == m_tx->message.id.source && (d[0] == kCts || d[0] == kEndOfMessage || d[0] == kAbort) &&
            PgnAt(d) == m_tx->message.id.pgn) {
            info.kind = eFrame::Control;
            OnControlForTx(d);
            return info;
        }
        if (broadcast ? d[0] != kBam : !m_node.Owns(id.destination)) return info;
        if (d[0] == kBam || d[0] == kRts) {
            info.kind = eFrame::Transfer;
            info.announce = true;
            info.pgn = PgnAt(d);
            RxStart(frame, broadcast);
            return info;
        }
        if (d[0] == kAbort) {
            auto it = m_rx.find({id.destination, id.source});
            if (it != m_rx.end()) {
                m_node.Scheduler().Cancel(it->second->timer);
                m_rx.erase(it);
            }
            info.kind = eFrame::Transfer;
        }
        return info;  // CTS or acknowledge of another node's transfer
    }
    if (!broadcast && !m_node.Owns(id.destination)) return info;
    if (!m_rx.count({id.destination, id.source})) return info;
    info.kind = eFrame::Transfer;
    RxData(frame, micros);
    return info;
}

void cJ1939Transport::RxStart(const sCanFrame& frame, bool broadcast) {
    const sId id = sId::Of(frame.id);
    const std::uint8_t* d = frame.data.data();
    const tKey key{id.destination, id.source};
    if (auto it = m_rx.find(key); it != m_rx.end()) {
        m_node.Scheduler().Cancel(it->second->timer);
        m_rx.erase(it);
    }
    const std::uint32_t size = d[1] | std::uint32_t{d[2]} << 8;
    const std::uint32_t packets = d[3];
    if (size == 0 || size > kMaxTransportBytes || packets != Packets(size)) {
        if (!broadcast) Abort(id.source, id.destination, PgnAt(d), kAbortBusy);
        return;
    }
    auto rx = std::make_unique<sRx>();
    rx->destination = id.destination;
    rx->source = id.source;
    rx->pgn = PgnAt(d);
    rx->size = size;
    rx->packets = packets;
    rx->maxPerCts = d[4] == 0 ? 0xFF : d[4];
    rx->broadcast = broadcast;
    sRx& r = *rx;
    m_rx[key] = std::move(rx);
    if (broadcast) {
        r.blockEnd = packets;
        RxTimer(key, m_node.Timers().t1, false);
    } else {
        RxGrant(r);
    }
}

void cJ1939Transport::RxGrant(sRx& rx) {
    const std::uint32_t cts = std::max<std::uint32_t>(1, std::min<std::uint32_t>(m_node.Timers().ctsPackets, 0xFF));
    const std::uint32_t count = std::min({cts, rx.maxPerCts, rx.packets - rx.expected + 1});
    rx.blockEnd = rx.expected + count - 1;
    SendControl(kTransportPriority, rx.source, rx.destination,
                WithPgn({kCts, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(rx.expected), 0xFF, 0xFF},
                        rx.pgn));
    RxTimer({rx.destination, rx.source}, m_node.Timers().t2, true);
}

void cJ1939Transport::RxTimer(const tKey& key, std::uint32_t ms, bool t2) {
    auto it = m_rx.find(key);
    if (it == m_rx.end()) return;
    m_node.Scheduler().Cancel(it->second->timer);
    it->second->timer = Later(std::uint64_t{ms} * 1000, [this, key, t2] {
        auto at = m_rx.find(key);
        if (at == m_rx.end()) return;
        const bool broadcast = at->second->broadcast;
        const std::uint32_t pgn = at->second->pgn;
        m_rx.erase(at);
        if (!broadcast) Abort(key.second, key.first, pgn, kAbortTimeout);
        m_node.ReceiveTimeout(t2, key.first, key.second);
    });
}

void cJ1939Transport::RxData(const sCanFrame& frame, std::uint64_t micros) {
    const sId id = sId::Of(frame.id);
    const tKey key{id.destination, id.source};
    auto it = m_rx.find(key);
    sRx& rx = *it->second;
    const std::uint32_t seq = frame.data[0];
    if (seq != rx.expected || seq > rx.blockEnd) {
        m_node.Scheduler().Cancel(rx.timer);
        if (!rx.broadcast) Abort(rx.source, rx.destination, rx.pgn, kAbortBadSequence);
        m_rx.erase(it);
        return;
    }
    ++rx.expected;
    for (std::size_t i = 1; i < 8 && rx.data.size() < rx.size; ++i) rx.data.push_back(frame.data[i]);
    if (rx.data.size() >= rx.size) {
        m_node.Scheduler().Cancel(rx.timer);
        sJ1939Message message;
        message.id.priority = kTransportPriority;
        message.id.pgn = rx.pgn;
        message.id.destination = rx.destination;
        message.id.source = rx.source;
        message.data = std::move(rx.data);
        if (!rx.broadcast) {
            const auto size = static_cast<std::uint16_t>(rx.size);
            SendControl(kTransportPriority, rx.source, rx.destination,
                        WithPgn({kEndOfMessage, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                 static_cast<std::uint8_t>(rx.packets), 0xFF},
                                rx.pgn));
        }
        m_rx.erase(it);
        m_node.Received(message, micros);
        return;
    }
    if (!rx.broadcast && seq == rx.blockEnd) return RxGrant(rx);
    RxTimer(key, m_node.Timers().t1, false);
}

}  // namespace kxsim
