// A program started by a test and ended by it: a separate kxsim for the
// tests that reach devices across processes. Test support only; the system
// code lives in support/<system>/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kxtest {

class cChildProcess {
public:
    // Starts `program` with `args`; Running() tells whether it started.
    cChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args);
    ~cChildProcess() { Stop(); }
    cChildProcess(const cChildProcess&) = delete;
    cChildProcess& operator=(const cChildProcess&) = delete;

    bool Running() const { return m_process != 0; }

    // Ends the program (SIGTERM, which lets kxsim withdraw its devices; on
    // Windows it is terminated) and waits for it.
    void Stop();

private:
    // The process id (Linux) or process handle (Windows); 0 when none runs.
    std::intptr_t m_process = 0;
};

// The directory of the running test program.
std::filesystem::path ProgramFolder();

// `name` as the system names a program file ("kxsim" -> "kxsim.exe" on Windows).
std::filesystem::path ProgramFile(const std::string& name);

}  // namespace kxtest
