// The ISO 15765 side of a channel: its device endpoint (the ISO 15765-2
// engine, which segments what the host sends and answers first frames with
// flow control), its flow-control filters with one receive context each,
// the ISO message checks, and the reassembly of what the device forwards.
//
// cMixedCAN (channels/cMixedCAN.h) puts this side and a raw CAN side over
// one channel and routes every operation to one of them; this class only
// holds the ISO side's state and rules.
//
// Threads. The flow-control filter table is read on the reader thread (every
// received frame is matched against it and fed to a filter's receive
// context) and changed by application threads. Its lock guards every access;
// it is never held while the device is waited for. Adding, stopping and
// clearing filters run one at a time (a lock of their own), so the
// uniqueness and the limit still hold when the device has answered.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "channels/cCAN.h"
#include "channels/cChannelEndpoint.h"
#include "channels/cPassThruChannel.h"
#include "channels/iso_reassembly.h"

namespace kx {

// One flow-control filter: what the device was given, and the receive
// context of the messages that arrive under it.
struct sFlowControlFilter {
    static constexpr std::size_t kIdSize = 5;  // CAN identifier and extended address
    using tId = std::array<std::uint8_t, kIdSize>;

    std::uint32_t filterId = 0;
    std::uint32_t handle = 0;    // the device's entry handle
    std::size_t idLength = 4;    // 4, or 5 with extended addressing
    tId pattern{};
    tId flowControl{};
    tId mask{};
    bool extended = false;       // ISO15765_ADDR_TYPE of the pattern
    bool is29 = false;           // CAN_29BIT_ID of the pattern
    bool framePad = false;       // ISO15765_FRAME_PAD of the flow-control message
    cIsoReassembly rx;

    sFlowControlFilter(std::uint32_t protocolId, bool ext, bool twentyNine)
        : extended(ext), is29(twentyNine), rx(protocolId, ext, twentyNine) {}
};

class cPassThruChannelISO : public virtual cPassThruChannel {
public:
    // The most flow-control filters a channel holds.
    static constexpr std::size_t kMaxFlowControlFilters = 64;

    // The ISO endpoint takes the setup's address (kNoEndpointAddress for a
    // pin-selected channel). Sends nothing.
    explicit cPassThruChannelISO(const sChannelSetup& setup);
    ~cPassThruChannelISO() override;

    cChannelEndpoint& IsoEndpoint() { return m_iso; }
    vexa::cVexaAddress IsoAddress() const { return m_iso.Address(); }
    void SetIsoAddress(vexa::cVexaAddress address) { m_iso.SetAddress(address); }

    std::uint8_t PadByte() const { return m_padByte.load(); }
    void SetPadByte(std::uint8_t pad) { m_padByte.store(pad); }

    static bool IsValidBaudRate(std::uint32_t baud) { return IsValidCanBaudRate(baud); }

    // ---- Checks of messages with the ISO ProtocolID ------------------------

    // DataSize, identifier width and range, listen-only; a message that
    // needs more than one frame needs a flow-control filter for its identifier.
    void CheckIsoTransmit(const PASSTHRU_MSG& msg);
    // Periodic ISO messages are single frames.
    void CheckIsoPeriodic(const PASSTHRU_MSG& msg);
    void CheckIsoRepeat(const sRepeatMessageSetup& setup);

    // ---- Flow-control filters ----------------------------------------------

    // The checks of a new filter's three messages, uniqueness included.
    void CheckFlowControlMsgs(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern, const PASSTHRU_MSG& flowControl);
    // PassThruStartMsgFilter for FLOW_CONTROL_FILTER: the checks, the limit
    // (ERR_EXCEEDED_LIMIT "Only 64 filters are permitted total"), then the
    // table-2 entry on the device. Returns the FilterID.
    std::uint32_t StartFlowControlFilter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                         const PASSTHRU_MSG& flowControl);
    // Enters a filter the device accepted under `handle` (the messages
    // passed the checks); returns its new FilterID.
    std::uint32_t EnterFlowControlFilter(const PASSTHRU_MSG& mask, const PASSTHRU_MSG& pattern,
                                         const PASSTHRU_MSG& flowControl, std::uint32_t handle);
    std::size_t FlowControlFilterCount();
    // Removes the filter from the device and the table; false, and nothing
    // sent, when the channel holds no such flow-control filter.
    bool StopFlowControlFilter(std::uint32_t filterId);
    // Clears table 2 on the device, then the table (messages in progress are abandoned).
    void ClearFlowControlFilters();

    // ---- Reader thread -----------------------------------------------------

    // Feeds a received frame to the first flow-control filter whose pattern
    // it matches; false when none does.
    bool FeedFlowControl(const vexa::sRxRecord& record);
    // A device receive time-out naming the filter by its entry handle: that
    // filter's message in progress is abandoned.
    void OnReceiveTimeout(std::uint32_t code, std::uint32_t handle);

    // The flow-control lines of the channel dump.
    void DumpFlowControl();

protected:
    const sCanIdPolicy& IsoIdPolicy() const { return m_policy; }

private:
    // True when a flow-control filter's flow-control identifier takes `msg`.
    bool HasFlowControlFor(const PASSTHRU_MSG& msg);

    cChannelEndpoint m_iso;
    const sCanIdPolicy m_policy;
    std::atomic<std::uint8_t> m_padByte{0};

    std::mutex m_fcChange;  // one add, stop or clear at a time (application threads only)
    std::mutex m_fcLock;    // the table and every receive context in it
    std::map<std::uint32_t, std::unique_ptr<sFlowControlFilter>> m_flowControl;
};

}  // namespace kx
