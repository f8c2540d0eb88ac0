// Loads the built pass-thru library at run time and resolves its exports by
// name, the way an application does. Test support only; the system code
// lives in support/<system>/.
#pragma once

#include <filesystem>
#include <string>

namespace kxtest {

// The library next to the running test program, unless KX_LIBRARY names one.
std::filesystem::path LibraryPath();

class cLoadedLibrary {
public:
    explicit cLoadedLibrary(const std::filesystem::path& path);
    ~cLoadedLibrary();
    cLoadedLibrary(const cLoadedLibrary&) = delete;
    cLoadedLibrary& operator=(const cLoadedLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }

    void* Symbol(const char* name) const;
    template <class Fn>
    Fn Get(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

private:
    void* m_handle = nullptr;
};

// Where the library writes its debug log on this system.
std::filesystem::path LogFolder();

}  // namespace kxtest
