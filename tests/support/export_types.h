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

// The exports a test talks to a device through: resolved from the loaded
// library (Resolve), or the linked-in ones set one by one.
struct sChannelExports {
    OpenFn open = nullptr;
    IdFn close = nullptr;
    ConnectFn connect = nullptr;
    IdFn disconnect = nullptr;
    MsgsFn read = nullptr;
    MsgsFn write = nullptr;
    PeriodicFn startPeriodic = nullptr;
    IdIdFn stopPeriodic = nullptr;
    FilterFn startFilter = nullptr;
    IdIdFn stopFilter = nullptr;
    IoctlFn ioctl = nullptr;
    LastErrorFn getLastError = nullptr;

    // Whether every one of them is there.
    bool Complete() const {
        return open && close && connect && disconnect && read && write && startPeriodic && stopPeriodic &&
               startFilter && stopFilter && ioctl && getLastError;
    }
    // Resolves them from the loaded library; whether it exports them all.
    bool Resolve(const cLoadedLibrary& lib) {
        open = lib.Get<OpenFn>("PassThruOpen");
        close = lib.Get<IdFn>("PassThruClose");
        connect = lib.Get<ConnectFn>("PassThruConnect");
        disconnect = lib.Get<IdFn>("PassThruDisconnect");
        read = lib.Get<MsgsFn>("PassThruReadMsgs");
        write = lib.Get<MsgsFn>("PassThruWriteMsgs");
        startPeriodic = lib.Get<PeriodicFn>("PassThruStartPeriodicMsg");
        stopPeriodic = lib.Get<IdIdFn>("PassThruStopPeriodicMsg");
        startFilter = lib.Get<FilterFn>("PassThruStartMsgFilter");
        stopFilter = lib.Get<IdIdFn>("PassThruStopMsgFilter");
        ioctl = lib.Get<IoctlFn>("PassThruIoctl");
        getLastError = lib.Get<LastErrorFn>("PassThruGetLastError");
        return Complete();
    }

    std::string LastError() const {
        char text[80] = {};
        getLastError(text);
        return text;
    }
};

}  // namespace kxtest::exports
