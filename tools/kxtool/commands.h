// What every subcommand shares: the global options, the library (found and
// loaded on first use) and the debug-log switch, and the table of
// subcommands. A subcommand lives in its own cmd_<name>.cpp and registers
// itself here with one Add function.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host.h"
#include "passthru_api.h"

namespace CLI {
class App;
}

namespace kxtool {

namespace fs = std::filesystem;

struct sOptions {
    std::string library;  // --library PATH
    bool log = false;     // --log
};

class cContext {
public:
    cContext() = default;
    cContext(const cContext&) = delete;
    cContext& operator=(const cContext&) = delete;

    sOptions& Options() { return m_options; }
    const sOptions& Options() const { return m_options; }

    // The library this run uses: --library, else the system's registration.
    // Throws cToolError when there is none. `source` says where it came from.
    fs::path FindLibrary(std::string& source) const;

    // The library, loaded on first use; with --log its debug log is switched
    // on before it loads. Throws cToolError.
    cPassThruApi& Api();
    const std::string& LibrarySource() const { return m_source; }

    // With --log: says on `err` which log file the run wrote.
    void ReportLog(std::ostream& err) const;

private:
    sOptions m_options;
    std::string m_source;
    std::unique_ptr<host::cDebugLogRun> m_log;
    std::set<fs::path> m_logsBefore;
    std::unique_ptr<cPassThruApi> m_api;
};

// A subcommand: its parser and what runs it once it was chosen. run returns
// the exit code; failures are thrown (cToolError, cPassThruFailure).
struct sCommand {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

sCommand AddListCommand(CLI::App& parent, cContext& context);
sCommand AddInfoCommand(CLI::App& parent, cContext& context);
sCommand AddUpdateCommand(CLI::App& parent, cContext& context);
sCommand AddVersionCommand(CLI::App& parent, cContext& context);
sCommand AddRegisterCommand(CLI::App& parent, cContext& context);
sCommand AddUnregisterCommand(CLI::App& parent, cContext& context);
sCommand AddMonitorCommand(CLI::App& parent, cContext& context);
sCommand AddSendCommand(CLI::App& parent, cContext& context);
sCommand AddObdCommand(CLI::App& parent, cContext& context);
sCommand AddUdsCommand(CLI::App& parent, cContext& context);

// The subcommands in the order of the help text, one file each.
inline const std::vector<sCommand (*)(CLI::App&, cContext&)>& CommandTable() {
    static const std::vector<sCommand (*)(CLI::App&, cContext&)> table = {
        AddListCommand,    AddInfoCommand,     AddUpdateCommand,
        AddVersionCommand, AddRegisterCommand, AddUnregisterCommand,
        AddMonitorCommand, AddSendCommand,     AddObdCommand,
        AddUdsCommand,
    };
    return table;
}

// How a DEVICE argument may name a device, for the help texts.
inline constexpr const char* kDeviceNameForms =
    "DEVICE is a name as 'kxtool list' prints it (\"RAXO #000123\"), RAXO-<number>, the number alone, "
    "or the address (USB\\VID_...).";

}  // namespace kxtool
