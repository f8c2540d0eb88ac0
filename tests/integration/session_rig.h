// A device session over the scripted in-process link to the simulated
// device's model (cSimulatedResponder), and a channel
// that records what the dispatcher hands it. Shared by the session tests.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "channels/cPassThruChannel.h"
#include "link/pt_vlenfifo.h"
#include "scripted_device.h"
#include "simulated_responder.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"

namespace kxtest {

// Short waits for the tests whose subject is a time-out.
inline kx::sSessionTimings ShortTimings() { return kx::sSessionTimings{300, 50}; }

struct SessionRig {
    cScriptedDevice device;
    cSimulatedResponder model;
    std::shared_ptr<cInProcessHost> host;
    std::unique_ptr<kx::cPassThruState> session;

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

class cRecordingChannel : public kx::cPassThruChannel {
public:
    explicit cRecordingChannel(kx::cPassThruState* session)
        : m_session(session), m_rx(&m_rxOverflow, session, 1 << 16) {}

    kx::cPassThruState* Session() const override { return m_session; }
    std::uint32_t GetProtocolID() const override { return 5; }

    void OnInboundData(const kx::vexa::sRxRecord& record) override {
        PASSTHRU_MSG msg{};
        msg.ProtocolID = 5;
        msg.Timestamp = record.timestamp;
        msg.DataSize = static_cast<std::uint32_t>(record.data.size());
        std::memcpy(msg.Data, record.data.data(), record.data.size());
        m_rx.PushMsg(msg);
        inbound.fetch_add(1);
    }
    void OnIndication(const kx::vexa::cFrameView& frame) override {
        std::lock_guard<std::mutex> guard(m_lock);
        indications.push_back(frame.Header().minTid);
    }
    void OnPeriodicAdded(const PASSTHRU_MSG& msg, std::uint32_t handle, std::uint32_t msgId) override {
        std::lock_guard<std::mutex> guard(m_lock);
        periodicAdded.push_back({msg.DataSize, handle, msgId});
        sawResponseWaiting = m_session->Slots().FramesWaiting() != 0;
    }
    void OnRepeatAdded(const kx::sRepeatMessageSetup& setup, std::uint32_t handle, std::uint32_t id) override {
        std::lock_guard<std::mutex> guard(m_lock);
        repeatAdded.push_back({setup.interval, handle, id});
    }
    void ClearReceiveQueue() override {
        m_rx.Clear();
        clears.fetch_add(1);
    }
    void SetTxQueueFull() override { txQueueFull.store(true); }
    bool TakeTxQueueFull() override { return txQueueFull.exchange(false); }
    void CloseReceiveQueue() override { m_rx.Close(); }
    void Dump() override { kx::Log().Line(L"  chan[7]: Protocol=5:CAN"); }

    kx::cVFrameFIFO_ptmsg& Rx() { return m_rx; }
    std::vector<std::uint16_t> Indications() {
        std::lock_guard<std::mutex> guard(m_lock);
        return indications;
    }

    struct Added {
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
    std::atomic<bool> m_rxOverflow{false};
    kx::cVFrameFIFO_ptmsg m_rx;
    std::mutex m_lock;
};

}  // namespace kxtest
