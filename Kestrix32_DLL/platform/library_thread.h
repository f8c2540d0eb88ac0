// Threads of the library. Every thread the library starts runs its body
// through cLibraryThread, so that an application that unloads the library
// never hangs, and no thread runs the library's code once the module is gone.
//
// Windows. A body runs on a thread of the system's thread pool, and a join
// waits for the body to have returned into the pool, not for a thread to
// end. A thread's end needs the loader lock, which FreeLibrary holds while
// the module's objects are destroyed; a join that waited for it there would
// never return. The pool signals a join once the body has returned into the
// system's code, so from then on nothing of the library runs on that thread
// and the module may be unmapped. At process exit the system has ended every
// other thread before the module's objects are destroyed: ProcessExiting()
// is true from then on and a join returns at once.
//
// Linux. A body runs on a thread of its own; dlclose and exit destroy the
// module's objects while its threads still run, and a join waits for the
// thread.
//
// What a body must do: once its owner asks it to stop (by the owner's own
// means: a stopped stream, a closed queue) it returns soon, and from then on
// it loads no library, starts no thread and calls nothing of the
// application, since its join may run under the loader lock.
#pragma once

#include <functional>
#include <memory>

namespace kx::platform {

class cLibraryThread {
public:
    // No thread.
    cLibraryThread() = default;
    // Starts `body` on a library thread. Raises std::system_error when the
    // system gives none; `body` has not run then.
    explicit cLibraryThread(std::function<void()> body);
    // A thread still held is detached.
    ~cLibraryThread();
    cLibraryThread(cLibraryThread&& other) noexcept = default;
    // Detaches the thread held before taking the other one.
    cLibraryThread& operator=(cLibraryThread&& other) noexcept;
    cLibraryThread(const cLibraryThread&) = delete;
    cLibraryThread& operator=(const cLibraryThread&) = delete;

    // True while a started thread is neither joined nor detached.
    bool Joinable() const { return static_cast<bool>(m_run); }
    // Waits until the body has returned and the thread has left the
    // library's code (at once when ProcessExiting()); the object holds no
    // thread afterwards. Must not run on the thread itself.
    void Join();
    // Lets the thread end on its own; the object holds no thread afterwards.
    // May run on the thread itself.
    void Detach();

private:
    struct sRun;  // the system's thread and its completion, per system
    std::shared_ptr<sRun> m_run;
};

// True once the process is ending with the library's threads gone before it
// (Windows, from the module's detach at process exit). Nothing may wait for
// a library thread then, nor take a lock one of them may have held.
bool ProcessExiting();

}  // namespace kx::platform
