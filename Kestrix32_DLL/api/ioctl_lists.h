// The argument checks of the PassThruIoctl calls that walk a list: the
// SCONFIG_LIST of GET_CONFIG, SET_CONFIG, GET_DEVICE_CONFIG and
// SET_DEVICE_CONFIG, and the SPARAM_LIST of GET_DEVICE_INFO and
// GET_PROTOCOL_INFO.
#pragma once

#include <cstdint>
#include <string>

#include "j2534.h"

namespace kx::api {

// pInput an SCONFIG_LIST with a ConfigPtr and 1 to 50 entries, pOutput
// null; logs "   %ld parameter(s) at %p:". Returns the list.
const SCONFIG_LIST& CheckConfigList(void* pInput, void* pOutput);
// Logs one entry of a configuration list ("   [%ld/%ld] %s = %08x '%s'").
void LogConfigEntry(std::uint32_t index, std::uint32_t count, const SCONFIG& entry);

// pOutput an SPARAM_LIST with a ParamPtr and at most `maxParams` entries
// (the parameters of that kind that exist; a longer list is refused before
// anything is written). Returns the list.
SPARAM_LIST& CheckParamList(void* pOutput, std::uint32_t maxParams);
// Logs one answered entry ("   [%ld/%ld] %s = {%08x, %s} '%s'").
void LogParamEntry(std::uint32_t index, std::uint32_t count, const std::wstring& name, const SPARAM& entry,
                   const std::wstring& text);

}  // namespace kx::api
