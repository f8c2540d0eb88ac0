// kxtool register / unregister: the per-user registration of the library
// on Linux, ~/.passthru/kestrix.json (registration.h shows the file).
//   $ kxtool register
//   registered /usr/local/lib/libkexpt432.so in /home/user/.passthru/kestrix.json
//   $ kxtool unregister
//   removed /home/user/.passthru/kestrix.json
// On Windows the installer writes the registration in the registry; both
// commands say so and fail.
#include <iostream>
#include <memory>
#include <system_error>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "errors.h"
#include "registration.h"

namespace kxtool {

namespace {

fs::path RegistrationFile() {
    auto folder = host::UserRegistrationFolder();
    if (!folder)
        throw cToolError(
            "on this system the installer registers the library under "
            "HKLM\\SOFTWARE\\PassThruSupport.04.04\\Valtern Inc. - RAXO; run kexpt432-setup.exe");
    return *folder / registration::kFileName;
}

// The library to register: --library, else the one installed or built
// beside this program (with --ulong, the one for clients whose J2534
// integers are C `unsigned long`).
fs::path LibraryToRegister(const std::string& given, bool ulong) {
    std::error_code ec;
    if (!given.empty()) {
        fs::path path = fs::canonical(fs::u8path(given), ec);
        if (ec) throw cToolError("cannot register " + given + ": " + ec.message());
        return path;
    }
    const fs::path bin = host::ExecutablePath().parent_path();
    const std::string name = ulong ? registration::kUlongLibraryFile : KX_LIBRARY_FILE;
    const fs::path candidates[] = {bin / name, bin.parent_path() / KX_INSTALL_LIBDIR / name,
                                   bin.parent_path() / "lib" / name};
    for (const auto& candidate : candidates)
        if (fs::is_regular_file(candidate, ec)) return fs::canonical(candidate, ec);
    throw cToolError("no " + name + " beside " + bin.u8string() + "; name the library with --library PATH");
}

int RunRegister(const cContext& context, bool ulong) {
    const fs::path file = RegistrationFile();
    if (ulong && !context.Options().library.empty()) throw cToolError("--ulong and --library name two libraries; give one");
    const fs::path library = LibraryToRegister(context.Options().library, ulong);
    // Only a library that loads and has every export is worth registering.
    { cPassThruApi check(library); }

    registration::cJson keep;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        auto existing = registration::Load(file);
        if (!existing || !registration::IsOurs(*existing))
            throw cToolError(file.u8string() + " exists and is not a registration of RAXO; left as it is");
        keep = *existing;
    }
    fs::path app = host::ExecutablePath();
    app = fs::canonical(app, ec);
    registration::Write(file, registration::Document(library, app, keep));
    std::cout << "registered " << library.u8string() << " in " << file.u8string() << '\n';

    // Clients take the first of our files by name; say so when that is
    // another one.
    if (auto first = registration::FindOurs(file.parent_path()); first && *first != file)
        std::cerr << "kxtool: note: " << first->u8string() << " comes first and registers RAXO too\n";
    return 0;
}

int RunUnregister() {
    const fs::path file = RegistrationFile();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        std::cerr << "kxtool: nothing to remove: " << file.u8string() << " does not exist\n";
        return 0;
    }
    auto existing = registration::Load(file);
    if (!existing || !registration::IsOurs(*existing))
        throw cToolError(file.u8string() + " is not a registration of RAXO; left as it is");
    if (!fs::remove(file, ec) || ec) throw cToolError("cannot remove " + file.u8string() + ": " + ec.message());
    std::cout << "removed " << file.u8string() << '\n';
    return 0;
}

}  // namespace

sCommand AddRegisterCommand(CLI::App& parent, cContext& context) {
    CLI::App* app = parent.add_subcommand(
        "register", "Register the library for this user (Linux: ~/.passthru/kestrix.json); --library names it");
    auto ulong = std::make_shared<bool>(false);
    app->add_flag("--ulong", *ulong,
                  "Register " + std::string(registration::kUlongLibraryFile) +
                      ", the library for clients whose J2534 integers are C unsigned long (Qt SerialBus, ctypes c_ulong)");
    return {app, [&context, ulong]() { return RunRegister(context, *ulong); }};
}

sCommand AddUnregisterCommand(CLI::App& parent, cContext& context) {
    CLI::App* app = parent.add_subcommand("unregister", "Remove this user's registration of the library");
    return {app, []() { return RunUnregister(); }};
}

}  // namespace kxtool
