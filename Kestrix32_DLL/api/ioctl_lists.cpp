/*
 * Validates the caller's list structures before their entries are walked, and writes the log lines
 * for the entries. Both checks test the outer pointer, then the array pointer inside it, then the
 * count, and return a reference to the caller's own structure rather than a copy.
 */
#include "api/ioctl_lists.h"

#include <string>

#include "api/callframe.h"
#include "wformat.h"

namespace kx::api {

namespace {

// The most entries one SCONFIG_LIST may carry.
constexpr std::uint32_t kMaxConfigParams = 50;

// The count is logged as signed, so an uninitialised 0xFFFFFFFF shows as -1.
[[noreturn]] void Unreasonable(std::uint32_t count, const void* list, const wchar_t* name) {
    throw j2534Error(nullptr, ERR_FAILED,
                     wformat(L"Value NumOfParams (%ld) is unresonable. Is %s (0x%s) a bogus pointer?",
                             static_cast<std::int32_t>(count), name, PointerText(list)));
}

}  // namespace

const SCONFIG_LIST& CheckConfigList(void* pInput, void* pOutput) {
    RequirePointer(pInput, L"pInput");
    const auto* list = static_cast<const SCONFIG_LIST*>(pInput);
    RequirePointer(list->ConfigPtr, L"((SCONFIG_LIST*)pInput)->ConfigPtr");
    const std::uint32_t count = list->NumOfParams;
    // An empty list is refused as well: 1 and 50 pass, 0 and 51 throw.
    if (count == 0 || count > kMaxConfigParams) Unreasonable(count, pInput, L"pInput");
    RequireNull(pOutput, L"pOutput");
    Log().Line(L"   %ld parameter(s) at %p:", static_cast<std::int32_t>(count), static_cast<const void*>(list->ConfigPtr));
    return *list;
}

// The index counts from zero and is shown from one, so index 0 of 3 prints as [1/3].
void LogConfigEntry(std::uint32_t index, std::uint32_t count, const SCONFIG& entry) {
    Log().Line(L"   [%ld/%ld] %s = %08x '%s'", static_cast<std::int32_t>(index + 1), static_cast<std::int32_t>(count),
               names::PrintConfigParam(entry.Parameter), entry.Value,
               names::ConfigValueText(entry.Parameter, entry.Value));
}

SPARAM_LIST& CheckParamList(void* pOutput, std::uint32_t maxParams) {
    RequirePointer(pOutput, L"pOutput");
    auto* list = static_cast<SPARAM_LIST*>(pOutput);
    RequirePointer(list->ParamPtr, L"pParamList->ParamPtr");
    // Unlike a configuration list, a count of 0 passes here; only the upper limit is enforced.
    if (list->NumOfParams > maxParams) Unreasonable(list->NumOfParams, pOutput, L"pOutput");
    return *list;
}

void LogParamEntry(std::uint32_t index, std::uint32_t count, const std::wstring& name, const SPARAM& entry,
                   const std::wstring& text) {
    Log().Line(L"   [%ld/%ld] %s = {%08x, %s} '%s'", static_cast<std::int32_t>(index + 1),
               static_cast<std::int32_t>(count), name, entry.Value, entry.Supported > 0 ? L"true" : L"false", text);
}

}  // namespace kx::api
