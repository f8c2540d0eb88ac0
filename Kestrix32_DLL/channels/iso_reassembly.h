// The receive context of one ISO 15765 flow-control filter: rebuilds the
// messages the device forwards frame by frame (single frame, first frame,
// consecutive frames) into PASSTHRU_MSGs.
//
// Frames are device bytes and trusted in nothing: every length the frame
// announces is checked against the bytes it holds, a frame longer than a CAN
// frame counts only its first 12 bytes, and no frame reaches past the
// buffer. Broken or interrupted receptions are abandoned with a log line and
// never reach the application as errors.
//
// Not thread-safe on its own: its owner (the channel's flow-control filter
// table) holds its lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "j2534.h"
#include "session/wire_bytes.h"

namespace kx {

class cIsoReassembly {
public:
    // The most one segmented message carries (12-bit first-frame length).
    static constexpr std::uint32_t kMaxMessage = 4095;
    // Bytes of a full CAN frame as the device forwards it: identifier and eight data bytes.
    static constexpr std::size_t kFullFrame = 12;

    using tDeliver = std::function<void(const PASSTHRU_MSG&)>;

    // `extended`: the filter's frames carry an address byte after the
    // identifier; `is29`: its identifiers are 29-bit. Messages carry `protocolId`.
    cIsoReassembly(std::uint32_t protocolId, bool extended, bool is29);

    // One frame as forwarded (identifier bytes first) with its timestamp. A
    // first frame puts a start-of-message indication, the end of a message
    // the message itself, through `deliver`.
    void Feed(vexa::cByteSpan frame, std::uint32_t timestamp, const tDeliver& deliver);
    // Abandons a message in progress.
    void Reset();
    bool Receiving() const { return m_receiving; }

private:
    std::size_t IdLength() const { return m_extended ? 5 : 4; }
    // `n`: the frame's bytes (12 at most); `full`: it was a 12-byte frame.
    void FeedIdle(const std::uint8_t* f, std::size_t n, bool full, std::uint32_t timestamp, const tDeliver& deliver);
    void LogInterrupted(const wchar_t* what);
    // The RxStatus bits every message of this filter carries.
    std::uint32_t AddressingStatus() const;

    const std::uint32_t m_protocolId;
    const bool m_extended;
    const bool m_is29;

    bool m_receiving = false;
    bool m_paddingError = false;
    std::uint8_t m_nextSequence = 0;
    std::uint32_t m_expected = 0;  // data bytes the first frame announced
    std::uint32_t m_received = 0;
    // The message being built: identifier (and address byte) in Data, then the data.
    PASSTHRU_MSG m_msg{};
};

}  // namespace kx
