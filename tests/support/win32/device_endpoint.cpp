// A single-instance named pipe that the library opens as a device; the
// test's device sits on the server end. A second client cannot connect while
// the first has it open, as with a real device.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "device_endpoint.h"

namespace kxtest {

namespace {

// One pump thread accepts clients and reads from them, while writes run on whichever thread calls
// the device's output. m_stop is a manual-reset event that is never reset, so once Unplug sets it
// every later wait ends too, and the endpoint cannot be used again.
class cPipeEndpoint : public cDeviceEndpoint {
public:
    cPipeEndpoint() {
        static std::atomic<unsigned> counter{0};
        m_path = L"\\\\.\\pipe\\kxtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(counter.fetch_add(1));
        m_pipe = CreateNamedPipeW(m_path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        // Thrown before the events are created: the destructor does not run for a constructor that
        // throws, so nothing may be left open here.
        if (m_pipe == INVALID_HANDLE_VALUE) throw std::runtime_error("no pipe");
        m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    // Unplug skips the join when the pump thread itself called it, so the join is made up for
    // here. The events are closed last because the pump waits on them.
    ~cPipeEndpoint() override {
        Unplug();
        if (m_pump.joinable()) m_pump.join();
        CloseHandle(m_stop);
        CloseHandle(m_readEvent);
        CloseHandle(m_writeEvent);
    }

    std::wstring Path() const override { return m_path; }

    // The output is set before the thread starts, so the device can answer the very first bytes.
    // The pump keeps a reference to the device, which must live until the pump has ended.
    void Attach(cScriptedDevice& device) override {
        device.SetOutput([this](const std::uint8_t* bytes, std::size_t n) { WritePipe(bytes, n); });
        m_pump = std::thread([this, &device] { Pump(device); });
    }

    void Unplug() override {
        // Set before m_lock is taken: a write that waits for its client holds the lock, and only
        // this event makes it give up.
        SetEvent(m_stop);
        // The device may unplug itself from inside OnHostBytes, which runs on the pump thread, and
        // a thread cannot join itself. The pump then finds the handle closed at its next read and
        // leaves at the m_stop check.
        if (m_pump.joinable() && m_pump.get_id() != std::this_thread::get_id()) m_pump.join();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pipe != INVALID_HANDLE_VALUE) CloseHandle(m_pipe);
        m_pipe = INVALID_HANDLE_VALUE;
    }

    bool AwaitListening() override {
        // At least five seconds in steps of a millisecond or more.
        for (int i = 0; i < 5000; ++i) {
            if (m_listening) return true;
            Sleep(1);
        }
        return false;
    }
    // After a client closes, the pump must first notice it, disconnect and listen again before the
    // next open can succeed.
    bool ReopensAtOnce() const override { return false; }

private:
    // Waits for `ov` or the stop event; true when the operation completed.
    bool Await(OVERLAPPED& ov, DWORD& count) {
        // When both are signalled the lower index is reported, so an operation that completed
        // counts as completed even during a stop.
        HANDLE events[2] = {ov.hEvent, m_stop};
        DWORD w = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0) {
            CancelIo(m_pipe);
            // Wait for the cancelled operation to finish, since the system may write to the
            // caller's OVERLAPPED and buffer, both on the stack, until then.
            GetOverlappedResult(m_pipe, &ov, &count, TRUE);
            return false;
        }
        return GetOverlappedResult(m_pipe, &ov, &count, FALSE) != 0;
    }

    void Pump(cScriptedDevice& device) {
        std::uint8_t buffer[8192];
        for (;;) {
            if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) return;
            // One client at a time: wait for it, serve it until it closes.
            OVERLAPPED ov{};
            ov.hEvent = m_readEvent;
            ResetEvent(m_readEvent);
            DWORD count = 0;
            BOOL connected = ConnectNamedPipe(m_pipe, &ov);
            m_listening = true;
            if (!connected) {
                DWORD err = GetLastError();
                if (err == ERROR_IO_PENDING) {
                    if (!Await(ov, count)) return;
                } else if (err == ERROR_NO_DATA) {
                    // A client came and went before we looked: start over.
                    DisconnectNamedPipe(m_pipe);
                    continue;
                } else if (err != ERROR_PIPE_CONNECTED) {
                    m_listening = false;
                    return;
                }
            }
            m_listening = false;
            m_connected = true;
            for (;;) {
                ov = OVERLAPPED{};
                ov.hEvent = m_readEvent;
                ResetEvent(m_readEvent);
                count = 0;
                BOOL ok = ReadFile(m_pipe, buffer, sizeof buffer, &count, &ov);
                if (!ok && GetLastError() != ERROR_IO_PENDING) break;
                if (!ok && !Await(ov, count)) {
                    // Await returns false for a stop and for a failed read alike. A stop ends the
                    // pump; a client that has gone only ends this inner loop.
                    if (WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0) return;
                    break;
                }
                if (ok) GetOverlappedResult(m_pipe, &ov, &count, FALSE);
                if (count > 0) device.OnHostBytes(buffer, count);
            }
            m_connected = false;
            DisconnectNamedPipe(m_pipe);
        }
    }

    void WritePipe(const std::uint8_t* bytes, std::size_t n) {
        // Writers share m_writeEvent, so they go one at a time; the lock also keeps Unplug from
        // closing the pipe during a write.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pipe == INVALID_HANDLE_VALUE || !m_connected) return;
        OVERLAPPED ov{};
        ov.hEvent = m_writeEvent;
        ResetEvent(m_writeEvent);
        DWORD count = 0;
        if (!WriteFile(m_pipe, bytes, static_cast<DWORD>(n), &count, &ov)) {
            if (GetLastError() != ERROR_IO_PENDING) return;
            Await(ov, count);
        }
    }

    std::mutex m_lock;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_stop = nullptr;
    HANDLE m_readEvent = nullptr;
    HANDLE m_writeEvent = nullptr;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_listening{false};
    std::wstring m_path;
    std::thread m_pump;
};

}  // namespace

std::wstring cDeviceEndpoint::MissingPath() { return L"\\\\.\\pipe\\kxtest-no-such-device"; }

std::unique_ptr<cDeviceEndpoint> cDeviceEndpoint::Create() { return std::make_unique<cPipeEndpoint>(); }

}  // namespace kxtest
