// Library threads on Windows: each body is a long-running callback of the
// process's thread pool. The pool sets the run's completion event only after
// the callback has returned into the pool's own code, which is what a join
// waits for; the pool thread itself goes on living without the library, so
// no join ever needs a thread to end (and with it the loader lock).
//
// The module's entry point notes process exit: the system has then ended
// every other thread already, and nothing may wait for them.
#include "platform/library_thread.h"

#include <windows.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>

namespace kx::platform {

namespace {
std::atomic<bool> g_processExiting{false};
}  // namespace

struct cLibraryThread::sRun {
    std::function<void()> body;
    HANDLE done = nullptr;  // manual reset; set by the pool once the callback has returned
    std::mutex lock;        // guards the two flags
    bool finished = false;  // the body has returned
    bool detached = false;  // nobody waits for `done`

    ~sRun() {
        if (done) CloseHandle(done);
    }

    static void CALLBACK Run(PTP_CALLBACK_INSTANCE instance, void* context) {
        auto* held = static_cast<std::shared_ptr<sRun>*>(context);
        const std::shared_ptr<sRun> run = std::move(*held);
        delete held;
        try {
            run->body();
            run->body = nullptr;  // what the body holds goes before any join returns
        } catch (...) {
            std::terminate();  // as for any thread whose body raises
        }
        std::lock_guard<std::mutex> guard(run->lock);
        run->finished = true;
        // The event must stay open until the pool sets it: a joiner holds
        // the run until then. A detached run closes it as the last owner.
        if (!run->detached) SetEventWhenCallbackReturns(instance, run->done);
    }
};

cLibraryThread::cLibraryThread(std::function<void()> body) : m_run(std::make_shared<sRun>()) {
    m_run->body = std::move(body);
    m_run->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_run->done) {
        const DWORD error = GetLastError();
        m_run.reset();
        throw std::system_error(static_cast<int>(error), std::system_category(), "CreateEvent");
    }
    TP_CALLBACK_ENVIRON environment;
    InitializeThreadpoolEnvironment(&environment);
    SetThreadpoolCallbackRunsLong(&environment);
    auto* context = new std::shared_ptr<sRun>(m_run);
    const BOOL submitted = TrySubmitThreadpoolCallback(&sRun::Run, context, &environment);
    const DWORD error = GetLastError();
    DestroyThreadpoolEnvironment(&environment);
    if (!submitted) {
        delete context;
        m_run.reset();
        throw std::system_error(static_cast<int>(error), std::system_category(), "TrySubmitThreadpoolCallback");
    }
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
    if (!ProcessExiting()) WaitForSingleObject(m_run->done, INFINITE);
    m_run.reset();
}

void cLibraryThread::Detach() {
    if (!m_run) return;
    bool finished;
    {
        std::lock_guard<std::mutex> guard(m_run->lock);
        finished = m_run->finished;
        m_run->detached = true;
    }
    // A body that has returned asked the pool to set the event; it is set
    // in a moment, and only then may the event close.
    if (finished && !ProcessExiting()) WaitForSingleObject(m_run->done, INFINITE);
    m_run.reset();
}

bool ProcessExiting() { return g_processExiting.load(); }

}  // namespace kx::platform

// The module's entry point. The C runtime calls it before it destroys the
// module's objects.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) kx::platform::g_processExiting.store(true);
    return TRUE;
}
