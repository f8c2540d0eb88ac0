#include "transport/posix/pty_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kxsim {

namespace {

// How often a device without a host looks whether one has opened it when
// the slave's opens cannot be watched (no inotify instance to be had).
constexpr int kAttachPollMs = 5;
// What a host that does not read may leave queued before the device is held
// back.
constexpr std::size_t kMaxQueuedBytes = 4u << 20;

void MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

}  // namespace

cPtyTransport::cPtyTransport(std::string linkPath) : m_linkPath(std::move(linkPath)) {}

cPtyTransport::~cPtyTransport() { Stop(); }

void cPtyTransport::Start(iHostEvents& events) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return;
    m_events = &events;
    if (pipe(m_wake) != 0) {
        m_wake[0] = m_wake[1] = -1;
        return;
    }
    for (int fd : m_wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Without it the thread falls back to looking at the master now and then.
    m_notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_running = true;
    m_thread = std::thread([this] { Loop(); });
}

void cPtyTransport::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_running = false;
    }
    Wake();
    if (m_thread.joinable()) m_thread.join();
    for (int* fd : {&m_wake[0], &m_wake[1], &m_notify}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void cPtyTransport::SetPresent(bool present) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_presenceRequests.push_back(present);
    }
    Wake();
}

void cPtyTransport::Send(std::vector<std::uint8_t> chunk) {
    if (chunk.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outBytes += chunk.size();
        m_out.push_back(std::move(chunk));
    }
    Wake();
}

bool cPtyTransport::Backlogged() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outBytes >= kMaxQueuedBytes;
}

void cPtyTransport::Wake() {
    if (m_wake[1] < 0) return;
    const std::uint8_t b = 1;
    // A full pipe already wakes the thread.
    [[maybe_unused]] ssize_t n = write(m_wake[1], &b, 1);
}

bool cPtyTransport::MasterHungUp() const {
    pollfd p{m_master, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0;
}

void cPtyTransport::Watch(const char* slaveName) {
    m_watch = m_notify < 0 ? -1 : inotify_add_watch(m_notify, slaveName, IN_OPEN | IN_CLOSE);
}

void cPtyTransport::Unwatch() {
    if (m_watch >= 0) inotify_rm_watch(m_notify, m_watch);
    m_watch = -1;
    DrainNotifications();
}

// The events only say that something happened to the slave; the master
// says what state it is in.
void cPtyTransport::DrainNotifications() {
    if (m_notify < 0) return;
    alignas(inotify_event) char events[4096];
    while (read(m_notify, events, sizeof events) > 0) {
    }
}

std::string cPtyTransport::Arrive() {
    auto failed = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0) return failed("posix_openpt");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        const std::string why = failed("grantpt/unlockpt/ptsname");
        close(master);
        return why;
    }
    // Terminal settings on the master apply to the slave.
    MakeRaw(master);
    // Open and close the slave once: from then on the master reports a
    // hang-up whenever no host has the slave open.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) close(slave);
    // Watched before the host can find it: no open of the slave goes unseen.
    Watch(name);
    const std::string temporary = m_linkPath + ".new";
    unlink(temporary.c_str());
    if (symlink(name, temporary.c_str()) != 0 || rename(temporary.c_str(), m_linkPath.c_str()) != 0) {
        const std::string why = failed(("linking " + temporary + " to " + name).c_str());
        unlink(temporary.c_str());
        Unwatch();
        close(master);
        return why;
    }
    m_master = master;
    m_hostAttached = false;
    m_events->EndpointUp();
    return {};
}

void cPtyTransport::Leave() {
    if (m_master < 0) return;
    m_events->EndpointDown();
    unlink(m_linkPath.c_str());
    Unwatch();
    close(m_master);
    m_master = -1;
    if (m_hostAttached) {
        m_hostAttached = false;
        m_events->HostClosed();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_out.clear();
    m_outOffset = 0;
    m_outBytes = 0;
}

void cPtyTransport::ReadMaster() {
    std::uint8_t buffer[8192];
    for (;;) {
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            m_events->HostBytes(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // EIO: no slave is open any more.
        if (m_hostAttached) {
            m_hostAttached = false;
            MakeRaw(m_master);
            m_events->HostClosed();
        }
        return;
    }
}

void cPtyTransport::WriteMaster() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_out.empty()) {
        if (!m_hostAttached) {
            m_out.clear();
            m_outOffset = 0;
            m_outBytes = 0;
            return;
        }
        const std::vector<std::uint8_t>& front = m_out.front();
        const ssize_t n = write(m_master, front.data() + m_outOffset, front.size() - m_outOffset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // EAGAIN: wait for room; EIO: the hang-up shows on the next poll
        }
        m_outOffset += static_cast<std::size_t>(n);
        if (m_outOffset == front.size()) {
            m_outBytes -= front.size();
            m_out.pop_front();
            m_outOffset = 0;
        }
    }
}

void cPtyTransport::Loop() {
    for (;;) {
        std::deque<bool> requests;
        bool haveOutput = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running) break;
            requests.swap(m_presenceRequests);
            haveOutput = !m_out.empty();
        }
        for (bool present : requests) {
            if (present && m_master < 0) {
                const std::string why = Arrive();
                if (!why.empty())
                    std::fprintf(stderr, "kxsim: cannot create the pty for %s (%s)\n", m_linkPath.c_str(), why.c_str());
            } else if (!present) {
                Leave();
            }
        }
        if (m_master >= 0 && !m_hostAttached && !MasterHungUp()) {
            m_hostAttached = true;
            m_events->HostOpened();
        }
        // poll() passes over the entries whose descriptor is negative.
        enum { kWake, kNotify, kMaster };
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_watch >= 0 ? m_notify : -1, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (m_master >= 0) {
            if (m_hostAttached) {
                fds[kMaster] = {m_master, static_cast<short>(POLLIN | (haveOutput ? POLLOUT : 0)), 0};
            } else if (m_watch < 0) {
                timeout = kAttachPollMs;
            }
        }
        if (m_hostAttached && haveOutput) WriteMaster();
        const int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (fds[kWake].revents & POLLIN) {
            std::uint8_t drain[64];
            while (read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[kNotify].revents & POLLIN) DrainNotifications();
        if (fds[kMaster].revents != 0) {
            if (fds[kMaster].revents & (POLLIN | POLLHUP | POLLERR)) ReadMaster();
            if (m_hostAttached && (fds[kMaster].revents & POLLOUT)) WriteMaster();
        }
    }
    Leave();
}

}  // namespace kxsim
