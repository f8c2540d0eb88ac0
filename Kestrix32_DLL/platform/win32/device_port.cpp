// Device ports on Windows: the driver's device interface (or a simulator's
// named pipe) opened for overlapped I/O without sharing. Each Read and Write
// waits for its own completion event or the port's stop event; the stop
// event makes the waiting thread cancel its own I/O (CancelIo acts on the
// calling thread's requests) and wait until the cancellation has completed,
// so the system never writes into a buffer after the call has returned.
//
// The handle is closed only when no Read or Write is using it any more, so a
// thread that is about to cancel never meets a closed or reused handle.
#include <windows.h>

#include <setupapi.h>

#include <mutex>
#include <vector>

#include "buildsettings.h"
#include "diag/log.h"
#include "platform/device_port.h"
#include "wformat.h"

namespace kx::platform {

namespace {

constexpr DWORD kBusyRetryMs = 1000;
constexpr DWORD kBusyPauseMs = 5;

std::wstring SystemText(DWORD err) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out = n && text ? std::wstring(text, n) : wformat(L"system error %lu", static_cast<std::uint32_t>(err));
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ')) out.pop_back();
    return out;
}

void LogSystemError(const wchar_t* what, DWORD err) {
    Log().Line(L"   device port: %s failed: %lu '%s'", what, static_cast<std::uint32_t>(err), SystemText(err));
}

GUID InterfaceClass() {
    GUID guid;
    guid.Data1 = build::kInterfaceGuidData1;
    guid.Data2 = build::kInterfaceGuidData2;
    guid.Data3 = build::kInterfaceGuidData3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = build::kInterfaceGuidData4[i];
    return guid;
}

bool IsPath(const std::wstring& name) {
    return name.rfind(L"\\\\.\\", 0) == 0 || name.rfind(L"\\\\?\\", 0) == 0;
}

// The device path of the last present interface of the driver's class on the
// device `instanceId`; empty when there is none.
std::wstring InterfacePath(const std::wstring& instanceId) {
    GUID guid = InterfaceClass();
    HDEVINFO set = SetupDiGetClassDevsW(&guid, instanceId.c_str(), nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        LogSystemError(L"SetupDiGetClassDevs", GetLastError());
        return {};
    }
    std::wstring path;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) {
            DWORD err = GetLastError();
            if (err != ERROR_NO_MORE_ITEMS) LogSystemError(L"SetupDiEnumDeviceInterfaces", err);
            break;
        }
        // The detail record is as long as the system says; a path never overruns it.
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            LogSystemError(L"SetupDiGetDeviceInterfaceDetail", GetLastError());
            break;
        }
        std::vector<std::uint8_t> buffer(required + sizeof(wchar_t), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) {
            LogSystemError(L"SetupDiGetDeviceInterfaceDetail", GetLastError());
            break;
        }
        path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

class cWin32Port : public cDevicePort {
public:
    cWin32Port(HANDLE handle, HANDLE readEvent, HANDLE writeEvent, HANDLE stopEvent)
        : m_handle(handle), m_readEvent(readEvent), m_writeEvent(writeEvent), m_stopEvent(stopEvent) {}

    ~cWin32Port() override {
        Close();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            CloseHandleLocked();
        }
        CloseHandle(m_readEvent);
        CloseHandle(m_writeEvent);
        CloseHandle(m_stopEvent);
    }

    int Read(std::uint8_t* buffer, std::size_t capacity) override {
        if (capacity == 0) return 0;
        if (capacity > kMaxRead) capacity = kMaxRead;
        for (;;) {
            int n = Transfer(false, buffer, capacity);
            // A zero-length message of a pipe: nothing to hand on, read again.
            if (n != kEmpty) return n;
        }
    }

    int Write(const std::uint8_t* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            int n = Transfer(true, const_cast<std::uint8_t*>(data + done), size - done);
            if (n == kEmpty) continue;
            if (n <= 0) return n;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<int>(size);
    }

    void Close() override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closing) return;
        m_closing = true;
        SetEvent(m_stopEvent);
        if (m_users == 0) CloseHandleLocked();
    }

private:
    static constexpr int kEmpty = -2;

    // One ReadFile or WriteFile with its wait. Returns the count, 0 (stopped),
    // -1 (failure) or kEmpty (completed with no bytes).
    int Transfer(bool write, std::uint8_t* bytes, std::size_t size) {
        HANDLE event = write ? m_writeEvent : m_readEvent;
        OVERLAPPED& ov = write ? m_writeOv : m_readOv;
        HANDLE handle;
        DWORD count = 0;
        BOOL ok;
        DWORD err = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closing || m_handle == INVALID_HANDLE_VALUE) return 0;
            handle = m_handle;
            ++m_users;
            ResetEvent(event);
            ov = OVERLAPPED{};
            ov.hEvent = event;
            DWORD want = static_cast<DWORD>(size);
            ok = write ? WriteFile(handle, bytes, want, &count, &ov) : ReadFile(handle, bytes, want, &count, &ov);
            if (!ok) err = GetLastError();
        }
        int result = Finish(write, handle, ov, ok, err, count);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (--m_users == 0 && m_closing) CloseHandleLocked();
        }
        return result;
    }

    int Finish(bool write, HANDLE handle, OVERLAPPED& ov, BOOL ok, DWORD err, DWORD count) {
        const wchar_t* what = write ? L"WriteFile" : L"ReadFile";
        if (!ok && err != ERROR_IO_PENDING) {
            LogSystemError(what, err);
            return -1;
        }
        if (!ok) {
            HANDLE events[2] = {ov.hEvent, m_stopEvent};
            DWORD wait = WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (wait == WAIT_OBJECT_0 + 1) {
                CancelIo(handle);
                GetOverlappedResult(handle, &ov, &count, TRUE);
                return 0;
            }
            if (wait != WAIT_OBJECT_0) {
                LogSystemError(L"WaitForMultipleObjects", GetLastError());
                CancelIo(handle);
                GetOverlappedResult(handle, &ov, &count, TRUE);
                return -1;
            }
        }
        if (!GetOverlappedResult(handle, &ov, &count, FALSE)) {
            DWORD failure = GetLastError();
            if (failure == ERROR_OPERATION_ABORTED) return 0;
            LogSystemError(what, failure);
            return -1;
        }
        return count == 0 ? kEmpty : static_cast<int>(count);
    }

    void CloseHandleLocked() {
        if (m_handle == INVALID_HANDLE_VALUE) return;
        CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

    std::mutex m_lock;
    HANDLE m_handle;
    HANDLE m_readEvent;
    HANDLE m_writeEvent;
    HANDLE m_stopEvent;
    OVERLAPPED m_readOv{};
    OVERLAPPED m_writeOv{};
    bool m_closing = false;
    unsigned m_users = 0;
};

}  // namespace

sPortOpenResult OpenDevicePort(const std::wstring& name) {
    sPortOpenResult result;
    result.path = IsPath(name) ? name : InterfacePath(name);
    if (result.path.empty()) {
        result.path = name;
        result.error = SystemText(ERROR_FILE_NOT_FOUND);
        return result;
    }
    HANDLE handle = CreateFileW(result.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    // A simulator's pipe answers busy from the moment its last client closes
    // until its server listens again, which can be just when this process
    // has tested the device and opens it for good: it is asked again for a
    // moment. A device that stays busy is held by someone else.
    for (DWORD waited = 0; handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY && waited < kBusyRetryMs;
         waited += kBusyPauseMs) {
        Sleep(kBusyPauseMs);
        handle = CreateFileW(result.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        // The caller logs the text with the path it could not open.
        DWORD err = GetLastError();
        result.error = SystemText(err);
        return result;
    }
    HANDLE events[3];
    for (HANDLE& event : events) {
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event) {
            DWORD err = GetLastError();
            for (HANDLE& made : events) {
                if (&made == &event) break;
                CloseHandle(made);
            }
            CloseHandle(handle);
            result.error = SystemText(err);
            return result;
        }
    }
    result.port = std::make_shared<cWin32Port>(handle, events[0], events[1], events[2]);
    return result;
}

}  // namespace kx::platform
