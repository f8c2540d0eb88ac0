// Library threads on Linux: a thread of its own per body. The module's
// objects are destroyed (dlclose, exit) while the threads still run, so a
// join is a plain join.
#include "platform/library_thread.h"

#include <thread>

namespace kx::platform {

struct cLibraryThread::sRun {
    std::thread thread;
};

cLibraryThread::cLibraryThread(std::function<void()> body) : m_run(std::make_shared<sRun>()) {
    m_run->thread = std::thread(std::move(body));
}

cLibraryThread::~cLibraryThread() { Detach(); }

cLibraryThread& cLibraryThread::operator=(cLibraryThread&& other) noexcept {
    if (this != &other) {
        Detach();
        m_run = std::move(other.m_run);
    }
    return *this;
}

void cLibraryThread::Join() {
    if (!m_run) return;
    m_run->thread.join();
    m_run.reset();
}

void cLibraryThread::Detach() {
    if (!m_run) return;
    m_run->thread.detach();
    m_run.reset();
}

bool ProcessExiting() { return false; }

}  // namespace kx::platform
