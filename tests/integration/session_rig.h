// A device session over the scripted in-process link to the simulated
// device's model (cSimulatedResponder), and a channel
// that records what the dispatcher hands it. Shared by the session tests.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "channels/cCAN.h"
#include "diag/log.h"
#include "link/pt_vlenfifo.h"
#include "scripted_device.h"
#include "simulated_responder.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"

namespace kxtest {

// Short waits for the tests whose subject is a time-out.
inline kx::sSessionTimings ShortTimings() { return kx::sSessionTimings{300, 50}; }

// Requests of the session travel over an in-process host to the device, whose responder asks the
// model for the answer. The link's factory captures this, so a rig must stay where it was built.
struct SessionRig {
    cScriptedDevice device;
    cSimulatedResponder model;
    // Empty until the stream calls the factory in the constructor. Tests use it to pull the plug.
    std::shared_ptr<cInProcessHost> host;
    std::unique_ptr<kx::cPassThruState> session;

    // With start false the session exists but its link was not started, for tests of requests made
    // too early.
    explicit SessionRig(kx::sSessionTimings timings = {}, bool start = true,
                        kxsim::sDeviceConfig config = cSimulatedResponder::Healthy())
        : model(std::move(config)) {
        device.SetResponder(model.Responder());
        auto stream = std::make_unique<kx::cAttachedStream>([this](const std::wstring&) {
            host = std::make_shared<cInProcessHost>(device);
            return host;
        });
        session = std::make_unique<kx::cPassThruState>(L"USB\\VID_3A7C&PID_0432\\TEST0001", 1, std::move(stream),
                                                       timings);
        if (start) session->StartLink();
    }
    ~SessionRig() {
        // Breaking the connection first ends the reader thread, so it cannot touch the device or
        // the model while the members are destroyed.
        session->MarkConnectionBroken();
        session.reset();
    }
    kx::cPassThruState& S() { return *session; }
    // The last request the device received.
    kx::vexa::cWireFrame LastRequest() {
        auto all = device.Requests();
        return all.empty() ? kx::vexa::cWireFrame() : all.back();
    }
};

// A CAN channel on `session` (which the caller keeps alive) whose
// reader-thread hooks record what the dispatcher hands them.
inline kx::sChannelSetup RecordingSetup(kx::cPassThruState* session) {
    kx::sChannelSetup setup;
    // Shares the pointer without owning the session: the control block is empty, so releasing it
    // deletes nothing. It also keeps a channel registered with the session from holding it alive.
    setup.session = std::shared_ptr<kx::cPassThruState>(std::shared_ptr<void>(), session);
    setup.channelId = 7;
    setup.protocolId = CAN;
    setup.baudRate = 500000;
    return setup;
}

class cRecordingChannel : public kx::cHSCAN {
public:
    // The channel base is a virtual base, so the most derived class has to initialise it. Classes
    // derived from this one must do so again.
    explicit cRecordingChannel(kx::cPassThruState* session)
        : kx::cPassThruChannel(RecordingSetup(session)), kx::cHSCAN(RecordingSetup(session)), m_session(session) {}

    void OnInboundData(kx::vexa::cVexaAddress, const kx::vexa::sRxRecord& record) override {
        PASSTHRU_MSG msg{};
        msg.ProtocolID = 5;
        msg.Timestamp = record.timestamp;
        msg.DataSize = static_cast<std::uint32_t>(record.data.size());
        std::memcpy(msg.Data, record.data.data(), record.data.size());
        Rx().PushMsg(msg);
        // Counted after the push, so a test that sees the count finds the message in the FIFO.
        inbound.fetch_add(1);
    }
    void OnIndication(const kx::vexa::cFrameView& frame) override {
        std::lock_guard<std::mutex> guard(m_lock);
        indications.push_back(frame.Header().minTid);
    }
    void OnPeriodicAdded(kx::vexa::cVexaAddress, const PASSTHRU_MSG& msg, std::uint32_t handle,
                         std::uint32_t msgId) override {
        std::lock_guard<std::mutex> guard(m_lock);
        periodicAdded.push_back({msg.DataSize, handle, msgId});
        // Notes whether a response already sat in a slot when this hook ran. It must not: the
        // channel has to know the entry before the waiter resumes.
        sawResponseWaiting = m_session->Slots().FramesWaiting() != 0;
    }
    void OnRepeatAdded(kx::vexa::cVexaAddress, const kx::sRepeatMessageSetup& setup, std::uint32_t handle,
                       std::uint32_t id) override {
        std::lock_guard<std::mutex> guard(m_lock);
        repeatAdded.push_back({setup.interval, handle, id});
    }
    void ClearReceiveQueue() override {
        Rx().Clear();
        clears.fetch_add(1);
    }
    void SetTxQueueFull() override { txQueueFull.store(true); }
    // Reads and clears the mark in one step, so it can be taken once only.
    bool TakeTxQueueFull() override { return txQueueFull.exchange(false); }
    void Dump() override { kx::Log().Line(L"  chan[7]: Protocol=5:CAN"); }

    kx::cVFrameFIFO_ptmsg& Rx() { return ReceiveFifo(); }
    // Returns a copy made under the lock, as the hook may be adding entries on the reader thread.
    std::vector<std::uint16_t> Indications() {
        std::lock_guard<std::mutex> guard(m_lock);
        return indications;
    }

    struct Added {
        // The meaning of first depends on the list: the data size for periodic messages, the
        // interval for repeat messages.
        std::uint32_t first, handle, id;
    };
    std::atomic<int> inbound{0};
    std::atomic<int> clears{0};
    std::atomic<bool> txQueueFull{false};
    std::vector<std::uint16_t> indications;
    std::vector<Added> periodicAdded;
    std::vector<Added> repeatAdded;
    bool sawResponseWaiting = false;

private:
    kx::cPassThruState* m_session;
    std::mutex m_lock;
};

}  // namespace kxtest
