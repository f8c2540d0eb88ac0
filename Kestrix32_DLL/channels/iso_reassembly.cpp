#include "channels/iso_reassembly.h"

#include <cstring>

#include "diag/log.h"

namespace kx {

namespace {

constexpr std::uint8_t kSingleFrame = 0, kFirstFrame = 1, kConsecutiveFrame = 2;

std::uint32_t CanIdOf(const std::uint8_t* f) {
    return (static_cast<std::uint32_t>(f[0]) << 24) | (static_cast<std::uint32_t>(f[1]) << 16) |
           (static_cast<std::uint32_t>(f[2]) << 8) | f[3];
}

}  // namespace

cIsoReassembly::cIsoReassembly(std::uint32_t protocolId, bool extended, bool is29)
    : m_protocolId(protocolId), m_extended(extended), m_is29(is29) {}

std::uint32_t cIsoReassembly::AddressingStatus() const {
    return (m_extended ? ISO15765_ADDR_TYPE : 0u) | (m_is29 ? CAN_29BIT_ID : 0u);
}

void cIsoReassembly::Reset() {
    m_receiving = false;
    m_paddingError = false;
    m_nextSequence = 0;
    m_expected = 0;
    m_received = 0;
    std::memset(m_msg.Data, 0, IdLength());
}

void cIsoReassembly::LogInterrupted(const wchar_t* what) {
    Log().Line(what);
    Log().Line(L"!! segment Info: CAN ID 0x%x, Expected size %d, size %d", CanIdOf(m_msg.Data), m_expected, m_received);
}

void cIsoReassembly::Feed(vexa::cByteSpan frame, std::uint32_t timestamp, const tDeliver& deliver) {
    const std::uint8_t* f = frame.data();
    // A CAN frame holds 12 bytes at most; anything beyond is not frame data.
    const std::size_t n = frame.size() < kFullFrame ? frame.size() : kFullFrame;
    const bool full = frame.size() == kFullFrame;
    const std::size_t pci = IdLength();
    if (n < pci + 1) return;  // no protocol control information
    const std::uint8_t type = static_cast<std::uint8_t>(f[pci] >> 4);

    if (!m_receiving) return FeedIdle(f, n, full, timestamp, deliver);
    switch (type) {
        case kConsecutiveFrame: {
            if (n < pci + 2) {
                Reset();
                return;
            }
            const std::uint8_t sequence = f[pci] & 0x0F;
            if (sequence != m_nextSequence) {
                Log().Line(L"!! ISO15765 SequenceNum got %d expected %d, killing receive", sequence, m_nextSequence);
                Reset();
                return;
            }
            m_nextSequence = static_cast<std::uint8_t>((m_nextSequence + 1) & 0x0F);
            const std::uint32_t available = static_cast<std::uint32_t>(n - pci - 1);
            const std::uint32_t remaining = m_expected - m_received;
            const std::uint32_t take = available < remaining ? available : remaining;
            std::memcpy(m_msg.Data + pci + m_received, f + pci + 1, take);
            m_received += take;
            if (m_received < m_expected) return;
            if (!full) m_paddingError = true;
            m_msg.ProtocolID = m_protocolId;
            m_msg.RxStatus = (m_paddingError ? ISO15765_PADDING_ERROR : 0u) | AddressingStatus();
            m_msg.TxFlags = 0;
            m_msg.Timestamp = timestamp;
            m_msg.DataSize = m_msg.ExtraDataIndex = static_cast<std::uint32_t>(pci) + m_expected;
            deliver(m_msg);
            Reset();
            return;
        }
        case kFirstFrame:
            LogInterrupted(L"!! ISO15765 FirstFrame arrived, interrupted segmented receive");
            Reset();
            return FeedIdle(f, n, full, timestamp, deliver);
        case kSingleFrame:
            LogInterrupted(L"!! ISO15765 SingleFrame arrived, interrupted segmented receive");
            Reset();
            return FeedIdle(f, n, full, timestamp, deliver);
        default:
            return;  // flow control and reserved types
    }
}

void cIsoReassembly::FeedIdle(const std::uint8_t* f, std::size_t n, bool full, std::uint32_t timestamp,
                              const tDeliver& deliver) {
    const std::size_t pci = IdLength();
    const std::uint8_t type = static_cast<std::uint8_t>(f[pci] >> 4);
    if (type == kSingleFrame) {
        const std::uint32_t length = f[pci] & 0x0Fu;
        const std::uint32_t most = m_extended ? 6 : 7;
        // The frame must hold every byte its length announces; length 0 is
        // not a single frame.
        if (length == 0 || length > most) return;
        if (pci + 1 + length > n) {
            Log().Line(L"!! ISO15765 SingleFrame announces %d bytes, the frame holds %d", length,
                       static_cast<std::int32_t>(n - pci - 1));
            return;
        }
        PASSTHRU_MSG msg;
        msg.ProtocolID = m_protocolId;
        msg.RxStatus = (!full ? ISO15765_PADDING_ERROR : 0u) | AddressingStatus();
        msg.TxFlags = 0;
        msg.Timestamp = timestamp;
        std::memcpy(msg.Data, f, pci);
        std::memcpy(msg.Data + pci, f + pci + 1, length);
        msg.DataSize = msg.ExtraDataIndex = static_cast<std::uint32_t>(pci) + length;
        deliver(msg);
        return;
    }
    if (type != kFirstFrame) return;
    if (n < pci + 2) return;
    const std::uint32_t length = ((f[pci] & 0x0Fu) << 8) | f[pci + 1];
    if (length < (m_extended ? 7u : 8u) || length > kMaxMessage) return;
    std::memcpy(m_msg.Data, f, pci);
    const std::uint32_t available = static_cast<std::uint32_t>(n - pci - 2);
    const std::uint32_t take = available < length ? available : length;
    std::memcpy(m_msg.Data + pci, f + pci + 2, take);
    m_expected = length;
    m_received = take;
    m_nextSequence = 1;
    m_receiving = true;
    m_paddingError = !full;

    PASSTHRU_MSG start;
    start.ProtocolID = m_protocolId;
    start.RxStatus = START_OF_MESSAGE | AddressingStatus();
    start.TxFlags = 0;
    start.Timestamp = timestamp;
    std::memcpy(start.Data, f, pci);
    start.DataSize = static_cast<std::uint32_t>(pci);
    start.ExtraDataIndex = 0;
    deliver(start);
}

}  // namespace kx
