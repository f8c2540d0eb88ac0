#include "ecu/kline_ecu.h"

#include "ecu/ecu_settings.h"
#include "ecu/kline_obd_service.h"
#include "ecu/kwp2000_service.h"
#include "scenario/json_values.h"

namespace kxsim {

using namespace scenario_json;

namespace {

struct sInitFaultName {
    eKLineInitFault fault;
    const char* name;
};
constexpr sInitFaultName kInitFaults[] = {
    {eKLineInitFault::None, "none"},
    {eKLineInitFault::Silent, "silent"},
    {eKLineInitFault::SyncOnly, "sync_only"},
    {eKLineInitFault::OneKeyByte, "one_key_byte"},
    {eKLineInitFault::WrongKeyBytes, "wrong_key_bytes"},
    {eKLineInitFault::WrongInvertedAddress, "wrong_inverted_address"},
};

std::optional<eKLineInitFault> InitFault(const std::string& name) {
    for (const auto& f : kInitFaults)
        if (name == f.name) return f.fault;
    return std::nullopt;
}

std::optional<std::int32_t> Count(const std::string& text) {
    if (text == "all") return -1;
    const auto v = ParseUnsigned(text);
    if (!v || *v > 0x7FFFFFFF) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::int32_t CountOf(const json& j, const std::string& where) {
    if (j.is_string() && j.get<std::string>() == "all") return -1;
    return static_cast<std::int32_t>(Number(j, where, 0x7FFFFFFF));
}

std::uint64_t Millis(const json& j, const std::string& key, const std::string& where, std::uint64_t fallback) {
    return j.contains(key) ? std::uint64_t{Number(j[key], where + "." + key, 60000)} * 1000 : fallback;
}

sKLineFaults ReadFaults(const json& j, const std::string& where) {
    CheckKeys(j, where, {"init", "hold_low", "bad_checksum", "silent"});
    sKLineFaults f;
    if (j.contains("init")) {
        const auto fault = InitFault(Text(j["init"], where + ".init"));
        if (!fault) Fail(where + ".init", "silent, sync_only, one_key_byte, wrong_key_bytes, wrong_inverted_address or none");
        f.init = *fault;
    }
    if (j.contains("hold_low")) f.holdLow = Flag(j["hold_low"], where + ".hold_low");
    if (j.contains("bad_checksum")) f.badChecksum = CountOf(j["bad_checksum"], where + ".bad_checksum");
    if (j.contains("silent")) f.silent = CountOf(j["silent"], where + ".silent");
    return f;
}

// What every K-line ECU takes; "fast_init" is kwp2000's alone.
constexpr const char* kTransportKeys[] = {"address", "tester_address", "init_address", "key_bytes", "baud",
                                          "five_baud_init", "inverted_kb2", "inverted_address", "p1_ms", "p2_ms",
                                          "p3_max_ms", "w1_ms", "w2_ms", "w3_ms", "w4_ms", "faults"};

bool IsKwp(const sEcuConfig& ecu) { return ecu.kind == "kwp2000"; }

sKLineSettings ReadTransport(const json& j, bool kwp, const std::string& where) {
    sKLineSettings s;
    s.protocol = kwp ? eKLineProtocol::Iso14230 : eKLineProtocol::Iso9141;
    s.keyBytes = kwp ? std::array<std::uint8_t, 2>{0xEF, 0x8F} : std::array<std::uint8_t, 2>{0x08, 0x08};
    s.fastInit = kwp;
    if (j.contains("address")) s.address = static_cast<std::uint8_t>(Number(j["address"], where + ".address", 0xFF));
    if (j.contains("tester_address"))
        s.testerAddress = static_cast<std::uint8_t>(Number(j["tester_address"], where + ".tester_address", 0xFF));
    if (j.contains("init_address"))
        s.initAddress = static_cast<std::uint8_t>(Number(j["init_address"], where + ".init_address", 0xFF));
    if (j.contains("key_bytes")) {
        const auto k = HexBytes(j["key_bytes"], where + ".key_bytes");
        if (k.size() != 2) Fail(where + ".key_bytes", "two key bytes (\"08 08\")");
        s.keyBytes = {k[0], k[1]};
    }
    if (j.contains("baud")) s.baud = Number(j["baud"], where + ".baud", 500000);
    if (j.contains("fast_init")) {
        s.fastInit = Flag(j["fast_init"], where + ".fast_init");
        if (s.fastInit && !kwp) Fail(where + ".fast_init", "fast initialisation is ISO 14230's (kind kwp2000)");
    }
    if (j.contains("five_baud_init")) s.fiveBaudInit = Flag(j["five_baud_init"], where + ".five_baud_init");
    if (j.contains("inverted_kb2")) s.expectsInvertedKb2 = Flag(j["inverted_kb2"], where + ".inverted_kb2");
    if (j.contains("inverted_address")) s.sendsInvertedAddress = Flag(j["inverted_address"], where + ".inverted_address");
    s.p1Micros = Millis(j, "p1_ms", where, s.p1Micros);
    s.p2Micros = Millis(j, "p2_ms", where, s.p2Micros);
    s.p3MaxMicros = Millis(j, "p3_max_ms", where, s.p3MaxMicros);
    s.w1Micros = Millis(j, "w1_ms", where, s.w1Micros);
    s.w2Micros = Millis(j, "w2_ms", where, s.w2Micros);
    s.w3Micros = Millis(j, "w3_ms", where, s.w3Micros);
    s.w4Micros = Millis(j, "w4_ms", where, s.w4Micros);
    if (j.contains("faults")) s.faults = ReadFaults(j["faults"], where + ".faults");
    return s;
}

sKwpData ReadKwp(const json& j, const sKLineSettings& transport, const std::string& where) {
    sKwpData d;
    d.keyBytes = transport.keyBytes;
    const std::string vin = j.contains("vin") ? Text(j["vin"], where + ".vin") : std::string("1KXSIM00000000001");
    if (vin.size() != 17) Fail(where + ".vin", "a VIN has 17 characters");
    d.identification = cKwp2000Service::DefaultIdentification(vin);
    d.localIds = cKwp2000Service::DefaultLocalIds();
    auto table = [&](const char* key, std::map<std::uint8_t, std::vector<std::uint8_t>>& out, bool text) {
        if (!j.contains(key)) return;
        const json& t = j[key];
        const std::string at = where + "." + key;
        if (!t.is_object()) Fail(at, "expected an object of identifier: data");
        for (auto it = t.begin(); it != t.end(); ++it) {
            const std::string place = at + "." + it.key();
            const auto id = ParseUnsigned(it.key());
            if (!id || *id > 0xFF) Fail(place, "an identifier is a number from 0x00 to 0xFF");
            std::vector<std::uint8_t> data;
            if (text) {
                const std::string s = Text(it.value(), place);
                data.assign(s.begin(), s.end());
            } else {
                data = HexBytes(it.value(), place);
            }
            if (data.empty() || data.size() > 253) Fail(place, "one to 253 data bytes");
            out[static_cast<std::uint8_t>(*id)] = data;
        }
    };
    table("identification", d.identification, true);
    table("local_ids", d.localIds, false);
    if (j.contains("dtcs")) {
        const json& list = j["dtcs"];
        if (!list.is_array()) Fail(where + ".dtcs", "expected a list of {\"code\": \"P0301\", \"status\": \"0xE0\"}");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string at = where + ".dtcs[" + std::to_string(i) + "]";
            CheckKeys(list[i], at, {"code", "status"});
            sKwpDtc dtc;
            const auto code = cObd2Service::ParseCode(list[i].contains("code") ? Text(list[i]["code"], at + ".code") : "");
            if (!code) Fail(at + ".code", "a trouble code is a letter P, C, B or U and four digits (\"P0301\")");
            dtc.code = *code;
            if (list[i].contains("status")) dtc.status = static_cast<std::uint8_t>(Number(list[i]["status"], at + ".status", 0xFF));
            d.dtcs.push_back(dtc);
        }
    }
    if (j.contains("response_pending")) d.responsePending = Number(j["response_pending"], where + ".response_pending", 100);
    if (j.contains("pending_ms")) d.pendingMicros = Number(j["pending_ms"], where + ".pending_ms", 5000) * 1000;
    return d;
}

struct sRead {
    sKLineSettings transport;
    std::unique_ptr<iDiagnosticService> service;
};

sRead Read(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) {
    const json j = json::parse(ecu.settingsJson);
    const bool kwp = IsKwp(ecu);
    // The transport's keys, then the service's.
    json service = j;
    for (const char* key : kTransportKeys) service.erase(key);
    if (kwp)
        CheckKeys(service, where, {"name", "bus", "kind", "fast_init", "vin", "identification", "local_ids", "dtcs",
                                   "response_pending", "pending_ms"});
    else
        CheckKeys(service, where, {"name", "bus", "kind", "pids", "idle_engine", "vin", "calibration_ids", "ecu_name",
                                   "dtcs", "pending_dtcs", "drive_cycle_s"});
    if (bus.kind != eBusKind::KLine)
        Fail(where + ".bus", std::string("a kwp2000 ECU answers on a kline bus; \"") + bus.name + "\" is " +
                                 BusKindName(bus.kind));
    sRead r;
    r.transport = ReadTransport(j, kwp, where);
    if (kwp) r.service = std::make_unique<cKwp2000Service>(ReadKwp(j, r.transport, where));
    else r.service = std::make_unique<cKLineObdService>(ReadObd2Data(j, where));
    return r;
}

}  // namespace

cKLineEcu::cKLineEcu(std::string name, sKLineSettings settings, std::unique_ptr<iDiagnosticService> service,
                     cKLineBus& bus, cScheduler& scheduler)
    : m_name(std::move(name)), m_service(std::move(service)), m_adapter(bus, scheduler, std::move(settings), *m_service) {}

std::string cKLineEcu::Control(const std::vector<std::string>& words) {
    if (words.empty()) return "error: state or faults?";
    if (words[0] == "state") return std::string("ok ") + cKLineAdapter::StateName(m_adapter.State());
    if (words[0] == "faults") {
        sKLineFaults f = m_adapter.Faults();
        for (std::size_t i = 1; i < words.size(); ++i) {
            const auto eq = words[i].find('=');
            if (eq == std::string::npos) return "error: bad " + words[i];
            const std::string key = words[i].substr(0, eq);
            const std::string value = words[i].substr(eq + 1);
            if (key == "init") {
                const auto fault = InitFault(value);
                if (!fault) return "error: bad " + words[i];
                f.init = *fault;
            } else if (key == "hold_low" && (value == "0" || value == "1")) {
                f.holdLow = value == "1";
            } else if (key == "bad_checksum" || key == "silent") {
                const auto n = Count(value);
                if (!n) return "error: bad " + words[i];
                (key == "silent" ? f.silent : f.badChecksum) = *n;
            } else {
                return "error: unknown fault " + words[i];
            }
        }
        m_adapter.SetFaults(f);
        return "ok";
    }
    return "error: unknown ECU command " + words[0];
}

void CheckKLineEcu(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) { Read(ecu, bus, where); }

std::unique_ptr<iEcu> BuildKLineEcu(const sEcuConfig& ecu, cKLineBus& bus, cScheduler& scheduler) {
    sRead r = Read(ecu, bus.Config(), ecu.name);
    return std::make_unique<cKLineEcu>(ecu.name, std::move(r.transport), std::move(r.service), bus, scheduler);
}

}  // namespace kxsim
