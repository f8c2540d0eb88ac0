#include "scenario/scenario.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "device/image_header.h"
#include "bus/bus_set.h"
#include "bus/can_bus.h"
#include "bus/serial_bus.h"
#include "ecu/vehicle.h"
#include "scenario/json_values.h"
#include "session/vexa_codes.h"

namespace kxsim {

namespace {

using namespace scenario_json;

std::uint32_t Version(const json& j, const std::string& where) {
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s.find('.') != std::string::npos) {
            std::uint32_t v = 0;
            int parts = 0;
            std::stringstream in(s);
            std::string part;
            while (std::getline(in, part, '.')) {
                const auto n = ParseUnsigned(part);
                if (!n || *n > 255) Fail(where, "a dotted version has four parts of 0 to 255");
                v = (v << 8) | static_cast<std::uint32_t>(*n);
                ++parts;
            }
            if (parts != 4) Fail(where, "a dotted version has four parts of 0 to 255");
            return v;
        }
    }
    return Number(j, where);
}

// Later sources override earlier ones: the carried image's values, then those of an image file's
// header, then the explicit keys. With "carried" true and a "crc" given, the version is the
// carried one and the crc is the given one. The order of these steps is therefore part of the
// format.
sImageState Image(const json& j, const std::string& where, const std::string& base, bool bootloader) {
    CheckKeys(j, where, {"valid", "crc", "version", "image", "carried"});
    sImageState s;
    // Naming an image at all makes it valid, even as an empty object; only an explicit "valid":
    // false changes that.
    s.valid = true;
    if (j.contains("carried") && Flag(j["carried"], where + ".carried")) {
        s.crc = bootloader ? kx::firmware::kCarriedBootloaderCrc : kx::firmware::kCarriedFirmwareCrc;
        s.version = bootloader ? kx::firmware::kCarriedBootloaderVersion : kx::firmware::kCarriedFirmwareVersion;
    }
    if (j.contains("image")) {
        const std::string file = Text(j["image"], where + ".image");
        // A relative file is looked up from the base folder, which for a loaded file is the
        // scenario's own folder and not the working directory.
        const std::filesystem::path path = std::filesystem::path(file).is_absolute()
                                               ? std::filesystem::path(file)
                                               : std::filesystem::path(base) / file;
        const auto header = ReadImageFile(path.string());
        if (!header) Fail(where + ".image", "cannot read an image header from " + path.string());
        s.crc = header->crc;
        s.version = header->version;
    }
    if (j.contains("valid")) s.valid = Flag(j["valid"], where + ".valid");
    if (j.contains("crc")) s.crc = Number(j["crc"], where + ".crc");
    if (j.contains("version")) s.version = Version(j["version"], where + ".version");
    return s;
}

// Text that is none of the four names falls through to Number, so "0x02" works as a status while a
// misspelt name fails there as not being a number.
std::uint8_t Status(const json& j, const std::string& where) {
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s == "unknown") return kx::vexa::BOARDSTATUS_UNKNOWN;
        if (s == "firmware") return kx::vexa::BOARDSTATUS_FIRMWARE;
        if (s == "bootloader") return kx::vexa::BOARDSTATUS_BOOTLOADER;
        if (s == "sleep") return kx::vexa::BOARDSTATUS_SLEEP;
    }
    return static_cast<std::uint8_t>(Number(j, where, 255));
}

kx::vexa::cVexaAddress Address(const json& j, const std::string& where) {
    if (j.is_string()) {
        std::stringstream in(j.get<std::string>());
        std::string board, resource;
        in >> board >> resource;
        // The added prefix makes ParseUnsigned read base 16, so "10 05" is board 16, resource 5. A
        // missing second word leaves just "0x", which yields no value and leads to the failure
        // below.
        const auto b = ParseUnsigned("0x" + board);
        const auto r = ParseUnsigned("0x" + resource);
        if (b && r && *b <= 255 && *r <= 255 && !board.empty() && !resource.empty())
            return kx::vexa::cVexaAddress(static_cast<std::uint8_t>(*b), static_cast<std::uint8_t>(*r));
    }
    Fail(where, "expected an address as two hexadecimal bytes, board then resource (\"01 05\")");
}

// Builds one fault rule. Only the command and the action are required; each other key narrows or
// adjusts the rule and otherwise keeps the default of sFaultRule.
sFaultRule Fault(const json& j, const std::string& where) {
    CheckKeys(j, where, {"command", "argument", "dest", "skip", "count", "action", "delay_ms", "retval", "text",
                         "length", "source"});
    sFaultRule r;
    if (!j.contains("command")) Fail(where, "a fault names its command");
    const json& c = j["command"];
    std::optional<std::uint16_t> command;
    // Text goes through CommandFromName, which takes a name or a number in text and may find
    // nothing; a JSON number is range-checked by Number and always yields a command.
    if (c.is_string()) command = CommandFromName(c.get<std::string>());
    else command = static_cast<std::uint16_t>(Number(c, where + ".command", 0xFFFF));
    if (!command) Fail(where + ".command", "unknown command");
    r.command = *command;
    if (!j.contains("action")) Fail(where, "a fault names its action");
    const auto action = FaultActionFromName(Text(j["action"], where + ".action"));
    if (!action) Fail(where + ".action", "unknown action");
    r.action = *action;
    if (j.contains("argument")) r.argument = Number(j["argument"], where + ".argument");
    if (j.contains("dest")) r.dest = Address(j["dest"], where + ".dest");
    if (j.contains("skip")) r.skip = Number(j["skip"], where + ".skip");
    if (j.contains("count")) {
        const json& n = j["count"];
        // Every negative count is stored as -1, so -1 and -5 give the same rule. This test must
        // come before Number, which refuses negative values.
        if (n.is_number_integer() && n.get<std::int64_t>() < 0) r.count = -1;
        else r.count = static_cast<std::int32_t>(Number(n, where + ".count", 0x7FFFFFFF));
    }
    if (j.contains("delay_ms")) r.delayMs = Number(j["delay_ms"], where + ".delay_ms");
    if (j.contains("retval")) r.retval = Number(j["retval"], where + ".retval");
    // Longer text is cut to its first 100 bytes, not refused.
    if (j.contains("text")) r.text = Text(j["text"], where + ".text").substr(0, 100);
    // A length of 0 is raised to 1, while one above 6144 is an error.
    if (j.contains("length")) r.length = std::max<std::uint32_t>(1, Number(j["length"], where + ".length", 6144));
    if (j.contains("source")) r.source = Address(j["source"], where + ".source");
    return r;
}

sBusConfig Bus(const json& b, const std::string& at) {
    CheckKeys(b, at, {"name", "kind", "pins", "baud", "timing"});
    sBusConfig bus;
    // A missing name becomes a JSON null here, so Text reports it as not being a string, with its
    // place. CheckKeys has already made sure that b is an object, which value() needs.
    bus.name = Text(b.value("name", json()), at + ".name");
    if (bus.name.empty()) Fail(at + ".name", "a bus needs a name");
    if (b.contains("kind")) {
        const std::string kind = Text(b["kind"], at + ".kind");
        const auto k = BusKindFromName(kind);
        if (!k) Fail(at + ".kind", "unknown bus kind \"" + kind + "\" (can, kline, vpw, j1708, uart, loopback)");
        bus.kind = *k;
    }
    if (b.contains("pins")) {
        const json& p = b["pins"];
        if (!p.is_array() || p.empty() || p.size() > 2) Fail(at + ".pins", "expected one or two pins");
        bus.pinA = Number(p[0], at + ".pins[0]", 0x1D);
        // With a single pin, pinB keeps the default of sBusConfig.
        if (p.size() == 2) bus.pinB = Number(p[1], at + ".pins[1]", 0x1D);
    }
    // Runs after the kind and the pins are read and before "baud". A CAN bus without "pins" is
    // thus checked on the default pins, and the default CAN rate gives way to an explicit one.
    if (bus.kind == eBusKind::Can) {
        if (!IsCanPinPair(bus.pinA, bus.pinB))
            Fail(at + ".pins", "a CAN bus is on pins [6, 14] (high speed) or [3, 11] (the second CAN)");
        bus.baud = cCanBus::kDefaultBaud;
    }
    if (b.contains("baud")) {
        bus.baud = Number(b["baud"], at + ".baud", 10000000);
        // The lower bound needs its own test because Number only enforces an upper one.
        if (bus.baud == 0) Fail(at + ".baud", "at least 1");
    }
    if (b.contains("timing")) {
        const std::string timing = Text(b["timing"], at + ".timing");
        const auto t = BusTimingFromName(timing);
        if (!t) Fail(at + ".timing", "\"instant\" or \"wire\"");
        bus.timing = *t;
    }
    return bus;
}

sTrafficConfig Traffic(const json& t, const std::string& at) {
    CheckKeys(t, at, {"bus", "id", "extended", "data", "period_ms", "count", "start_ms", "sequence", "bytes", "fault",
                      "priority"});
    sTrafficConfig traffic;
    traffic.bus = Text(t.value("bus", json()), at + ".bus");
    if (t.contains("bytes") == (t.contains("id") || t.contains("data")))
        Fail(at, "a frame is \"id\" and \"data\" (CAN) or \"bytes\" (other buses)");
    if (t.contains("bytes")) {
        traffic.message = HexBytes(t["bytes"], at + ".bytes");
    } else {
        const std::uint32_t id = Number(t.value("id", json()), at + ".id");
        traffic.message = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                           static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
        if (t.contains("data")) {
            const auto data = HexBytes(t["data"], at + ".data");
            traffic.message.insert(traffic.message.end(), data.begin(), data.end());
        }
    }
    if (t.contains("extended") && Flag(t["extended"], at + ".extended")) traffic.flags = 0x100;
    if (t.contains("period_ms")) traffic.periodMs = Number(t["period_ms"], at + ".period_ms", 3600000);
    if (t.contains("count")) traffic.count = Number(t["count"], at + ".count", 100000000);
    if (traffic.count == 0 && traffic.periodMs == 0) Fail(at + ".count", "a burst (period 0) has a count");
    if (t.contains("start_ms")) traffic.startMs = Number(t["start_ms"], at + ".start_ms", 3600000);
    if (t.contains("sequence")) traffic.sequence = Flag(t["sequence"], at + ".sequence");
    if (t.contains("fault")) {  // serial buses: a break, a bad check byte, a framing error
        const auto fault = SerialFaultFlag(Text(t["fault"], at + ".fault"));
        if (!fault) Fail(at + ".fault", "\"break\", \"bad_checksum\" or \"rx_error\"");
        traffic.flags |= *fault;
    }
    if (t.contains("priority")) traffic.flags |= Number(t["priority"], at + ".priority", 8) << 16;  // J1708
    return traffic;
}

// Reads an optional array with one reader per element. A missing key gives an empty list, but a
// present value that is not an array fails. The reader gets the element's full place, such as
// "devices[0].vehicle.buses[1]", for its own messages.
template <class T, class F>
std::vector<T> List(const json& j, const char* key, const std::string& where, F read) {
    std::vector<T> out;
    if (!j.contains(key)) return out;
    if (!j[key].is_array()) Fail(where + "." + key, "expected an array");
    for (std::size_t i = 0; i < j[key].size(); ++i)
        out.push_back(read(j[key][i], where + "." + key + "[" + std::to_string(i) + "]"));
    return out;
}

sVehicleConfig Vehicle(const json& j, const std::string& where) {
    CheckKeys(j, where, {"buses", "ecus", "traffic"});
    sVehicleConfig v;
    v.buses = List<sBusConfig>(j, "buses", where, Bus);
    std::set<std::string> names;
    // Traffic and ECUs refer to a bus by its name, so names must be unique. The second bus of a
    // pair is the one reported.
    for (std::size_t i = 0; i < v.buses.size(); ++i)
        if (!names.insert(v.buses[i].name).second)
            Fail(where + ".buses[" + std::to_string(i) + "].name", "bus name given twice");
    // Unlike the other readers this one does not check for unknown keys: the whole object is
    // handed on as text in settingsJson, with name, bus and kind included. A missing kind is
    // accepted, a missing name or bus is not.
    v.ecus = List<sEcuConfig>(j, "ecus", where, [](const json& e, const std::string& at) {
        // value() on something other than an object would throw the JSON library's own exception
        // instead of a cScenarioError.
        if (!e.is_object()) Fail(at, "expected an object");
        sEcuConfig ecu;
        ecu.name = Text(e.value("name", json()), at + ".name");
        ecu.bus = Text(e.value("bus", json()), at + ".bus");
        ecu.kind = Text(e.value("kind", json("")), at + ".kind");
        ecu.settingsJson = e.dump();
        return ecu;
    });
    v.traffic = List<sTrafficConfig>(j, "traffic", where, Traffic);
    // Comes last, because it gets the vehicle with its buses, ECUs and traffic all in place.
    CheckVehicle(v, where);
    return v;
}

// Reads one device. The JSON is const, and the library's const operator[] requires the key to
// exist, so each optional read is guarded by contains.
sDeviceConfig Device(const json& j, const std::string& where, const std::string& base) {
    CheckKeys(j, where, {"serial", "vehicle_power", "boards", "values", "strings", "non_volatile", "timing",
                         "per_frame_outbound_responses", "periodic_indications", "faults", "write_faults", "vehicle"});
    sDeviceConfig d;
    if (!j.contains("serial")) Fail(where, "a device needs its serial");
    d.serial = Text(j["serial"], where + ".serial");
    if (!IsValidSerial(d.serial)) Fail(where + ".serial", "a serial is exactly 16 letters and digits");
    if (j.contains("vehicle_power")) d.vehiclePower = Flag(j["vehicle_power"], where + ".vehicle_power");
    if (j.contains("boards")) {
        const json& boards = j["boards"];
        if (!boards.is_array()) Fail(where + ".boards", "expected an array");
        std::set<std::uint32_t> slots;
        for (std::size_t i = 0; i < boards.size(); ++i) {
            const json& b = boards[i];
            const std::string at = where + ".boards[" + std::to_string(i) + "]";
            CheckKeys(b, at, {"slot", "type", "status", "bootloader", "firmware", "serial"});
            // A board without a slot takes its position, counted from 1: the third entry goes to
            // slot 3. Such a board can collide with an explicit slot, as when the first entry
            // names slot 2 and the second names none.
            const std::uint32_t slot = b.contains("slot") ? Number(b["slot"], at + ".slot") : static_cast<std::uint32_t>(i + 1);
            if (slot < 1 || slot > 8) Fail(at + ".slot", "slots are 1 to 8");
            // The range test above and this one come before the slot is used as an index, so slot
            // - 1 stays within 0 to 7 and no board overwrites another.
            if (!slots.insert(slot).second) Fail(at + ".slot", "slot given twice");
            sSimBoardSlot& board = d.boards[slot - 1];
            if (!b.contains("type")) Fail(at, "a board needs its type");
            board.type = static_cast<std::uint8_t>(Number(b["type"], at + ".type", 255));
            board.status = b.contains("status") ? Status(b["status"], at + ".status")
                                                 : static_cast<std::uint8_t>(kx::vexa::BOARDSTATUS_FIRMWARE);
            if (b.contains("bootloader")) board.bootloader = Image(b["bootloader"], at + ".bootloader", base, true);
            if (b.contains("firmware")) board.firmware = Image(b["firmware"], at + ".firmware", base, false);
            if (b.contains("serial")) {
                board.serial = Text(b["serial"], at + ".serial");
                if (board.serial.size() > 64) Fail(at + ".serial", "at most 64 characters");
            }
        }
    }
    if (j.contains("values")) {
        const json& values = j["values"];
        if (!values.is_object()) Fail(where + ".values", "expected an object");
        for (auto it = values.begin(); it != values.end(); ++it) {
            // The keys of a JSON object are text, so the id is parsed from it: "16" and "0x10"
            // name the same entry. The limit keeps the id within the 32 bits of the map's key.
            const auto id = ParseUnsigned(it.key());
            if (!id || *id > 0xFFFFFFFFu) Fail(where + ".values", "value ids are numbers: \"" + it.key() + "\"");
            d.values[static_cast<std::uint32_t>(*id)] = Number(it.value(), where + ".values." + it.key());
        }
    }
    if (j.contains("strings")) {
        const json& strings = j["strings"];
        if (!strings.is_object()) Fail(where + ".strings", "expected an object");
        for (auto it = strings.begin(); it != strings.end(); ++it) {
            const auto id = ParseUnsigned(it.key());
            if (!id || *id > 0xFFFFFFFFu) Fail(where + ".strings", "string ids are numbers: \"" + it.key() + "\"");
            d.strings[static_cast<std::uint32_t>(*id)] = Text(it.value(), where + ".strings." + it.key());
        }
    }
    if (j.contains("non_volatile")) {
        const json& nv = j["non_volatile"];
        if (!nv.is_object()) Fail(where + ".non_volatile", "expected an object");
        for (auto it = nv.begin(); it != nv.end(); ++it) {
            const auto id = ParseUnsigned(it.key());
            // The range also keeps the writes below within bytes 4 to 43 of nonVolatile.
            if (!id || *id < 0xC001 || *id > 0xC00A)
                Fail(where + ".non_volatile", "slots are 0xC001 to 0xC00A: \"" + it.key() + "\"");
            const std::uint32_t v = Number(it.value(), where + ".non_volatile." + it.key());
            // Each slot takes four bytes, counted from 0xC000: 0xC001 starts at byte 4 and 0xC00A
            // at byte 40.
            const std::size_t offset = static_cast<std::size_t>(*id - 0xC000) * 4;
            // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
            for (int k = 0; k < 4; ++k) d.nonVolatile[offset + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    }
    if (j.contains("timing")) {
        const json& t = j["timing"];
        const std::string at = where + ".timing";
        CheckKeys(t, at, {"rearrival_ms", "leave_timeout_ms", "reflash_block", "tx_queue", "rx_queue", "tx_frame_us"});
        if (t.contains("rearrival_ms")) d.timing.rearrivalMs = Number(t["rearrival_ms"], at + ".rearrival_ms", 600000);
        if (t.contains("leave_timeout_ms"))
            d.timing.leaveTimeoutMs = Number(t["leave_timeout_ms"], at + ".leave_timeout_ms", 600000);
        if (t.contains("reflash_block")) {
            d.timing.reflashBlock = Number(t["reflash_block"], at + ".reflash_block", 6116);
            // A zero block size is refused here, whereas the queue depths below quietly turn 0
            // into 1.
            if (d.timing.reflashBlock == 0) Fail(at + ".reflash_block", "at least 1");
        }
        if (t.contains("tx_queue")) d.timing.txQueueDepth = std::max<std::uint32_t>(1, Number(t["tx_queue"], at + ".tx_queue", 4096));
        if (t.contains("rx_queue")) d.timing.rxQueueDepth = std::max<std::uint32_t>(1, Number(t["rx_queue"], at + ".rx_queue", 1u << 20));
        if (t.contains("tx_frame_us")) d.timing.txFrameMicros = Number(t["tx_frame_us"], at + ".tx_frame_us", 10000000);
    }
    if (j.contains("per_frame_outbound_responses"))
        d.perFrameOutboundResponses = Flag(j["per_frame_outbound_responses"], where + ".per_frame_outbound_responses");
    if (j.contains("periodic_indications"))
        d.periodicIndications = Flag(j["periodic_indications"], where + ".periodic_indications");
    if (j.contains("faults")) {
        if (!j["faults"].is_array()) Fail(where + ".faults", "expected an array");
        // The rules keep the order of the file.
        for (std::size_t i = 0; i < j["faults"].size(); ++i)
            d.faults.push_back(Fault(j["faults"][i], where + ".faults[" + std::to_string(i) + "]"));
    }
    if (j.contains("write_faults")) {
        const json& w = j["write_faults"];
        const std::string at = where + ".write_faults";
        CheckKeys(w, at, {"queue_full_at", "force_queue_full", "fail_at", "fail_code", "skip_confirmation_at",
                          "swap_confirmations_at"});
        // Reads a position for a key that the caller has already found. Number limits it to 0xFFFF
        // before the cast, so a large value fails instead of wrapping, and 0 is refused because
        // the last position is 1.
        auto position = [&](const char* key) {
            const auto v = static_cast<std::uint16_t>(Number(w[key], at + "." + key, 0xFFFF));
            if (v == 0) Fail(at + "." + key, "positions count down from the write's size to 1");
            return v;
        };
        if (w.contains("queue_full_at")) d.writeFaults.queueFullAt = position("queue_full_at");
        if (w.contains("force_queue_full"))
            d.writeFaults.forceQueueFull = Flag(w["force_queue_full"], at + ".force_queue_full");
        // The two values are stored as one pair, so having only one of them is an error. After
        // this test, checking for "fail_at" alone is enough to read both.
        if (w.contains("fail_at") != w.contains("fail_code")) Fail(at, "\"fail_at\" and \"fail_code\" go together");
        if (w.contains("fail_at"))
            d.writeFaults.failAt = std::make_pair(position("fail_at"), Number(w["fail_code"], at + ".fail_code"));
        if (w.contains("skip_confirmation_at")) d.writeFaults.skipConfirmationAt = position("skip_confirmation_at");
        if (w.contains("swap_confirmations_at")) d.writeFaults.swapConfirmationsAt = position("swap_confirmations_at");
    }
    if (j.contains("vehicle")) d.vehicle = Vehicle(j["vehicle"], where + ".vehicle");
    return d;
}

}  // namespace

// Accepts a number in text or a command's name. A number above 0xFFFF gives nothing and is not
// tried as a name.
std::optional<std::uint16_t> CommandFromName(const std::string& name) {
    if (auto n = ParseUnsigned(name)) {
        if (*n <= 0xFFFF) return static_cast<std::uint16_t>(*n);
        return std::nullopt;
    }
    // There is no table from names to codes here, so the search asks CommandName for each code in
    // 0x0000 to 0x01FF and then 0x8000 to 0x81FF, and the first match wins. A command outside
    // these ranges can be given only by its number.
    for (std::uint32_t base : {0x0000u, 0x8000u})
        for (std::uint32_t code = base; code < base + 0x200; ++code) {
            const std::wstring w = kx::vexa::CommandName(static_cast<std::uint16_t>(code));
            // Names that are empty or start with "?" never match. The characters are narrowed one
            // by one, which keeps plain ASCII names intact.
            if (!w.empty() && w[0] != L'?' && std::string(w.begin(), w.end()) == name)
                return static_cast<std::uint16_t>(code);
        }
    return std::nullopt;
}

sScenario ParseScenario(const std::string& jsonText, const std::string& baseFolder) {
    // With exceptions off, bad JSON comes back as a discarded value, reported below as a
    // cScenarioError like other failures. Comments in the text are accepted.
    json doc = json::parse(jsonText, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
    if (doc.is_discarded()) throw cScenarioError("scenario: not valid JSON");
    // Also establishes that the document is an object, which the key lookups below depend on.
    CheckKeys(doc, "scenario", {"devices", "description"});
    if (!doc.contains("devices") || !doc["devices"].is_array() || doc["devices"].empty())
        throw cScenarioError("scenario: \"devices\" lists at least one device");
    sScenario s;
    std::set<std::string> serials;
    for (std::size_t i = 0; i < doc["devices"].size(); ++i) {
        const std::string where = "devices[" + std::to_string(i) + "]";
        s.devices.push_back(Device(doc["devices"][i], where, baseFolder));
        // Serials must be unique because devices are told apart by them, as in cSimulator::Find.
        // The later device of the two is reported.
        if (!serials.insert(s.devices.back().serial).second) Fail(where + ".serial", "serial given twice");
    }
    return s;
}

sScenario LoadScenarioFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw cScenarioError(path + ": cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    // Image paths are relative to this folder. A plain file name such as "demo.json" has no parent
    // path, so "." stands in for it below.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    try {
        return ParseScenario(text.str(), folder.empty() ? "." : folder.string());
    } catch (const cScenarioError& e) {
        // Puts the file's name in front of the place, as in "demo.json: devices[1].serial: serial
        // given twice".
        throw cScenarioError(path + ": " + e.what());
    }
}

// The built-in text takes the same path as a user's file, so it has to pass the same checks and
// throws in the same way.
sScenario DefaultScenario() { return ParseScenario(DefaultScenarioText()); }

}  // namespace kxsim
