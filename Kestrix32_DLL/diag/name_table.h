// A code table as a plain array of (value, name) rows and its lookup. The
// tables are short and only read while log or error text is formatted, so a
// linear scan serves; rows may come in any order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx {

struct NamedValue {
    std::uint32_t value;
    const wchar_t* name;
};

// The row's name, or null when the table has no row for the value.
template <std::size_t N>
const wchar_t* FindName(const NamedValue (&table)[N], std::uint32_t value) {
    for (const NamedValue& row : table)
        if (row.value == value) return row.name;
    return nullptr;
}

}  // namespace kx
