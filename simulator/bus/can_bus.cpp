/*
 * Puts frames on a bus that is either instant or timed by a scheduler. Transmit queues each frame
 * in m_waiting. With instant timing it drains that queue itself; with wire timing Arbitrate moves
 * one winner to m_inFlight, and Finish hands it over when its bit time has passed, then starts the
 * next round. Both paths end in Deliver, which picks the receivers, logs the frame and reports the
 * outcome to the sender.
 */
#include "bus/can_bus.h"

#include <algorithm>

namespace kxsim {

cCanBus::~cCanBus() { Context().Scheduler().Cancel(m_timer); }

void cCanBus::Attach(iCanNode* node) {
    if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) m_nodes.push_back(node);
}

void cCanBus::Detach(iCanNode* node) {
    m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), node), m_nodes.end());
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), [&](const sPending& p) { return p.sender == node; }),
                    m_waiting.end());
    // A frame already on the wire still runs to its end, but as one without a sender, so BaudOf
    // falls back to the bus rate for it.
    for (sPending& p : m_inFlight)
        if (p.sender == node) {
            p.sender = nullptr;
            p.done = nullptr;
        }
}

std::uint32_t cCanBus::BaudOf(const iCanNode* node) const {
    const std::uint32_t own = node ? node->CanBaud() : 0;
    if (own != 0) return own;
    return Config().baud != 0 ? Config().baud : kDefaultBaud;
}

std::uint64_t cCanBus::WireMicros(const sCanFrame& frame, std::uint32_t baud) {
    const std::uint64_t bits = CanFrameBits(frame);
    const std::uint64_t rate = baud != 0 ? baud : kDefaultBaud;
    // Rounds up, so a frame never ends early: 100 bits at 33333 baud take 3000.03 microseconds and
    // give 3001.
    return (bits * 1000000 + rate - 1) / rate;
}

void cCanBus::Transmit(iCanNode* sender, const sCanFrame& frame, tDone done) {
    m_waiting.push_back(sPending{sender, frame, std::move(done)});
    if (Config().timing == eBusTiming::Wire) {
        // Frames queued at the same moment compete: arbitration runs once
        // all of them are in.
        if (m_inFlight.empty() && !Context().Scheduler().Pending(m_timer))
            m_timer = Context().Scheduler().At(Context().Now(), [this] { Arbitrate(); });
        return;
    }
    // The outer call's loop picks the frame up, so replies neither nest nor overtake frames queued
    // before them.
    if (m_delivering) return;  // a node answered from inside a delivery: it goes next
    m_delivering = true;
    while (!m_waiting.empty()) {
        sPending next = std::move(m_waiting.front());
        m_waiting.pop_front();
        Deliver(next);
    }
    m_delivering = false;
}

bool cCanBus::Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) {
    const auto frame = CanFrameOf(message, (flags & 0x100) != 0);
    if (!frame) return false;
    Transmit(nullptr, *frame);
    return true;
}

void cCanBus::Arbitrate() {
    // A node that transmits from inside Finish's delivery may schedule another round; it finds the
    // bus taken here and does nothing.
    if (m_waiting.empty() || !m_inFlight.empty()) return;
    // min_element returns the first of equal keys, so frames with the same key go in the order
    // they were queued.
    auto winner = std::min_element(m_waiting.begin(), m_waiting.end(), [](const sPending& a, const sPending& b) {
        return ArbitrationKey(a.frame) < ArbitrationKey(b.frame);
    });
    m_inFlight.push_back(std::move(*winner));
    m_waiting.erase(winner);
    const sPending& p = m_inFlight.front();
    m_timer = Context().Scheduler().At(Context().Now() + WireMicros(p.frame, BaudOf(p.sender)), [this] { Finish(); });
}

void cCanBus::Finish() {
    if (m_inFlight.empty()) return;
    sPending p = std::move(m_inFlight.front());
    m_inFlight.clear();
    Deliver(p);
    Arbitrate();
}

void cCanBus::Deliver(sPending& p) {
    const std::uint32_t baud = BaudOf(p.sender);
    // On a bus set to 500000, a frame from a 250000 node reaches nobody: it is still logged, and
    // its sender gets NoAck.
    const bool heard = Config().baud == 0 || baud == Config().baud;
    const bool fromDevice = p.sender && p.sender->OnDevice();
    const std::uint64_t now = Context().Now();
    bool acknowledged = false;
    // A node may leave (or others arrive) while it handles the frame.
    const std::vector<iCanNode*> nodes = m_nodes;
    for (iCanNode* node : nodes) {
        if (!heard || node == p.sender || BaudOf(node) != baud || (fromDevice && node->OnDevice())) continue;
        // The copy may still hold a node that an earlier receiver's handler has detached; it must
        // not be called any more.
        if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) continue;
        acknowledged = acknowledged || node->Acknowledges();
        node->OnCanFrame(p.frame, now);
    }
    sBusLogEntry entry;
    entry.message = MessageOf(p.frame);
    entry.flags = p.frame.extended ? 0x100 : 0;
    entry.micros = now;
    entry.fromDevice = fromDevice;
    entry.acknowledged = acknowledged;
    Record(std::move(entry));
    if (p.done) p.done(acknowledged ? eCanResult::Sent : eCanResult::NoAck);
}

}  // namespace kxsim
