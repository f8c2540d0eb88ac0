/*
 * Loads the library under test from a path and looks up its exports. KX_LIBRARY names the file if
 * set and not empty; otherwise it is taken from the test program's folder. After a failed load,
 * Symbol returns null.
 */
#include "library_loader.h"

#include <windows.h>

#include <cstdlib>

#include "child_process.h"

namespace kxtest {

std::filesystem::path LibraryPath() {
    if (const char* named = std::getenv("KX_LIBRARY"); named && *named) return named;
    return ProgramFolder() / "kexpt432.dll";
}

cLoadedLibrary::cLoadedLibrary(const std::filesystem::path& path) : m_handle(LoadLibraryW(path.wstring().c_str())) {}

cLoadedLibrary::~cLoadedLibrary() {
    if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
}

void* cLoadedLibrary::Symbol(const char* name) const {
    return m_handle ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name)) : nullptr;
}

std::filesystem::path LogFolder() { return "C:\\Valtern\\Logs"; }

}  // namespace kxtest
