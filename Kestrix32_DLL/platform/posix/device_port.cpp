// Device ports on Linux: a tty (the device's USB serial function, or a
// simulator's pty) opened exclusively, non-blocking, and waited on with
// poll() beside a stop pipe, so that Close can end a pending Read or Write
// at once from any thread.
//
// The descriptor is closed only when no Read or Write is using it any more:
// a thread that took the descriptor number must never find it reused by an
// unrelated open.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "diag/log.h"
#include "platform/device_port.h"
#include "wformat.h"

namespace kx::platform {

namespace {

std::wstring ErrnoText(int err) {
    const char* text = std::strerror(err);
    return Widen(text ? text : "unknown error");
}

class cPosixPort : public cDevicePort {
public:
    cPosixPort(int fd, int stopRead, int stopWrite, bool isTty)
        : m_fd(fd), m_stopRead(stopRead), m_stopWrite(stopWrite), m_isTty(isTty) {}

    ~cPosixPort() override {
        Close();
        std::lock_guard<std::mutex> guard(m_lock);
        CloseDeviceLocked();
        ::close(m_stopRead);
        ::close(m_stopWrite);
    }

    int Read(std::uint8_t* buffer, std::size_t capacity) override {
        if (capacity == 0) return 0;
        if (capacity > kMaxRead) capacity = kMaxRead;
        cUse use(*this);
        if (!use.fd_ok()) return 0;
        for (;;) {
            pollfd fds[2] = {{use.fd(), POLLIN, 0}, {m_stopRead, POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                return Fail(L"poll", errno);
            }
            if (fds[1].revents != 0) return 0;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::read(use.fd(), buffer, capacity);
                if (n > 0) return static_cast<int>(n);
                if (n == 0) {
                    Log().Line(L"   device port: end of file on the device");
                    return -1;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                    if (fds[0].revents & (POLLHUP | POLLERR)) {
                        Log().Line(L"   device port: the device hung up");
                        return -1;
                    }
                    continue;
                }
                return Fail(L"read", errno);
            }
            if (fds[0].revents & POLLNVAL) return Fail(L"poll", EBADF);
        }
    }

    int Write(const std::uint8_t* data, std::size_t size) override {
        cUse use(*this);
        if (!use.fd_ok()) return 0;
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::write(use.fd(), data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Fail(L"write", errno);
            // The device takes no more for now: wait until it does or Close.
            pollfd fds[2] = {{use.fd(), POLLOUT, 0}, {m_stopRead, POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                return Fail(L"poll", errno);
            }
            if (fds[1].revents != 0) return 0;
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLOUT)) {
                Log().Line(L"   device port: the device hung up during a write");
                return -1;
            }
        }
        return static_cast<int>(size);
    }

    void Close() override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closing) return;
        m_closing = true;
        // Wakes every poll(); the byte stays in the pipe, so later polls see it too.
        const std::uint8_t wake = 1;
        ssize_t ignored = ::write(m_stopWrite, &wake, 1);
        (void)ignored;
        if (m_users == 0) CloseDeviceLocked();
    }

private:
    // One Read or Write in progress: keeps the descriptor open until it ends.
    class cUse {
    public:
        explicit cUse(cPosixPort& port) : m_port(port) {
            std::lock_guard<std::mutex> guard(port.m_lock);
            if (port.m_closing || port.m_fd < 0) return;
            ++port.m_users;
            m_fd = port.m_fd;
        }
        ~cUse() {
            if (m_fd < 0) return;
            std::lock_guard<std::mutex> guard(m_port.m_lock);
            if (--m_port.m_users == 0 && m_port.m_closing) m_port.CloseDeviceLocked();
        }
        bool fd_ok() const { return m_fd >= 0; }
        int fd() const { return m_fd; }

    private:
        cPosixPort& m_port;
        int m_fd = -1;
    };

    int Fail(const wchar_t* what, int err) {
        Log().Line(L"   device port: %s failed: %d '%s'", what, err, ErrnoText(err));
        return -1;
    }

    void CloseDeviceLocked() {
        if (m_fd < 0) return;
        if (m_isTty) ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);  // also releases the flock
        m_fd = -1;
    }

    std::mutex m_lock;
    int m_fd;
    int m_stopRead;
    int m_stopWrite;
    bool m_isTty;
    bool m_closing = false;
    unsigned m_users = 0;
};

// Raw 8-bit mode, reads that return as soon as one byte is there, no modem
// control lines.
bool MakeRaw(int fd, int& err) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        err = errno;
        return false;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        err = errno;
        return false;
    }
    return true;
}

}  // namespace

// How long an open waits for a device that is locked for a moment.
constexpr int kBusyRetryMs = 250;
constexpr int kBusyPauseMs = 5;

sPortOpenResult OpenDevicePort(const std::wstring& name) {
    sPortOpenResult result;
    result.path = name;
    const std::string path = std::filesystem::path(name).string();

    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.error = ErrnoText(errno);
        return result;
    }
    auto fail = [&](int err) {
        result.error = ErrnoText(err);
        ::close(fd);
        return result;
    };

    // The lock first: a second opener that fails here must not touch the
    // tty's exclusive mode, which belongs to the first. A device list (this
    // process's or another's) tests each device by taking the lock for a
    // moment, which can be just when this process opens it for good: it is
    // asked again for a moment. A device that stays locked is held by
    // someone else.
    int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    for (int waited = 0; locked != 0 && errno == EWOULDBLOCK && waited < kBusyRetryMs; waited += kBusyPauseMs) {
        ::usleep(kBusyPauseMs * 1000);
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    }
    if (locked != 0) {
        int err = errno;
        return fail(err == EWOULDBLOCK ? EBUSY : err);
    }
    const bool isTty = ::isatty(fd) == 1;
    if (isTty) {
        // Refuses later opens by other programs (root excepted, whom the lock holds back).
        if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno);
        int err = 0;
        if (!MakeRaw(fd, err)) {
            ::ioctl(fd, TIOCNXCL);
            return fail(err);
        }
        ::tcflush(fd, TCIOFLUSH);
    }

    int stop[2];
    if (::pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
        int err = errno;
        if (isTty) ::ioctl(fd, TIOCNXCL);
        return fail(err);
    }
    result.port = std::make_shared<cPosixPort>(fd, stop[0], stop[1], isTty);
    return result;
}

}  // namespace kx::platform
