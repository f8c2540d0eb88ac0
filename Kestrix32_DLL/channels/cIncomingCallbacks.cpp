#include "channels/cIncomingCallbacks.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "channels/cPassThruChannel.h"
#include "platform/library_thread.h"

namespace kx {

// Shared by the owner and the thread, so that a thread left to finish alone
// (a callback closed its own device) still has its queue.
struct cIncomingCallbacks::sState {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::weak_ptr<cPassThruChannel>> queue;
    bool stopping = false;
    platform::cLibraryThread thread;

    void Main();
};

namespace {
// The callback queue whose thread this is (none on other threads).
thread_local const void* t_runningQueue = nullptr;
}  // namespace

void cIncomingCallbacks::sState::Main() {
    t_runningQueue = this;
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [&] { return stopping || !queue.empty(); });
        if (stopping) break;
        std::weak_ptr<cPassThruChannel> next = std::move(queue.front());
        queue.pop_front();
        guard.unlock();
        if (std::shared_ptr<cPassThruChannel> channel = next.lock()) channel->CallIncomingCallback();
        guard.lock();
    }
    t_runningQueue = nullptr;
}

cIncomingCallbacks::cIncomingCallbacks() : m_state(std::make_shared<sState>()) {}

cIncomingCallbacks::~cIncomingCallbacks() {
    if (platform::ProcessExiting()) {
        // The thread is gone with every other; its lock may be held for good.
        m_state->thread.Detach();
        return;
    }
    platform::cLibraryThread thread;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stopping = true;
        m_state->queue.clear();
        thread = std::move(m_state->thread);
    }
    m_state->wake.notify_all();
    if (!thread.Joinable()) return;
    if (t_runningQueue == m_state.get())
        thread.Detach();  // a callback is ending its own device: the loop ends after it
    else
        thread.Join();
}

void cIncomingCallbacks::Post(const std::shared_ptr<cPassThruChannel>& channel) {
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->stopping) return;
        m_state->queue.push_back(channel);
        if (!m_state->thread.Joinable()) {
            std::shared_ptr<sState> state = m_state;
            m_state->thread = platform::cLibraryThread([state] { state->Main(); });
        }
    }
    m_state->wake.notify_one();
}

}  // namespace kx
