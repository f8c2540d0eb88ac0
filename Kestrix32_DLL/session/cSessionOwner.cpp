/*
 * Move assignment ends the held session through Reset, which does nothing on an empty owner.
 */
#include "session/cSessionOwner.h"

#include "session/cPassThruState.h"

namespace kx {

cSessionOwner::cSessionOwner(std::shared_ptr<cPassThruState> session) : m_session(std::move(session)) {}

cSessionOwner& cSessionOwner::operator=(cSessionOwner&& other) noexcept {
    // Without this test a self-move would end the session being kept.
    if (this != &other) {
        Reset();
        m_session = std::move(other.m_session);
    }
    return *this;
}

void cSessionOwner::Reset() noexcept {
    if (!m_session) return;
    m_session->MarkConnectionBroken();
    m_session.reset();
}

}  // namespace kx
