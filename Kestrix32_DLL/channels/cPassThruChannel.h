// The channel interface: one connected protocol channel on a device.
//
// A channel belongs to the library's channel table and refers to its
// session. It owns its receive FIFO (messages for PassThruReadMsgs), its
// loopback FIFO (messages handed to the device and not yet confirmed) and,
// through its endpoints (channels/cChannelEndpoint.h), the mirrors of its
// device tables.
//
// Shape. This class holds what every protocol family shares (session,
// ChannelID, ProtocolID, pins, ConnectFlags, BaudRate, the two FIFOs, the
// flags and the incoming-message callback) and declares every operation
// the API layer and the dispatcher use, all pure: a family that forgets one
// does not compile. cPassThruChannelNormal implements them once over one
// device endpoint; the ISO 15765 family implements them over two endpoints
// and this one loopback FIFO. The protocol classes add only their rules
// (message rules, ConnectFlags and baud checks, configuration tables). The
// base is inherited virtually, so a class that is both an ISO channel and a
// raw CAN channel holds one of it.
//
// Channels are owned by shared pointers (the library's channel table). The
// session's address map holds weak references: the dispatcher pins a channel
// for the length of one call into it, so a channel that is disconnected
// meanwhile is destroyed only after that call has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "j2534.h"
#include "link/pt_vlenfifo.h"
#include "session/cVexaAddress.h"

namespace kx {

class cPassThruState;

namespace vexa {
class cFrameView;
struct sRxRecord;
}  // namespace vexa

// The input of START_REPEAT_MESSAGE: the message to repeat, then the
// pattern and the mask that decide when it stops.
struct sRepeatMessageSetup {
    std::uint32_t interval = 0;   // ms
    std::uint32_t condition = 0;  // REPEAT_MESSAGE_UNTIL_MATCH or REPEAT_MESSAGE_WHILE_MATCH
    PASSTHRU_MSG message{};
    PASSTHRU_MSG pattern{};
    PASSTHRU_MSG mask{};
};

// The two pin numbers of a channel, as J1962_PINS (and its kin) give them;
// (0, 0) until a pin-selected channel's pins are set.
struct sPinPair {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    bool Unset() const { return a == 0 && b == 0; }
    friend bool operator==(sPinPair x, sPinPair y) { return x.a == y.a && x.b == y.b; }
    friend bool operator!=(sPinPair x, sPinPair y) { return !(x == y); }
};

// What a constructor of a channel class is given by PassThruConnect.
struct sChannelSetup {
    std::shared_ptr<cPassThruState> session;
    std::uint32_t channelId = 0;
    std::uint32_t protocolId = 0;
    std::uint32_t connectFlags = 0;
    std::uint32_t baudRate = 0;
    // The endpoint PassThruConnect allocated; kNoEndpointAddress for a
    // pin-selected channel (opened when its pins are set).
    vexa::cVexaAddress address = vexa::kNoEndpointAddress;
    sPinPair pins;  // (0, 0) for a pin-selected channel
};

class cPassThruChannel : public std::enable_shared_from_this<cPassThruChannel> {
public:
    // Stores the setup and creates both FIFOs with every flag clear. Sends nothing.
    explicit cPassThruChannel(const sChannelSetup& setup);
    // Frees the tables and FIFOs; sends nothing.
    virtual ~cPassThruChannel();

    cPassThruChannel(const cPassThruChannel&) = delete;
    cPassThruChannel& operator=(const cPassThruChannel&) = delete;

    // ---- Identity -------------------------------------------------------

    cPassThruState* Session() const { return m_session.get(); }
    const std::shared_ptr<cPassThruState>& SessionPtr() const { return m_session; }
    std::uint32_t ChannelID() const { return m_channelId; }
    std::uint32_t GetProtocolID() const { return m_protocolId; }
    bool IsProtocol(std::uint32_t protocolId) const { return m_protocolId == protocolId; }
    std::uint32_t ConnectFlags() const { return m_connectFlags; }
    std::uint32_t BaudRate() const { return m_baudRate.load(); }
    void SetBaudRate(std::uint32_t baud) { m_baudRate.store(baud); }

    // The pins as set at connect time or by the pin parameters (any thread).
    sPinPair Pins() const;
    void SetPins(sPinPair pins);

    // ---- Device endpoints (the ISO 15765 family has two) ------------------

    // False while the channel has no endpoint on the device.
    virtual bool HasDeviceAddress() const = 0;
    // True when `address` is one of the channel's endpoints.
    virtual bool IsDeviceAddress(vexa::cVexaAddress address) const = 0;
    // Enters the channel into the session's address map under its
    // endpoints; UnregisterAddress removes them.
    virtual void RegisterAddress() = 0;
    virtual void UnregisterAddress() = 0;
    // cCloseChannel to the endpoint; nothing when there is none.
    virtual void CloseOnDevice() = 0;
    // cSetPin connect / disconnect with `pins` (the session's pin command).
    virtual void EnablePins(sPinPair pins) = 0;
    virtual void ReleasePins(sPinPair pins) = 0;

    // ---- Transmit (channels/transmit.h runs the transaction) ---------------

    // Throws j2534Error when PassThruWriteMsgs may not send `msg`.
    virtual void CheckTransmitMsg(const PASSTHRU_MSG& msg) = 0;
    // The endpoints a write goes to and its answers come from (a second one
    // for a channel with a raw-CAN partner).
    struct sTransmitEndpoints {
        vexa::cVexaAddress first;
        std::optional<vexa::cVexaAddress> second;
    };
    virtual sTransmitEndpoints TransmitEndpoints() const = 0;
    // Packs consecutive messages, each its own cOutboundData frame under
    // `majTid` with min_tID counting down from `count`, into one link write.
    // Returns the number packed; 0 when the link is not connected.
    virtual std::uint32_t SendBatch(const PASSTHRU_MSG* msgs, std::uint16_t majTid, std::uint32_t count,
                                    std::uint32_t timeout) = 0;
    // The transmit transaction of PassThruWriteMsgs for `count` messages:
    // sets *pNumMsgs to the number queued (timeout 0) or sent. Common to
    // every family; writes on one channel run one after the other (their
    // confirmations pair with the loopback FIFO in order).
    void WriteMsgs(const PASSTHRU_MSG* msgs, std::uint32_t count, std::uint32_t* pNumMsgs, std::uint32_t timeout);
    // CLEAR_TX_BUFFER.
    virtual void ClearTx() = 0;

    // ---- Periodic and repeat messages -------------------------------------

    virtual void CheckPeriodicMsg(const PASSTHRU_MSG& msg) = 0;
    // Throws ERR_EXCEEDED_LIMIT when the channel has 10 periodic messages.
    virtual void CheckPeriodicLimit() = 0;
    // Returns the new MsgID.
    virtual std::uint32_t StartPeriodic(const PASSTHRU_MSG& msg, std::uint32_t intervalMs) = 0;
    virtual void StopPeriodic(std::uint32_t msgId) = 0;
    virtual void ClearPeriodics() = 0;

    virtual void CheckRepeatMsg(const sRepeatMessageSetup& setup) = 0;
    virtual std::uint32_t StartRepeat(const sRepeatMessageSetup& setup) = 0;
    virtual void StopRepeat(std::uint32_t id) = 0;
    virtual bool QueryRepeat(std::uint32_t id) = 0;
    virtual void ClearRepeats() = 0;

    // ---- Filters and queues -----------------------------------------------

    virtual void StopFilter(std::uint32_t filterId) = 0;
    virtual void ClearFilters() = 0;
    // CLEAR_RX_BUFFER: the device's queue, then (in the dispatcher) ours.
    virtual void ClearRx() = 0;

    // ---- Configuration ----------------------------------------------------

    // cGetValue / cSetValue of a device parameter to the channel's endpoint.
    virtual std::uint32_t GetDeviceValue(std::uint32_t deviceParameter) = 0;
    virtual void SetDeviceValue(std::uint32_t deviceParameter, std::uint32_t value) = 0;
    // GET_CONFIG / SET_CONFIG of one J2534 parameter. GetConfig writes
    // `value` even on some refusals (pins a pin parameter cannot name read 0).
    virtual void GetConfig(std::uint32_t parameter, std::uint32_t& value) = 0;
    virtual void SetConfig(std::uint32_t parameter, std::uint32_t value) = 0;

    // ---- Called by the session's dispatcher, on the device's reader thread.
    // None of them may wait for the device. `source` is the endpoint the
    // frame came from.

    // A cInboundData frame: one received message.
    virtual void OnInboundData(vexa::cVexaAddress source, const vexa::sRxRecord& record) = 0;
    // A cIndication frame (whole frame; its payload holds at least the code
    // and the timestamp).
    virtual void OnIndication(const vexa::cFrameView& frame) = 0;
    // The device confirmed the periodic message added under `msgId`; its
    // entry is `handle` from now on.
    virtual void OnPeriodicAdded(vexa::cVexaAddress source, const PASSTHRU_MSG& msg, std::uint32_t handle,
                                 std::uint32_t msgId) = 0;
    // The device confirmed the repeat message added under `id`.
    virtual void OnRepeatAdded(vexa::cVexaAddress source, const sRepeatMessageSetup& setup, std::uint32_t handle,
                               std::uint32_t id) = 0;
    // The periodic message that an iMsgTxDonePeriodic from `source` names
    // by its entry handle; none when the channel holds no such entry.
    virtual std::optional<PASSTHRU_MSG> FindPeriodicByDeviceEntry(vexa::cVexaAddress source,
                                                                  std::uint32_t handle) = 0;
    // The device status bits that reach RxStatus.
    virtual std::uint32_t RxStatusMask() const = 0;

    // Writes the channel's state to the debug log (part of the device dump).
    virtual void Dump() = 0;

    // ---- Shared state, used by the dispatcher and the transaction --------

    // The device emptied its receive queue: drop every message received so far.
    virtual void ClearReceiveQueue() { m_rx.Clear(); }
    // Closes the receive FIFO (the session was marked broken): its readers
    // wake into vexaErrorDisconnect.
    virtual void CloseReceiveQueue() { m_rx.Close(); }
    // The device refused messages for a full transmit queue; TakeTxQueueFull
    // reads and clears that mark in one step.
    virtual void SetTxQueueFull() { m_txQueueFull.store(true); }
    virtual bool TakeTxQueueFull() { return m_txQueueFull.exchange(false); }

    bool Loopback() const { return m_loopback.load(); }
    void SetLoopback(bool on) { m_loopback.store(on); }

    // Puts a message for the application: pushes it into the receive FIFO
    // and, when the FIFO held nothing before and a callback is set, has the
    // device's callback thread call it.
    void Deliver(const PASSTHRU_MSG& msg);
    // Sets the receive-overflow flag (the device lost a message).
    void MarkReceiveOverflow() { m_rxOverflow.store(true); }
    // Reads and clears the receive-overflow flag.
    bool TakeReceiveOverflow() { return m_rxOverflow.exchange(false); }

    // PassThruDisconnect (or PassThruClose of its device) retires the
    // channel before it leaves the tables: a thread waiting in ReadMsgs
    // wakes, and Retired() tells it why. True for the call that retired it,
    // false when another call had done so already.
    bool Retire() {
        const bool first = !m_retired.exchange(true);
        m_rx.Close();
        return first;
    }
    bool Retired() const { return m_retired.load(); }

    // PassThruReadMsgs' read (the FIFO's own contract); `moved` counts the
    // messages filled in, also when the read raises.
    std::uint32_t ReadMsgs(PASSTHRU_MSG* msgs, std::uint32_t wanted, std::uint32_t timeoutMs, std::uint32_t& moved) {
        return m_rx.data_obtain(msgs, wanted, timeoutMs, moved);
    }
    std::uint32_t ReadMsgs(PASSTHRU_MSG* msgs, std::uint32_t wanted, std::uint32_t timeoutMs) {
        return m_rx.data_obtain(msgs, wanted, timeoutMs);
    }

    // The incoming-message callback and its context (null switches it off).
    void SetIncomingCallback(KX_INCOMING_MSG_CALLBACK callback, std::uint32_t context);
    // Calls the callback as it is set now (the callback thread does this).
    void CallIncomingCallback();

    cVFrameFIFO_ptmsg& ReceiveFifo() { return m_rx; }
    cVFrameFIFO_lbdata& LoopbackFifo() { return m_lb; }

protected:
    // The lines of the dump common to every family, after the filter lines.
    void DumpQueues();

private:
    const std::shared_ptr<cPassThruState> m_session;
    const std::uint32_t m_channelId;
    const std::uint32_t m_protocolId;
    std::atomic<std::uint64_t> m_pins;
    const std::uint32_t m_connectFlags;
    std::atomic<std::uint32_t> m_baudRate;

    std::atomic<bool> m_rxOverflow{false};
    std::atomic<bool> m_loopback{false};
    std::atomic<bool> m_txQueueFull{false};
    std::atomic<bool> m_lbLost{false};  // loopback entries that did not fit (the FIFO logs them)
    std::atomic<bool> m_retired{false};
    std::mutex m_writeLock;

    std::mutex m_callbackLock;
    KX_INCOMING_MSG_CALLBACK m_callback = nullptr;
    std::uint32_t m_callbackContext = 0;

    cVFrameFIFO_ptmsg m_rx;
    cVFrameFIFO_lbdata m_lb;
};

}  // namespace kx
