/*
 * Turns one line of text into calls on a simulated device and a one-line answer. ExecuteControl
 * splits the line into words and hands them to Run, which finds the device, parses the arguments
 * with the small helpers above it and acts on the model through cDeviceHost::Control, so under
 * that device's lock. Bad input at any depth throws sError, which ExecuteControl turns into an
 * "error: " answer. Nothing is kept between lines; state lives in the simulator.
 */
#include "host/control.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "host/simulator.h"
#include "scenario/scenario.h"
#include "session/vexa_codes.h"

namespace kxsim {

namespace {

const char kHelp[] =
    "devices | status DEV | unplug DEV | replug DEV | power DEV on|off | value DEV ID V | drop DEV [FRAMES] |\n"
    "fault DEV COMMAND ACTION [argument=N dest=BBRR skip=N count=N delay_ms=N retval=N text=WORD length=N "
    "source=BBRR] |\n"
    "clear-faults DEV | release DEV | queue-full DEV V [force] | fail DEV V CODE | skip-confirm DEV V | swap-confirm DEV V |\n"
    "per-frame DEV on|off | periodic-indications DEV on|off | split DEV BYTES | garbage DEV COUNT | inject DEV HEX |\n"
    "indicate DEV BBRR CODE [WORD] | inbound DEV BBRR HEX [status=N count=N] | bus DEV BUS HEX [status=N count=N] |\n"
    "sent DEV BUS [N] | buses DEV |\n"
    "board DEV SLOT key=value (type status bl_valid fw_valid bl_crc fw_crc bl_version fw_version) | help";

// Reads a whole word as an unsigned number, or gives nothing. A leading minus is refused first
// because strtoull would accept it and wrap "-1" to a huge value. The base is chosen here and not
// left to strtoull, so "010" is ten and not octal eight. A number too large for 64 bits comes back
// as the maximum, which the limit in Need then rejects.
std::optional<std::uint64_t> Num(const std::string& text) {
    if (text.empty() || text[0] == '-') return std::nullopt;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // The word must be used up entirely: "12ab" stops at 'a' and is refused, and so is a bare
    // "0x", which is read as decimal and stops at 'x'.
    if (!end || *end != '\0') return std::nullopt;
    return v;
}

// Joins the words from `from` on into one digit string before cutting it into pairs, so spacing is
// free: "0A1 B" and "0A 1B" both give 0x0A, 0x1B. An odd digit count or a non-hex character gives
// nothing. No digits at all give an empty vector, and the caller decides whether that is allowed.
std::optional<std::vector<std::uint8_t>> Hex(const std::vector<std::string>& words, std::size_t from) {
    std::string digits;
    for (std::size_t i = from; i < words.size(); ++i) {
        // The first key=value word ends the bytes, so options must come after them; hex words
        // behind an option are not read.
        if (words[i].find('=') != std::string::npos) break;
        digits += words[i];
    }
    if (digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const auto v = Num("0x" + digits.substr(i, 2));
        if (!v) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*v));
    }
    return out;
}

// Takes exactly four hex digits without a prefix, two for each half: "1A05" becomes 0x1A and 0x05.
// Leading zeros are therefore required.
std::optional<kx::vexa::cVexaAddress> Addr(const std::string& text) {
    if (text.size() != 4) return std::nullopt;
    const auto b = Num("0x" + text.substr(0, 2));
    const auto r = Num("0x" + text.substr(2, 2));
    if (!b || !r) return std::nullopt;
    return kx::vexa::cVexaAddress(static_cast<std::uint8_t>(*b), static_cast<std::uint8_t>(*r));
}

// Collects key=value words and skips those without '=', which lets a caller pass the same range
// that Hex reads. The split is at the first '=', so a value may contain more of them. A repeated
// key keeps its last value, and callers that loop over the map see the keys in sorted order, not
// as typed.
std::map<std::string, std::string> Options(const std::vector<std::string>& words, std::size_t from) {
    std::map<std::string, std::string> out;
    for (std::size_t i = from; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        if (eq != std::string::npos) out[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return out;
}

// Thrown to abandon a command from any helper; the text becomes the answer after "error: ".
struct sError {
    std::string text;
};

// Unwraps a parsed number or aborts the command. The default limit is the 32-bit maximum, so the
// callers' casts to 32 bits lose nothing; a caller that narrows further has to pass its own limit.
std::uint64_t Need(const std::optional<std::uint64_t>& v, const std::string& what, std::uint64_t max = 0xFFFFFFFFu) {
    if (!v || *v > max) throw sError{"bad " + what};
    return *v;
}

bool OnOff(const std::string& word) {
    if (word == "on" || word == "1") return true;
    if (word == "off" || word == "0") return false;
    throw sError{"expected on or off"};
}

// Builds the text inside one Control call, so all the fields belong to the same moment. It carries
// no "ok", because `devices` strings several of these together in one answer.
std::string Status(cDeviceHost& host) {
    return host.Control([&](cSimDevice& d) {
        std::ostringstream out;
        out << host.Serial() << " usb=" << UsbStateName(d.UsbState()) << " host=" << (d.HostHasOpen() ? "open" : "closed")
            << " mode=" << (d.InBootloader() ? "bootloader" : "firmware") << " power=" << (d.VehiclePower() ? "on" : "off")
            << " open=" << (d.DeviceOpen() ? "yes" : "no") << " channels=" << d.Channels().size()
            << " frames_in=" << d.Stats().framesIn << " frames_out=" << d.Stats().framesOut
            << " withheld=" << d.WithheldCount();
        return out.str();
    });
}

// Expects at least one word. Verbs that need no device are handled first, then the device is
// looked up once for all the others.
std::string Run(cSimulator& sim, const std::vector<std::string>& w) {
    const std::string& verb = w[0];
    if (verb == "help") return std::string("ok ") + kHelp;
    if (verb == "devices") {
        std::ostringstream out;
        out << "ok " << sim.Size();
        for (std::size_t i = 0; i < sim.Size(); ++i) out << "; " << i << " " << Status(sim.Device(i));
        return out.str();
    }
    if (w.size() < 2) throw sError{"which device?"};
    cDeviceHost* host = sim.Find(w[1]);
    if (!host) {
        // A serial match wins; only when there is none is the word tried as an index, so a serial
        // made of digits still names its own device.
        const auto index = Num(w[1]);
        if (index && *index < sim.Size()) host = &sim.Device(static_cast<std::size_t>(*index));
    }
    if (!host) throw sError{"no device " + w[1]};
    // Once arg(i) has returned, w[i] exists, which is why the error texts below can use it
    // directly.
    auto arg = [&](std::size_t i) -> const std::string& {
        if (i >= w.size()) throw sError{"missing argument"};
        return w[i];
    };
    // For actions with nothing to report. Control runs the action and passes its output on before
    // it returns, so "ok" comes after both, and lambdas may capture locals by reference.
    auto with = [&](auto&& f) {
        host->Control(f);
        return std::string("ok");
    };

    if (verb == "status") return "ok " + Status(*host);
    if (verb == "unplug") return with([](cSimDevice& d) { d.Unplug(); });
    if (verb == "replug") return with([](cSimDevice& d) { d.Replug(); });
    if (verb == "power") {
        const bool on = OnOff(arg(2));
        return with([on](cSimDevice& d) { d.SetVehiclePower(on); });
    }
    if (verb == "drop") {
        const auto frames = static_cast<std::uint32_t>(w.size() > 2 ? Need(Num(w[2]), "frame count") : 0);
        return with([frames](cSimDevice& d) { d.DropLinkAfterFrames(frames); });
    }
    if (verb == "fault") {
        sFaultRule r;
        const auto command = CommandFromName(arg(2));
        if (!command) throw sError{"unknown command " + w[2]};
        r.command = *command;
        const auto action = FaultActionFromName(arg(3));
        if (!action) throw sError{"unknown action " + w[3]};
        r.action = *action;
        // The rule is filled in completely before AddFault, so an error in any option leaves the
        // device without a half-built rule.
        for (const auto& [key, value] : Options(w, 4)) {
            if (key == "argument") r.argument = static_cast<std::uint32_t>(Need(Num(value), key));
            else if (key == "dest") {
                const auto a = Addr(value);
                if (!a) throw sError{"bad dest"};
                r.dest = *a;
            } else if (key == "source") {
                const auto a = Addr(value);
                if (!a) throw sError{"bad source"};
                r.source = *a;
            } else if (key == "skip") r.skip = static_cast<std::uint32_t>(Need(Num(value), key));
            else if (key == "count") r.count = value == "all" ? -1 : static_cast<std::int32_t>(Need(Num(value), key, 0x7FFFFFFF));
            else if (key == "delay_ms") r.delayMs = static_cast<std::uint32_t>(Need(Num(value), key));
            else if (key == "retval") r.retval = static_cast<std::uint32_t>(Need(Num(value), key));
            else if (key == "text") r.text = value.substr(0, 100);
            else if (key == "length") r.length = static_cast<std::uint32_t>(Need(Num(value), key, 6144));
            else throw sError{"unknown option " + key};
        }
        return with([r](cSimDevice& d) { d.AddFault(r); });
    }
    if (verb == "clear-faults") return with([](cSimDevice& d) { d.ClearFaults(); });
    if (verb == "release") return with([](cSimDevice& d) { d.ReleaseWithheld(); });
    if (verb == "queue-full" || verb == "skip-confirm" || verb == "swap-confirm") {
        const auto v = static_cast<std::uint16_t>(Need(Num(arg(2)), "position", 0xFFFF));
        return with([&](cSimDevice& d) {
            // Only the exact word "force" in this place counts; any other word here is ignored.
            if (verb == "queue-full") d.QueueFullAt(v, w.size() > 3 && w[3] == "force");
            if (verb == "skip-confirm") d.SkipConfirmationAt(v);
            if (verb == "swap-confirm") d.SwapConfirmationsAt(v);
        });
    }
    if (verb == "fail") {
        const auto v = static_cast<std::uint16_t>(Need(Num(arg(2)), "position", 0xFFFF));
        const auto code = static_cast<std::uint32_t>(Need(Num(arg(3)), "code"));
        return with([v, code](cSimDevice& d) { d.FailMessageAt(v, code); });
    }
    if (verb == "value") {
        const auto id = static_cast<std::uint32_t>(Need(Num(arg(2)), "value id"));
        const auto value = static_cast<std::uint32_t>(Need(Num(arg(3)), "value"));
        return with([id, value](cSimDevice& d) { d.SetDeviceValue(id, value); });
    }
    if (verb == "per-frame") {
        const bool on = OnOff(arg(2));
        return with([on](cSimDevice& d) { d.SetPerFrameOutboundResponses(on); });
    }
    if (verb == "periodic-indications") {
        const bool on = OnOff(arg(2));
        return with([on](cSimDevice& d) { d.SetPeriodicIndications(on); });
    }
    if (verb == "split") {
        const auto n = static_cast<std::size_t>(Need(Num(arg(2)), "byte count", 1u << 20));
        return with([n](cSimDevice& d) { d.SplitOutput(n); });
    }
    if (verb == "garbage") {
        const auto n = static_cast<std::size_t>(Need(Num(arg(2)), "byte count", 1u << 20));
        return with([n](cSimDevice& d) { d.InjectGarbage(n); });
    }
    if (verb == "inject") {
        const auto bytes = Hex(w, 2);
        if (!bytes || bytes->empty()) throw sError{"bad hex bytes"};
        return with([&](cSimDevice& d) { d.InjectBytes(*bytes); });
    }
    if (verb == "indicate") {
        const auto a = Addr(arg(2));
        if (!a) throw sError{"bad address"};
        const auto code = static_cast<std::uint32_t>(Need(Num(arg(3)), "code"));
        const auto word = static_cast<std::uint32_t>(w.size() > 4 ? Need(Num(w[4]), "word") : 0);
        return with([&](cSimDevice& d) { d.InjectIndication(*a, code, word); });
    }
    if (verb == "inbound") {
        const auto a = Addr(arg(2));
        if (!a) throw sError{"bad address"};
        const auto bytes = Hex(w, 3);
        if (!bytes) throw sError{"bad hex bytes"};
        const auto opts = Options(w, 3);
        const auto status = static_cast<std::uint32_t>(opts.count("status") ? Need(Num(opts.at("status")), "status") : 0);
        // Stays empty when the option is absent, so an explicit count=0 remains distinct from no
        // count.
        std::optional<std::uint16_t> count;
        if (opts.count("count")) count = static_cast<std::uint16_t>(Need(Num(opts.at("count")), "count", 0xFFFF));
        // Calls Control directly because the result decides the answer, which `with` would drop.
        const bool ok = host->Control([&](cSimDevice& d) { return d.InjectInbound(*a, *bytes, status, count); });
        if (!ok) throw sError{"no open endpoint at " + w[2]};
        return "ok";
    }
    if (verb == "bus") {
        const std::string bus = arg(2);
        const auto bytes = Hex(w, 3);
        if (!bytes || bytes->empty()) throw sError{"bad hex bytes"};
        const auto opts = Options(w, 3);
        const auto status = static_cast<std::uint32_t>(opts.count("status") ? Need(Num(opts.at("status")), "status") : 0);
        const auto count =
            static_cast<std::uint32_t>(opts.count("count") ? Need(Num(opts.at("count")), "count", 1000000) : 1);
        // Asked separately so that an unknown bus and bytes that do not form a frame of a known
        // bus get different errors.
        const bool known = host->Control([&](cSimDevice& d) { return d.Buses().Named(bus) != nullptr; });
        if (!known) throw sError{"no bus " + bus};
        const bool ok = host->Control([&](cSimDevice& d) { return d.InjectBusFrame(bus, *bytes, status, count); });
        if (!ok) throw sError{"not a frame of bus " + bus};
        return "ok";
    }
    if (verb == "sent") {
        const std::string bus = arg(2);
        const auto last = static_cast<std::size_t>(w.size() > 3 ? Need(Num(w[3]), "count", cBus::kLogSize) : 16);
        // The list holds pointers into the bus log, so it is gathered and turned into text under
        // the same lock; only the finished string leaves.
        std::optional<std::string> out = host->Control([&](cSimDevice& d) -> std::optional<std::string> {
            const cBus* b = d.Buses().Named(bus);
            if (!b) return std::nullopt;
            std::vector<const sBusLogEntry*> mine;
            for (const sBusLogEntry& e : b->Log())
                if (e.fromDevice) mine.push_back(&e);
            // Skips the oldest entries. With 20 frames from the device and the default of 16, from
            // is 4 and the answer starts "ok 16"; with 5 frames, from is 0 and all are listed.
            const std::size_t from = mine.size() > last ? mine.size() - last : 0;
            std::string text = "ok " + std::to_string(mine.size() - from);
            for (std::size_t i = from; i < mine.size(); ++i) text += "; " + DescribeBusEntry(*b, *mine[i]);
            return text;
        });
        if (!out) throw sError{"no bus " + bus};
        return *out;
    }
    if (verb == "buses") {
        return host->Control([&](cSimDevice& d) {
            std::string text = "ok " + std::to_string(d.Buses().All().size());
            for (const cBus* b : d.Buses().All()) {
                const sBusConfig& c = b->Config();
                text += "; " + c.name + " " + BusKindName(c.kind) + " pins=" + std::to_string(c.pinA) + "," +
                        std::to_string(c.pinB) + " baud=" + std::to_string(c.baud) + " timing=" +
                        BusTimingName(c.timing) + " frames=" + std::to_string(b->Log().size());
            }
            return text;
        });
    }
    if (verb == "board") {
        // Slots count from 1 for the user and from 0 in the model, so 8 becomes index 7. The limit
        // stops values above 8 and the next line stops 0, which would wrap when 1 is subtracted.
        const auto slot = Need(Num(arg(2)), "slot", 8);
        if (slot < 1) throw sError{"slots are 1 to 8"};
        // Works on a copy of the slot: keys that are not given keep their present values, and a
        // bad key or number throws before SetBoard, so nothing changes.
        sSimBoardSlot b = host->Control([&](cSimDevice& d) { return d.Board(static_cast<std::size_t>(slot - 1)); });
        for (const auto& [key, value] : Options(w, 3)) {
            // Each value has to fit 32 bits here, also for the valid flags, where any nonzero
            // number means true; the two byte fields are checked again against 255.
            const auto v = Need(Num(value), key);
            if (key == "type") b.type = static_cast<std::uint8_t>(Need(v, key, 255));
            else if (key == "status") b.status = static_cast<std::uint8_t>(Need(v, key, 255));
            else if (key == "bl_valid") b.bootloader.valid = v != 0;
            else if (key == "fw_valid") b.firmware.valid = v != 0;
            else if (key == "bl_crc") b.bootloader.crc = static_cast<std::uint32_t>(v);
            else if (key == "fw_crc") b.firmware.crc = static_cast<std::uint32_t>(v);
            else if (key == "bl_version") b.bootloader.version = static_cast<std::uint32_t>(v);
            else if (key == "fw_version") b.firmware.version = static_cast<std::uint32_t>(v);
            else throw sError{"unknown board key " + key};
        }
        return with([&](cSimDevice& d) { d.SetBoard(static_cast<std::size_t>(slot - 1), b); });
    }
    // Reached only after a device was found, so an unknown verb typed alone is answered with
    // "which device?".
    throw sError{"unknown command " + verb + " (try help)"};
}

}  // namespace

const char* ControlHelp() { return kHelp; }

std::string ExecuteControl(cSimulator& simulator, const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // Splitting at whitespace drops repeated blanks and a trailing carriage return, and means that
    // no argument can contain a space.
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return "error: empty command";
    try {
        return Run(simulator, words);
    } catch (const sError& e) {
        return "error: " + e.text;
    }
}

}  // namespace kxsim
