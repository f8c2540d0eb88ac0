// kxsim: the virtual Kestrix on the command line.
//
//   kxsim run [--scenario FILE] [--trace] [--control] [--folder DIR] [--present-on WHERE]
//   kxsim list [--folder DIR]
//   kxsim registered [--remove-stale]        (Windows)
//   kxsim probe DEVICE [--folder DIR]
//   kxsim scenario [--check FILE]
//
// stdout carries data (device lines, traces, control answers); messages go
// to stderr. Exit status 0 on success, 1 on error, 128 + the signal after a
// stop by SIGINT or SIGTERM.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "client/slp_client.h"
#include "host/control.h"
#include "host/simulator.h"
#include "platform/simulator_folder.h"
#include "scenario/scenario.h"
#include "session/describe_frame.h"
#include "session/vexa_payloads.h"
#include "transport/os_support.h"
#include "transport/raw_endpoint.h"
#if defined(_WIN32)
#include "transport/win32/usb_registry.h"
#endif

namespace {

// The handler does nothing but store the signal number here, in a type the language lets a handler
// write; Run polls it and does the real work of stopping.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int signal) { g_signal = signal; }

// Keeps lines whole on stdout: the control thread prints its answers through Line while the main
// thread or a trace callback may be printing as well.
std::mutex g_out;

void Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_out);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed line by line, so a program reading through a pipe sees each line at once and not
    // when a buffer fills.
    std::fflush(stdout);
}

// Keeps ASCII and turns every other character above it into '?', so the output does not depend on
// the locale or the console's encoding.
std::string Narrow(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::string FolderOr(const std::string& folder) {
    return folder.empty() ? kx::platform::SimulatorFolder().string() : folder;
}

// Starts the scenario's devices and blocks until a signal or, with control, the end of the input.
// A scenario that fails to load or a simulator that fails to start gives status 1 before any
// device line is printed.
int Run(const std::string& scenarioFile, bool trace, bool control, const std::string& folder,
        const std::string& presentOn) {
    kxsim::sScenario scenario;
    try {
        scenario = scenarioFile.empty() ? kxsim::DefaultScenario() : kxsim::LoadScenarioFile(scenarioFile);
    } catch (const kxsim::cScenarioError& e) {
        std::fprintf(stderr, "kxsim: %s\n", e.what());
        return 1;
    }
    kxsim::sSimulatorOptions options;
    options.transport = kxsim::eTransportKind::System;
    options.folder = FolderOr(folder);
    // With no choice given, announcements are on and the platform decides about the registry.
    // "announcements" and "usb" select one way each, "both" selects the two.
    options.announce = presentOn != "usb";
    options.usbRegistry = presentOn == "usb" || presentOn == "both" || (presentOn.empty() && kxsim::UsbRegistryByDefault());
    if (trace) {
        options.trace = [](const std::string& serial, const kxsim::sTraceEvent& e) { Line(kxsim::FormatTrace(e, serial)); };
    }
    std::unique_ptr<kxsim::cSimulator> sim;
    try {
        sim = std::make_unique<kxsim::cSimulator>(scenario, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kxsim: %s\n", e.what());
        return 1;
    }
    // Installed once the simulator exists. A signal that comes during the waits below is only
    // remembered, and acted on when the polling loop is reached.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    // A device is listed once hosts can find it.
    for (std::size_t i = 0; i < sim->Size(); ++i) {
        kxsim::cDeviceHost& d = sim->Device(i);
        // The limit applies to each device in turn. One that misses it gets a warning but is
        // listed all the same, so the output has a line for every device.
        if (!d.WaitPresented(5000)) std::fprintf(stderr, "kxsim: %s is not presented yet\n", d.Serial().c_str());
        Line(d.DisplayName() + "  " + d.InstanceId() + "  " + d.Endpoint());
    }
    std::string where;
    if (options.announce) where = "announced in " + sim->Folder();
    // The comma appears only when the folder was named before it, as in "announced in DIR, in the
    // USB device registry".
    if (options.usbRegistry) where += std::string(where.empty() ? "" : ", ") + "in the USB device registry";
    std::fprintf(stderr, "kxsim: %zu device%s running, %s; Ctrl-C stops\n", sim->Size(), sim->Size() == 1 ? "" : "s",
                 where.c_str());

    std::atomic<bool> inputEnded{false};
    if (control) {
        // Detached: a read of the standard input cannot be interrupted
        // portably; the process ends with it still waiting.
        std::thread([&sim, &inputEnded] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (line == "quit" || line == "exit") break;
                // Blank lines and comments get no answer line, so a script that pairs answers with
                // commands must not count them.
                if (line.empty() || line[0] == '#') continue;
                Line(kxsim::ExecuteControl(*sim, line));
            }
            // Reached by "quit", "exit" and the end of the input alike; the main thread sees it at
            // its next poll, within about 50 ms.
            inputEnded = true;
        }).detach();
    }
    while (g_signal == 0 && !inputEnded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Still 0 when the input ended the run, which then gives status 0. SIGINT, usually 2, gives
    // 130 and SIGTERM, usually 15, gives 143.
    const int signal = g_signal;
    sim->Stop();
    std::fprintf(stderr, "kxsim: stopped\n");
    // Flushed by hand because _Exit below need not write out what stdio still buffers.
    std::fflush(stdout);
    std::fflush(stderr);
    const int status = signal != 0 ? 128 + signal : 0;
    // The detached thread may still sit in getline with references to sim and inputEnded.
    // Returning would destroy both under it, so the process ends here without unwinding; without
    // control there is no such thread and a normal return will do.
    if (control) std::_Exit(status);
    return status;
}

// Reads only the announcement files and does not contact the devices. An empty result is a message
// on stderr and not an error, so the status is 0 either way.
int List(const std::string& folder) {
    const std::filesystem::path dir = FolderOr(folder);
    std::error_code ec;
    int count = 0;
    // With the error code, a folder that does not exist gives an empty loop instead of an
    // exception, and ends in the "no simulated devices" message.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        // The last argument turns parse exceptions off: a broken or half-written file gives a
        // discarded value, which is no object and is skipped.
        const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
        if (!doc.is_object()) continue;
        Line(doc.value("serial", std::string("?")) + "  " + doc.value("instance_id", std::string("?")) + "  " +
             doc.value("path", std::string("?")) + "  pid " + std::to_string(doc.value("pid", 0)));
        ++count;
    }
    if (count == 0) std::fprintf(stderr, "kxsim: no simulated devices announced in %s\n", dir.string().c_str());
    return 0;
}

// Opens a device the way a host does and reads its identity.
int Probe(const std::string& device, const std::string& folder) {
    std::string path = device;
    // A valid serial is looked up in the folder to find its path; anything else is taken as the
    // endpoint path itself.
    if (kxsim::IsValidSerial(device)) {
        std::ifstream in(std::filesystem::path(FolderOr(folder)) / (device + ".json"));
        // A missing file leaves the stream unreadable, so parsing fails quietly and the check
        // below reports the device as not announced.
        const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
        if (!doc.is_object() || !doc.contains("path")) {
            std::fprintf(stderr, "kxsim: %s is not announced\n", device.c_str());
            return 1;
        }
        path = doc.value("path", std::string());
    }
    std::string error;
    auto endpoint = kxsim::OpenRawEndpoint(path, &error);
    if (!endpoint) {
        std::fprintf(stderr, "kxsim: %s\n", error.c_str());
        return 1;
    }
    kxsim::cSlpClient client(std::move(endpoint));
    using namespace kx::vexa;
    // Prints one line per request: the response, or the request itself marked "(no answer)" when
    // none came in 2000 ms.
    auto ask = [&](const cWireFrame& request) {
        const auto response = client.Request(request, 2000);
        Line(response ? Narrow(DescribeFrame(response->Data(), response->Size()))
                      : Narrow(DescribeFrame(request.Data(), request.Size())) + "  (no answer)");
        return response.has_value();
    };
    bool ok = ask(MakeRequest(kMainBoardAddress, client.NextMaj(), sEchoPacket{}));
    // ask stands before "&& ok" so that it runs even after an earlier failure; the other way
    // round, the first unanswered request would suppress the rest. One missing answer is enough
    // for status 1.
    ok = ask(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetBoardInfo{})) && ok;
    ok = ask(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetString{0})) && ok;
    ok = ask(MakeRequest(kMainBoardAddress, client.NextMaj(), sGetValue{0x2F})) && ok;
    return ok ? 0 : 1;
}

#if defined(_WIN32)
// The simulated devices in the USB device registry, one a line: instance
// ID, interface path, and "running" or "stale" (its simulator has gone):
//   USB\VID_3A7C&PID_0432\SIMRAXO010001230  \\?\usb#vid_3a7c&pid_0432#simraxo010001230#{...}  running
int Registered(bool removeStale) {
    // With removeStale the same call also removes the dead entries, which are still listed, as
    // "stale, removed".
    for (const kxsim::sRegisteredSimDevice& d : kxsim::RegisteredSimDevices(removeStale))
        Line(d.instanceId + "  " + d.path + "  " + (d.live ? "running" : removeStale ? "stale, removed" : "stale"));
    return 0;
}
#endif

// Without a file, writes the default scenario's text as it is, with no newline added. With one,
// loading it is the check: an error goes to stderr with status 1, and a good file is summarised.
int ShowScenario(const std::string& check) {
    if (check.empty()) {
        std::fputs(kxsim::DefaultScenarioText(), stdout);
        return 0;
    }
    try {
        const kxsim::sScenario s = kxsim::LoadScenarioFile(check);
        for (const auto& d : s.devices) {
            Line(d.DisplayName() + "  " + d.InstanceId());
            for (std::size_t i = 0; i < d.boards.size(); ++i) {
                const auto& b = d.boards[i];
                // Empty slots are skipped but still counted, so the number names the slot: boards
                // at indexes 0 and 2 print as board 1 and board 3.
                if (b.type == 0) continue;
                Line("  board " + std::to_string(i + 1) + ": " + Narrow(kx::vexa::PrintBoardType(b.type)) + " " +
                     Narrow(kx::vexa::PrintBoardStatus(b.status)) + " bl " + Narrow(kx::vexa::PrintVersion(b.bootloader.version)) +
                     (b.bootloader.valid ? "" : " (invalid)") + " fw " + Narrow(kx::vexa::PrintVersion(b.firmware.version)) +
                     (b.firmware.valid ? "" : " (invalid)"));
            }
            for (const auto& e : d.vehicle.ecus) Line("  ECU " + e.name + " on " + e.bus + " (" + e.kind + ")");
        }
        return 0;
    } catch (const kxsim::cScenarioError& e) {
        std::fprintf(stderr, "kxsim: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kxsim: the virtual Kestrix. Simulates Kestrix devices for the kexpt432 library: each device is\n"
                 "announced where the library's device catalog looks and opened by the library as real hardware."};
    // Exactly one subcommand must be given, which is why the subcommands can share the variables
    // below.
    app.require_subcommand(1);
    app.footer(
        "Examples:\n"
        "  kxsim run                         the default scenario: one healthy RAXO\n"
        "  kxsim run --scenario bench.json --trace\n"
        "  kxsim run --control < script      fault commands from a test harness (see 'help' there)\n"
        "  kxsim probe SIMRAXO010001230      echo, board info, serial and vehicle power of a running device");

    // The options are bound to these variables by reference and filled in during parsing, so they
    // must stay in scope until then. One left out keeps its empty value, which Run, FolderOr and
    // ShowScenario take as "use the default".
    std::string scenario, folder, device, check;
    bool trace = false, control = false;

    CLI::App* run = app.add_subcommand("run", "start the simulated devices of a scenario until SIGINT/SIGTERM");
    run->add_option("-s,--scenario", scenario, "scenario file (JSON); the built-in default scenario when omitted")
        ->check(CLI::ExistingFile);
    run->add_flag("-t,--trace", trace, "print every frame in both directions, and on the vehicle's buses, as a readable line");
    run->add_flag("-c,--control", control, "read control commands from standard input, one a line; stop at its end");
    run->add_option("-f,--folder", folder, "announcement folder (default: the platform's simulator folder)");
    // Stays empty when the option is missing, which Run treats differently from each of the three
    // accepted words.
    std::string presentOn;
    run->add_option("-p,--present-on", presentOn,
                    "how hosts find the devices: 'announcements' (files in the folder), 'usb' (the system's USB device\n"
                    "registry, with WM_DEVICECHANGE; Windows only) or 'both'; default: both under wine, else announcements")
        ->check(CLI::IsMember({"announcements", "usb", "both"}));

    CLI::App* list = app.add_subcommand("list", "list the simulated devices announced in the folder");
    list->add_option("-f,--folder", folder, "announcement folder");

    CLI::App* probe = app.add_subcommand("probe", "open a device as a host does and ask for its identity");
    probe->add_option("device", device, "a serial announced in the folder, or an endpoint path")->required();
    probe->add_option("-f,--folder", folder, "announcement folder");

#if defined(_WIN32)
    bool removeStale = false;
    CLI::App* registered =
        app.add_subcommand("registered", "list the simulated devices in the USB device registry (running or stale)");
    registered->add_flag("--remove-stale", removeStale, "remove those whose simulator has gone");
#endif

    CLI::App* show = app.add_subcommand("scenario", "print the default scenario, or check a scenario file");
    show->add_option("--check", check, "scenario file to check and summarise")->check(CLI::ExistingFile);

    // Returns from main by itself for --help and for bad arguments, including a scenario file that
    // does not exist, so nothing below runs in those cases.
    CLI11_PARSE(app, argc, argv);
    // A subcommand converts to true when it was the one given on the command line.
    if (*run) return Run(scenario, trace, control, folder, presentOn);
#if defined(_WIN32)
    if (*registered) return Registered(removeStale);
#endif
    if (*list) return List(folder);
    if (*probe) return Probe(device, folder);
    if (*show) return ShowScenario(check);
    return 1;
}
