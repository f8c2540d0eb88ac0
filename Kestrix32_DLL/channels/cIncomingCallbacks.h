// The thread that calls the applications' incoming-message callbacks of one
// device. Callbacks never run on the reader thread: a callback may call any
// export (read, write, even a request that only the reader thread can
// answer). They run one at a time, in the order their messages arrived.
//
// The thread starts with the first callback posted and stops when the
// owner goes. A callback may drop the last reference to its own device (by
// closing it); the thread then finishes by itself, touching nothing of the
// owner.
#pragma once

#include <memory>

namespace kx {

class cPassThruChannel;

class cIncomingCallbacks {
public:
    cIncomingCallbacks();
    // Stops the thread; waits for a callback that is running unless called
    // from that callback.
    ~cIncomingCallbacks();

    cIncomingCallbacks(const cIncomingCallbacks&) = delete;
    cIncomingCallbacks& operator=(const cIncomingCallbacks&) = delete;

    // Queues one call of `channel`'s callback (as set when it runs).
    void Post(const std::shared_ptr<cPassThruChannel>& channel);

private:
    struct sState;
    std::shared_ptr<sState> m_state;
};

}  // namespace kx
