// Log file service: where the debug log goes and how its file is opened.
#pragma once

#include <memory>
#include <string>

namespace kx::platform {

// Folder of the debug log files. Windows: C:\Valtern\Logs. Linux:
// $XDG_STATE_HOME/Valtern/Logs, or ~/.local/state/Valtern/Logs. The library
// never creates it: logging is switched on by creating the folder and
// setting DebugEnable.
std::wstring LogFolder();

// `folder` joined with a file name by the system's separator.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// A new file opened for writing; other processes may read it while it is
// open but not write it. Writes are whole and unbuffered, so a line that was
// written survives a crash of the process.
class cLogFile {
public:
    virtual ~cLogFile() = default;
    virtual void Write(const char* data, std::size_t size) = 0;
};

// Null when the file cannot be created.
std::unique_ptr<cLogFile> CreateLogFile(const std::wstring& path);

}  // namespace kx::platform
