// The types of the library's exports as a program that loads the library
// resolves them by name (cLoadedLibrary::Get). Test support only.
#pragma once

#include <cstdint>

#include "j2534.h"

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

}  // namespace kxtest::exports
