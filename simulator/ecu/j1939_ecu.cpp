#include "ecu/j1939_ecu.h"

#include <algorithm>

#include "scenario/json_values.h"

namespace kxsim {

using namespace j1939;
using namespace scenario_json;

namespace {

constexpr std::uint32_t kPgnEec1 = 61444;
constexpr std::uint32_t kPgnEt1 = 65262;
constexpr std::uint32_t kPgnCcvs = 65265;
constexpr std::uint32_t kPgnComponentId = 65259;
constexpr std::uint32_t kPgnVin = 65260;
constexpr std::uint32_t kPgnDm1 = 65226;
constexpr std::uint32_t kPgnDm2 = 65227;
constexpr std::uint32_t kPgnDm11 = 65235;
constexpr std::uint32_t kPgnAcknowledgment = 59392;
constexpr std::uint8_t kAckPositive = 0, kAckNegative = 1;

std::vector<sJ1939Fault> ReadFaults(const json& j, const std::string& where) {
    if (!j.is_array()) Fail(where, "expected a list of {\"spn\", \"fmi\", \"oc\"}");
    std::vector<sJ1939Fault> out;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        CheckKeys(j[i], at, {"spn", "fmi", "oc"});
        if (!j[i].contains("spn") || !j[i].contains("fmi")) Fail(at, "a fault needs its spn and fmi");
        sJ1939Fault f;
        f.spn = Number(j[i]["spn"], at + ".spn", 0x7FFFF);
        f.fmi = static_cast<std::uint8_t>(Number(j[i]["fmi"], at + ".fmi", 31));
        if (j[i].contains("oc")) f.occurrences = static_cast<std::uint8_t>(Number(j[i]["oc"], at + ".oc", 126));
        out.push_back(f);
    }
    return out;
}

std::vector<std::uint8_t> Ascii(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

sJ1939EcuSettings ReadJ1939Ecu(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) {
    const json j = json::parse(ecu.settingsJson);
    CheckKeys(j, where, {"name", "bus", "kind", "address", "j1939_name", "claim", "engine", "vin", "component_id",
                         "active_faults", "previous_faults", "broadcasts", "bam_gap_ms"});
    if (bus.kind != eBusKind::Can)
        Fail(where + ".bus", std::string("a j1939 ECU sits on a CAN bus; \"") + bus.name + "\" is " +
                                 BusKindName(bus.kind));
    sJ1939EcuSettings s;
    if (j.contains("address")) s.address = static_cast<std::uint8_t>(Number(j["address"], where + ".address", 253));
    s.name = {s.address, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x80};
    if (j.contains("j1939_name")) {
        const auto bytes = HexBytes(j["j1939_name"], where + ".j1939_name");
        if (bytes.size() != 8) Fail(where + ".j1939_name", "a NAME has 8 bytes");
        std::copy(bytes.begin(), bytes.end(), s.name.begin());
    }
    if (j.contains("claim")) s.claim = Flag(j["claim"], where + ".claim");
    if (j.contains("engine")) s.engine = Flag(j["engine"], where + ".engine");
    if (j.contains("vin")) {
        s.vin = Text(j["vin"], where + ".vin");
        if (s.vin.size() != 17) Fail(where + ".vin", "a VIN has 17 characters");
    }
    if (j.contains("component_id")) {
        s.componentId = Text(j["component_id"], where + ".component_id");
        if (s.componentId.size() > kMaxTransportBytes) Fail(where + ".component_id", "at most 1785 characters");
    }
    if (j.contains("active_faults")) s.activeFaults = ReadFaults(j["active_faults"], where + ".active_faults");
    if (j.contains("previous_faults")) s.previousFaults = ReadFaults(j["previous_faults"], where + ".previous_faults");
    if (s.activeFaults.size() > 400 || s.previousFaults.size() > 400) Fail(where, "at most 400 faults per list");
    if (j.contains("bam_gap_ms")) s.bamGapMs = Number(j["bam_gap_ms"], where + ".bam_gap_ms", 200);
    if (j.contains("broadcasts")) {
        const json& list = j["broadcasts"];
        if (!list.is_array()) Fail(where + ".broadcasts", "expected a list of messages");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = where + ".broadcasts[" + std::to_string(i) + "]";
            const json& b = list[i];
            CheckKeys(b, at, {"pgn", "size", "data", "period_ms", "destination", "priority", "start_ms", "stop_after"});
            if (!b.contains("pgn")) Fail(at, "a message needs its pgn");
            sJ1939Broadcast x;
            x.pgn = Number(b["pgn"], at + ".pgn", 0x3FFFF);
            if (((x.pgn >> 8) & 0xFF) < 0xF0 && (x.pgn & 0xFF) != 0) Fail(at + ".pgn", "a PDU1 PGN ends in 00");
            if (b.contains("data")) x.data = HexBytes(b["data"], at + ".data");
            if (b.contains("size")) {
                const std::uint32_t size = Number(b["size"], at + ".size", kMaxTransportBytes);
                x.data.resize(size);
                for (std::uint32_t k = 0; k < size; ++k) x.data[k] = static_cast<std::uint8_t>(k);
            }
            if (x.data.empty() || x.data.size() > kMaxTransportBytes) Fail(at, "1 to 1785 data bytes");
            if (b.contains("period_ms")) x.periodMs = Number(b["period_ms"], at + ".period_ms", 3600000);
            if (b.contains("start_ms")) x.startMs = Number(b["start_ms"], at + ".start_ms", 3600000);
            if (b.contains("stop_after")) x.stopAfter = Number(b["stop_after"], at + ".stop_after", 254);
            if (b.contains("priority")) x.priority = static_cast<std::uint8_t>(Number(b["priority"], at + ".priority", 7));
            if (b.contains("destination"))
                x.destination = static_cast<std::uint8_t>(Number(b["destination"], at + ".destination", 0xFF));
            if (x.destination != kGlobal && ((x.pgn >> 8) & 0xFF) >= 0xF0 && x.data.size() <= 8)
                Fail(at + ".destination", "a single frame of a PDU2 PGN goes to everyone");
            s.broadcasts.push_back(x);
        }
    }
    return s;
}

std::vector<std::uint8_t> DiagnosticMessage(const std::vector<sJ1939Fault>& faults) {
    // Lamps: the amber warning lamp on while a fault is active; flashing off.
    std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(faults.empty() ? 0x00 : 0x04), 0xFF};
    for (const sJ1939Fault& f : faults) {
        d.push_back(static_cast<std::uint8_t>(f.spn));
        d.push_back(static_cast<std::uint8_t>(f.spn >> 8));
        d.push_back(static_cast<std::uint8_t>(((f.spn >> 16) & 0x07) << 5 | (f.fmi & 0x1F)));
        d.push_back(static_cast<std::uint8_t>(f.occurrences & 0x7F));  // conversion method 0
    }
    if (faults.empty()) d.insert(d.end(), {0x00, 0x00, 0x00, 0x00});
    while (d.size() < 8) d.push_back(0xFF);
    return d;
}

cJ1939Ecu::cJ1939Ecu(std::string name, sJ1939EcuSettings settings, cCanBus& bus, cScheduler& scheduler)
    : m_name(std::move(name)), m_settings(std::move(settings)), m_bus(bus), m_scheduler(scheduler), m_tp(*this) {
    m_bus.Attach(this);
    if (m_settings.claim) Every(0, 0, [this] { SendClaim(); });
    if (m_settings.engine) {
        Every(10000, 10000, [this] { Send(kPgnEec1, 3, kGlobal, Eec1()); });
        Every(1000000, 1000000, [this] {
            // Coolant 90 degC, fuel 45 degC, oil 95 degC; the rest not available.
            const std::uint16_t oil = static_cast<std::uint16_t>((95 + 273) * 32);
            Send(kPgnEt1, 6, kGlobal, {130, 85, static_cast<std::uint8_t>(oil), static_cast<std::uint8_t>(oil >> 8), 0xFF, 0xFF, 0xFF, 0xFF});
        });
        Every(100000, 100000, [this] {
            const std::uint16_t speed = 50 * 256;  // 50 km/h
            Send(kPgnCcvs, 6, kGlobal, {0xF0, static_cast<std::uint8_t>(speed), static_cast<std::uint8_t>(speed >> 8), 0x00, 0x00, 0xFF, 0xFF, 0xFF});
        });
    }
    if (m_settings.engine || !m_settings.activeFaults.empty())
        Every(1000000, 1000000, [this] { Send(kPgnDm1, 6, kGlobal, DiagnosticMessage(m_settings.activeFaults)); });
    for (const sJ1939Broadcast& b : m_settings.broadcasts)
        Every(std::uint64_t{b.periodMs} * 1000, std::uint64_t{b.startMs} * 1000,
              [this, b] { Send(b.pgn, b.priority, b.destination, b.data, b.stopAfter); });
}

cJ1939Ecu::~cJ1939Ecu() {
    *m_alive = false;
    m_bus.Detach(this);
}

std::uint64_t cJ1939Ecu::Now() const { return m_scheduler.Current().value_or(m_bus.Now()); }

void cJ1939Ecu::Every(std::uint64_t periodMicros, std::uint64_t firstMicros, std::function<void()> action) {
    std::weak_ptr<bool> alive = m_alive;
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, alive, periodMicros, action, weak = std::weak_ptr<std::function<void()>>(step)] {
        if (auto a = alive.lock(); !a || !*a) return;
        action();
        if (periodMicros == 0) return;
        if (auto again = weak.lock()) m_scheduler.At(Now() + periodMicros, [again] { (*again)(); });
    };
    m_scheduler.At(Now() + firstMicros, [step] { (*step)(); });
}

std::vector<std::uint8_t> cJ1939Ecu::Eec1() const {
    // The engine speed sweeps 800 .. 1600 .. 800 rpm, 1 rpm per 10 ms.
    const std::uint64_t phase = (Now() / 10000) % 1600;
    const std::uint32_t rpm = 800 + static_cast<std::uint32_t>(phase < 800 ? phase : 1600 - phase);
    const std::uint16_t raw = static_cast<std::uint16_t>(rpm * 8);  // 0.125 rpm per bit
    return {0xF1, 125 + 10, 125 + 20, static_cast<std::uint8_t>(raw), static_cast<std::uint8_t>(raw >> 8), 0xFF, 0xFF, 125 + 20};
}

void cJ1939Ecu::SendFrame(const sCanFrame& frame, std::function<void(bool)> done) {
    std::weak_ptr<bool> alive = m_alive;
    m_bus.Transmit(this, frame, [this, alive, done](eCanResult r) {
        // Reported from the scheduler, never from inside the bus.
        m_scheduler.At(Now(), [alive, done, r] {
            if (auto a = alive.lock(); a && *a && done) done(r == eCanResult::Sent);
        });
    });
}

sJ1939Timers cJ1939Ecu::Timers() const {
    sJ1939Timers t;
    t.broadcastGap = m_settings.bamGapMs;
    return t;
}

void cJ1939Ecu::SendClaim() {
    sId id;
    id.pgn = kPgnAddressClaimed;
    id.source = m_settings.address;
    SendFrame(Frame(id, std::vector<std::uint8_t>(m_settings.name.begin(), m_settings.name.end())), {});
}

void cJ1939Ecu::Send(std::uint32_t pgn, std::uint8_t priority, std::uint8_t destination, std::vector<std::uint8_t> data,
                     std::optional<std::uint32_t> stopAfter) {
    if (!m_holds) return;  // a node without an address is silent
    sJ1939Message m;
    m.id.priority = priority;
    m.id.pgn = pgn;
    m.id.destination = destination;
    m.id.source = m_settings.address;
    m.data = std::move(data);
    if (m.data.size() <= 8) {
        SendFrame(Frame(m.id, m.data), {});
        return;
    }
    m_queue.emplace_back(std::move(m), stopAfter);
    SendNextQueued();
}

void cJ1939Ecu::SendNextQueued() {
    if (m_tp.Sending() || m_queue.empty()) return;
    auto [m, stopAfter] = std::move(m_queue.front());
    m_queue.pop_front();
    m_tp.Send(m, [this](cJ1939Transport::eResult) { SendNextQueued(); }, stopAfter);
}

void cJ1939Ecu::OnRequest(std::uint32_t pgn, std::uint8_t requester, bool global) {
    const std::uint8_t to = global ? kGlobal : requester;
    auto ack = [&](std::uint8_t control) {
        Send(kPgnAcknowledgment, 6, kGlobal,
             {control, 0xFF, 0xFF, 0xFF, requester, static_cast<std::uint8_t>(pgn), static_cast<std::uint8_t>(pgn >> 8),
              static_cast<std::uint8_t>(pgn >> 16)});
    };
    switch (pgn) {
        case kPgnAddressClaimed: SendClaim(); return;
        case kPgnVin:
            if (m_settings.vin.empty()) break;
            return Send(pgn, 6, to, Ascii(m_settings.vin + "*"));
        case kPgnComponentId:
            if (m_settings.componentId.empty()) break;
            return Send(pgn, 6, to, Ascii(m_settings.componentId));
        case kPgnDm1: return Send(pgn, 6, to, DiagnosticMessage(m_settings.activeFaults));
        case kPgnDm2: return Send(pgn, 6, to, DiagnosticMessage(m_settings.previousFaults));
        case kPgnDm11:
            m_settings.activeFaults.clear();
            m_settings.previousFaults.clear();
            return ack(kAckPositive);
        case kPgnEec1:
            if (!m_settings.engine) break;
            return Send(pgn, 3, to, Eec1());
        default: break;
    }
    if (!global) ack(kAckNegative);  // a global request for something we lack stays unanswered
}

void cJ1939Ecu::OnCanFrame(const sCanFrame& frame, std::uint64_t micros) {
    if (!frame.extended) return;
    const sId id = sId::Of(frame.id);
    if (id.source == m_settings.address && id.pgn == kPgnAddressClaimed && frame.dlc == 8 && m_holds) {
        tName theirs;
        std::copy(frame.data.begin(), frame.data.end(), theirs.begin());
        if (theirs == m_settings.name) return;
        if (NameValue(theirs) < NameValue(m_settings.name)) {
            // Theirs has the priority: give the address up.
            m_holds = false;
            sId cannot;
            cannot.pgn = kPgnAddressClaimed;
            cannot.source = kNullAddress;
            SendFrame(Frame(cannot, std::vector<std::uint8_t>(m_settings.name.begin(), m_settings.name.end())), {});
        } else {
            SendClaim();
        }
        return;
    }
    if (m_tp.OnFrame(frame, micros).kind != cJ1939Transport::eFrame::NotTransport) return;
    if (id.pgn == kPgnRequest && frame.dlc >= 3 && m_holds &&
        (id.destination == kGlobal || id.destination == m_settings.address)) {
        const std::uint32_t pgn = frame.data[0] | std::uint32_t{frame.data[1]} << 8 | std::uint32_t{frame.data[2]} << 16;
        OnRequest(pgn, id.source, id.destination == kGlobal);
    }
}

void cJ1939Ecu::Received(const sJ1939Message& message, std::uint64_t) {
    ++m_receivedCount;
    m_lastPgn = message.id.pgn;
    m_lastSize = message.data.size();
}

std::string cJ1939Ecu::Control(const std::vector<std::string>& words) {
    if (words.empty()) return "error: state, received or faults?";
    if (words[0] == "state")
        return "ok address=" + std::to_string(m_settings.address) + (m_holds ? " held" : " lost");
    if (words[0] == "received")
        return "ok count=" + std::to_string(m_receivedCount) + " pgn=" + std::to_string(m_lastPgn) +
               " size=" + std::to_string(m_lastSize);
    if (words[0] == "faults") {
        const auto n = words.size() > 1 ? ParseUnsigned(words[1]) : std::nullopt;
        if (!n || *n > 400) return "error: faults N, at most 400";
        m_settings.activeFaults.clear();
        for (std::uint32_t i = 0; i < *n; ++i) m_settings.activeFaults.push_back(sJ1939Fault{100 + i, 3, 1});
        return "ok";
    }
    return "error: unknown ECU command " + words[0];
}

}  // namespace kxsim
