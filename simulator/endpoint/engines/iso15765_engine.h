// ISO 15765 on CAN, the device's half of the work: the raw-CAN engine of the
// channel's wires, with ISO 15765-2 segmentation and flow control on top.
//
// Transmit (messages written to the ISO endpoint): a message is the 4-byte
// CAN identifier, with TxFlags 0x80 one address byte, then the payload.
// Up to 7 payload bytes (6 with the address byte) go as one single frame;
// longer ones need a flow-control filter (table 2) whose flow-control
// identifier is the message's: a first frame, then consecutive frames paced
// by the flow control that arrives on the filter's pattern identifier
// (BS_TX / STMIN_TX in its place unless 0xFFFF; wait frames up to WFT_MAX).
// TxFlags 0x40 pads every frame to 8 data bytes with PAD_VALUE. Timeouts on
// the device clock end the message with its indication: N_As (a frame no
// node took: iMsgTxSFTimeout, iMsgTxFFTimeout, iMsgTxCFTimeout) and N_Bs (no
// flow control: iMsgTxFCTimeout). Segmented messages go out one after
// another; a single frame of another identifier (a periodic message) may go
// between their frames, one of the same identifier waits for the end and is
// queued once. Raw CAN messages of the partner endpoint share the wires' queue.
//
// Receive: a frame from a filter's pattern identifier (and address byte)
// goes to the host whole from the ISO endpoint (the host reassembles); a
// first frame gets the device's flow control on the filter's flow-control
// identifier (BS = ISO15765_BS, STmin = ISO15765_STMIN, padded when the
// filter's TxFlags have 0x40), consecutive frames are followed for the
// block size and N_Cr. Receive errors are indicated with the filter's
// handle: iMsgRxCFTimeout (N_Cr), iMsgRxCFInvalid (wrong sequence number),
// iMsgRxFCTimeout (the device's flow control not taken within N_Ar). Other
// frames go through the raw-CAN partner's filters.
//
// With MIXED_FORMAT 1 (all frames) every first and consecutive frame the
// device sends is echoed by iMsgTxDoneSegment and every flow control by
// iMsgTxDoneFC (tag 0:0); single frames the host echoes itself.
//
// Identifiers are matched whole (4 bytes, 5 with the address byte): the
// entry's mask byte is not used.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "endpoint/engines/can_engine.h"

namespace kxsim {

class cIso15765Engine final : public cCanCarriedEngine {
public:
    static constexpr std::uint32_t kFramePad = 0x40;     // TxFlags: pad frames to 8 data bytes
    static constexpr std::uint32_t kAddressByte = 0x80;  // TxFlags: extended addressing
    static constexpr std::size_t kMaxPayload = 4095;

    explicit cIso15765Engine(iEngineHost& host);
    ~cIso15765Engine() override;

    bool AcceptsTable(const sEndpointState& endpoint, std::uint32_t table) const override;
    std::uint32_t CheckOutbound(const sEndpointState& endpoint, std::uint32_t txFlags,
                                const std::vector<std::uint8_t>& data) const override;
    void Transmit(const sTransmission& message, tTransmitDone done) override;

private:
    // The ISO message being sent. Callbacks name it by its id: one that
    // ended leaves its late confirmations unheard.
    struct sTx {
        std::uint64_t id = 0;
        sTransmission message;
        tTransmitDone done;
        std::uint32_t filter = 0;  // handle of the flow-control filter; 0: none
        std::size_t sent = 0;      // payload bytes handed to the bus
        std::uint8_t nextSn = 1;
        std::uint32_t blockLeft = 0;  // consecutive frames until the next flow control; 0: no limit
        std::uint32_t stMicros = 0;
        std::uint32_t waits = 0;   // wait frames since the last continue
        bool waitingFc = false;    // the next frame needs a flow control first
        bool inFlight = false;     // a frame is with the bus, its confirmation to come
        bool fcArrived = false;    // a continue came while a frame was in flight
        cScheduler::tId timer = 0;
    };
    // A message arriving under one flow-control filter.
    struct sRx {
        std::uint64_t id = 0;
        std::size_t expected = 0;
        std::size_t received = 0;
        std::uint8_t nextSn = 1;
        std::uint32_t blockSize = 0;  // of the device's flow control; 0: one for the whole message
        std::uint32_t inBlock = 0;
        bool fcPending = false;  // N_Cr starts once the device's flow control is out
        cScheduler::tId timer = 0;
    };

    void Route(const sReceivedMessage& message);
    // A frame from the pattern identifier of `filter`.
    void OnFilterFrame(const sFlowControlEntry& filter, const sReceivedMessage& message);
    void OnFirstFrame(const sFlowControlEntry& filter, const std::uint8_t* pci, std::size_t n);
    void OnConsecutiveFrame(const sFlowControlEntry& filter, const std::uint8_t* pci, std::size_t n);
    void OnFlowControl(const std::uint8_t* pci, std::size_t n);
    void SendFlowControl(const sFlowControlEntry& filter, std::uint8_t status);
    void WaitForConsecutive(std::uint32_t handle);
    void EndRx(std::uint32_t handle, std::uint32_t indication);

    void StartNext();
    // A message of one frame, on its own.
    void SendSingle(const sTransmission& message, tTransmitDone done);
    // A frame of the segmented message being sent; what follows it runs once it is on
    // the bus. A frame no node takes ends the message with `timeout` once
    // N_As has run from the moment it was handed over.
    void SendSegment(const std::vector<std::uint8_t>& pciAndData, bool paced, bool echo, std::uint32_t timeout);
    void SendConsecutive();
    void WaitForFlowControl();
    void EndTx(std::uint32_t failure);

    sEndpointState& Iso() { return m_host.Endpoints().front(); }
    const sEndpointState& Iso() const { return m_host.Endpoints().front(); }
    std::uint32_t Param(std::uint32_t id) const;
    const sFlowControlEntry* Filter(std::uint32_t handle) const;
    bool AllFrames() const;
    // A CAN frame: identifier bytes (and address byte) of `id`, then the
    // PCI and data, padded to 8 data bytes with the pad value when asked.
    // None when the identifier is beyond its width.
    std::optional<sCanFrame> FrameOf(const std::uint8_t* id, bool addressByte, bool extended,
                                     const std::vector<std::uint8_t>& pciAndData, bool pad) const;
    void Echo(std::uint32_t code, std::uint32_t txFlags, const sCanFrame& frame);
    std::uint64_t Now() const;
    cScheduler::tId Later(std::uint64_t at, std::function<void()> action);

    iEngineHost& m_host;
    // ISO messages waiting for the segmented one being sent: the next
    // written, or single frames of its identifier.
    std::deque<std::pair<sTransmission, tTransmitDone>> m_pending;
    std::unique_ptr<sTx> m_tx;  // the segmented message being sent
    std::map<std::uint32_t, sRx> m_rx;  // by flow-control filter handle
    std::uint64_t m_lastTx = 0;
    std::uint64_t m_lastRx = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace kxsim
