// The raw endpoint on Windows: CreateFileW with no sharing and overlapped
// reads that time out, as the library opens a device's interface path.
#include <windows.h>

#include "platform/win32/win32_error_text.h"
#include "transport/raw_endpoint.h"
#include "wformat.h"

namespace kxsim {

namespace {

class cWin32RawEndpoint final : public cRawEndpoint {
public:
    explicit cWin32RawEndpoint(HANDLE handle) : m_handle(handle) {
        m_read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~cWin32RawEndpoint() override {
        CancelIo(m_handle);
        if (m_reading) {
            DWORD n = 0;
            GetOverlappedResult(m_handle, &m_read, &n, TRUE);
        }
        CloseHandle(m_handle);
        CloseHandle(m_read.hEvent);
        CloseHandle(m_write.hEvent);
    }

    int Read(std::uint8_t* buffer, std::size_t capacity, std::uint32_t timeoutMs) override {
        if (capacity == 0) return 0;
        if (m_held == m_taken) {
            // A read that timed out stays pending into the next call, so no
            // byte is lost between calls.
            if (!m_reading) {
                if (!ReadFile(m_handle, m_buffer, sizeof m_buffer, nullptr, &m_read) && GetLastError() != ERROR_IO_PENDING)
                    return -1;
                m_reading = true;
            }
            if (WaitForSingleObject(m_read.hEvent, timeoutMs) != WAIT_OBJECT_0) return 0;
            m_reading = false;
            DWORD n = 0;
            if (!GetOverlappedResult(m_handle, &m_read, &n, FALSE)) return -1;
            m_held = n;
            m_taken = 0;
            if (n == 0) return 0;
        }
        const std::size_t copied = m_held - m_taken < capacity ? m_held - m_taken : capacity;
        CopyMemory(buffer, m_buffer + m_taken, copied);
        m_taken += copied;
        return static_cast<int>(copied);
    }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        DWORD n = 0;
        if (!WriteFile(m_handle, data, static_cast<DWORD>(size), nullptr, &m_write) && GetLastError() != ERROR_IO_PENDING)
            return false;
        return GetOverlappedResult(m_handle, &m_write, &n, TRUE) && n == size;
    }

private:
    HANDLE m_handle;
    OVERLAPPED m_read{};
    OVERLAPPED m_write{};
    bool m_reading = false;
    std::size_t m_held = 0;   // bytes of m_buffer from the last completed read
    std::size_t m_taken = 0;  // of which the caller has had this many
    std::uint8_t m_buffer[8192];
};

}  // namespace

std::unique_ptr<cRawEndpoint> OpenRawEndpoint(const std::string& path, std::string* error) {
    const std::wstring wide(path.begin(), path.end());
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (error)
            *error = path + ": cannot be opened (error " + std::to_string(code) + ": " +
                     kx::Narrow(kx::platform::Win32ErrorText(code)) + ")";
        return nullptr;
    }
    return std::make_unique<cWin32RawEndpoint>(h);
}

}  // namespace kxsim
