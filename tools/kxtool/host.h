// The host system as kxtool sees it: loading the pass-thru library, the
// system's J2534 registration, the library's debug-log switch, the terminal.
//
// host_posix.cpp and host_win32.cpp are the only files of kxtool that include
// system headers; the build compiles the one of the target system. Every
// function states its contract here; none lets a system error number escape,
// each turns it into text.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kxtool::host {

namespace fs = std::filesystem;

// A loaded shared library. Unloaded when destroyed.
class cModule {
public:
    virtual ~cModule() = default;
    // The address of the export of that name, or null.
    virtual void* Symbol(const char* name) const = 0;
};

// Loads the library at `path` (dlopen RTLD_NOW / LoadLibraryW). On failure
// returns null and puts the system's reason into `error`.
std::unique_ptr<cModule> LoadModule(const fs::path& path, std::string& error);

// The running kxtool executable, absolute.
fs::path ExecutablePath();

// A library found through the system's J2534 registration.
struct cRegisteredLibrary {
    fs::path library;  // as registered (FunctionLibrary / FUNCTION_LIB)
    std::string source;  // the registry key or the file it came from, for people
};

// Looks the library up in this system's J2534 registration:
// Windows: FunctionLibrary of the first subkey of
//   HKLM\SOFTWARE\PassThruSupport.04.04 whose Vendor and Name are ours;
// Linux: FUNCTION_LIB of the file named by KEXPT432_REGISTRATION when that
//   file has one, otherwise of the first ~/.passthru/*.json (by name) whose
//   NAME and VENDOR are ours.
// Returns nullopt when there is none; `why` then says where it looked and
// how a library gets registered on this system.
std::optional<cRegisteredLibrary> FindRegisteredLibrary(std::string& why);

// The folder of per-user registration files (Linux: ~/.passthru), or nullopt
// on a system whose registration lives in the registry and is written by the
// installer.
std::optional<fs::path> UserRegistrationFolder();

// The library's debug log switched on for the life of this object.
// Windows: HKCU DebugEnable set to 1 and put back as it was (also when the
// console is interrupted). Linux: a private copy of the registration file
// the library would read, with DebugEnable 1, named by KEXPT432_REGISTRATION
// for this process and removed again (also on SIGINT, SIGTERM, SIGHUP).
// The log folder is created, as the library writes a log only into an
// existing one.
class cDebugLogRun {
public:
    virtual ~cDebugLogRun() = default;
    // Where the library writes its log files.
    virtual fs::path Folder() const = 0;
};

// Switches the log on for the library at `library`; must run before that
// library is loaded. Throws cToolError when it cannot.
std::unique_ptr<cDebugLogRun> EnableDebugLog(const fs::path& library);

// While it lives, an interrupt (Ctrl-C: SIGINT or SIGTERM; on Windows the
// console's Ctrl+C, Ctrl+Break or close) ends no process but is noted, so a
// command that runs until it is interrupted (monitor, send --periodic, obd
// --live) ends its own way: stops what it started, prints its summary. The
// handlers in place before come back when it goes.
class cInterruptWatch {
public:
    virtual ~cInterruptWatch() = default;
    virtual bool Requested() const = 0;
};
std::unique_ptr<cInterruptWatch> WatchInterrupts();

// Whether standard output is a terminal, and its width in columns (80 when
// it cannot be learnt).
bool StdoutIsTerminal();
int TerminalColumns();

}  // namespace kxtool::host
