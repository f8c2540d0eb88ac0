#include "ecu/ecu_factory.h"

#include <functional>
#include <map>

#include "bus/bus_set.h"
#include "bus/can_bus.h"
#include "ecu/can_single_frame_adapter.h"
#include "ecu/obd2_service.h"
#include "scenario/json_values.h"

namespace kxsim {

using namespace scenario_json;

namespace {

struct sObd2Settings {
    sCanAddressing addressing;
    cObd2Service::tPidTable pids = cObd2Service::IdleEngine();
};

sObd2Settings ReadObd2(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) {
    const json j = json::parse(ecu.settingsJson);
    CheckKeys(j, where, {"name", "bus", "kind", "request_id", "response_id", "functional_id", "extended", "pad",
                         "response_delay_ms", "pids", "vin"});
    if (bus.kind != eBusKind::Can)
        Fail(where + ".bus", std::string("an obd2 ECU answers on a CAN bus; \"") + bus.name + "\" is " +
                                 BusKindName(bus.kind));
    sObd2Settings s;
    sCanAddressing& a = s.addressing;
    if (j.contains("extended")) a.extended = Flag(j["extended"], where + ".extended");
    const std::uint32_t maxId = a.extended ? sCanFrame::kMaxExtendedId : sCanFrame::kMaxStandardId;
    if (a.extended) {
        // The 29-bit OBD identifiers: functional 18DB33F1, physical 18DA10F1, answer 18DAF110.
        a.functionalId = 0x18DB33F1;
        a.requestId = 0x18DA10F1;
        a.responseId = 0x18DAF110;
    }
    if (j.contains("request_id")) a.requestId = Number(j["request_id"], where + ".request_id", maxId);
    if (j.contains("response_id")) a.responseId = Number(j["response_id"], where + ".response_id", maxId);
    if (j.contains("functional_id")) a.functionalId = Number(j["functional_id"], where + ".functional_id", maxId);
    if (j.contains("pad")) a.pad = static_cast<std::uint8_t>(Number(j["pad"], where + ".pad", 0xFF));
    if (j.contains("response_delay_ms"))
        a.responseDelayMicros = Number(j["response_delay_ms"], where + ".response_delay_ms", 60000) * 1000;
    if (a.responseId == a.requestId || a.responseId == a.functionalId)
        Fail(where + ".response_id", "the ECU would answer itself");
    if (j.contains("pids")) {
        const json& pids = j["pids"];
        if (!pids.is_object()) Fail(where + ".pids", "expected an object of PID: data bytes");
        for (auto it = pids.begin(); it != pids.end(); ++it) {
            const std::string at = where + ".pids." + it.key();
            const auto pid = ParseUnsigned(it.key());
            if (!pid || *pid > 0xFF) Fail(at, "a PID is a number from 0x01 to 0xFF");
            if (*pid % 0x20 == 0) Fail(at, "PIDs 0x00, 0x20, 0x40 ... (PIDs supported) follow from the table");
            const auto data = HexBytes(it.value(), at);
            // 0x41, the PID and its data fit one single frame.
            if (data.empty() || data.size() > 5) Fail(at, "one to five data bytes");
            s.pids[static_cast<std::uint8_t>(*pid)] = data;
        }
    }
    if (j.contains("vin") && Text(j["vin"], where + ".vin").size() != 17) Fail(where + ".vin", "a VIN has 17 characters");
    return s;
}

class cObd2Ecu final : public iEcu {
public:
    cObd2Ecu(std::string name, sObd2Settings settings, cCanBus& bus, cScheduler& scheduler)
        : m_name(std::move(name)), m_service(std::move(settings.pids)),
          m_adapter(bus, scheduler, settings.addressing, m_service) {}
    const std::string& Name() const override { return m_name; }

private:
    std::string m_name;
    cObd2Service m_service;
    cCanSingleFrameAdapter m_adapter;
};

struct sKind {
    std::function<void(const sEcuConfig&, const sBusConfig&, const std::string&)> check;
    std::function<std::unique_ptr<iEcu>(const sEcuConfig&, cBus&, cScheduler&)> build;
};

const std::map<std::string, sKind>& Kinds() {
    static const std::map<std::string, sKind> kinds = {
        {"obd2",
         {[](const sEcuConfig& e, const sBusConfig& b, const std::string& where) { ReadObd2(e, b, where); },
          [](const sEcuConfig& e, cBus& bus, cScheduler& scheduler) -> std::unique_ptr<iEcu> {
              return std::make_unique<cObd2Ecu>(e.name, ReadObd2(e, bus.Config(), e.name),
                                                dynamic_cast<cCanBus&>(bus), scheduler);
          }}},
    };
    return kinds;
}

}  // namespace

std::vector<std::string> EcuKinds() {
    std::vector<std::string> out;
    for (const auto& [name, kind] : Kinds()) out.push_back(name);
    return out;
}

void CheckEcu(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) {
    auto it = Kinds().find(ecu.kind);
    if (it == Kinds().end()) {
        std::string known;
        for (const std::string& k : EcuKinds()) known += (known.empty() ? "" : ", ") + k;
        Fail(where + ".kind", "unknown ECU kind \"" + ecu.kind + "\" (known: " + known + ")");
    }
    it->second.check(ecu, bus, where);
}

std::unique_ptr<iEcu> BuildEcu(const sEcuConfig& ecu, cBusSet& buses, cScheduler& scheduler) {
    cBus* bus = buses.Named(ecu.bus);
    auto it = Kinds().find(ecu.kind);
    if (!bus || it == Kinds().end()) return nullptr;
    return it->second.build(ecu, *bus, scheduler);
}

}  // namespace kxsim
