// A code table as a plain array of (value, name) rows and its lookup. The
// tables are short and only read while log or error text is formatted, so a
// linear scan serves; rows may come in any order.
//
// A code family is written once, as a list macro of X(name, value) rows
// (j2534.h, session/vexa_codes.h): the family's enumerators and its table
// both come from that list, the table through KX_NAMED_ROW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx {

struct NamedValue {
    std::uint32_t value;
    const wchar_t* name;
};

// A row named by the spelling of its constant.
#define KX_NAMED_ROW(name, value) {static_cast<std::uint32_t>(value), L"" #name},

// The row's name, or null when the table has no row for the value.
template <std::size_t N>
const wchar_t* FindName(const NamedValue (&table)[N], std::uint32_t value) {
    for (const NamedValue& row : table)
        if (row.value == value) return row.name;
    return nullptr;
}

// The row's name, or `unnamed` when the table has no row for the value.
template <std::size_t N>
const wchar_t* NameOr(const NamedValue (&table)[N], std::uint32_t value, const wchar_t* unnamed) {
    const wchar_t* name = FindName(table, value);
    return name ? name : unnamed;
}

// "<decimal value>:<name>", as every value printer writes it.
inline std::wstring ValueName(std::uint32_t value, const std::wstring& name) {
    return std::to_wstring(value) + L":" + name;
}

}  // namespace kx
