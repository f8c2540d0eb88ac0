/*
 * Registers simulated devices in the Windows device database and links each one's interface path
 * to its named pipe, so that a program enumerating the interface class finds and opens it like
 * hardware. Present and Withdraw only queue requests; one worker thread carries them out in order.
 * For each shown device the worker keeps an sRegistered, whose Register performs the steps and
 * whose destructor undoes them. Pending counts and shown flags under the mutex let WaitShown
 * follow the worker's progress. RegisteredSimDevices works apart from that thread: it searches the
 * database itself and can remove registrations whose link is gone.
 */
#include "transport/win32/usb_registry.h"

#include <windows.h>
#include <winternl.h>
#include <dbt.h>
#include <devguid.h>
#include <setupapi.h>

#include <cstddef>
#include <cstdio>
#include <cwctype>

#include "platform/win32/device_interfaces.h"
#include "platform/win32/win32_error_text.h"
#include "wformat.h"

// Object-namespace symbolic links (ntdll). Documented with the kernel's
// object manager routines; the mingw-w64 headers do not declare them.
extern "C" {
NTSTATUS NTAPI NtCreateSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                          POBJECT_ATTRIBUTES ObjectAttributes, PUNICODE_STRING LinkTarget);
NTSTATUS NTAPI NtOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess,
                                        POBJECT_ATTRIBUTES ObjectAttributes);
}

namespace kxsim {

namespace {

constexpr ACCESS_MASK kSymbolicLinkQuery = 0x0001;
constexpr ACCESS_MASK kSymbolicLinkAllAccess = STANDARD_RIGHTS_REQUIRED | 0x0001;
// The description that marks a registration as a simulated device's.
constexpr const wchar_t* kSimulatedDescription = L"kxsim simulated Kestrix";
// How long a broadcast waits for each window that does not answer at once.
constexpr UINT kBroadcastTimeoutMs = 2000;
constexpr const wchar_t* kDeviceClassesKey = L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";

// Expects a Win32 error code; an NTSTATUS has to be translated first, as Register does.
void Complain(const std::wstring& serial, const wchar_t* step, DWORD error) {
    std::fprintf(stderr, "kxsim: %s: %s failed: %s\n", kx::Narrow(serial).c_str(), kx::Narrow(step).c_str(),
                 kx::Narrow(kx::platform::Win32ErrorText(error)).c_str());
}

// The length test comes before the character test, so a text shorter than the prefix gives false
// instead of reading past its end.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::towlower(text[i]) != std::towlower(prefix[i])) return false;
    return true;
}

// "\\?\usb#..." as the object manager names it: "\??\usb#...".
std::wstring NtNameOfPath(const std::wstring& path) { return L"\\??\\" + path.substr(4); }

// The registry key of an interface's own values: DeviceClasses\{class}\##?#<path after \\?\>.
std::wstring InterfaceKey(const std::wstring& path) {
    const GUID g = kx::platform::DeviceInterfaceClass();
    std::wstring text = kx::wformat(L"{%08X-%04X-%04X-", static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                                    static_cast<unsigned>(g.Data3));
    // Data4 is split after its second byte: bytes 01 02 03 04 05 06 07 08 become
    // 0102-030405060708.
    for (int i = 0; i < 8; ++i) {
        if (i == 2) text += L"-";
        text += kx::wformat(L"%02X", static_cast<unsigned>(g.Data4[i]));
    }
    text += L"}";
    return kDeviceClassesKey + text + L"\\##?#" + path.substr(4);
}

// Writes 1 to mark the interface present and 0 to mark it withdrawn, creating the Control key if
// needed. The registry calls return their error instead of setting the last error, so r holds the
// code of the step that failed.
bool SetLinked(const std::wstring& path, DWORD linked, DWORD* error) {
    HKEY key = nullptr;
    const std::wstring name = InterfaceKey(path) + L"\\#\\Control";
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (r == ERROR_SUCCESS) {
        r = RegSetValueExW(key, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof linked);
        RegCloseKey(key);
    }
    if (error) *error = static_cast<DWORD>(r);
    return r == ERROR_SUCCESS;
}

// Tells whether the link behind an interface path is still there. Register makes a link that lasts
// as long as a handle to it is open, so when its process ends, however that happens, the link goes
// while the registry entries stay. A failure to open counts as absent.
bool LinkExists(const std::wstring& path) {
    std::wstring name = NtNameOfPath(path);
    UNICODE_STRING text;
    // The UNICODE_STRING only points into name, which must therefore outlive the open call.
    RtlInitUnicodeString(&text, name.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE link = nullptr;
    if (!NT_SUCCESS(NtOpenSymbolicLinkObject(&link, kSymbolicLinkQuery, &attributes))) return false;
    CloseHandle(link);
    return true;
}

BOOL CALLBACK CollectDesktop(LPWSTR name, LPARAM list) {
    reinterpret_cast<std::vector<std::wstring>*>(list)->push_back(name);
    // TRUE asks for the next desktop; FALSE would end the enumeration early.
    return TRUE;
}

// Sends a device-interface event to the top-level windows of every desktop
// of the window station, as the system's own notifications reach windows
// wherever they are: a broadcast reaches only the sender's desktop, and a
// host may run on a desktop of its own (under wine, a program started on
// one has only its first thread there, its other threads on the default).
void Broadcast(WPARAM event, const std::wstring& path) {
    // Room for the fixed part, the path and its terminator. With the name at offset 28, a path of
    // 50 characters needs 28 + 51 * 2 = 130 bytes.
    std::vector<std::uint8_t> buffer(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                     (path.size() + 1) * sizeof(wchar_t));
    // An empty path would give 28 + 2 = 30 bytes, less than the structure's padded size of 32.
    if (buffer.size() < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) buffer.resize(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W));
    auto* message = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buffer.data());
    message->dbcc_size = static_cast<DWORD>(buffer.size());
    message->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    message->dbcc_classguid = kx::platform::DeviceInterfaceClass();
    // No terminator is copied; the zero-filled buffer already supplies it.
    std::copy(path.begin(), path.end(), message->dbcc_name);
    // Not SMTO_ABORTIFHUNG: a thread that has just spent seconds writing an
    // image without reading its messages counts as hung, and is exactly the
    // one whose monitor waits for this arrival.
    auto send = [&] {
        // The timeout applies to each window in turn, so three silent windows can hold the caller
        // for about six seconds on one desktop. The message buffer has to stay alive throughout.
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(message), SMTO_NORMAL,
                            kBroadcastTimeoutMs, &answer);
    };
    std::vector<std::wstring> desktops;
    EnumDesktopsW(GetProcessWindowStation(), &CollectDesktop, reinterpret_cast<LPARAM>(&desktops));
    // Remembered so that the thread can return to its own desktop after each visit.
    const HDESK own = GetThreadDesktop(GetCurrentThreadId());
    bool sent = false;
    for (const std::wstring& name : desktops) {
        HDESK desktop = OpenDesktopW(name.c_str(), 0, FALSE, GENERIC_ALL);
        if (!desktop) continue;
        // Fails when the thread owns windows or hooks on its current desktop, so the thread that
        // broadcasts should have none.
        if (SetThreadDesktop(desktop)) {
            send();
            sent = true;
        }
        // The thread must be off the desktop before the handle is closed, because CloseDesktop
        // fails on one that is in use.
        SetThreadDesktop(own);
        CloseDesktop(desktop);
    }
    // No desktop could be entered, so the event goes at least to the one this thread is on.
    if (!sent) send();
}

// Returns an empty string when the description is missing, not a REG_SZ or too long. The size
// passed leaves out the last of the 128 characters, which stays zero and terminates the text even
// if the stored value does not.
std::wstring Description(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t text[128] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return {};
    return text;
}

// Removes a registration and the interface's keys beside it.
void RemoveRegistration(HDEVINFO set, SP_DEVINFO_DATA& device, const std::wstring& path) {
    SetupDiRemoveDevice(set, &device);
    // An empty path means no interface was found. InterfaceKey could not cut its prefix off, and
    // there are no keys to delete.
    if (!path.empty()) RegDeleteTreeW(HKEY_LOCAL_MACHINE, InterfaceKey(path).c_str());
}

// Removes the registration of `instanceId`, if there is one.
void RemoveLeftover(const std::wstring& instanceId) {
    // Clears what an earlier run left under the same instance ID; otherwise
    // SetupDiCreateDeviceInfoW would refuse the ID as already existing.
    GUID usb = GUID_DEVCLASS_USB;
    HDEVINFO set = SetupDiCreateDeviceInfoList(&usb, nullptr);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (SetupDiOpenDeviceInfoW(set, instanceId.c_str(), nullptr, 0, &device)) {
        const GUID guid = kx::platform::DeviceInterfaceClass();
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        std::wstring path, id;
        // Without an interface, path stays empty and only the device itself is removed.
        if (SetupDiEnumDeviceInterfaces(set, &device, &guid, 0, &data))
            kx::platform::InterfaceDetail(set, data, path, id);
        RemoveRegistration(set, device, path);
    }
    SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

// One device as this presentation registered it.
struct cUsbRegistryPresentation::sRegistered {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device{};
    std::wstring path;
    // Keeps the link alive: the link is not permanent, so closing this handle removes it.
    HANDLE link = nullptr;
    // Set once the interface is marked present, so a registration that failed earlier ends without
    // a removal broadcast.
    bool linked = false;

    // Undoes Register in an order hosts can rely on: the interface is marked absent and its link
    // closed before the removal is broadcast, so a host that reacts at once no longer finds the
    // device. The registration goes last. Each step is guarded by its own field, so this also
    // cleans up after a partial Register.
    ~sRegistered() {
        if (linked) SetLinked(path, 0, nullptr);
        if (link) CloseHandle(link);
        if (linked) Broadcast(DBT_DEVICEREMOVECOMPLETE, path);
        if (set != INVALID_HANDLE_VALUE) {
            RemoveRegistration(set, device, path);
            SetupDiDestroyDeviceInfoList(set);
        }
    }

    // Registers the device and its interface, links the path to the pipe,
    // marks it present and broadcasts the arrival. False (and a message on
    // stderr) when a step failed; the destructor undoes what was done.
    bool Register(const sPresentedDevice& presented) {
        // Meant for one call per object, since nothing here releases what an earlier call
        // acquired.
        const std::wstring serial = kx::Widen(presented.serial);
        const std::wstring instanceId = kx::Widen(presented.instanceId);
        const std::wstring endpoint = kx::Widen(presented.endpoint);
        if (!StartsWithNoCase(endpoint, L"\\\\.\\pipe\\")) {
            Complain(serial, L"the endpoint is not a named pipe; linking it", ERROR_BAD_PATHNAME);
            return false;
        }
        RemoveLeftover(instanceId);
        GUID usb = GUID_DEVCLASS_USB;
        set = SetupDiCreateDeviceInfoList(&usb, nullptr);
        if (set == INVALID_HANDLE_VALUE) return Failed(serial, L"SetupDiCreateDeviceInfoList");
        device.cbSize = sizeof device;
        if (!SetupDiCreateDeviceInfoW(set, instanceId.c_str(), &usb, nullptr, nullptr, 0, &device)) {
            // Reports before the list is destroyed, because that call could overwrite the last
            // error. Resetting set then keeps the destructor from removing a device that was never
            // created.
            Failed(serial, L"SetupDiCreateDeviceInfo");
            SetupDiDestroyDeviceInfoList(set);
            set = INVALID_HANDLE_VALUE;
            return false;
        }
        // Without the registration, destroying the list would delete the device again.
        if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr))
            return Failed(serial, L"SetupDiRegisterDeviceInfo");
        std::wstring hardwareId = L"USB\\";
        hardwareId += kx::build::kUsbHardwareIdFragment;
        // Hardware IDs are a REG_MULTI_SZ: one null ends the string and a second ends the list.
        // Both are part of size(), so the byte count below includes them.
        hardwareId.push_back(L'\0');
        hardwareId.push_back(L'\0');
        if (!SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID,
                                               reinterpret_cast<const BYTE*>(hardwareId.data()),
                                               static_cast<DWORD>(hardwareId.size() * sizeof(wchar_t))))
            return Failed(serial, L"SetupDiSetDeviceRegistryProperty(SPDRP_HARDWAREID)");
        // RegisteredSimDevices compares this exact text to recognise simulated devices, so both
        // must use the same constant.
        const std::wstring description = kSimulatedDescription;
        if (!SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC,
                                               reinterpret_cast<const BYTE*>(description.c_str()),
                                               static_cast<DWORD>((description.size() + 1) * sizeof(wchar_t))))
            return Failed(serial, L"SetupDiSetDeviceRegistryProperty(SPDRP_DEVICEDESC)");
        const GUID guid = kx::platform::DeviceInterfaceClass();
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiCreateDeviceInterfaceW(set, &device, &guid, nullptr, 0, &data))
            return Failed(serial, L"SetupDiCreateDeviceInterface");
        std::wstring id;
        kx::platform::InterfaceDetail(set, data, path, id);
        if (path.size() < 5) return Failed(serial, L"SetupDiGetDeviceInterfaceDetail");

        std::wstring linkName = NtNameOfPath(path);
        // Drops the nine characters \\.\pipe\, whose presence was checked at the top:
        // \\.\pipe\kxsim-42 becomes \Device\NamedPipe\kxsim-42.
        std::wstring target = L"\\Device\\NamedPipe\\" + endpoint.substr(9);
        UNICODE_STRING name, to;
        RtlInitUnicodeString(&name, linkName.c_str());
        RtlInitUnicodeString(&to, target.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        const NTSTATUS status = NtCreateSymbolicLinkObject(&link, kSymbolicLinkAllAccess, &attributes, &to);
        if (!NT_SUCCESS(status)) {
            // Leaves the destructor nothing to close. The native call returns its status instead
            // of setting the last error, hence the translation.
            link = nullptr;
            Complain(serial, L"NtCreateSymbolicLinkObject", RtlNtStatusToDosError(status));
            return false;
        }
        DWORD error = 0;
        if (!SetLinked(path, 1, &error)) {
            Complain(serial, L"setting Linked", error);
            return false;
        }
        linked = true;
        // Comes last, so that a host woken by the arrival finds the interface present and its path
        // already linked.
        Broadcast(DBT_DEVICEARRIVAL, path);
        return true;
    }

private:
    // Must directly follow the failing call, before anything else can change the last error.
    bool Failed(const std::wstring& serial, const wchar_t* step) {
        Complain(serial, step, GetLastError());
        return false;
    }
};

// The thread starts inside the initialiser list, so the members Loop uses have to be declared
// ahead of m_worker.
cUsbRegistryPresentation::cUsbRegistryPresentation() : m_worker([this] { Loop(); }) {}

// Requests already queued are still carried out, and the worker then removes the devices that
// remain, so this can block for as long as their broadcasts take.
cUsbRegistryPresentation::~cUsbRegistryPresentation() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

void cUsbRegistryPresentation::Present(const sPresentedDevice& device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back({true, device});
    // Raised here and lowered once the worker is done, so WaitShown cannot mistake the result of
    // an earlier request for this one's.
    ++m_pending[device.serial];
    // The worker and callers of WaitShown share this condition variable; waking just one thread
    // could pick the wrong one.
    m_changed.notify_all();
}

void cUsbRegistryPresentation::Withdraw(const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the serial is filled in, which is all the worker reads for a withdrawal.
    sPresentedDevice device;
    device.serial = serial;
    m_requests.push_back({false, device});
    ++m_pending[serial];
    m_changed.notify_all();
}

// True once no request for the serial is outstanding and the last one left it shown. After
// Present, Withdraw, Present the count is 3; the first makes it shown, but the wait goes on until
// the third is done. A failed registration or an unknown serial gives false at the deadline.
bool cUsbRegistryPresentation::WaitShown(const std::string& serial, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [&] { return m_pending[serial] == 0 && m_shown[serial]; });
}

void cUsbRegistryPresentation::Loop() {
    for (;;) {
        sRequest request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopping || !m_requests.empty(); });
            if (m_requests.empty()) break;  // stopping, every request carried out
            // Taken out of the queue so that the slow registration and broadcasts run without the
            // lock.
            request = std::move(m_requests.front());
            m_requests.pop_front();
        }
        const std::string& serial = request.device.serial;
        // A device presented again without a withdrawal in between is
        // registered afresh, as a device that re-enumerates.
        m_registered.erase(serial);
        bool shown = false;
        if (request.present) {
            auto registered = std::make_unique<sRegistered>();
            shown = registered->Register(request.device);
            // On failure the object is destroyed at the end of this block, which undoes the
            // partial registration before the request is counted as done.
            if (shown) m_registered[serial] = std::move(registered);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_pending[serial];
            m_shown[serial] = shown;
        }
        m_changed.notify_all();
    }
    // Withdraws the remaining devices on this thread, through their destructors.
    m_registered.clear();
}

std::vector<sRegisteredSimDevice> RegisteredSimDevices(bool removeStale) {
    std::vector<sRegisteredSimDevice> out;
    const GUID guid = kx::platform::DeviceInterfaceClass();
    // DIGCF_PRESENT is left out on purpose of coverage: registrations that are not marked present
    // have to be listed as well.
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    struct sStale {
        SP_DEVINFO_DATA device;
        std::wstring path;
    };
    std::vector<sStale> stale;
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) break;
        std::wstring path, id;
        SP_DEVINFO_DATA device{};
        if (!kx::platform::InterfaceDetail(set, data, path, id, &device) || path.size() < 5) continue;
        // Passes over devices with another description, so real hardware of the same class is
        // neither listed nor removed.
        if (Description(set, device) != kSimulatedDescription) continue;
        sRegisteredSimDevice found;
        found.instanceId = kx::Narrow(id);
        found.path = kx::Narrow(path);
        found.live = LinkExists(path);
        // Collected now and removed after the loop, so that the set does not change while it is
        // enumerated by index.
        if (!found.live) stale.push_back({device, path});
        out.push_back(std::move(found));
    }
    // Must precede the destruction of the set that the saved device entries belong to. Removed
    // registrations still appear in the result, with live false.
    if (removeStale)
        for (sStale& s : stale) RemoveRegistration(set, s.device, s.path);
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

}  // namespace kxsim
