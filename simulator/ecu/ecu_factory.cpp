#include "ecu/ecu_factory.h"

#include <functional>
#include <map>

#include "bus/bus_set.h"
#include "bus/can_bus.h"
#include "bus/kline_bus.h"
#include "bus/serial_bus.h"
#include "ecu/can_diagnostic_ecu.h"
#include "ecu/can_echo_ecu.h"
#include "ecu/ecu_settings.h"
#include "ecu/isotp_echo_ecu.h"
#include "ecu/j1939_ecu.h"
#include "ecu/kline_ecu.h"
#include "ecu/serial_nodes.h"
#include "scenario/json_values.h"

namespace kxsim {

using namespace scenario_json;

namespace {

// Gives -1 for "all"; other counts are capped at 0x7FFFFFFF, so the cast to a signed number cannot
// turn them negative.
std::int32_t FaultCount(const json& j, const std::string& where) {
    if (j.is_string() && j.get<std::string>() == "all") return -1;
    return static_cast<std::int32_t>(Number(j, where, 0x7FFFFFFF));
}

// Error paths carry the index, so a bad second code in dtcs is reported at dtcs[1].
std::vector<std::uint16_t> Codes(const json& j, const std::string& where) {
    if (!j.is_array()) Fail(where, "expected a list of trouble codes (\"P0301\")");
    std::vector<std::uint16_t> out;
    for (std::size_t i = 0; i < j.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const auto code = cObd2Service::ParseCode(Text(j[i], at));
        if (!code) Fail(at, "a trouble code is a letter P, C, B or U and four digits (\"P0301\")");
        out.push_back(*code);
    }
    return out;
}

// The order of steps matters: the default DIDs come first, large_did_size resizes 0xF1A0, dids
// then adds or replaces entries, and writable is checked against the finished table.
sUdsData ReadUds(const json& j, const std::string& where, const std::string& vin) {
    CheckKeys(j, where, {"key_mask", "dids", "writable", "large_did_size", "flash_base", "flash_size", "erase_ms",
                         "dtcs"});
    sUdsData u;
    u.dids = cUdsService::DefaultDids(vin);
    if (j.contains("key_mask")) u.keyMask = Number(j["key_mask"], where + ".key_mask");
    // The cap leaves three bytes of a block for the response's service identifier and the two-byte
    // DID. operator[] creates the entry if the defaults lack it.
    if (j.contains("large_did_size"))
        u.dids[0xF1A0].resize(Number(j["large_did_size"], where + ".large_did_size", cUdsService::kMaxBlock - 3));
    if (j.contains("dids")) {
        const json& dids = j["dids"];
        if (!dids.is_object()) Fail(where + ".dids", "expected an object of DID: data bytes");
        for (auto it = dids.begin(); it != dids.end(); ++it) {
            const std::string at = where + ".dids." + it.key();
            // JSON keys are strings, so the DID is parsed from text and its range checked before
            // the cast to 16 bits could cut it.
            const auto did = ParseUnsigned(it.key());
            if (!did || *did > 0xFFFF) Fail(at, "a DID is a number from 0x0000 to 0xFFFF");
            const auto data = HexBytes(it.value(), at);
            if (data.empty() || data.size() > cUdsService::kMaxBlock - 3) Fail(at, "one to 4092 data bytes");
            u.dids[static_cast<std::uint16_t>(*did)] = data;
        }
    }
    if (j.contains("writable")) {
        const json& w = j["writable"];
        if (!w.is_array()) Fail(where + ".writable", "expected a list of DIDs");
        for (std::size_t i = 0; i < w.size(); ++i) {
            const std::string at = where + ".writable[" + std::to_string(i) + "]";
            const auto did = static_cast<std::uint16_t>(Number(w[i], at, 0xFFFF));
            if (!u.dids.count(did)) Fail(at, "no such DID");
            u.writable.insert(did);
        }
    }
    if (j.contains("flash_base")) u.flashBase = Number(j["flash_base"], where + ".flash_base");
    if (j.contains("flash_size")) u.flashSize = Number(j["flash_size"], where + ".flash_size", 16u << 20);
    if (u.flashSize == 0) Fail(where + ".flash_size", "a flash has bytes");
    // Added in 64 bits, since a 32-bit sum would wrap. Base 0xFFFF0000 with size 0x10000 gives
    // exactly 0x100000000 and passes; one byte more fails.
    if (std::uint64_t{u.flashBase} + u.flashSize > 0x100000000ull) Fail(where + ".flash_size", "beyond 32-bit addresses");
    // The limit keeps the product at 60,000,000 microseconds at most, well inside 32 bits.
    if (j.contains("erase_ms")) u.eraseMicros = Number(j["erase_ms"], where + ".erase_ms", 60000) * 1000;
    if (j.contains("dtcs")) {
        const json& d = j["dtcs"];
        if (!d.is_array()) Fail(where + ".dtcs", "expected a list of {\"code\", \"status\"}");
        for (std::size_t i = 0; i < d.size(); ++i) {
            const std::string at = where + ".dtcs[" + std::to_string(i) + "]";
            CheckKeys(d[i], at, {"code", "status"});
            if (!d[i].contains("code")) Fail(at, "a DTC needs its code");
            sUdsDtc dtc;
            // These are numeric codes of up to 24 bits, unlike the letter codes such as "P0301" in
            // the ECU's own dtcs list.
            dtc.code = Number(d[i]["code"], at + ".code", 0xFFFFFF);
            dtc.status = static_cast<std::uint8_t>(d[i].contains("status") ? Number(d[i]["status"], at + ".status", 0xFF) : 0x09);
            u.dtcs.push_back(dtc);
        }
    }
    return u;
}

// Keys left out keep the defaults of sIsoTpFaults. Only no_flow_control and count accept "all";
// the two _cf values are plain numbers.
sIsoTpFaults ReadFaults(const json& j, const std::string& where) {
    CheckKeys(j, where, {"no_flow_control", "drop_cf", "wrong_sn_cf", "count"});
    sIsoTpFaults f;
    if (j.contains("no_flow_control")) f.noFlowControl = FaultCount(j["no_flow_control"], where + ".no_flow_control");
    if (j.contains("drop_cf")) f.dropCf = Number(j["drop_cf"], where + ".drop_cf", 0xFFFFFF);
    if (j.contains("wrong_sn_cf")) f.wrongSnCf = Number(j["wrong_sn_cf"], where + ".wrong_sn_cf", 0xFFFFFF);
    if (j.contains("count")) f.count = FaultCount(j["count"], where + ".count");
    return f;
}

}  // namespace

sObd2Data ReadObd2Data(const json& j, const std::string& where) {
    sObd2Data o;
    if (!j.contains("idle_engine") || Flag(j["idle_engine"], where + ".idle_engine")) o.pids = cObd2Service::IdleEngine();
    if (j.contains("pids")) {
        const json& pids = j["pids"];
        if (!pids.is_object()) Fail(where + ".pids", "expected an object of PID: data bytes");
        for (auto it = pids.begin(); it != pids.end(); ++it) {
            const std::string at = where + ".pids." + it.key();
            const auto pid = ParseUnsigned(it.key());
            if (!pid || *pid > 0xFF) Fail(at, "a PID is a number from 0x01 to 0xFF");
            if (*pid % 0x20 == 0) Fail(at, "PIDs 0x00, 0x20, 0x40 ... (PIDs supported) follow from the table");
            const auto data = HexBytes(it.value(), at);
            if (data.empty() || data.size() > 32) Fail(at, "one to 32 data bytes");
            o.pids[static_cast<std::uint8_t>(*pid)] = data;
            o.fixed.insert(static_cast<std::uint8_t>(*pid));
        }
    }
    if (j.contains("vin")) {
        o.vin = Text(j["vin"], where + ".vin");
        if (o.vin.size() != 17) Fail(where + ".vin", "a VIN has 17 characters");
    }
    if (j.contains("calibration_ids")) {
        const json& c = j["calibration_ids"];
        if (!c.is_array() || c.empty() || c.size() > 15) Fail(where + ".calibration_ids", "one to 15 calibration IDs");
        o.calibrationIds.clear();
        for (std::size_t i = 0; i < c.size(); ++i) {
            const std::string at = where + ".calibration_ids[" + std::to_string(i) + "]";
            o.calibrationIds.push_back(Text(c[i], at));
            if (o.calibrationIds.back().size() > 16) Fail(at, "at most 16 characters");
        }
    }
    if (j.contains("ecu_name")) {
        o.ecuName = Text(j["ecu_name"], where + ".ecu_name");
        if (o.ecuName.size() > 20) Fail(where + ".ecu_name", "at most 20 characters");
    }
    if (j.contains("dtcs")) o.storedCodes = Codes(j["dtcs"], where + ".dtcs");
    if (j.contains("pending_dtcs")) o.pendingCodes = Codes(j["pending_dtcs"], where + ".pending_dtcs");
    if (j.contains("drive_cycle_s")) o.driveCycleSeconds = Number(j["drive_cycle_s"], where + ".drive_cycle_s", 86400);
    return o;
}

namespace {

// The ISO-TP transport of an ECU on CAN: identifiers and addressing,
// padding, BS/STmin, timeouts and faults (the caller checks the keys).
sIsoTpSettings ReadIsoTp(const json& j, const std::string& where) {
    sIsoTpSettings t;
    sIsoTpAddressing& a = t.addressing;
    if (j.contains("extended")) a.extended = Flag(j["extended"], where + ".extended");
    if (j.contains("tester_address")) a.testerAddress = static_cast<std::uint8_t>(Number(j["tester_address"], where + ".tester_address", 0xFF));
    const std::uint8_t address =
        static_cast<std::uint8_t>(j.contains("address") ? Number(j["address"], where + ".address", 0xFF) : 0x10);
    const std::uint32_t maxId = a.extended ? sCanFrame::kMaxExtendedId : sCanFrame::kMaxStandardId;
    if (a.extended) {
        // Normal fixed addressing: functional 18DB33F1, physical 18DA<ecu><tester>, answer 18DA<tester><ecu>.
        a.functionalId = 0x18DB3300u | a.testerAddress;
        a.requestId = 0x18DA0000u | std::uint32_t{address} << 8 | a.testerAddress;
        a.responseId = 0x18DA0000u | std::uint32_t{a.testerAddress} << 8 | address;
    }
    if (j.contains("extended_addressing") && Flag(j["extended_addressing"], where + ".extended_addressing"))
        a.ownAddress = address;
    if (j.contains("request_id")) a.requestId = Number(j["request_id"], where + ".request_id", maxId);
    if (j.contains("response_id")) a.responseId = Number(j["response_id"], where + ".response_id", maxId);
    if (j.contains("functional_id")) a.functionalId = Number(j["functional_id"], where + ".functional_id", maxId);
    if (j.contains("pad")) t.pad = static_cast<std::uint8_t>(Number(j["pad"], where + ".pad", 0xFF));
    if (j.contains("padding")) t.padFrames = Flag(j["padding"], where + ".padding");
    if (j.contains("response_delay_ms"))
        t.responseDelayMicros = Number(j["response_delay_ms"], where + ".response_delay_ms", 60000) * 1000;
    if (j.contains("bs")) t.blockSize = static_cast<std::uint8_t>(Number(j["bs"], where + ".bs", 0xFF));
    if (j.contains("stmin")) t.stMin = static_cast<std::uint8_t>(Number(j["stmin"], where + ".stmin", 0xFF));
    if (j.contains("n_bs_ms")) t.nBsMicros = Number(j["n_bs_ms"], where + ".n_bs_ms", 60000) * 1000;
    if (j.contains("n_cr_ms")) t.nCrMicros = Number(j["n_cr_ms"], where + ".n_cr_ms", 60000) * 1000;
    if (j.contains("faults")) t.faults = ReadFaults(j["faults"], where + ".faults");
    if (a.responseId == a.requestId || a.responseId == a.functionalId)
        Fail(where + ".response_id", "the ECU would answer itself");
    return t;
}

sCanEcuSettings ReadObd2(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) {
    const json j = json::parse(ecu.settingsJson);
    CheckKeys(j, where, {"name", "bus", "kind", "request_id", "response_id", "functional_id", "extended", "address",
                         "extended_addressing", "tester_address", "pad", "padding", "response_delay_ms", "bs",
                         "stmin", "n_bs_ms", "n_cr_ms", "faults", "pids", "vin", "calibration_ids", "ecu_name",
                         "dtcs", "pending_dtcs", "drive_cycle_s", "idle_engine", "uds"});
    if (bus.kind != eBusKind::Can)
        Fail(where + ".bus", std::string("an obd2 ECU answers on a CAN or kline bus; \"") + bus.name + "\" is " +
                                 BusKindName(bus.kind));
    sCanEcuSettings s;
    s.transport = ReadIsoTp(j, where);
    s.obd2 = ReadObd2Data(j, where);
    if (j.contains("uds")) s.uds = ReadUds(j["uds"], where + ".uds", s.obd2.vin);
    return s;
}

sSerialNodeSettings ReadSerialNode(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) {
    const json j = json::parse(ecu.settingsJson);
    CheckKeys(j, where, {"name", "bus", "kind", "vin", "address", "mid", "period_ms", "bytes"});
    const eBusKind wanted = SerialNodeBusKind(ecu.kind);
    if (bus.kind != wanted)
        Fail(where + ".bus", "a " + ecu.kind + " node sits on a " + BusKindName(wanted) + " bus; \"" + bus.name +
                                 "\" is " + BusKindName(bus.kind));
    sSerialNodeSettings s;
    if (j.contains("vin")) {
        s.vin = Text(j["vin"], where + ".vin");
        if (s.vin.size() != 17) Fail(where + ".vin", "a VIN has 17 characters");
    }
    if (j.contains("address")) s.address = static_cast<std::uint8_t>(Number(j["address"], where + ".address", 0xFF));
    if (j.contains("mid")) s.mid = static_cast<std::uint8_t>(Number(j["mid"], where + ".mid", 0xFF));
    if (j.contains("period_ms")) s.periodMs = Number(j["period_ms"], where + ".period_ms", 3600000);
    if (j.contains("bytes")) {
        s.bytes = HexBytes(j["bytes"], where + ".bytes");
        if (s.bytes.empty() || s.bytes.size() > 12) Fail(where + ".bytes", "one to 12 bytes");
    }
    return s;
}

sCanEchoSettings ReadEcho(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) {
    const json j = json::parse(ecu.settingsJson);
    CheckKeys(j, where, {"name", "bus", "kind", "request_id", "response_id", "extended"});
    if (bus.kind != eBusKind::Can)
        Fail(where + ".bus", std::string("an echo ECU answers on a CAN bus; \"") + bus.name + "\" is " +
                                 BusKindName(bus.kind));
    sCanEchoSettings s;
    if (j.contains("extended")) s.extended = Flag(j["extended"], where + ".extended");
    const std::uint32_t maxId = s.extended ? sCanFrame::kMaxExtendedId : sCanFrame::kMaxStandardId;
    if (!j.contains("request_id") || !j.contains("response_id"))
        Fail(where, "an echo ECU needs request_id and response_id");
    s.requestId = Number(j["request_id"], where + ".request_id", maxId);
    s.responseId = Number(j["response_id"], where + ".response_id", maxId);
    if (s.requestId == s.responseId) Fail(where + ".response_id", "the ECU would answer itself");
    return s;
}

sIsoTpSettings ReadIsoTpEcho(const sEcuConfig& ecu, const sBusConfig& bus, const std::string& where) {
    const json j = json::parse(ecu.settingsJson);
    CheckKeys(j, where, {"name", "bus", "kind", "request_id", "response_id", "functional_id", "extended", "address",
                         "extended_addressing", "tester_address", "pad", "padding", "response_delay_ms", "bs",
                         "stmin", "n_bs_ms", "n_cr_ms", "faults"});
    if (bus.kind != eBusKind::Can)
        Fail(where + ".bus", std::string("an ISO-TP echo ECU answers on a CAN bus; \"") + bus.name + "\" is " +
                                 BusKindName(bus.kind));
    return ReadIsoTp(j, where);
}

// What the factory needs for one ECU kind: check reports a bad entry and creates nothing, build
// makes the ECU.
struct sKind {
    std::function<void(const sEcuConfig&, const sBusConfig&, const std::string&)> check;
    std::function<std::unique_ptr<iEcu>(const sEcuConfig&, cBus&, cScheduler&)> build;
};

const std::map<std::string, sKind>& Kinds() {
    static const std::map<std::string, sKind> kinds = {
        {"can_echo",
         {[](const sEcuConfig& e, const sBusConfig& b, const std::string& where) { ReadEcho(e, b, where); },
          [](const sEcuConfig& e, cBus& bus, cScheduler&) -> std::unique_ptr<iEcu> {
              return std::make_unique<cCanEchoEcu>(e.name, ReadEcho(e, bus.Config(), e.name),
                                                   dynamic_cast<cCanBus&>(bus));
          }}},
        {"isotp_echo",
         {[](const sEcuConfig& e, const sBusConfig& b, const std::string& where) { ReadIsoTpEcho(e, b, where); },
          [](const sEcuConfig& e, cBus& bus, cScheduler& scheduler) -> std::unique_ptr<iEcu> {
              return std::make_unique<cIsoTpEchoEcu>(e.name, ReadIsoTpEcho(e, bus.Config(), e.name),
                                                     dynamic_cast<cCanBus&>(bus), scheduler);
          }}},
        {"obd2",
         {[](const sEcuConfig& e, const sBusConfig& b, const std::string& where) {
              if (b.kind == eBusKind::KLine) return CheckKLineEcu(e, b, where);  // ISO 9141-2
              ReadObd2(e, b, where);
          },
          [](const sEcuConfig& e, cBus& bus, cScheduler& scheduler) -> std::unique_ptr<iEcu> {
              if (auto* kline = dynamic_cast<cKLineBus*>(&bus)) return BuildKLineEcu(e, *kline, scheduler);
              return std::make_unique<cCanDiagnosticEcu>(e.name, ReadObd2(e, bus.Config(), e.name),
                                                         dynamic_cast<cCanBus&>(bus), scheduler);
          }}},
        {"kwp2000",
         {CheckKLineEcu,
          [](const sEcuConfig& e, cBus& bus, cScheduler& scheduler) -> std::unique_ptr<iEcu> {
              return BuildKLineEcu(e, dynamic_cast<cKLineBus&>(bus), scheduler);
          }}},
        {"j1939",
         {[](const sEcuConfig& e, const sBusConfig& b, const std::string& where) { ReadJ1939Ecu(e, b, where); },
          [](const sEcuConfig& e, cBus& bus, cScheduler& scheduler) -> std::unique_ptr<iEcu> {
              return std::make_unique<cJ1939Ecu>(e.name, ReadJ1939Ecu(e, bus.Config(), e.name),
                                                 dynamic_cast<cCanBus&>(bus), scheduler);
          }}},
    };
    static const std::map<std::string, sKind> all = [] {
        std::map<std::string, sKind> k = kinds;
        for (const std::string& serial : SerialNodeKinds())
            k[serial] = sKind{
                [](const sEcuConfig& e, const sBusConfig& b, const std::string& where) { ReadSerialNode(e, b, where); },
                [](const sEcuConfig& e, cBus& bus, cScheduler& scheduler) -> std::unique_ptr<iEcu> {
                    return MakeSerialNode(e.kind, e.name, ReadSerialNode(e, bus.Config(), e.name),
                                          dynamic_cast<cSerialBus&>(bus), scheduler);
                }};
        return k;
    }();
    return all;
}

}  // namespace

// Names come out sorted, since the map keeps its keys in order.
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

// Returns null, without a message, for an unknown bus or kind, so callers must test the result;
// bad settings go to Fail instead. The caller owns the ECU.
std::unique_ptr<iEcu> BuildEcu(const sEcuConfig& ecu, cBusSet& buses, cScheduler& scheduler) {
    cBus* bus = buses.Named(ecu.bus);
    auto it = Kinds().find(ecu.kind);
    if (!bus || it == Kinds().end()) return nullptr;
    return it->second.build(ecu, *bus, scheduler);
}

}  // namespace kxsim
