#include "channels/cIncomingCallbacks.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "channels/cPassThruChannel.h"

namespace kx {

// Shared by the owner and the thread, so that a thread left running after
// its owner went (a callback closed the device) still has its queue.
struct cIncomingCallbacks::sState {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::weak_ptr<cPassThruChannel>> queue;
    bool stopping = false;
    std::thread thread;

    static void Main(std::shared_ptr<sState> state) {
        std::unique_lock<std::mutex> guard(state->lock);
        for (;;) {
            state->wake.wait(guard, [&] { return state->stopping || !state->queue.empty(); });
            if (state->stopping) return;
            std::weak_ptr<cPassThruChannel> next = std::move(state->queue.front());
            state->queue.pop_front();
            guard.unlock();
            if (std::shared_ptr<cPassThruChannel> channel = next.lock()) channel->CallIncomingCallback();
            guard.lock();
        }
    }
};

cIncomingCallbacks::cIncomingCallbacks() : m_state(std::make_shared<sState>()) {}

cIncomingCallbacks::~cIncomingCallbacks() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->stopping = true;
        m_state->queue.clear();
        thread = std::move(m_state->thread);
    }
    m_state->wake.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

void cIncomingCallbacks::Post(const std::shared_ptr<cPassThruChannel>& channel) {
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->stopping) return;
        m_state->queue.push_back(channel);
        if (!m_state->thread.joinable()) m_state->thread = std::thread(&sState::Main, m_state);
    }
    m_state->wake.notify_one();
}

}  // namespace kx
