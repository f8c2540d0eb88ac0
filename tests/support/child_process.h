// A program started by a test and ended by it: a separate kxsim for the
// tests that reach devices across processes. Test support only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kxtest {

class cChildProcess {
public:
    // Starts `program` with `args`; Running() tells whether it started.
    cChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
#if defined(_WIN32)
        std::wstring line = L"\"" + program.wstring() + L"\"";
        for (const std::string& a : args) line += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &m_info))
            CloseHandle(m_info.hThread);
        else
            m_info.hProcess = nullptr;
#else
        std::vector<std::string> all{program.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, all[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
#endif
    }
    ~cChildProcess() { Stop(); }
    cChildProcess(const cChildProcess&) = delete;
    cChildProcess& operator=(const cChildProcess&) = delete;

    bool Running() const {
#if defined(_WIN32)
        return m_info.hProcess != nullptr;
#else
        return m_pid > 0;
#endif
    }

    // Ends the program (SIGTERM, which lets kxsim withdraw its devices; on
    // Windows it is terminated) and waits for it.
    void Stop() {
#if defined(_WIN32)
        if (!m_info.hProcess) return;
        TerminateProcess(m_info.hProcess, 1);
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hProcess);
        m_info.hProcess = nullptr;
#else
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
#endif
    }

private:
#if defined(_WIN32)
    PROCESS_INFORMATION m_info{};
#else
    pid_t m_pid = -1;
#endif
};

// The directory of the running test program.
inline std::filesystem::path ProgramFolder() {
#if defined(_WIN32)
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path();
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

}  // namespace kxtest
