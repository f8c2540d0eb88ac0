/*
 * Starts a program with this process's environment and ends it with SIGTERM and a blocking wait.
 * The pid in m_process links the two steps.
 */
#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kxtest {

cChildProcess::cChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of `all`, so it must not change before the spawn.
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, all[0].c_str(), nullptr, nullptr, argv.data(), environ) == 0 && pid > 0) m_process = pid;
}

void cChildProcess::Stop() {
    if (m_process == 0) return;
    const pid_t pid = static_cast<pid_t>(m_process);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    // A repeated Stop then returns early and cannot signal a reused pid.
    m_process = 0;
}

std::filesystem::path ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

std::filesystem::path ProgramFile(const std::string& name) { return name; }

}  // namespace kxtest
