#include "ecu/serial_nodes.h"

#include <algorithm>

#include "ecu/obd2_service.h"

namespace kxsim {

namespace {

// What every node shares: its name, its place on the bus and its timer.
class cSerialNodeBase : public iEcu, protected iSerialNode {
public:
    cSerialNodeBase(std::string name, cSerialBus& bus, cScheduler& scheduler)
        : m_name(std::move(name)), m_bus(bus), m_scheduler(scheduler) {
        m_bus.Attach(this);
    }
    ~cSerialNodeBase() override {
        m_scheduler.Cancel(m_timer);
        m_bus.Detach(this);
    }
    const std::string& Name() const override { return m_name; }
    std::string Control(const std::vector<std::string>& words) override {
        if (words.size() == 1 && words[0] == "sent") return "ok " + std::to_string(m_sent);
        return "error: " + m_name + " knows only \"sent\"";
    }

protected:
    // Sends a message (its check byte added) at `priority`.
    void Send(const std::vector<std::uint8_t>& message, std::uint32_t priority = 8) {
        ++m_sent;
        m_bus.Transmit(this, SerialWireFrame(m_bus.Kind(), message), priority, {});
    }
    // The message part of a frame whose check byte is right; none otherwise.
    std::optional<std::vector<std::uint8_t>> Checked(const sSerialFrame& frame) const {
        if (frame.receiveError || frame.wire.empty()) return std::nullopt;
        std::vector<std::uint8_t> message(frame.wire.begin(), frame.wire.end() - 1);
        const auto check = SerialCheckByte(m_bus.Kind(), message);
        if (!check) return frame.wire;
        if (*check != frame.wire.back()) return std::nullopt;
        return message;
    }
    // Runs `tick` every `periodMicros`, the first after one period.
    void Every(std::uint64_t periodMicros, std::function<void()> tick) {
        if (periodMicros == 0) return;
        m_tick = std::move(tick);
        m_period = periodMicros;
        Schedule();
    }
    void StopTimer() {
        m_scheduler.Cancel(m_timer);
        m_timer = 0;
    }
    void RestartTimer() {
        if (m_period != 0 && !m_scheduler.Pending(m_timer)) Schedule();
    }
    cSerialBus& Bus() { return m_bus; }
    cScheduler& Scheduler() { return m_scheduler; }

private:
    void Schedule() {
        m_timer = m_scheduler.At(m_bus.Now() + m_period, [this] {
            m_tick();
            Schedule();
        });
    }

    std::string m_name;
    cSerialBus& m_bus;
    cScheduler& m_scheduler;
    cScheduler::tId m_timer = 0;
    std::uint64_t m_period = 0;
    std::function<void()> m_tick;
    std::uint32_t m_sent = 0;
};

// ---- J1850 VPW: SAE J1979 -------------------------------------------------

constexpr std::uint8_t kVpwRequestPriority = 0x68, kVpwFunctionalTarget = 0x6A, kVpwResponsePriority = 0x48,
                       kVpwResponseTarget = 0x6B, kVpwTester = 0xF1;
constexpr std::size_t kVpwMaxData = 7;   // J1979 data bytes a VPW frame carries
constexpr std::size_t kVpwInfoChunk = 4;  // mode 09 data bytes per frame

class cVpwObdEcu final : public cSerialNodeBase {
public:
    cVpwObdEcu(std::string name, const sSerialNodeSettings& s, cSerialBus& bus, cScheduler& scheduler)
        : cSerialNodeBase(std::move(name), bus, scheduler),
          m_address(s.address != 0 ? s.address : 0x10),
          m_service(Data(s)),
          m_status(s.bytes.empty() ? std::vector<std::uint8_t>{0x88, 0xFF, m_address, 0x03, 0x01} : s.bytes) {
        Every(std::uint64_t{s.periodMs == 0 ? 1000u : s.periodMs} * 1000, [this] { Send(m_status); });
    }

private:
    static sObd2Data Data(const sSerialNodeSettings& s) {
        sObd2Data d;
        d.pids = cObd2Service::IdleEngine();
        d.vin = s.vin;
        return d;
    }

    void OnSerialFrame(const sSerialFrame& frame) override {
        const auto message = Checked(frame);
        if (!message || message->size() < 5) return;
        const std::vector<std::uint8_t>& m = *message;
        if (m[0] != kVpwRequestPriority || (m[1] != kVpwFunctionalTarget && m[1] != m_address)) return;
        const std::vector<std::uint8_t> request(m.begin() + 3, m.end());
        for (const sAnswer& answer : m_service.Answer(request, m[1] == kVpwFunctionalTarget, frame.micros))
            for (const auto& data : Frames(answer.bytes)) {
                std::vector<std::uint8_t> out{kVpwResponsePriority, kVpwResponseTarget, m_address};
                out.insert(out.end(), data.begin(), data.end());
                Send(out);
            }
    }

    // An answer as VPW frames: one when it fits; a mode 09 answer (49 <pid>
    // <count> <items>) as numbered frames of four bytes, the items padded
    // with zeros in front to whole frames.
    static std::vector<std::vector<std::uint8_t>> Frames(const std::vector<std::uint8_t>& answer) {
        if (answer.size() <= kVpwMaxData || answer[0] != 0x49 || answer.size() < 3) {
            if (answer.size() > kVpwMaxData) return {};
            return {answer};
        }
        std::vector<std::uint8_t> items(answer.begin() + 3, answer.end());
        const std::size_t pad = (kVpwInfoChunk - items.size() % kVpwInfoChunk) % kVpwInfoChunk;
        items.insert(items.begin(), pad, 0x00);
        std::vector<std::vector<std::uint8_t>> frames;
        for (std::size_t i = 0; i < items.size(); i += kVpwInfoChunk) {
            std::vector<std::uint8_t> f{0x49, answer[1], static_cast<std::uint8_t>(i / kVpwInfoChunk + 1)};
            f.insert(f.end(), items.begin() + i, items.begin() + i + kVpwInfoChunk);
            frames.push_back(f);
        }
        return frames;
    }

    std::uint8_t m_address;
    cObd2Service m_service;
    std::vector<std::uint8_t> m_status;
};

// ---- J1708 / J1587 ---------------------------------------------------------

constexpr std::uint8_t kPidRequest = 0, kPidRoadSpeed = 84, kPidCoolant = 110, kPidEngineSpeed = 190;

class cJ1708EngineNode final : public cSerialNodeBase {
public:
    cJ1708EngineNode(std::string name, const sSerialNodeSettings& s, cSerialBus& bus, cScheduler& scheduler)
        : cSerialNodeBase(std::move(name), bus, scheduler), m_mid(s.mid) {
        Every(std::uint64_t{s.periodMs == 0 ? 1000u : s.periodMs} * 1000, [this] { Broadcast(); });
    }

private:
    // J1587 units: road speed 0.805 km/h a bit, engine speed 0.25 rpm a
    // bit (two bytes, low first), coolant 1 degree F a bit.
    std::vector<std::uint8_t> Parameter(std::uint8_t pid) const {
        switch (pid) {
            case kPidRoadSpeed: return {kPidRoadSpeed, 0};                 // standing
            case kPidEngineSpeed: return {kPidEngineSpeed, 0x48, 0x0D};    // 850 rpm = 3400
            case kPidCoolant: return {kPidCoolant, 194};                   // 90 degrees C
            default: return {};
        }
    }
    void Broadcast() {
        std::vector<std::uint8_t> m{m_mid};
        for (std::uint8_t pid : {kPidRoadSpeed, kPidEngineSpeed, kPidCoolant}) {
            const auto p = Parameter(pid);
            m.insert(m.end(), p.begin(), p.end());
        }
        Send(m, 8);
    }
    void OnSerialFrame(const sSerialFrame& frame) override {
        const auto message = Checked(frame);
        // <requester MID> 00 <wanted PID>
        if (!message || message->size() < 3 || (*message)[1] != kPidRequest) return;
        const auto p = Parameter((*message)[2]);
        if (p.empty()) return;
        std::vector<std::uint8_t> m{m_mid};
        m.insert(m.end(), p.begin(), p.end());
        Send(m, 8);
    }

    std::uint8_t m_mid;
};

// ---- GM UART (ALDL) --------------------------------------------------------

constexpr std::uint8_t kLineMaster = 0xF0, kPollMode = 0x01;

class cAldlNode final : public cSerialNodeBase {
public:
    cAldlNode(std::string name, const sSerialNodeSettings& s, cSerialBus& bus, cScheduler& scheduler)
        : cSerialNodeBase(std::move(name), bus, scheduler), m_address(s.address != 0 ? s.address : 0xF4) {
        Every(std::uint64_t{s.periodMs == 0 ? 1000u : s.periodMs} * 1000, [this] { Send({kLineMaster, 0x55}); });
        if (Bus().DeviceIsMaster()) StopTimer();
    }

private:
    void OnMasterChanged(bool deviceIsMaster) override {
        if (deviceIsMaster)
            StopTimer();
        else
            RestartTimer();
    }
    void OnSerialFrame(const sSerialFrame& frame) override {
        const auto message = Checked(frame);
        // <address> 57 01 00: a mode 1 poll; only the line's master may poll.
        if (!message || message->size() != 4 || !Bus().DeviceIsMaster()) return;
        const auto& m = *message;
        if (m[0] != m_address || m[1] != 0x57 || m[2] != kPollMode) return;
        std::vector<std::uint8_t> answer{m_address, 0, kPollMode};
        for (std::uint8_t i = 0; i < 20; ++i) answer.push_back(static_cast<std::uint8_t>(0x10 + i));
        answer[1] = static_cast<std::uint8_t>(answer.size() + 0x53);
        Send(answer);
    }

    std::uint8_t m_address;
};

// ---- CEC1 --------------------------------------------------------------------

class cCecSource final : public cSerialNodeBase {
public:
    cCecSource(std::string name, const sSerialNodeSettings& s, cSerialBus& bus, cScheduler& scheduler)
        : cSerialNodeBase(std::move(name), bus, scheduler),
          m_frame(s.bytes.empty() ? std::vector<std::uint8_t>{0x4F, 0x82, 0x10, 0x00} : s.bytes) {  // active source
        Every(std::uint64_t{s.periodMs == 0 ? 1000u : s.periodMs} * 1000, [this] { Send(m_frame); });
    }

private:
    void OnSerialFrame(const sSerialFrame&) override {}
    std::vector<std::uint8_t> m_frame;
};

}  // namespace

std::uint8_t J1708Checksum(const std::vector<std::uint8_t>& message) {
    return *SerialCheckByte(eBusKind::J1708, message);
}

eBusKind SerialNodeBusKind(const std::string& kind) {
    if (kind == "vpw-obd") return eBusKind::J1850Vpw;
    if (kind == "j1708-engine") return eBusKind::J1708;
    if (kind == "aldl") return eBusKind::Uart;
    return eBusKind::Cec1;
}

std::vector<std::string> SerialNodeKinds() { return {"vpw-obd", "j1708-engine", "aldl", "cec-source"}; }

std::unique_ptr<iEcu> MakeSerialNode(const std::string& kind, const std::string& name,
                                     const sSerialNodeSettings& settings, cSerialBus& bus, cScheduler& scheduler) {
    if (kind == "vpw-obd") return std::make_unique<cVpwObdEcu>(name, settings, bus, scheduler);
    if (kind == "j1708-engine") return std::make_unique<cJ1708EngineNode>(name, settings, bus, scheduler);
    if (kind == "aldl") return std::make_unique<cAldlNode>(name, settings, bus, scheduler);
    if (kind == "cec-source") return std::make_unique<cCecSource>(name, settings, bus, scheduler);
    return nullptr;
}

}  // namespace kxsim
