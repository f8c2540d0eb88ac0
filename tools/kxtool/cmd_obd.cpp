// kxtool obd: finds the OBD-II ECUs and reads them (SAE J1979 over ISO
// 15765-4). The scan asks service 01 PID 00 on the functional id, 11-bit
// (7DF) first and 29-bit (18DB33F1) when no ECU answered; every ECU that
// answers is then asked for its VIN, calibration ids and name (service
// 09), its supported PIDs and their values (01), and its stored (03) and
// pending (07) trouble codes:
//
//   ECU 7E8  ISO 15765 11-bit, 500000 bit/s
//     VIN            1KXSIM00000000001
//     calibration    KXSIM-ENG-00001
//     stored DTCs    P0301 P0420
//     pending DTCs   none
//
//     PID  NAME                        VALUE
//     0C   Engine speed                850.0 rpm
//
// --clear clears the codes (service 04, functional) after a confirmation
// (or --yes); --live PIDS shows those PIDs of every ECU that has them as a
// table refreshed every --interval ms until Ctrl-C or --count rounds.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "diag_link.h"
#include "errors.h"
#include "format.h"
#include "message_text.h"
#include "obd_decode.h"
#include "vehicle.h"

namespace kxtool {

namespace {

constexpr std::uint32_t kAnswerMs = 500;
constexpr std::uint32_t kScanWindowMs = 300;

struct sObdOptions {
    sBusOptions bus;
    bool clear = false;
    bool yes = false;
    std::string live;
    std::uint64_t count = 0;
    std::uint32_t interval = 500;
};

struct sPidReading {
    std::uint8_t pid;
    obd::sPidValue value;
};

struct sEcu {
    std::uint32_t request = 0;
    std::uint32_t answer = 0;
    std::vector<std::uint8_t> supported;  // mode 01 PIDs, support words left out
    std::string vin;
    std::vector<std::string> calibrationIds;
    std::string name;
    std::vector<std::string> stored;
    std::vector<std::string> pending;
    std::vector<sPidReading> readings;
};

bool IsSupportPid(std::uint8_t pid) { return pid % 0x20 == 0; }

std::uint32_t Word(const tBytes& b, std::size_t at) {
    if (b.size() < at + 4) return 0;
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The request id of an ECU found by its answer id.
std::uint32_t RequestIdOf(std::uint32_t answerId, bool extended) {
    if (!extended) return answerId - 8;
    return 0x18DA00F1u | (answerId & 0xFF) << 8;
}

// The ECUs that answer 01 00, each with its support word, or none.
std::unique_ptr<cDiagLink> Scan(const cPassThruApi& api, std::uint32_t device, std::uint32_t baud,
                                std::vector<sEcu>& ecus, std::map<std::uint32_t, std::uint32_t>& firstWords) {
    for (bool extended : {false, true}) {
        auto link = std::make_unique<cDiagLink>(api, device, extended, baud);
        link->AddScanPairs();
        for (const auto& [id, answer] : link->Broadcast({0x01, 0x00}, kScanWindowMs)) {
            if (answer.size() < 6 || answer[0] != 0x41 || answer[1] != 0x00 || firstWords.count(id)) continue;
            firstWords[id] = Word(answer, 2);
            sEcu ecu;
            ecu.answer = id;
            ecu.request = RequestIdOf(id, extended);
            ecus.push_back(ecu);
        }
        if (ecus.empty()) continue;
        std::sort(ecus.begin(), ecus.end(), [](const sEcu& a, const sEcu& b) { return a.answer < b.answer; });
        return link;
    }
    return nullptr;
}

std::optional<tBytes> Ask(cDiagLink& link, const sEcu& ecu, const tBytes& request) {
    auto answer = link.Request(ecu.request, ecu.answer, request, kAnswerMs);
    if (!answer || (*answer)[0] == 0x7F) return std::nullopt;
    return answer;
}

void ReadSupported(cDiagLink& link, sEcu& ecu, std::uint32_t firstWord) {
    std::uint32_t word = firstWord;
    for (std::uint8_t base = 0;; base = static_cast<std::uint8_t>(base + 0x20)) {
        for (std::uint8_t pid : obd::SupportedPids(base, word))
            if (!IsSupportPid(pid)) ecu.supported.push_back(pid);
        if (!(word & 1) || base == 0xE0) break;
        const std::uint8_t next = static_cast<std::uint8_t>(base + 0x20);
        const auto answer = Ask(link, ecu, {0x01, next});
        if (!answer || answer->size() < 6 || (*answer)[1] != next) break;
        word = Word(*answer, 2);
    }
}

std::optional<sPidReading> ReadPid(cDiagLink& link, const sEcu& ecu, std::uint8_t pid) {
    const auto answer = Ask(link, ecu, {0x01, pid});
    if (!answer || answer->size() < 3 || (*answer)[0] != 0x41 || (*answer)[1] != pid) return std::nullopt;
    return sPidReading{pid, obd::DecodePid(pid, answer->data() + 2, answer->size() - 2)};
}

std::vector<std::string> ReadCodes(cDiagLink& link, const sEcu& ecu, std::uint8_t service) {
    const auto answer = Ask(link, ecu, {service});
    if (!answer || answer->size() < 2) return {};
    return obd::ParseDtcList(answer->data() + 1, answer->size() - 1);
}

void ReadVehicleInformation(cDiagLink& link, sEcu& ecu) {
    const auto support = Ask(link, ecu, {0x09, 0x00});
    const std::uint32_t word = support && support->size() >= 6 ? Word(*support, 2) : 0;
    auto has = [word](std::uint8_t type) { return (word >> (32 - type) & 1) != 0; };
    // 49 TYPE COUNT then the items.
    if (has(0x02))
        if (const auto a = Ask(link, ecu, {0x09, 0x02}); a && a->size() > 3)
            ecu.vin = obd::ItemText(a->data() + 3, a->size() - 3);
    if (has(0x04))
        if (const auto a = Ask(link, ecu, {0x09, 0x04}); a && a->size() > 3)
            for (std::size_t at = 3; at + 16 <= a->size(); at += 16)
                ecu.calibrationIds.push_back(obd::ItemText(a->data() + at, 16));
    if (has(0x0A))
        if (const auto a = Ask(link, ecu, {0x09, 0x0A}); a && a->size() > 3)
            ecu.name = obd::ItemText(a->data() + 3, a->size() - 3);
}

std::string Joined(const std::vector<std::string>& items, const std::string& none) {
    if (items.empty()) return none;
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
    return text;
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string json = "[";
    for (std::size_t i = 0; i < items.size(); ++i) json += (i ? "," : "") + JsonString(items[i]);
    return json + "]";
}

std::string JsonNumber(const std::optional<double>& number) {
    if (!number) return "null";
    std::ostringstream out;
    out << *number;
    return out.str();
}

std::string PidJson(const std::string& ecuId, const sPidReading& r) {
    const obd::sPidInfo* info = obd::FindPid(r.pid);
    std::string json = "{";
    if (!ecuId.empty()) json += "\"ecu\":" + JsonString(ecuId) + ",";
    return json + "\"pid\":" + JsonString(HexBytes(&r.pid, 1)) + ",\"name\":" + JsonString(info ? info->name : "") +
           ",\"value\":" + JsonNumber(r.value.number) + ",\"unit\":" + JsonString(info ? info->unit : "") +
           ",\"text\":" + JsonString(r.value.text) + "}";
}

void PrintReport(const std::vector<sEcu>& ecus, bool extended, std::uint32_t baud) {
    bool first = true;
    for (const auto& ecu : ecus) {
        if (!first) std::cout << '\n';
        first = false;
        std::cout << "ECU " << FormatCanId(ecu.answer, extended) << "  ISO 15765 " << (extended ? "29-bit" : "11-bit")
                  << ", " << baud << " bit/s\n";
        format::cTable fields;
        if (!ecu.vin.empty()) fields.Add({"  VIN", ecu.vin});
        for (const auto& id : ecu.calibrationIds) fields.Add({"  calibration", id});
        if (!ecu.name.empty()) fields.Add({"  ECU name", ecu.name});
        fields.Add({"  stored DTCs", Joined(ecu.stored, "none")});
        fields.Add({"  pending DTCs", Joined(ecu.pending, "none")});
        fields.Print(std::cout);
        if (ecu.readings.empty()) continue;
        std::cout << '\n';
        format::cTable table({"  PID", "NAME", "VALUE"});
        for (const auto& r : ecu.readings) {
            const obd::sPidInfo* info = obd::FindPid(r.pid);
            table.Add({"  " + HexBytes(&r.pid, 1), info ? info->name : "(not decoded)", r.value.text});
        }
        table.Print(std::cout);
    }
}

void PrintJsonReport(const std::vector<sEcu>& ecus, bool extended, std::uint32_t baud) {
    std::cout << "{\"protocol\":\"ISO15765\",\"extended\":" << (extended ? "true" : "false") << ",\"baud\":" << baud
              << ",\"ecus\":[";
    for (std::size_t i = 0; i < ecus.size(); ++i) {
        const sEcu& ecu = ecus[i];
        std::cout << (i ? "," : "") << "{\"request\":" << JsonString(FormatCanId(ecu.request, extended))
                  << ",\"response\":" << JsonString(FormatCanId(ecu.answer, extended))
                  << ",\"vin\":" << JsonString(ecu.vin) << ",\"calibration_ids\":" << JsonList(ecu.calibrationIds)
                  << ",\"ecu_name\":" << JsonString(ecu.name) << ",\"stored_dtcs\":" << JsonList(ecu.stored)
                  << ",\"pending_dtcs\":" << JsonList(ecu.pending) << ",\"pids\":[";
        for (std::size_t j = 0; j < ecu.readings.size(); ++j)
            std::cout << (j ? "," : "") << PidJson("", ecu.readings[j]);
        std::cout << "]}";
    }
    std::cout << "]}\n";
}

std::vector<std::uint8_t> ParsePidList(const std::string& text) {
    std::vector<std::uint8_t> pids;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const tBytes b = ParseHexBytes(item, "--live PID");
        if (b.size() != 1) throw cUsageError("--live '" + text + "': PIDs are one hex byte each, as 0C,0D,05");
        pids.push_back(b[0]);
    }
    if (pids.empty()) throw cUsageError("--live: give the PIDs, as 0C,0D,05");
    return pids;
}

int RunLive(cDiagLink& link, std::vector<sEcu>& ecus, const std::vector<std::uint8_t>& pids,
            const sObdOptions& options) {
    const bool terminal = host::StdoutIsTerminal() && !options.bus.json;
    const bool extended = link.Extended();
    cRunLimit limit(options.count, 0);
    std::uint64_t rounds = 0;
    std::size_t drawn = 0;
    while (!limit.Done(rounds)) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::pair<const sEcu*, sPidReading>> row;
        for (const auto& ecu : ecus)
            for (std::uint8_t pid : pids)
                if (std::find(ecu.supported.begin(), ecu.supported.end(), pid) != ecu.supported.end())
                    if (auto r = ReadPid(link, ecu, pid)) row.emplace_back(&ecu, *r);
        if (row.empty()) throw cToolError("no ECU supports the PIDs " + options.live);
        ++rounds;
        char time[32];
        std::snprintf(time, sizeof time, "%.1f", limit.Elapsed());
        if (options.bus.json) {
            std::cout << "{\"time\":" << time << ",\"values\":[";
            for (std::size_t i = 0; i < row.size(); ++i)
                std::cout << (i ? "," : "") << PidJson(FormatCanId(row[i].first->answer, extended), row[i].second);
            std::cout << "]}\n";
        } else {
            std::ostringstream block;
            format::cTable table({"ECU", "PID", "NAME", "VALUE"});
            for (const auto& [ecu, r] : row) {
                const obd::sPidInfo* info = obd::FindPid(r.pid);
                table.Add({FormatCanId(ecu->answer, extended), HexBytes(&r.pid, 1), info ? info->name : "",
                           r.value.text});
            }
            block << "t=" << time << " s\n";
            table.Print(block);
            const std::string text = block.str();
            // On a terminal the table is drawn over the last one.
            if (terminal && drawn) std::cout << "\x1b[" << drawn << "A\x1b[J";
            std::cout << text;
            if (!terminal) std::cout << '\n';
            drawn = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        }
        std::cout.flush();
        while (!limit.Done(rounds) && std::chrono::steady_clock::now() - start <
                                          std::chrono::milliseconds(options.interval))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

bool Confirm(std::size_t ecus) {
    std::cerr << "Clear the trouble codes and freeze frame data of " << ecus << (ecus == 1 ? " ECU" : " ECUs")
              << "? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes";
}

int RunObd(cContext& context, const sObdOptions& options) {
    const std::vector<std::uint8_t> livePids =
        options.live.empty() ? std::vector<std::uint8_t>{} : ParsePidList(options.live);
    if (options.clear && !options.live.empty()) throw cUsageError("--clear and --live go in separate runs");

    cPassThruApi& api = context.Api();
    cOpenDevice device(api, options.bus.device.empty() ? nullptr : options.bus.device.c_str());
    std::vector<sEcu> ecus;
    std::map<std::uint32_t, std::uint32_t> firstWords;
    std::unique_ptr<cDiagLink> link = Scan(api, device.Id(), options.bus.baud, ecus, firstWords);
    if (!link)
        throw cToolError("no OBD-II ECU answered on ISO 15765 (11-bit 7DF, 29-bit 18DB33F1) at " +
                         std::to_string(options.bus.baud) + " bit/s");
    for (auto& ecu : ecus) ReadSupported(*link, ecu, firstWords[ecu.answer]);
    if (!livePids.empty()) return RunLive(*link, ecus, livePids, options);

    for (auto& ecu : ecus) {
        ReadVehicleInformation(*link, ecu);
        ecu.stored = ReadCodes(*link, ecu, 0x03);
        ecu.pending = ReadCodes(*link, ecu, 0x07);
        for (std::uint8_t pid : ecu.supported)
            if (auto r = ReadPid(*link, ecu, pid)) ecu.readings.push_back(*r);
    }
    if (options.bus.json && !options.clear)
        PrintJsonReport(ecus, link->Extended(), options.bus.baud);
    else if (!options.bus.json)
        PrintReport(ecus, link->Extended(), options.bus.baud);

    if (options.clear) {
        if (!options.yes && !Confirm(ecus.size())) {
            std::cerr << "kxtool: nothing cleared\n";
            return 1;
        }
        std::vector<std::string> cleared;
        for (const auto& [id, answer] : link->Broadcast({0x04}, kScanWindowMs))
            if (answer[0] == 0x44) cleared.push_back(FormatCanId(id, link->Extended()));
        for (auto& ecu : ecus) ecu.stored = ReadCodes(*link, ecu, 0x03);
        if (options.bus.json) {
            PrintJsonReport(ecus, link->Extended(), options.bus.baud);
        } else {
            std::cout << "\ncleared by " << Joined(cleared, "no ECU") << '\n';
            for (const auto& ecu : ecus)
                std::cout << "ECU " << FormatCanId(ecu.answer, link->Extended()) << "  stored DTCs now "
                          << Joined(ecu.stored, "none") << '\n';
        }
    }
    link->Channel().Disconnect();
    device.Close();
    return 0;
}

}  // namespace

sCommand AddObdCommand(CLI::App& parent, cContext& context) {
    auto options = std::make_shared<sObdOptions>();
    CLI::App* app = parent.add_subcommand(
        "obd", "Find the OBD-II ECUs; show VIN, calibration ids, trouble codes and the supported PIDs' values");
    AddBusOptions(*app, options->bus);
    app->add_flag("--clear", options->clear, "Clear the trouble codes (asks first)");
    app->add_flag("--yes", options->yes, "With --clear: do not ask");
    app->add_option("--live", options->live, "Show these PIDs as a table refreshed until Ctrl-C")
        ->type_name("0C,0D,...");
    app->add_option("--count", options->count, "With --live: stop after N rounds")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app->add_option("--interval", options->interval, "With --live: milliseconds between rounds (default 500)")
        ->type_name("MS")
        ->check(CLI::Range(10u, 3600000u));
    return {app, [&context, options]() { return RunObd(context, *options); }};
}

}  // namespace kxtool
