/*
 * Keeps the state common to all channel families: the pin pair, serialised writes, the receive
 * path and the callback handover. Deliver pushes a message into the receive FIFO and may post the
 * channel to the session's callback queue, whose thread later enters CallIncomingCallback. Writes
 * and the callback use separate locks, so a long write does not keep Deliver waiting on a lock
 * taken here.
 */
#include "channels/cPassThruChannel.h"

#include "channels/transmit.h"
#include "diag/log.h"
#include "session/cPassThruState.h"

namespace kx {

namespace {

// Both pins share one atomic word, so a reader never pairs a new pin with an old one: (6, 14)
// becomes 0x000000060000000E.
std::uint64_t PackPins(sPinPair pins) { return (static_cast<std::uint64_t>(pins.a) << 32) | pins.b; }

}  // namespace

cPassThruChannel::cPassThruChannel(const sChannelSetup& setup)
    : m_session(setup.session),
      m_channelId(setup.channelId),
      m_protocolId(setup.protocolId),
      m_pins(PackPins(setup.pins)),
      m_connectFlags(setup.connectFlags),
      m_baudRate(setup.baudRate),
      m_rx(&m_rxOverflow, setup.session.get()),
      m_lb(&m_lbLost, setup.session.get()) {}

cPassThruChannel::~cPassThruChannel() = default;

sPinPair cPassThruChannel::Pins() const {
    const std::uint64_t packed = m_pins.load();
    return sPinPair{static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

void cPassThruChannel::SetPins(sPinPair pins) { m_pins.store(PackPins(pins)); }

void cPassThruChannel::WriteMsgs(const PASSTHRU_MSG* msgs, std::uint32_t count, std::uint32_t* pNumMsgs,
                                 std::uint32_t timeout) {
    std::lock_guard<std::mutex> guard(m_writeLock);
    cTransmitTransaction(*this, msgs, count, timeout).Run(pNumMsgs);
}

void cPassThruChannel::Deliver(const PASSTHRU_MSG& msg) {
    // The push comes first, so the message is already queued when the callback is posted.
    if (!m_rx.PushMsg(msg)) return;
    {
        std::lock_guard<std::mutex> guard(m_callbackLock);
        if (!m_callback) return;
    }
    m_session->IncomingCallbacks().Post(shared_from_this());
}

void cPassThruChannel::SetIncomingCallback(KX_INCOMING_MSG_CALLBACK callback, std::uint32_t context) {
    std::lock_guard<std::mutex> guard(m_callbackLock);
    m_callback = callback;
    m_callbackContext = context;
}

void cPassThruChannel::CallIncomingCallback() {
    KX_INCOMING_MSG_CALLBACK callback;
    std::uint32_t context;
    {
        // Copied under the lock but called outside it, so the callback may itself set a new
        // callback without deadlocking.
        std::lock_guard<std::mutex> guard(m_callbackLock);
        callback = m_callback;
        context = m_callbackContext;
    }
    if (callback) callback(context);
}

void cPassThruChannel::DumpQueues() {
    Log().Line(L"    Message buf has:");
    m_rx.Dump();
    const bool loopback = Loopback();
    Log().Line(L"      Loopback %s", loopback ? L"enabled" : L"disabled");
    if (loopback) {
        Log().Line(L"    Loopback buf has:");
        m_lb.Dump();
    }
}

}  // namespace kx
