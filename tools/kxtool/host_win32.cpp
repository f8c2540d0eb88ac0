// The host system on Windows: LoadLibraryW, the J2534 registration under
// HKLM\SOFTWARE\PassThruSupport.04.04, the library's debug-log switch
// (HKCU DebugEnable), the console.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <vector>

#include "errors.h"
#include "host.h"

namespace kxtool::host {

namespace {

constexpr const wchar_t* kPassThruKey = L"SOFTWARE\\PassThruSupport.04.04";
// The same path as kPassThruKey, but used under HKCU, where Restore() may delete it again if the
// run created it.
constexpr const wchar_t* kParentKey = L"Software\\PassThruSupport.04.04";
constexpr const wchar_t* kVendorKey = L"Software\\PassThruSupport.04.04\\Valtern Inc. - RAXO";
constexpr const wchar_t* kVendor = L"Valtern Inc.";
constexpr const wchar_t* kName = L"RAXO";
constexpr const wchar_t* kLogFolder = L"C:\\Valtern\\Logs";

// Converts UTF-16 to UTF-8 in two calls, the first only to learn the size. Empty text returns
// early because the API rejects a length of 0. As the length is passed explicitly, the size counts
// no terminator.
std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Gives the number and, when the system has one, its text, as in "error 126 (The specified module
// could not be found.)". The trailing line break of system messages is cut off so the result stays
// on one line.
std::string SystemText(DWORD error) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence the LocalFree below. Inserts are ignored because no
    // arguments are passed for placeholders in the message.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return "error " + std::to_string(error) + (text.empty() ? "" : " (" + Narrow(text) + ")");
}

// Owns one registry key handle and closes it when destroyed. Not copyable, as two owners would
// close the same handle twice. A key that cannot be opened leaves it false instead of throwing.
class cKey {
public:
    cKey() = default;
    cKey(HKEY root, const wchar_t* path, REGSAM access) {
        if (RegOpenKeyExW(root, path, 0, access, &m_key) != ERROR_SUCCESS) m_key = nullptr;
    }
    ~cKey() {
        if (m_key) RegCloseKey(m_key);
    }
    cKey(const cKey&) = delete;
    cKey& operator=(const cKey&) = delete;
    // For calls that return a key through a pointer. A handle already held is not closed first, so
    // use it only on an empty object.
    HKEY* Receive() { return &m_key; }
    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};

// Returns nullopt for a missing value, one that is not a string, or one that cannot be read, for
// example because it grew between the two queries.
std::optional<std::wstring> ReadString(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // The size is in bytes, and the registry may hold a string without its terminator, so there is
    // room for one more character: 12 bytes give 7 elements.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got) != ERROR_SUCCESS)
        return std::nullopt;
    // Guarantees an end for the string built below, which stops at the first null character.
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

// Owns one reference to the DLL; addresses from Symbol() are valid only until it is released.
class cModuleWin32 final : public cModule {
public:
    explicit cModuleWin32(HMODULE module) : m_module(module) {}
    ~cModuleWin32() override { FreeLibrary(m_module); }
    void* Symbol(const char* name) const override {
        return reinterpret_cast<void*>(GetProcAddress(m_module, name));
    }

private:
    HMODULE m_module;
};

// HKCU DebugEnable as it was before the run, put back by Restore(): at the
// end of the run, or from the console's control handler (its own thread)
// when Ctrl+C or closing the console ends the run.
class cDebugEnableValue {
public:
    // Records what exists before changing it, so that Restore() can undo exactly this run's
    // changes. Throws cToolError when the key cannot be opened or the value cannot be written.
    void Set() {
        std::lock_guard<std::mutex> lock(m_lock);
        cKey parent(HKEY_CURRENT_USER, kParentKey, KEY_READ);
        // Must be learnt before the next call, because RegCreateKeyExW also creates missing parent
        // keys and its disposition tells only about the last one.
        m_createdParent = !parent;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kVendorKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            m_key.Receive(), &disposition) != ERROR_SUCCESS)
            throw cToolError("cannot open HKCU\\" + Narrow(kVendorKey) + " to switch the debug log on");
        m_createdKey = disposition == REG_CREATED_NEW_KEY;
        DWORD size = 0;
        if (RegQueryValueExW(m_key.get(), L"DebugEnable", nullptr, &m_oldType, nullptr, &size) == ERROR_SUCCESS) {
            // Type and bytes are kept raw, so a value that was not a DWORD goes back in its old
            // form as well.
            m_oldData.resize(size);
            RegQueryValueExW(m_key.get(), L"DebugEnable", nullptr, &m_oldType, m_oldData.data(), &size);
            m_hadValue = true;
        }
        const DWORD one = 1;
        if (RegSetValueExW(m_key.get(), L"DebugEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                           sizeof one) != ERROR_SUCCESS)
            throw cToolError("cannot set HKCU\\" + Narrow(kVendorKey) + "\\DebugEnable");
        // Set last: until the write has succeeded, Restore() has no value to put back and returns
        // at once.
        m_set = true;
    }

    // May be called from the main thread and from the console's handler thread. The lock and m_set
    // let only the first call do the work; the second waits for it and then returns.
    void Restore() {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_set) return;
        m_set = false;
        if (m_hadValue)
            RegSetValueExW(m_key.get(), L"DebugEnable", 0, m_oldType, m_oldData.data(),
                           static_cast<DWORD>(m_oldData.size()));
        else
            RegDeleteValueW(m_key.get(), L"DebugEnable");
        // Keys made for the run go again, as long as nothing else moved in.
        if (m_createdKey && Empty(m_key.get())) RegDeleteKeyW(HKEY_CURRENT_USER, kVendorKey);
        // The parent comes after the vendor key, since RegDeleteKeyW refuses a key that still has
        // subkeys. It is opened anew, as Set() kept no handle to it.
        if (m_createdParent) {
            cKey parent(HKEY_CURRENT_USER, kParentKey, KEY_READ);
            if (parent && Empty(parent.get())) RegDeleteKeyW(HKEY_CURRENT_USER, kParentKey);
        }
    }

private:
    // A failed query counts as not empty, so in doubt the key stays.
    static bool Empty(HKEY key) {
        DWORD subkeys = 0;
        DWORD values = 0;
        return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
               subkeys == 0 && values == 0;
    }

    std::mutex m_lock;
    // Stays open from Set() on, so Restore() needs no second open that could fail.
    cKey m_key;
    bool m_set = false;
    bool m_hadValue = false;
    bool m_createdKey = false;
    bool m_createdParent = false;
    DWORD m_oldType = 0;
    std::vector<BYTE> m_oldData;
};

// Global because a console control handler receives no context argument through which it could
// find the object.
cDebugEnableValue g_debugEnable;

// Runs for each kind of control event without telling them apart. The default handler ends the
// process without unwinding the stack, so the destructor of the run cannot be relied on to restore
// the value.
BOOL WINAPI OnConsoleControl(DWORD) {
    g_debugEnable.Restore();
    return FALSE;  // the default handler ends the process
}

// Ties the switch to an object's lifetime. The state lives in g_debugEnable, so only one run can
// exist at a time.
class cWin32DebugLogRun final : public cDebugLogRun {
public:
    cWin32DebugLogRun() {
        g_debugEnable.Set();
        // Registered only after Set() has succeeded; when Set() throws, no handler is left behind.
        SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    }
    ~cWin32DebugLogRun() override {
        // Restored while the handler is still registered, so an interruption at this point is
        // covered too; whichever comes second finds m_set false.
        g_debugEnable.Restore();
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    }
    fs::path Folder() const override { return fs::path(kLogFolder); }
};

}  // namespace

std::unique_ptr<cModule> LoadModule(const fs::path& path, std::string& error) {
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (!module) {
        // Read straight after the failed load, before another system call can overwrite it.
        error = SystemText(GetLastError());
        return nullptr;
    }
    return std::make_unique<cModuleWin32>(module);
}

fs::path ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // A path that does not fit is cut and the returned length equals the buffer size, so only
        // a smaller length proves it complete. Otherwise the buffer doubles, from 260 to 520 to
        // 1040 characters, and the call is repeated.
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return fs::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<fs::path> UserRegistrationFolder() { return std::nullopt; }

// Takes the first subkey, in enumeration order, whose Vendor and Name match exactly, including
// case, and which has a library path that is not empty. The path is returned as registered,
// without checking that the file exists.
std::optional<cRegisteredLibrary> FindRegisteredLibrary(std::string& why) {
    cKey root(HKEY_LOCAL_MACHINE, kPassThruKey, KEY_READ);
    if (root) {
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            // Set anew on each turn, because the call replaces it with the length of the name it
            // found. Key names have at most 255 characters, so 256 leaves room for the terminator.
            DWORD length = 256;
            const LONG result = RegEnumKeyExW(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS) break;
            if (result != ERROR_SUCCESS) continue;
            cKey device(root.get(), name, KEY_READ);
            // A subkey this user may not read is skipped and does not end the search.
            if (!device) continue;
            auto vendor = ReadString(device.get(), L"Vendor");
            auto product = ReadString(device.get(), L"Name");
            auto library = ReadString(device.get(), L"FunctionLibrary");
            if (vendor && product && library && !library->empty() && *vendor == kVendor && *product == kName)
                return cRegisteredLibrary{fs::path(*library),
                                          "HKLM\\" + Narrow(kPassThruKey) + "\\" + Narrow(name)};
        }
    }
    why = "no registration of RAXO under HKLM\\" + Narrow(kPassThruKey) +
          "; install it with kexpt432-setup.exe or give --library PATH";
    return std::nullopt;
}

// The library path is not needed here, since the switch is a per-user registry value and not part
// of a file. The folder comes first, so a failure there leaves the registry untouched.
std::unique_ptr<cDebugLogRun> EnableDebugLog(const fs::path&) {
    std::error_code ec;
    fs::create_directories(fs::path(kLogFolder), ec);
    if (ec) throw cToolError("cannot create the log folder " + Narrow(kLogFolder) + ": " + ec.message());
    return std::make_unique<cWin32DebugLogRun>();
}

namespace {

volatile LONG g_interrupted = 0;

BOOL WINAPI NoteInterrupt(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    InterlockedExchange(&g_interrupted, 1);
    return TRUE;
}

class cWin32InterruptWatch final : public cInterruptWatch {
public:
    cWin32InterruptWatch() {
        InterlockedExchange(&g_interrupted, 0);
        // The handler added last runs first; returning TRUE keeps the
        // process, and the handlers before it, from being told.
        SetConsoleCtrlHandler(NoteInterrupt, TRUE);
    }
    ~cWin32InterruptWatch() override { SetConsoleCtrlHandler(NoteInterrupt, FALSE); }
    bool Requested() const override { return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0; }
};

}  // namespace

std::unique_ptr<cInterruptWatch> WatchInterrupts() { return std::make_unique<cWin32InterruptWatch>(); }

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

}  // namespace kxtool::host
