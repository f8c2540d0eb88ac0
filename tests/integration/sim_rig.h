// One simulated device and a device session on it, over the transport under
// test: the simulator's in-process pair, or the system's real endpoint (a pty
// on Linux, a named pipe under wine) opened by the library's own device port.
// Every frame the device received is recorded. Shared by the session and
// device command tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "errors.h"
#include "eventually.h"
#include "host/simulator.h"
#include "scratch_folder.h"
#include "scripted_device.h"
#include "session/cPassThruState.h"
#include "session/vexa_payloads.h"
#include "simulated_responder.h"
#include "wformat.h"

namespace kxtest {

// How a call ended: its error's status, text and kind, or none.
struct Outcome {
    bool failed = false;
    bool disconnect = false;
    std::int32_t status = 0;
    std::string text;
};

template <class Call>
inline Outcome Attempt(Call&& call) {
    Outcome out;
    try {
        call();
    } catch (const kx::vexaErrorBase& error) {
        out.failed = true;
        out.disconnect = error.IsDisconnect();
        out.status = error.Status();
        out.text = kx::Narrow(error.TextString());
    }
    return out;
}

// Where the session meets the simulated device: a scripted stream in the
// test's own process (the device's model answers on the writer's thread), the
// simulator's in-process pair, or the system's endpoint.
enum class eRig { ScriptedStream, InProcess, SystemEndpoint };

inline std::string RigName(const testing::TestParamInfo<eRig>& info) {
    switch (info.param) {
        case eRig::ScriptedStream:
            return "ScriptedStream";
        case eRig::InProcess:
            return "InProcess";
        case eRig::SystemEndpoint:
            return "SystemEndpoint";
    }
    return "?";
}

// One simulated device and a session on it, over the rig under test.
class SimRig {
public:
    SimRig(eRig rig, kx::sSessionTimings timings = {}, kxsim::sDeviceConfig config = Healthy()) {
        std::wstring name = L"USB\\VID_3A7C&PID_0432\\" + std::wstring(config.serial.begin(), config.serial.end());
        if (rig == eRig::ScriptedStream) {
            m_model = std::make_unique<cSimulatedResponder>(config);
            m_scripted.SetResponder(m_model->Responder());
            auto stream = std::make_unique<kx::cAttachedStream>([this](const std::wstring&) {
                m_host = std::make_shared<cInProcessHost>(m_scripted);
                return m_host;
            });
            m_session = std::make_unique<kx::cPassThruState>(name, 1, std::move(stream), timings);
            m_session->StartLink();
            return;
        }
        const auto kind = rig == eRig::InProcess ? kxsim::eTransportKind::InProcess : kxsim::eTransportKind::System;
        kxsim::sSimulatorOptions options;
        options.transport = kind;
        if (kind == kxsim::eTransportKind::System) {
            m_scratch = std::make_unique<kxtest::cScratchFolder>("kxss");
            options.folder = (*m_scratch / "kxsim").string();
        }
        options.trace = [this](const std::string&, const kxsim::sTraceEvent& e) {
            if (e.kind != kxsim::eTraceKind::FromHost) return;
            std::lock_guard<std::mutex> guard(m_lock);
            m_fromHost.push_back(e.frame);
        };
        kxsim::sScenario scenario;
        scenario.devices.push_back(config);
        m_sim = std::make_unique<kxsim::cSimulator>(scenario, options);

        std::unique_ptr<kx::cDeviceStream> stream;
        if (kind == kxsim::eTransportKind::InProcess) {
            stream =
                std::make_unique<kx::cAttachedStream>([this](const std::wstring&) -> std::shared_ptr<kx::cByteStream> {
                    std::unique_ptr<kx::cByteStream> end = m_sim->Open(0);
                    if (!end) throw kx::vexaError(nullptr, L"   !!Failed to open device at path 'in-process'");
                    return std::shared_ptr<kx::cByteStream>(std::move(end));
                });
        } else {
            const std::string endpoint = m_sim->Device(0).Endpoint();
            name.assign(endpoint.begin(), endpoint.end());
        }
        m_session = std::make_unique<kx::cPassThruState>(name, 1, std::move(stream), timings);
        // The endpoint appears shortly after the simulator starts; the last
        // try's error is the rig's when it never does.
        const bool started = kxtest::Eventually([&] {
            try {
                m_session->StartLink();
                return true;
            } catch (const kx::vexaError&) {
                return false;
            }
        });
        if (!started) m_session->StartLink();
    }
    ~SimRig() {
        m_session->MarkConnectionBroken();
        m_session.reset();
        m_sim.reset();
    }

    static kxsim::sDeviceConfig Healthy() { return cSimulatedResponder::Healthy(); }

    kx::cPassThruState& S() { return *m_session; }
    bool WaitFor(const std::function<bool(const kxsim::cSimDevice&)>& pred) {
        if (!m_model) return m_sim->Device(0).WaitFor(pred, 10000);
        return kxtest::Eventually([&] {
            bool holds = false;
            Device([&](kxsim::cSimDevice& d) { holds = pred(d); });
            return holds;
        });
    }
    // Waits until the session's reader is blocked in a read. Only the scripted
    // stream shows it; on the other rigs an answered request has shown the
    // reader running, and that is all there is to wait for.
    bool AwaitReader() { return !m_host || m_host->AwaitReader(); }
    // Runs `f` on the device; on the scripted stream, what the device says
    // meanwhile is sent and its leaving the bus unplugs the stream.
    template <class F>
    void Device(F&& f) {
        if (!m_model) return m_sim->Device(0).Control(std::forward<F>(f));
        if (!m_model->Control(m_scripted, std::forward<F>(f)) && m_host) m_host->Unplug();
    }
    // The frames the device received, in order.
    std::vector<std::vector<std::uint8_t>> FromHost() {
        if (m_model) {
            std::vector<std::vector<std::uint8_t>> frames;
            for (const kx::vexa::cWireFrame& f : m_scripted.Requests())
                frames.emplace_back(f.Data(), f.Data() + f.Size());
            return frames;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        return m_fromHost;
    }
    std::size_t RequestCount() { return FromHost().size(); }
    // The last frame the device received; an empty frame when none came.
    kx::vexa::cWireFrame LastRequest() {
        const auto frames = FromHost();
        if (frames.empty()) return kx::vexa::cWireFrame();
        return kx::vexa::cWireFrame::FromBytes(kx::vexa::cByteSpan(frames.back().data(), frames.back().size()));
    }

private:
    std::mutex m_lock;
    std::vector<std::vector<std::uint8_t>> m_fromHost;
    std::unique_ptr<kxtest::cScratchFolder> m_scratch;
    std::unique_ptr<kxsim::cSimulator> m_sim;
    // The scripted stream.
    cScriptedDevice m_scripted;
    std::unique_ptr<cSimulatedResponder> m_model;
    std::shared_ptr<cInProcessHost> m_host;
    std::unique_ptr<kx::cPassThruState> m_session;
};

inline kxsim::sFaultRule Rule(std::uint16_t command, kxsim::eFaultAction action) {
    kxsim::sFaultRule rule;
    rule.command = command;
    rule.action = action;
    return rule;
}

}  // namespace kxtest
