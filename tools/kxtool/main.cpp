// kxtool: a command-line J2534 client of the pass-thru library. It finds the
// library through the system's registration (or --library), loads it at run
// time and calls its exports, as any application does.
//
// Usage text goes to stderr, data to stdout. Exit 0 on success, 1 on any
// failure (after one line "kxtool: ..." on stderr), 128 + signal when a
// signal ends it.
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "errors.h"
#include "format.h"

namespace {

constexpr const char* kFooter = R"(
DEVICE names a device: "RAXO #000123" (as 'kxtool list' prints it), RAXO-123,
123, or its address USB\VID_3A7C&PID_0432\<serial>.

The library is the one given with --library, else the registered one:
Windows: FunctionLibrary under HKLM\SOFTWARE\PassThruSupport.04.04\Valtern Inc. - RAXO;
Linux: FUNCTION_LIB of $KEXPT432_REGISTRATION or of ~/.passthru/*.json naming RAXO.

Examples:
  kxtool register --library /usr/local/lib/libkexpt432.so
  kxtool list
  kxtool info "RAXO #000123"
  kxtool --log info
  kxtool update 123
  kxtool monitor --count 20 --log trace.log --pcap trace.pcap
  kxtool send 7DF#02010C
  kxtool send --iso15765 7E0 22F190
  kxtool obd
  kxtool obd --live 0C,0D,05
  kxtool uds --read-did F190)";

}  // namespace

int main(int argc, char** argv) {
    kxtool::cContext context;
    CLI::App app{"Command-line J2534 client of the Kestrix pass-thru library", "kxtool"};
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("kxtool ") + KX_TOOL_VERSION);
    app.add_option("--library", context.Options().library, "The pass-thru library to load instead of the registered one")
        ->type_name("PATH");
    app.add_flag("--log", context.Options().log, "Switch the library's debug log on for this run and say where it went");
    app.require_subcommand(1);
    // Global options may also follow the subcommand.
    app.fallthrough();

    std::vector<kxtool::sCommand> commands;
    for (auto add : kxtool::CommandTable()) commands.push_back(add(app, context));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, std::cout, std::cerr);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, std::cerr, std::cerr) == 0 ? 0 : 1;
    }

    int code = 1;
    try {
        for (const auto& command : commands)
            if (command.app->parsed()) code = command.run();
    } catch (const kxtool::cPassThruFailure& failure) {
        std::cerr << "kxtool: " << kxtool::format::FailureLine(failure) << '\n';
        code = 1;
    } catch (const std::exception& e) {
        std::cerr << "kxtool: " << e.what() << '\n';
        code = 1;
    }
    std::cout.flush();
    context.ReportLog(std::cerr);
    return code;
}
