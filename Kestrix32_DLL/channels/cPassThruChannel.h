// The channel interface: one connected protocol channel on a device.
// A channel belongs to the library's channel table and refers to its session.
//
// Channels are owned by shared pointers (the library's channel table). The
// session's address map holds weak references: the dispatcher pins a channel
// for the length of one call into it, so a channel that is disconnected
// meanwhile is destroyed only after that call has returned.
#pragma once

#include <cstdint>
#include <memory>

#include "j2534.h"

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

class cPassThruChannel : public std::enable_shared_from_this<cPassThruChannel> {
public:
    virtual ~cPassThruChannel() = default;

    // The session of the device the channel was connected on.
    virtual cPassThruState* Session() const = 0;
    virtual std::uint32_t GetProtocolID() const = 0;

    // ---- Called by the session's dispatcher, on the device's reader thread.
    // None of them may wait for the device.

    // A cInboundData frame from the channel's address: one received message.
    virtual void OnInboundData(const vexa::sRxRecord& record) {}
    // A cIndication frame from the channel's address (whole frame; its
    // payload holds at least the code and the timestamp).
    virtual void OnIndication(const vexa::cFrameView& frame) {}
    // The device confirmed the periodic message added under `msgId`; its
    // entry is `handle` from now on.
    virtual void OnPeriodicAdded(const PASSTHRU_MSG& msg, std::uint32_t handle, std::uint32_t msgId) {}
    // The device confirmed the repeat message added under `id`.
    virtual void OnRepeatAdded(const sRepeatMessageSetup& setup, std::uint32_t handle, std::uint32_t id) {}
    // The device emptied its receive queue: drop every message received so far.
    virtual void ClearReceiveQueue() {}
    // The device refused messages for a full transmit queue; TakeTxQueueFull
    // reads and clears that mark in one step.
    virtual void SetTxQueueFull() {}
    virtual bool TakeTxQueueFull() { return false; }

    // ---- Called when the session is marked broken (any thread): closes the
    // receive FIFO, which wakes its readers into vexaErrorDisconnect.
    virtual void CloseReceiveQueue() {}

    // Writes the channel's state to the debug log (part of the device dump).
    virtual void Dump() {}
};

}  // namespace kx
