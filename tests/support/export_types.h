// The types of the library's exports as a program that loads the library
// resolves them by name (cLoadedLibrary::Get), and the channel exports a
// loaded-library test calls, resolved at once. Test support only.
#pragma once

#include <cstdint>
#include <string>

#include "j2534.h"
#include "library_loader.h"

namespace kxtest::exports {

using OpenFn = std::int32_t(KX_STDCALL*)(void*, std::uint32_t*);
using IdFn = std::int32_t(KX_STDCALL*)(std::uint32_t);
using IdIdFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t);  // Stop of a periodic message or filter
using ConnectFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t*);
using MsgsFn = std::int32_t(KX_STDCALL*)(std::uint32_t, PASSTHRU_MSG*, std::uint32_t*, std::uint32_t);
using PeriodicFn = std::int32_t(KX_STDCALL*)(std::uint32_t, PASSTHRU_MSG*, std::uint32_t*, std::uint32_t);
using FilterFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t, PASSTHRU_MSG*, PASSTHRU_MSG*, PASSTHRU_MSG*,
                                           std::uint32_t*);
using IoctlFn = std::int32_t(KX_STDCALL*)(std::uint32_t, std::uint32_t, void*, void*);
using LastErrorFn = std::int32_t(KX_STDCALL*)(char*);

// The exports a test of the loaded library talks to a device through.
struct sChannelExports {
    OpenFn open = nullptr;
    IdFn close = nullptr;
    ConnectFn connect = nullptr;
    IdFn disconnect = nullptr;
    FilterFn startFilter = nullptr;
    MsgsFn write = nullptr;
    MsgsFn read = nullptr;
    PeriodicFn periodic = nullptr;
    IoctlFn ioctl = nullptr;
    LastErrorFn getLastError = nullptr;

    // Whether the library exports every one of them.
    bool Resolve(const cLoadedLibrary& lib) {
        open = lib.Get<OpenFn>("PassThruOpen");
        close = lib.Get<IdFn>("PassThruClose");
        connect = lib.Get<ConnectFn>("PassThruConnect");
        disconnect = lib.Get<IdFn>("PassThruDisconnect");
        startFilter = lib.Get<FilterFn>("PassThruStartMsgFilter");
        write = lib.Get<MsgsFn>("PassThruWriteMsgs");
        read = lib.Get<MsgsFn>("PassThruReadMsgs");
        periodic = lib.Get<PeriodicFn>("PassThruStartPeriodicMsg");
        ioctl = lib.Get<IoctlFn>("PassThruIoctl");
        getLastError = lib.Get<LastErrorFn>("PassThruGetLastError");
        return open && close && connect && disconnect && startFilter && write && read && periodic && ioctl &&
               getLastError;
    }

    std::string LastError() const {
        char text[80] = {};
        getLastError(text);
        return text;
    }
};

}  // namespace kxtest::exports
