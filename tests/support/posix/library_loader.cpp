/*
 * Picks the library's path, loads it and looks up its exports. A failed load leaves a null handle,
 * for which Symbol returns null and the destructor does nothing.
 */
#include "library_loader.h"

#include <dlfcn.h>

#include <cstdlib>

#include "child_process.h"

namespace kxtest {

std::filesystem::path LibraryPath() {
    // An empty KX_LIBRARY counts as unset.
    if (const char* named = std::getenv("KX_LIBRARY"); named && *named) return named;
    return ProgramFolder() / "libkexpt432.so";
}

// RTLD_NOW makes unresolved functions fail the load here, not at a later call.
cLoadedLibrary::cLoadedLibrary(const std::filesystem::path& path)
    : m_handle(dlopen(path.string().c_str(), RTLD_NOW | RTLD_LOCAL)) {}

cLoadedLibrary::~cLoadedLibrary() {
    if (m_handle) dlclose(m_handle);
}

void* cLoadedLibrary::Symbol(const char* name) const { return m_handle ? dlsym(m_handle, name) : nullptr; }

std::filesystem::path LogFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::filesystem::path(state) / "Valtern" / "Logs";
    return std::filesystem::path(std::getenv("HOME")) / ".local" / "state" / "Valtern" / "Logs";
}

}  // namespace kxtest
