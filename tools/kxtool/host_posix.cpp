// The host system on Linux (and other POSIX systems): dlopen, the
// registration files in ~/.passthru, the library's debug-log switch through
// a private registration file, the terminal.
#include <dlfcn.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "errors.h"
#include "host.h"
#include "registration.h"

namespace kxtool::host {

namespace {

// Owns the dlopen handle: addresses from Symbol() are valid only while this object lives.
class cPosixModule final : public cModule {
public:
    explicit cPosixModule(void* handle) : m_handle(handle) {}
    ~cPosixModule() override { dlclose(m_handle); }
    void* Symbol(const char* name) const override { return dlsym(m_handle, name); }

private:
    void* m_handle;
};

// HOME wins over the password database. The result is an empty path when neither gives a folder,
// which UserRegistrationFolder turns into nullopt.
fs::path HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The library's log folder: $XDG_STATE_HOME/Valtern/Logs, else
// ~/.local/state/Valtern/Logs.
fs::path LogFolder() {
    // A variable that is set but empty counts as unset.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return fs::path(state) / "Valtern" / "Logs";
    return HomeFolder() / ".local" / "state" / "Valtern" / "Logs";
}

// The private registration file of a --log run, removed at the end of the
// run or when a signal ends it. The signal handler may only call
// async-signal-safe functions, so the path waits in a plain buffer.
char g_privateFile[4096] = {};

// Removes the private file, then lets the signal end the process as if it had not been caught. An
// empty buffer means no file is pending.
void RemovePrivateFileAndDie(int signal) {
    if (g_privateFile[0]) unlink(g_privateFile);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // The signal is blocked while its own handler runs, so this one is delivered on return. The
    // default action then ends the process, and the parent sees a death by that signal.
    raise(signal);
}

class cPosixDebugLogRun final : public cDebugLogRun {
public:
    cPosixDebugLogRun(fs::path file, fs::path folder) : m_file(std::move(file)), m_folder(std::move(folder)) {}
    ~cPosixDebugLogRun() override {
        std::error_code ec;
        // The error_code overload does not throw for a file that is already gone or cannot be
        // removed, as a destructor must not.
        fs::remove(m_file, ec);
        // The signal handlers stay installed after the run; the emptied buffer makes them skip the
        // unlink.
        g_privateFile[0] = '\0';
    }
    fs::path Folder() const override { return m_folder; }

private:
    fs::path m_file;
    fs::path m_folder;
};

}  // namespace

std::unique_ptr<cModule> LoadModule(const fs::path& path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here, with a reason, instead of at its first
    // call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        error = reason ? reason : "dlopen failed";
        return nullptr;
    }
    return std::make_unique<cPosixModule>(handle);
}

fs::path ExecutablePath() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

std::optional<fs::path> UserRegistrationFolder() {
    const fs::path home = HomeFolder();
    if (home.empty()) return std::nullopt;
    return home / ".passthru";
}

std::optional<cRegisteredLibrary> FindRegisteredLibrary(std::string& why) {
    if (const char* named = std::getenv("KEXPT432_REGISTRATION"); named && *named) {
        if (auto doc = registration::Load(named))
            if (auto lib = registration::FunctionLib(*doc)) return cRegisteredLibrary{registration::ToolLibrary(*lib), named};
    }
    const auto folder = UserRegistrationFolder();
    if (folder) {
        if (auto file = registration::FindOurs(*folder)) {
            auto doc = registration::Load(*file);
            const fs::path registered = *registration::FunctionLib(*doc);
            const fs::path library = registration::ToolLibrary(registered);
            // The library kxtool loads in place of the registered one reads
            // the settings of that registration.
            if (library != registered) setenv("KEXPT432_REGISTRATION", file->c_str(), 1);
            return cRegisteredLibrary{library, file->u8string()};
        }
    }
    why = "no registration of RAXO in " + (folder ? folder->u8string() : std::string("~/.passthru")) +
          "; run 'kxtool register' or give --library PATH";
    return std::nullopt;
}

// Prepares the settings and the log folder first, then writes the private file, and only then
// touches the process: signal handlers, then the environment. A failure on the way throws with the
// environment unchanged.
std::unique_ptr<cDebugLogRun> EnableDebugLog(const fs::path& library) {
    // The settings the library would read, with DebugEnable added: the file
    // KEXPT432_REGISTRATION names, else the registration file whose
    // FUNCTION_LIB is this library, else a bare registration.
    registration::cJson settings = registration::cJson::object();
    const char* named = std::getenv("KEXPT432_REGISTRATION");
    std::optional<fs::path> source;
    if (named && *named)
        source = fs::path(named);
    else if (auto folder = UserRegistrationFolder())
        source = registration::SettingsFileOf(*folder, library);
    if (source) {
        if (auto doc = registration::Load(*source)) settings = *doc;
    } else {
        settings["NAME"] = registration::kName;
        settings["VENDOR"] = registration::kVendor;
        settings["FUNCTION_LIB"] = library.u8string();
    }
    // Set after the copy, so it overrides whatever value the source file had.
    settings["DebugEnable"] = 1;

    const fs::path folder = LogFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw cToolError("cannot create the log folder " + folder.u8string() + ": " + ec.message());

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxtool-log-XXXXXX.json";
    // Equal size is refused too, because the terminator must also fit: at most 4095 characters in
    // the 4096 byte buffer.
    if (pattern.size() >= sizeof g_privateFile) throw cToolError("TMPDIR is too long: " + pattern);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // The 5 is the length of ".json", which mkstemps leaves alone while it replaces the XXXXXX
    // before it. It creates the file, so the name cannot collide with an existing one.
    const int fd = mkstemps(name.data(), 5);
    if (fd < 0) throw cToolError("cannot create a file in " + pattern + ": " + std::strerror(errno));
    // Only the reserved name is needed; the stream below opens the file again by path.
    close(fd);
    const fs::path file(name.data());
    {
        std::ofstream out(file, std::ios::trunc);
        out << settings.dump(2) << '\n';
        if (!out) {
            fs::remove(file, ec);
            throw cToolError("cannot write " + file.u8string());
        }
    }
    // Filled before the handlers are installed, so a handler finds the complete path. The size
    // includes the terminator.
    std::memcpy(g_privateFile, name.data(), name.size());
    struct sigaction action {};
    action.sa_handler = RemovePrivateFileAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    // Replaces a value the user had set, for this process and the children it starts later; their
    // own file was only read.
    setenv("KEXPT432_REGISTRATION", name.data(), 1);
    return std::make_unique<cPosixDebugLogRun>(file, folder);
}

namespace {

volatile sig_atomic_t g_interrupted = 0;

void NoteInterrupt(int) { g_interrupted = 1; }

class cPosixInterruptWatch final : public cInterruptWatch {
public:
    cPosixInterruptWatch() {
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = NoteInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_oldInt);
        sigaction(SIGTERM, &action, &m_oldTerm);
    }
    ~cPosixInterruptWatch() override {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    bool Requested() const override { return g_interrupted != 0; }

private:
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

}  // namespace

std::unique_ptr<cInterruptWatch> WatchInterrupts() { return std::make_unique<cPosixInterruptWatch>(); }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
    // The call fails when standard output is not a terminal, and some terminals report 0 columns;
    // both cases give 80.
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace kxtool::host
