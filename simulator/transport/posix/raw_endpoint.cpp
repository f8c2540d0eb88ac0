// The raw endpoint on Linux: a tty (or any file) opened exclusively with an
// advisory lock and TIOCEXCL, in raw mode.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/raw_endpoint.h"

namespace kxsim {

namespace {

// Owns a non-blocking descriptor: poll supplies the waiting in both directions, and closing it in
// the destructor also ends the exclusive hold.
class cPosixRawEndpoint final : public cRawEndpoint {
public:
    explicit cPosixRawEndpoint(int fd) : m_fd(fd) {}
    ~cPosixRawEndpoint() override { close(m_fd); }

    int Read(std::uint8_t* buffer, std::size_t capacity, std::uint32_t timeoutMs) override {
        pollfd p{m_fd, POLLIN, 0};
        for (;;) {
            const int ready = poll(&p, 1, static_cast<int>(timeoutMs));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return -1;
            if (ready == 0) return 0;
            break;
        }
        const ssize_t n = read(m_fd, buffer, capacity);
        if (n > 0) return static_cast<int>(n);
        // Readiness can prove false on a non-blocking descriptor; that counts as nothing read, not
        // as a lost device.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        return -1;  // end of file or EIO: the other side is gone
    }

    // Loops because a write may take only part: if 60 of 100 bytes go out, the next pass offers
    // the remaining 40. A false result can therefore follow a partial send.
    bool Write(const std::uint8_t* data, std::size_t size) override {
        while (size != 0) {
            const ssize_t n = write(m_fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{m_fd, POLLOUT, 0};
                // Each wait for room lasts at most 1000 ms; a peer that drains nothing in that
                // time makes the write fail.
                if (poll(&p, 1, 1000) <= 0 || (p.revents & (POLLERR | POLLHUP))) return false;
                continue;
            }
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
};

}  // namespace

std::unique_ptr<cRawEndpoint> OpenRawEndpoint(const std::string& path, std::string* error) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The lock is taken before any terminal setting is touched, so a refused second opener does
    // not disturb the first. It binds only openers that also use flock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error) *error = path + ": in use";
        close(fd);
        return nullptr;
    }
    if (isatty(fd)) {
        // Covers programs that ignore the lock: further ordinary opens of this tty fail while the
        // mode is set. Paths that are not terminals skip this and raw mode.
        ioctl(fd, TIOCEXCL);
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    return std::make_unique<cPosixRawEndpoint>(fd);
}

}  // namespace kxsim
