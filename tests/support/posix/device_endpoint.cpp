// A pty whose slave the library opens; the test's device sits on the master.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "device_endpoint.h"

namespace kxtest {

namespace {

// The pump thread carries host bytes from the master to the device, and answers return through
// WriteMaster on whichever thread sends them. m_lock guards m_master and m_stop between these
// threads and Unplug. The attached device must outlive the pump, which uses it by reference until
// the destructor joins.
class cPtyEndpoint : public cDeviceEndpoint {
public:
    cPtyEndpoint() {
        // Nonblocking, so reads and writes return to their loops, where m_stop is checked.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        // The slave can be opened only after grantpt and unlockpt have succeeded.
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) throw std::runtime_error("no pty");
        const char* name = ::ptsname(m_master);
        if (!name) throw std::runtime_error("no pty name");
        m_path.assign(name, name + std::string(name).size());
        // Raw on both sides before anyone writes: the library makes its side
        // raw too, but only once it has opened it.
        termios tio{};
        // Without raw mode the terminal would echo and translate bytes, for example turning a 0x0d
        // from the host side into 0x0a.
        int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave >= 0) {
            if (::tcgetattr(slave, &tio) == 0) {
                ::cfmakeraw(&tio);
                ::tcsetattr(slave, TCSANOW, &tio);
            }
            ::close(slave);
        }
    }
    ~cPtyEndpoint() override {
        // Must come before the join: Pump leaves its loop only when m_stop is set.
        Unplug();
        if (m_pump.joinable()) m_pump.join();
    }

    std::wstring Path() const override { return m_path; }

    void Attach(cScriptedDevice& device) override {
        // Set before the thread starts, so that even the first request can be answered.
        device.SetOutput([this](const std::uint8_t* bytes, std::size_t n) { WriteMaster(bytes, n); });
        m_pump = std::thread([this, &device] { Pump(device); });
    }

    void Unplug() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        if (m_master >= 0) ::close(m_master);
        // A second Unplug, such as the destructor's, then closes nothing.
        m_master = -1;
    }

    bool AwaitListening() override { return true; }
    bool ReopensAtOnce() const override { return true; }

private:
    void Pump(cScriptedDevice& device) {
        std::uint8_t buffer[8192];
        for (;;) {
            int fd;
            {
                // Held only for the copy. OnHostBytes below may run a responder that answers
                // through WriteMaster on this same thread, which takes m_lock again and would
                // deadlock.
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_stop) return;
                fd = m_master;
            }
            pollfd p{fd, POLLIN, 0};
            // The 10 ms limit lets an idle pump notice m_stop soon after Unplug.
            int rc = ::poll(&p, 1, 10);
            if (rc <= 0) continue;
            if (p.revents & POLLIN) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    device.OnHostBytes(buffer, static_cast<std::size_t>(n));
                    continue;
                }
            }
            // No slave open at the moment (POLLHUP / EIO): wait for the host.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    void WriteMaster(const std::uint8_t* bytes, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            int fd;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_stop) return;
                fd = m_master;
            }
            ssize_t w = ::write(fd, bytes + done, n - done);
            if (w > 0) {
                // A write may be partial: if 60 of 100 bytes go out, the next round sends 40 from
                // offset 60.
                done += static_cast<std::size_t>(w);
                continue;
            }
            // EAGAIN means the pty has no room, so wait briefly and retry. Other errors drop the
            // rest of the bytes.
            if (w < 0 && errno != EAGAIN && errno != EINTR) return;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }

    std::mutex m_lock;
    int m_master = -1;
    bool m_stop = false;
    std::wstring m_path;
    std::thread m_pump;
};

}  // namespace

std::wstring cDeviceEndpoint::MissingPath() { return L"/dev/kxtest-no-such-device"; }

std::unique_ptr<cDeviceEndpoint> cDeviceEndpoint::Create() { return std::make_unique<cPtyEndpoint>(); }

}  // namespace kxtest
