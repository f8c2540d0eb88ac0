#include "bus/serial_bus.h"

#include <algorithm>
#include <memory>

namespace kxsim {

namespace {

constexpr std::uint64_t kMicros = 1000000;

std::uint32_t DefaultBaud(eBusKind kind) {
    switch (kind) {
        case eBusKind::J1850Vpw: return 10400;
        case eBusKind::J1708: return 9600;
        case eBusKind::Uart: return 8192;
        default: return 0;  // CEC1: any
    }
}

std::uint8_t TwosComplement(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
    return static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace

std::uint8_t J1850Crc(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t crc = 0xFF;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) != 0 ? static_cast<std::uint8_t>((crc << 1) ^ 0x1D) : static_cast<std::uint8_t>(crc << 1);
    }
    return static_cast<std::uint8_t>(~crc);
}

std::optional<std::uint8_t> SerialCheckByte(eBusKind kind, const std::vector<std::uint8_t>& message) {
    switch (kind) {
        case eBusKind::J1850Vpw: return J1850Crc(message.data(), message.size());
        case eBusKind::J1708:
        case eBusKind::Uart: return TwosComplement(message);
        default: return std::nullopt;
    }
}

std::vector<std::uint8_t> SerialWireFrame(eBusKind kind, const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> wire = message;
    if (const auto check = SerialCheckByte(kind, message)) wire.push_back(*check);
    return wire;
}

std::optional<std::uint32_t> SerialFaultFlag(const std::string& name) {
    if (name == "break") return kInjectBreak;
    if (name == "bad_checksum") return kInjectBadCheck;
    if (name == "rx_error") return kInjectReceiveError;
    return std::nullopt;
}

bool IsSerialKind(eBusKind kind) {
    return kind == eBusKind::J1850Vpw || kind == eBusKind::J1708 || kind == eBusKind::Uart || kind == eBusKind::Cec1;
}

cSerialBus::cSerialBus(sBusConfig config, iBusContext& context) : cBus(std::move(config), context) {}

cSerialBus::~cSerialBus() { Context().Scheduler().Cancel(m_timer); }

void cSerialBus::Attach(iSerialNode* node) {
    if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) m_nodes.push_back(node);
}

void cSerialBus::Detach(iSerialNode* node) {
    m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), node), m_nodes.end());
    // Frames of a node that left are not sent, and nobody is told about them;
    // one on the line ends there.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [node](const sPending& p) { return p.sender == node; }),
                    m_pending.end());
    if (m_onLine && m_onLine->sender == node) {
        m_onLine->dropped = true;
        m_onLine->sender = nullptr;
        m_onLine->done = nullptr;
    }
}

std::uint32_t cSerialBus::Baud() const { return Config().baud != 0 ? Config().baud : DefaultBaud(Kind()); }

bool cSerialBus::Hears(const iSerialNode* node) const {
    if (!node) return true;
    const std::uint32_t baud = Baud();
    return baud == 0 || node->SerialBaud() == 0 || node->SerialBaud() == baud;
}

std::uint64_t cSerialBus::FrameMicros(std::size_t bytes) const {
    if (Config().timing != eBusTiming::Wire) return 0;
    const std::uint64_t baud = Baud();
    switch (Kind()) {
        case eBusKind::J1850Vpw:  // start of frame, eight bits a byte, end of frame
            return 200 + bytes * 8 * kMicros / baud + 280;
        case eBusKind::Cec1:  // start bit, then ten 2.4 ms bits a byte
            return 4500 + bytes * 24000;
        default:  // start, eight data and stop bits
            return bytes * 10 * kMicros / (baud ? baud : 9600);
    }
}

std::uint64_t cSerialBus::AccessMicros(std::uint32_t priority) const {
    if (Config().timing != eBusTiming::Wire || Kind() != eBusKind::J1708) return 0;
    // J1708: the line idle for 12 bit times plus two bit times per priority step.
    const std::uint64_t bits = 12 + 2 * std::uint64_t{priority};
    return bits * kMicros / Baud();
}

void cSerialBus::Transmit(iSerialNode* sender, std::vector<std::uint8_t> wire, std::uint32_t priority,
                          std::function<void(bool)> done, bool receiveError) {
    sPending p;
    p.sender = sender;
    p.wire = std::move(wire);
    p.priority = priority == 0 || priority > 8 ? 8 : priority;
    p.receiveError = receiveError;
    p.done = std::move(done);
    p.order = ++m_order;
    m_pending.push_back(std::move(p));
    StartNext();
}

void cSerialBus::StartNext() {
    if (m_busy || m_pending.empty()) return;
    auto next = std::min_element(m_pending.begin(), m_pending.end(), [](const sPending& a, const sPending& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
    });
    sPending frame = std::move(*next);
    m_pending.erase(next);
    m_busy = true;
    const std::uint64_t start = std::max(Context().Now(), m_idleSince + AccessMicros(frame.priority));
    const std::uint64_t end = start + FrameMicros(frame.wire.size());
    auto shared = std::make_shared<sPending>(std::move(frame));
    m_onLine = shared;
    m_timer = Context().Scheduler().At(end, [this, shared] { Deliver(std::move(*shared)); });
}

void cSerialBus::Deliver(sPending frame) {
    const std::uint64_t now = Context().Now();
    m_onLine.reset();
    if (frame.dropped) {
        m_busy = false;
        m_idleSince = now;
        StartNext();
        return;
    }
    const bool fromDevice = frame.sender && frame.sender->OnDevice();
    const bool heard = Hears(frame.sender);
    sBusLogEntry entry;
    entry.message = frame.wire;
    entry.flags = frame.priority << 16;
    entry.micros = now;
    entry.fromDevice = fromDevice;
    entry.acknowledged = heard;
    Record(entry);
    if (heard) {
        sSerialFrame arrived{frame.wire, frame.receiveError, now};
        const std::vector<iSerialNode*> nodes = m_nodes;
        for (iSerialNode* node : nodes) {
            if (node == frame.sender || (fromDevice && node->OnDevice()) || !Hears(node)) continue;
            if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) continue;
            node->OnSerialFrame(arrived);
        }
    }
    m_busy = false;
    m_idleSince = now;
    if (frame.done) frame.done(heard);
    StartNext();
}

void cSerialBus::Break(iSerialNode* sender) {
    const std::uint64_t now = Context().Now();
    const bool fromDevice = sender && sender->OnDevice();
    const std::vector<iSerialNode*> nodes = m_nodes;
    for (iSerialNode* node : nodes) {
        if (node == sender || (fromDevice && node->OnDevice())) continue;
        if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) continue;
        node->OnBreak(now);
    }
}

void cSerialBus::SetDeviceMaster(bool master, std::uint8_t pollId) {
    m_deviceMaster = master;
    m_pollId = pollId;
    const std::vector<iSerialNode*> nodes = m_nodes;
    for (iSerialNode* node : nodes)
        if (!node->OnDevice()) node->OnMasterChanged(master);
}

bool cSerialBus::Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) {
    if ((flags & kInjectBreak) != 0) {
        Break(nullptr);
        return true;
    }
    if (message.empty()) return false;
    std::vector<std::uint8_t> wire = SerialWireFrame(Kind(), message);
    if ((flags & kInjectBadCheck) != 0) {
        if (wire.size() > message.size())
            wire.back() = static_cast<std::uint8_t>(wire.back() ^ 0x5A);
        else
            wire.push_back(0x5A);
    }
    Transmit(nullptr, std::move(wire), (flags >> 16) & 0xF, {}, (flags & kInjectReceiveError) != 0);
    return true;
}

}  // namespace kxsim
