#include "bus/kline_bus.h"

#include <algorithm>

namespace kxsim {

cKLineBus::cKLineBus(sBusConfig config, iBusContext& context) : cBus(std::move(config), context) {}

cKLineBus::~cKLineBus() {
    Context().Scheduler().Cancel(m_timer);
    Context().Scheduler().Cancel(m_releaseTimer);
}

void cKLineBus::Attach(iKLineNode* node) {
    if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) m_nodes.push_back(node);
}

void cKLineBus::Detach(iKLineNode* node) {
    m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), node), m_nodes.end());
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), [&](const sBurst& b) { return b.sender == node; }),
                    m_waiting.end());
    if (m_current && m_current->sender == node) {
        m_current->sender = nullptr;
        m_current->done = nullptr;
    }
    if (std::find(m_holders.begin(), m_holders.end(), node) != m_holders.end()) Hold(node, false);
}

std::uint64_t cKLineBus::ByteMicros(std::uint32_t baud, unsigned bits) {
    const std::uint64_t rate = baud != 0 ? baud : kDefaultBaud;
    return (std::uint64_t{bits} * 1000000 + rate - 1) / rate;
}

std::uint32_t cKLineBus::BaudOf(const iKLineNode* node) const {
    const std::uint32_t own = node ? node->KLineBaud() : 0;
    return own != 0 ? own : Baud();
}

unsigned cKLineBus::BitsOf(const iKLineNode* node) const { return node ? node->KLineBitsPerByte() : 10; }

bool cKLineBus::HeldLowByOther(const iKLineNode* node) const {
    return std::any_of(m_holders.begin(), m_holders.end(), [&](const iKLineNode* h) { return h != node; });
}

void cKLineBus::Send(iKLineNode* sender, std::vector<std::uint8_t> bytes, std::uint64_t gapMicros, tDone done) {
    if (HeldLowByOther(sender)) {
        // Nothing gets through a line that another node holds low.
        if (done) done(false);
        return;
    }
    sBurst b;
    b.sender = sender;
    b.bytes = std::move(bytes);
    b.gapMicros = gapMicros;
    b.done = std::move(done);
    m_waiting.push_back(std::move(b));
    Pump();
}

void cKLineBus::SendAddress(iKLineNode* sender, std::uint8_t address, tDone done) {
    if (HeldLowByOther(sender)) {
        if (done) done(false);
        return;
    }
    sBurst b;
    b.sender = sender;
    b.bytes = {address};
    b.address = true;
    b.done = std::move(done);
    m_waiting.push_back(std::move(b));
    Pump();
}

void cKLineBus::Hold(iKLineNode* node, bool low) {
    const bool wasLow = !m_holders.empty();
    auto it = std::find(m_holders.begin(), m_holders.end(), node);
    if (low && it == m_holders.end()) m_holders.push_back(node);
    if (!low && it != m_holders.end()) m_holders.erase(it);
    const bool isLow = !m_holders.empty();
    if (isLow && m_current) m_lowDuringByte = true;
    if (isLow != wasLow) {
        // Every node but the one that moved the line sees the edge.
        const std::uint64_t now = Context().Now();
        if (!isLow) m_lastActivity = now;
        const std::vector<iKLineNode*> nodes = m_nodes;
        for (iKLineNode* n : nodes) {
            if (n == node || std::find(m_nodes.begin(), m_nodes.end(), n) == m_nodes.end()) continue;
            n->OnKLineLevel(isLow, now);
        }
    }
    if (!isLow) Pump();
}

void cKLineBus::Pump() {
    if (m_current || m_delivering || m_waiting.empty()) return;
    StartNext();
}

void cKLineBus::StartNext() {
    while (!m_current && !m_waiting.empty()) {
        if (!m_holders.empty() && !HeldLowByOther(m_waiting.front().sender)) return;  // its sender lets go first
        m_current = std::make_unique<sBurst>(std::move(m_waiting.front()));
        m_waiting.pop_front();
        if (HeldLowByOther(m_current->sender)) {
            // The line was pulled low while it waited.
            tDone done = std::move(m_current->done);
            m_current.reset();
            if (done) done(false);
            continue;
        }
        m_lowDuringByte = false;
        if (Config().timing == eBusTiming::Instant) {
            m_delivering = true;
            const std::uint64_t now = Context().Now();
            for (std::size_t i = 0; m_current && i < m_current->bytes.size(); ++i) DeliverByte(*m_current, i, now, false);
            m_delivering = false;
            FinishBurst();
            continue;
        }
        ScheduleByte(0);
        return;
    }
}

void cKLineBus::ScheduleByte(std::uint64_t gapMicros) {
    const sBurst& b = *m_current;
    const std::uint64_t bits = b.address ? ByteMicros(kAddressBaud, 10) : ByteMicros(BaudOf(b.sender), BitsOf(b.sender));
    m_timer = Context().Scheduler().At(Context().Now() + gapMicros + bits, [this] {
        if (!m_current) return;
        const bool low = m_lowDuringByte || !m_holders.empty();
        m_lowDuringByte = false;
        DeliverByte(*m_current, m_current->next, Context().Now(), low);
        if (!m_current) return;
        if (++m_current->next >= m_current->bytes.size()) return FinishBurst();
        ScheduleByte(m_current->gapMicros);
    });
}

void cKLineBus::DeliverByte(sBurst& burst, std::size_t index, std::uint64_t micros, bool lineLow) {
    sKLineByte b;
    b.value = burst.bytes[index];
    b.last = index + 1 == burst.bytes.size();
    b.micros = micros;
    m_lastActivity = micros;
    const std::uint32_t baud = burst.address ? kAddressBaud : BaudOf(burst.sender);
    iKLineNode* sender = burst.sender;
    const std::vector<iKLineNode*> nodes = m_nodes;
    for (iKLineNode* node : nodes) {
        if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) continue;
        const bool echo = node == sender;
        if (burst.address) {
            if (echo) {
                sKLineByte e = b;
                e.error = lineLow;
                node->OnKLineByte(e, true);
            } else if (!lineLow) {
                node->OnKLineAddress(b.value, micros);
            }
            continue;
        }
        sKLineByte r = b;
        r.error = burst.errors || lineLow || (!echo && BaudOf(node) != baud);
        node->OnKLineByte(r, echo);
    }
}

void cKLineBus::FinishBurst() {
    if (!m_current) return;
    std::unique_ptr<sBurst> b = std::move(m_current);
    Context().Scheduler().Cancel(m_timer);
    sBusLogEntry entry;
    entry.message = b->bytes;
    entry.flags = b->address ? kAddressBaud : 0;
    entry.micros = Context().Now();
    entry.fromDevice = b->sender && b->sender->OnDevice();
    Record(std::move(entry));
    if (b->done) b->done(true);
    Pump();
}

bool cKLineBus::Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) {
    if (message.empty()) return false;
    sBurst b;
    b.bytes = message;
    b.errors = (flags & kInjectErrors) != 0;
    if ((flags & kInjectBreak) != 0) {
        // A break: the line low for two byte times, then the bytes.
        Hold(nullptr, true);
        const std::uint64_t until = Context().Now() + 2 * ByteMicros(Baud(), 10);
        m_waiting.push_back(std::move(b));
        m_releaseTimer = Context().Scheduler().At(until, [this] { Hold(nullptr, false); });
        return true;
    }
    m_waiting.push_back(std::move(b));
    Pump();
    return true;
}

}  // namespace kxsim
