/*
 * Picks the per-user log folder and writes log bytes straight to a descriptor, with no buffer of
 * its own, so lines already written outlive a crash of the process.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/logfile.h"
#include "wformat.h"

namespace kx::platform {

std::wstring LogFolder() {
    // An empty XDG_STATE_HOME counts as unset.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return Widen(state) + L"/Valtern/Logs";
    const char* home = std::getenv("HOME");
    return Widen(home ? home : "") + L"/.local/state/Valtern/Logs";
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) { return folder + L"/" + name; }

namespace {
class cPosixLogFile final : public cLogFile {
public:
    explicit cPosixLogFile(int fd) : m_fd(fd) {}
    ~cPosixLogFile() override { ::close(m_fd); }
    void Write(const char* data, std::size_t size) override {
        while (size > 0) {
            // The kernel may take only part: if 60 of 100 bytes go out, the next pass sends the
            // remaining 40.
            ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a full disk silences the log, nothing else
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

private:
    int m_fd;
};
}  // namespace

std::unique_ptr<cLogFile> CreateLogFile(const std::wstring& path) {
    // Empties an existing log at this path; O_APPEND then puts each write at the file's current
    // end.
    int fd = ::open(Narrow(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::make_unique<cPosixLogFile>(fd);
}

}  // namespace kx::platform
