/*
 * Creates log files and writes to them through Win32 handles, with no buffer of its own; a failed
 * write is dropped without a report.
 */
#include <windows.h>

#include "buildsettings.h"
#include "platform/logfile.h"

namespace kx::platform {

std::wstring LogFolder() { return build::kWindowsLogFolder; }

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) { return folder + L"\\" + name; }

namespace {
class cWin32LogFile final : public cLogFile {
public:
    // Takes ownership of `file`; the destructor closes it.
    explicit cWin32LogFile(HANDLE file) : m_file(file) {}
    ~cWin32LogFile() override { CloseHandle(m_file); }
    void Write(const char* data, std::size_t size) override {
        // WriteFile may accept only part: of 10 bytes with 6 written, the next pass sends the last
        // 4. Zero written ends the loop, which would otherwise spin.
        while (size > 0) {
            DWORD written = 0;
            if (!WriteFile(m_file, data, static_cast<DWORD>(size), &written, nullptr) || written == 0) return;
            data += written;
            size -= written;
        }
    }

private:
    HANDLE m_file;
};
}  // namespace

std::unique_ptr<cLogFile> CreateLogFile(const std::wstring& path) {
    // An existing file is emptied; others may read it while it is open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<cWin32LogFile>(file);
}

}  // namespace kx::platform
