// Locks of the library's shared state, over POSIX threads (on Windows the
// winpthreads library, linked statically).
//
// `Lock` is a mutex with an initialised flag; `BufferLock` adds a condition
// variable whose timed waits end at a `Deadline`. Deadlines are points on a
// monotonic clock, so a change of the wall clock neither ends a wait early
// nor stretches it; each system's way of waiting against that clock lives in
// platform/<system>/lock_wait.cpp. Portable code includes only this header,
// never <pthread.h> itself.
//
// A primitive that fails raises `vexaErrorThread` for the lock's session
// (null when the owner has none).
#pragma once

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "errors.h"
#include "platform/clock.h"

namespace kx {

// The moment at which a wait gives up, in microseconds of
// platform::MonotonicMicros(). Copyable; fixed once made, so a wait that
// loops keeps one deadline for all its rounds.
class Deadline {
public:
    static Deadline AtMicros(std::uint64_t monotonicMicros) { return Deadline(monotonicMicros); }
    static Deadline AfterMicros(std::uint64_t micros) {
        std::uint64_t now = platform::MonotonicMicros();
        std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
        return Deadline(micros > limit - now ? limit : now + micros);
    }
    static Deadline AfterMs(std::uint32_t ms) { return AfterMicros(static_cast<std::uint64_t>(ms) * 1000u); }

    std::uint64_t Micros() const { return m_micros; }
    bool Passed() const { return platform::MonotonicMicros() >= m_micros; }
    // Microseconds left; 0 once passed.
    std::uint64_t RemainingMicros() const {
        std::uint64_t now = platform::MonotonicMicros();
        return now >= m_micros ? 0 : m_micros - now;
    }

private:
    explicit Deadline(std::uint64_t micros) : m_micros(micros) {}
    std::uint64_t m_micros;
};

namespace platform {
// Initialises `cond` so that WaitForDeadline can measure against the
// monotonic clock. Returns 0 or the thread library's error number.
int InitDeadlineCondition(pthread_cond_t* cond);
// With `mutex` held: waits on `cond` until it is signalled or `deadline`
// passes. Returns 0 (woken; possibly spuriously), ETIMEDOUT (the deadline
// has passed, also when it had passed before the call) or the thread
// library's error number.
int WaitForDeadline(pthread_cond_t* cond, pthread_mutex_t* mutex, const Deadline& deadline);
}  // namespace platform

// A mutex with an initialised flag: 1 while the mutex exists, 0 once the
// owner's destruction has begun. Not recursive. The owner must make sure
// that no thread starts using the lock once its destruction has begun.
class Lock {
public:
    explicit Lock(cPassThruState* session = nullptr) : m_session(session) {
        int rc = pthread_mutex_init(&m_mutex, nullptr);
        if (rc != 0) throw KX_THREAD_ERROR(session, rc);
        m_initialised = 1;
    }
    virtual ~Lock() {
        m_initialised = 0;
        pthread_mutex_destroy(&m_mutex);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void Acquire() {
        int rc = pthread_mutex_lock(&m_mutex);
        if (rc != 0) throw KX_THREAD_ERROR(m_session, rc);
    }
    void Release() {
        int rc = pthread_mutex_unlock(&m_mutex);
        if (rc != 0) throw KX_THREAD_ERROR(m_session, rc);
    }
    // For destructors and unwinding: a failure here means the lock was
    // misused and there is no one left to tell.
    void ReleaseQuietly() noexcept { pthread_mutex_unlock(&m_mutex); }

    // Read with the mutex held.
    bool IsInitialised() const { return m_initialised != 0; }

    cPassThruState* ErrorSession() const { return m_session; }

protected:
    pthread_mutex_t* Mutex() { return &m_mutex; }
    // Marks the start of destruction; with the mutex held.
    void ClearInitialised() { m_initialised = 0; }

private:
    pthread_mutex_t m_mutex;
    std::uint32_t m_initialised = 0;
    cPassThruState* m_session;
};

// Holds a Lock for a scope; Release() gives it up early (for instance before
// building an exception whose construction takes other locks).
class LockGuard {
public:
    explicit LockGuard(Lock& lock) : m_lock(lock) {
        m_lock.Acquire();
        m_held = true;
    }
    ~LockGuard() {
        if (m_held) m_lock.ReleaseQuietly();
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void Release() {
        if (!m_held) return;
        m_held = false;
        m_lock.Release();
    }

private:
    Lock& m_lock;
    bool m_held = false;
};

// A mutex, a condition variable and the initialised flag: the lock of a
// buffer that one side fills and the other waits on.
//
// Destruction is safe with threads still waiting: Shutdown() clears the
// flag, wakes every waiter and returns only once none is left inside
// WaitUntil(), so no waiter ever touches the mutex or the owner's data after
// they are gone. A waiter sees IsInitialised() false and must leave at once.
// A most-derived owner calls Shutdown() first thing in its destructor, while
// its own members still exist; the BufferLock destructor calls it too (a
// second call does nothing).
class BufferLock : public Lock {
public:
    explicit BufferLock(cPassThruState* session = nullptr) : Lock(session) {
        int rc = platform::InitDeadlineCondition(&m_cond);
        if (rc != 0) throw KX_THREAD_ERROR(session, rc);
    }
    ~BufferLock() override {
        Shutdown();
        pthread_cond_destroy(&m_cond);
    }

    // With the mutex held: waits until Broadcast() or the deadline. Returns
    // 0 (woken, possibly spuriously: the caller re-checks its condition),
    // ETIMEDOUT, or the thread library's error number for the caller to
    // raise with its own name. Returns 0 at once when destruction has begun.
    int WaitUntil(const Deadline& deadline) {
        if (!IsInitialised()) return 0;
        ++m_waiters;
        int rc = platform::WaitForDeadline(&m_cond, Mutex(), deadline);
        --m_waiters;
        // The last waiter out lets a waiting Shutdown() go on.
        if (!IsInitialised() && m_waiters == 0) pthread_cond_broadcast(&m_cond);
        return rc;
    }

    // With the mutex held: wakes every waiter. Costs nothing without waiters.
    void Broadcast() {
        if (m_waiters == 0) return;
        int rc = pthread_cond_broadcast(&m_cond);
        if (rc != 0) throw KX_THREAD_ERROR(ErrorSession(), rc);
    }

    // With the mutex held: threads now inside WaitUntil().
    std::uint32_t WaitersLocked() const { return m_waiters; }
    // Takes the mutex.
    std::uint32_t Waiters() {
        LockGuard guard(*this);
        return m_waiters;
    }

protected:
    void Shutdown() noexcept {
        if (pthread_mutex_lock(Mutex()) != 0) return;
        if (IsInitialised()) {
            ClearInitialised();
            pthread_cond_broadcast(&m_cond);
        }
        while (m_waiters != 0) {
            if (pthread_cond_wait(&m_cond, Mutex()) != 0) break;
        }
        pthread_mutex_unlock(Mutex());
    }

private:
    pthread_cond_t m_cond;
    std::uint32_t m_waiters = 0;
};

}  // namespace kx
