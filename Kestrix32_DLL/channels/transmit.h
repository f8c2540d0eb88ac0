// The transmit transaction behind PassThruWriteMsgs, and the loopback
// matching that pairs each confirmation with the message it confirms.
//
// One transaction per WriteMsgs call: it takes a major transaction id,
// checks the messages with the channel's class check, pushes one loopback
// entry per accepted message, streams the messages in batches while nothing
// has answered, and then handles the device's answers for its id until the
// write is queued (time-out 0), sent, or failed, or its deadline (time-out
// + 2 s) passes.
#pragma once

#include <cstdint>
#include <optional>

#include "j2534.h"
#include "session/cPassThruState.h"

namespace kx {

class cPassThruChannel;
class cVFrameFIFO_lbdata;

namespace vexa {
class cFrameView;
struct sFrameHeader;
}

// One loopback entry as it leaves the loopback FIFO. Made for every
// confirmation the reader thread handles, so it is not cleared first: only
// the message's header and its first DataSize data bytes are written, and
// nothing past them is to be read.
struct sLoopbackEntry {
    sLoopbackEntry() {}
    std::uint16_t majTid = 0;
    std::uint16_t minTid = 0;
    PASSTHRU_MSG msg;  // header and the first DataSize data bytes
};

class cTransmitTransaction {
public:
    cTransmitTransaction(cPassThruChannel& channel, const PASSTHRU_MSG* msgs, std::uint32_t count,
                         std::uint32_t timeout);
    // Runs the transaction; *pNumMsgs is 0 on entry and the number queued
    // (time-out 0) or sent before the closing error is raised.
    void Run(std::uint32_t* pNumMsgs);

private:
    struct sProgress;

    // Sends and handles the answers until the write is done (steps of the
    // state machine: stream, wait, handle, decide).
    void Exchange(cPassThruState::cRequestScope& scope, std::uint16_t tid, sProgress& p);
    void Handle(cPassThruState& session, const vexa::cFrameView& frame, const vexa::sFrameHeader& header,
                sProgress& p);

    cPassThruChannel& m_channel;
    const PASSTHRU_MSG* m_msgs;
    std::uint32_t m_count;
    std::uint32_t m_timeout;
};

// Pushes the loopback entry of one message handed to the device under
// (majTid, minTid); an entry that does not fit is lost (the FIFO counts it).
void PushLoopbackEntry(cVFrameFIFO_lbdata& fifo, std::uint16_t majTid, std::uint16_t minTid, const PASSTHRU_MSG& msg);

// Takes entries from the head of `channel`'s loopback FIFO until one carries
// (majTid, minTid); the others are discarded and logged. None when the FIFO
// ran empty first.
std::optional<sLoopbackEntry> MatchLoopback(cPassThruChannel& channel, std::uint16_t majTid, std::uint16_t minTid);

// The loopback echo of a transmitted message: TX_MSG_TYPE (with the
// addressing bits its TxFlags carry), the confirmation's timestamp.
PASSTHRU_MSG MakeLoopbackEcho(const PASSTHRU_MSG& sent, std::uint32_t timestamp);

}  // namespace kx
