/*
 * Serves one named pipe from a single worker thread, which owns the pipe handle, its overlapped
 * operations and the delivery of events. SetPresent and Send only queue work under the mutex and
 * set the wake event. Each pass of the loop carries out the queued presence requests, starts
 * whatever listen, read or write is due, then sleeps until the wake event or a pending operation's
 * event fires. The mutex is released before a call into iHostEvents, so a handler may itself call
 * Send or SetPresent.
 */
#include "transport/win32/pipe_transport.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/win32_error_text.h"
#include "wformat.h"

namespace kxsim {

namespace {

constexpr DWORD kBufferSize = 65536;
constexpr DWORD kReadSize = 8192;
// What a host that does not read may leave queued before the device is held
// back.
constexpr std::size_t kMaxQueuedBytes = 4u << 20;

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

// The thread's handles and overlapped operations.
struct cPipeTransport::sOs {
    HANDLE wake = nullptr;  // auto-reset: requests, output, stop
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED connectOv{};
    OVERLAPPED readOv{};
    OVERLAPPED writeOv{};
    // Each of these three flags is true from the start of its operation until the result is
    // collected; meanwhile its event takes part in the loop's wait.
    bool connecting = false;
    bool reading = false;
    bool writing = false;
    bool connected = false;
    std::vector<std::uint8_t> readBuffer = std::vector<std::uint8_t>(kReadSize);
    // The chunk being written. The system reads from it until the write completes, so it must not
    // change while writing is true.
    std::vector<std::uint8_t> writeBuffer;

    sOs() {
        wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // Manual-reset, so an event the loop's wait has seen stays signalled for
        // GetOverlappedResult; starting the next operation resets it.
        for (OVERLAPPED* ov : {&connectOv, &readOv, &writeOv}) ov->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~sOs() {
        for (HANDLE h : {wake, connectOv.hEvent, readOv.hEvent, writeOv.hEvent})
            if (h) CloseHandle(h);
    }

    // Blocks until the operation has completed or been cancelled. Its outcome is ignored: what
    // matters is that the system no longer uses the OVERLAPPED or the buffer.
    void Settle(OVERLAPPED& ov, bool& pending) {
        if (!pending) return;
        DWORD n = 0;
        GetOverlappedResult(pipe, &ov, &n, TRUE);
        pending = false;
    }
    // Abandons every pending operation and waits until the system is done with them.
    void CancelAll() {
        if (pipe == INVALID_HANDLE_VALUE) return;
        // CancelIo reaches only operations issued by the calling thread, so this must run on the
        // pipe's thread, which issues all of them.
        CancelIo(pipe);
        Settle(connectOv, connecting);
        Settle(readOv, reading);
        Settle(writeOv, writing);
    }
};

cPipeTransport::cPipeTransport(std::string pipeName) : m_name(std::move(pipeName)) {}

cPipeTransport::~cPipeTransport() { Stop(); }

// Does nothing when already running. Presence requests made before Start wait in the queue and are
// carried out on the first pass.
void cPipeTransport::Start(iHostEvents& events) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return;
    m_events = &events;
    m_os = new sOs();
    m_running = true;
    m_thread = std::thread([this] { Loop(); });
}

// The lock is released before the join because the loop needs it to see m_running and to drop its
// output. EndpointDown and HostClosed can still arrive during the join, so an event handler must
// not call this: the thread would join itself.
void cPipeTransport::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return;
        m_running = false;
    }
    SetEvent(m_os->wake);
    if (m_thread.joinable()) m_thread.join();
    delete m_os;
    m_os = nullptr;
}

void cPipeTransport::SetPresent(bool present) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Requests are queued rather than merged into a last state, so false followed by true really
    // removes the pipe and creates it again.
    m_presenceRequests.push_back(present);
    if (m_os) SetEvent(m_os->wake);
}

void cPipeTransport::Send(std::vector<std::uint8_t> chunk) {
    if (chunk.empty()) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outBytes += chunk.size();
    m_out.push_back(std::move(chunk));
    if (m_os) SetEvent(m_os->wake);
}

// Counts queued chunks but not the one being written, which startWrite has already subtracted. The
// limit is 4 * 1,048,576 = 4,194,304 bytes; Send does not enforce it, so the caller has to ask.
bool cPipeTransport::Backlogged() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outBytes >= kMaxQueuedBytes;
}

void cPipeTransport::Loop() {
    sOs& os = *m_os;

    auto dropOutput = [&] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_out.clear();
        m_outBytes = 0;
    };
    auto startRead = [&]() -> bool {
        if (!ReadFile(os.pipe, os.readBuffer.data(), kReadSize, nullptr, &os.readOv) &&
            GetLastError() != ERROR_IO_PENDING)
            return false;
        os.reading = true;  // completes through the event either way
        return true;
    };
    auto connected = [&] {
        os.connected = true;
        m_events->HostOpened();
    };
    // Listens for the next host; true when one is connected already (it
    // came before we listened), for the caller to report after anything else.
    auto startConnect = [&]() -> bool {
        // If a host came and went, the first attempt fails, the disconnect frees the instance and
        // the second attempt listens. If both fail, connecting stays false and the loop tries
        // again on its next pass.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (ConnectNamedPipe(os.pipe, &os.connectOv)) {
                os.connecting = true;
                return false;
            }
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                os.connecting = true;
                return false;
            }
            if (error == ERROR_PIPE_CONNECTED) return true;
            // ERROR_NO_DATA: a host came and went before we listened.
            DisconnectNamedPipe(os.pipe);
        }
        return false;
    };
    // The host closed its handle. The pipe listens again at once, so a host
    // that reopens right away finds it free, unless the device is leaving
    // the bus: then it stays closed to newcomers until it is recreated.
    auto hostGone = [&] {
        // The old operations must be settled before startConnect uses the pipe again, and the old
        // output dropped before a new host can receive it. A host that is already waiting is
        // reported after HostClosed, so opened and closed events stay paired.
        os.CancelAll();
        dropOutput();
        DisconnectNamedPipe(os.pipe);
        const bool next = m_acceptNewHosts.load() && startConnect();
        if (os.connected) {
            os.connected = false;
            m_events->HostClosed();
        }
        if (next) connected();
    };
    auto startWrite = [&]() -> bool {
        {
            // Takes one chunk per write; the next goes out after this one completes, which keeps
            // the order. An empty queue counts as success, since false means the host is gone.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_out.empty()) return true;
            os.writeBuffer = std::move(m_out.front());
            m_out.pop_front();
            m_outBytes -= os.writeBuffer.size();
        }
        if (!WriteFile(os.pipe, os.writeBuffer.data(), static_cast<DWORD>(os.writeBuffer.size()), nullptr, &os.writeOv) &&
            GetLastError() != ERROR_IO_PENDING)
            return false;
        os.writing = true;
        return true;
    };
    auto arrive = [&] {
        if (os.pipe != INVALID_HANDLE_VALUE) return;
        // The first-instance flag makes creation fail when the name is already in use. The request
        // is then spent without EndpointUp, and a later SetPresent(true) tries again.
        os.pipe = CreateNamedPipeW(Widen(m_name).c_str(),
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   kBufferSize, kBufferSize, 0, nullptr);
        if (os.pipe == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            std::fprintf(stderr, "kxsim: cannot create %s (error %lu: %s)\n", m_name.c_str(),
                         static_cast<unsigned long>(error), kx::Narrow(kx::platform::Win32ErrorText(error)).c_str());
            return;
        }
        // Listening first, then announced: a host that finds the
        // announcement can open the pipe at once.
        const bool already = startConnect();
        m_events->EndpointUp();
        if (already) connected();
    };
    auto leave = [&] {
        if (os.pipe == INVALID_HANDLE_VALUE) return;
        // The device is withdrawn while the pipe still exists, so the announcement does not
        // outlive the endpoint.
        m_events->EndpointDown();
        os.CancelAll();
        dropOutput();
        DisconnectNamedPipe(os.pipe);
        CloseHandle(os.pipe);
        os.pipe = INVALID_HANDLE_VALUE;
        if (os.connected) {
            os.connected = false;
            m_events->HostClosed();
        }
    };

    for (;;) {
        std::deque<bool> requests;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running) break;
            // Swapped out so that arrive and leave, which call the event handlers, run without the
            // lock.
            requests.swap(m_presenceRequests);
        }
        for (bool present : requests) present ? arrive() : leave();
        // Picks up a pipe that is not listening, either because an earlier listen failed or
        // because newcomers were barred when the last host left.
        if (os.pipe != INVALID_HANDLE_VALUE && !os.connected && !os.connecting && m_acceptNewHosts.load() &&
            startConnect())
            connected();
        if (os.connected && !os.reading && !startRead()) hostGone();
        if (os.connected && !os.writing && !startWrite()) hostGone();
        if (!os.connected) dropOutput();

        // The tags in which map a wait index back to its operation. With a host connected and only
        // a read pending, the tags are 'w', 'r' and index 1 means the read. If several events are
        // signalled the lowest index wins, and the others stay signalled for the next pass.
        HANDLE handles[4] = {os.wake};
        char which[4] = {'w'};
        DWORD count = 1;
        if (os.connecting) which[count] = 'c', handles[count++] = os.connectOv.hEvent;
        if (os.reading) which[count] = 'r', handles[count++] = os.readOv.hEvent;
        if (os.writing) which[count] = 'o', handles[count++] = os.writeOv.hEvent;
        const DWORD r = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        // A failed wait ends the loop too; leave() below still withdraws the endpoint.
        if (r < WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + count) break;
        DWORD n = 0;
        switch (which[r - WAIT_OBJECT_0]) {
            case 'c':
                os.connecting = false;
                if (GetOverlappedResult(os.pipe, &os.connectOv, &n, FALSE) || GetLastError() == ERROR_PIPE_CONNECTED) {
                    connected();
                } else {
                    DisconnectNamedPipe(os.pipe);  // listened again at the top of the loop
                }
                break;
            case 'r':
                // Cleared first, so that hostGone settles only the operations still pending.
                os.reading = false;
                if (GetOverlappedResult(os.pipe, &os.readOv, &n, FALSE)) {
                    // Zero bytes is a host's empty write, not a close; a close makes the read
                    // fail.
                    if (n != 0) m_events->HostBytes(os.readBuffer.data(), n);
                } else {
                    hostGone();
                }
                break;
            case 'o':
                os.writing = false;
                if (!GetOverlappedResult(os.pipe, &os.writeOv, &n, FALSE)) hostGone();
                break;
            default:
                break;
        }
    }
    leave();
}

}  // namespace kxsim
