/*
 * Starts a program as a child, ends it by force, and finds programs next to the running
 * executable. The process handle is kept as an integer; Stop takes 0 as nothing to stop, so a
 * second Stop does nothing.
 */
#include "child_process.h"

#include <windows.h>

namespace kxtest {

cChildProcess::cChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::string& a : args) line += L" \"" + std::wstring(a.begin(), a.end()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the writable buffer.
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &info)) {
        CloseHandle(info.hThread);
        m_process = reinterpret_cast<std::intptr_t>(info.hProcess);
    }
}

void cChildProcess::Stop() {
    if (m_process == 0) return;
    const HANDLE process = reinterpret_cast<HANDLE>(m_process);
    TerminateProcess(process, 1);
    // TerminateProcess only starts the end; wait up to ten seconds for the process to be gone.
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    m_process = 0;
}

std::filesystem::path ProgramFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path();
}

std::filesystem::path ProgramFile(const std::string& name) { return name + ".exe"; }

}  // namespace kxtest
