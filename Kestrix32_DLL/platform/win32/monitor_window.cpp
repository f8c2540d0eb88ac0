// Arrival on Windows: CMonitorWindow, a hidden window that receives the
// device notifications of the driver's interface class, and polls the
// presence list for announced simulated devices (whose arrival sends no
// notification) while its modal loop runs. Either way the arrival is
// written to the log with the way it was seen.
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

#include <vector>

#include "diag/log.h"
#include "platform/arrival_monitor.h"
#include "platform/presence_watch.h"
#include "platform/win32/device_interfaces.h"
#include "platform/win32/win32_error_text.h"

namespace kx::platform {

namespace {

constexpr const wchar_t* kClassName = L"KxMonitorWindow";
constexpr DWORD kPollMs = 100;

// What the poll watches: the devices announced by simulators. The driver's
// devices report their arrival through WM_DEVICECHANGE.
std::vector<sDevicePresence> AnnouncedPresence() {
    std::vector<sDevicePresence> out;
    for (sDevicePresence& p : DeviceCatalog()->ListDevicePresence())
        if (p.simulated) out.push_back(std::move(p));
    return out;
}

HINSTANCE OwnModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}

class CMonitorWindow final : public cArrivalMonitor {
public:
    explicit CMonitorWindow(const std::wstring& target) : m_target(target), m_watch(target, AnnouncedPresence()) {}
    ~CMonitorWindow() override { Destroy(); }

    // The hidden window and its notification registration; true when the
    // window exists.
    bool Create() {
        const HINSTANCE module = OwnModule();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &CMonitorWindow::WindowProc;
        wc.hInstance = module;
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kClassName;
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            Log().Line(L"   CMonitorWindow: RegisterClassEx failed: %s", Win32ErrorText(GetLastError()));
            return false;
        }
        m_window = CreateWindowExW(WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE, kClassName, L"CMonitorWindow",
                                   WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                   nullptr, nullptr, module, this);
        if (!m_window) {
            Log().Line(L"   CMonitorWindow: CreateWindowEx failed: %s", Win32ErrorText(GetLastError()));
            return false;
        }
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = DeviceInterfaceClass();
        m_notification = RegisterDeviceNotificationW(m_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (!m_notification)
            Log().Line(L"   CMonitorWindow: RegisterDeviceNotification failed: %s", Win32ErrorText(GetLastError()));
        ShowWindow(m_window, SW_HIDE);
        UpdateWindow(m_window);
        return true;
    }

    // The modal loop: dispatches this thread's messages until the target has
    // arrived or the time is up. A WM_QUIT ends the wait and is posted again
    // for the application's own loop.
    bool WaitForArrival(std::uint32_t timeoutMs) override {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        while (!m_arrived) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    return m_arrived;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (m_arrived) break;
            if (m_watch.Arrived(AnnouncedPresence())) {
                Log().Line(L"   Device '%s' arrived (announced again)", m_target);
                m_arrived = true;
                break;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            const ULONGLONG left = deadline - now;
            MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left < kPollMs ? left : kPollMs), QS_ALLINPUT,
                                        MWMO_INPUTAVAILABLE);
        }
        return true;
    }

private:
    void Destroy() {
        Unregister();
        if (m_window) {
            DestroyWindow(m_window);
            m_window = nullptr;
        }
        // Fails while another monitor's window still uses the class.
        UnregisterClassW(kClassName, OwnModule());
    }

    void Unregister() {
        if (m_notification) {
            UnregisterDeviceNotification(m_notification);
            m_notification = nullptr;
        }
    }

    void OnDeviceChange(WPARAM event, LPARAM data) {
        if (event != DBT_DEVICEARRIVAL || data == 0) return;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
        const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
        if (m_arrived || InstanceIdOfInterface(broadcast->dbcc_name) != m_target) return;
        Log().Line(L"   Device '%s' arrived (WM_DEVICECHANGE)", m_target);
        m_arrived = true;
    }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<CMonitorWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            switch (message) {
                case WM_DEVICECHANGE: self->OnDeviceChange(wParam, lParam); return TRUE;
                case WM_CLOSE: self->Unregister(); break;
                case WM_DESTROY:
                    self->Unregister();
                    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                    self->m_window = nullptr;
                    break;
                default: break;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    std::wstring m_target;
    cPresenceWatch m_watch;
    HWND m_window = nullptr;
    HDEVNOTIFY m_notification = nullptr;
    bool m_arrived = false;
};

}  // namespace

std::unique_ptr<cArrivalMonitor> CreateArrivalMonitor(const std::wstring& instanceId) {
    auto monitor = std::make_unique<CMonitorWindow>(instanceId);
    monitor->Create();
    return monitor;
}

}  // namespace kx::platform
