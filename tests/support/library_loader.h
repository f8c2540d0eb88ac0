// Loads the built pass-thru library at run time and resolves its exports by
// name, the way an application does. Test support only.
#pragma once

#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace kxtest {

// The library next to the running test program, unless KX_LIBRARY names one.
inline std::filesystem::path LibraryPath() {
    if (const char* named = std::getenv("KX_LIBRARY"); named && *named) return named;
#if defined(_WIN32)
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / "kexpt432.dll";
#else
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libkexpt432.so";
#endif
}

class cLoadedLibrary {
public:
    explicit cLoadedLibrary(const std::filesystem::path& path) {
#if defined(_WIN32)
        m_handle = LoadLibraryW(path.wstring().c_str());
#else
        m_handle = dlopen(path.string().c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~cLoadedLibrary() {
#if defined(_WIN32)
        if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
#else
        if (m_handle) dlclose(m_handle);
#endif
    }
    cLoadedLibrary(const cLoadedLibrary&) = delete;
    cLoadedLibrary& operator=(const cLoadedLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }

    void* Symbol(const char* name) const {
        if (!m_handle) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
        return dlsym(m_handle, name);
#endif
    }
    template <class Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

private:
    void* m_handle = nullptr;
};

// Where the library writes its debug log on this system.
inline std::filesystem::path LogFolder() {
#if defined(_WIN32)
    return "C:\\Valtern\\Logs";
#else
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::filesystem::path(state) / "Valtern" / "Logs";
    return std::filesystem::path(std::getenv("HOME")) / ".local" / "state" / "Valtern" / "Logs";
#endif
}

}  // namespace kxtest
