// The owner of a device session: a probe, the session of a PassThruOpen
// until the device table takes it, the session of a firmware update, and a
// session that leaves the device table. An owner ends its session one way
// only: the connection is marked broken (the link stops, every waiter wakes,
// the reader thread is joined) and then the owner lets go; the session is
// destroyed then, or when a call still using it (a table lookup) is done.
//
// Failures name their session by a weak reference (errors.h), which the
// owner's shared ownership makes possible: once the owner has ended the
// session, a failure still on its way up names none, so no failure path can
// reach a session that is gone.
#pragma once

#include <cstddef>
#include <memory>

namespace kx {

class cPassThruState;

class cSessionOwner {
public:
    cSessionOwner() = default;
    cSessionOwner(std::nullptr_t) {}
    explicit cSessionOwner(std::shared_ptr<cPassThruState> session);
    ~cSessionOwner() { Reset(); }
    cSessionOwner(cSessionOwner&& other) noexcept = default;
    // Ends the session held before taking the other one's.
    cSessionOwner& operator=(cSessionOwner&& other) noexcept;
    cSessionOwner(const cSessionOwner&) = delete;
    cSessionOwner& operator=(const cSessionOwner&) = delete;

    // Marks the session broken and lets it go; nothing when empty.
    void Reset() noexcept;
    // Hands the session to the device table, which ends it from then on;
    // the owner is empty afterwards.
    std::shared_ptr<cPassThruState> Release() noexcept { return std::move(m_session); }

    explicit operator bool() const { return static_cast<bool>(m_session); }
    cPassThruState* get() const { return m_session.get(); }
    cPassThruState& operator*() const { return *m_session; }
    cPassThruState* operator->() const { return m_session.get(); }

private:
    std::shared_ptr<cPassThruState> m_session;
};

}  // namespace kx
