// printf-style formatting into wide strings.
//
// Format strings are the system's own texts ("DeviceID %ld is invalid"); the
// arguments are passed in the types the texts were written for, so %ld gets
// a signed 32-bit value and %lu an unsigned one. A malformed format or a
// wrong argument count raises boost::io::format_error (a std::exception),
// which the call frame reports as a system error.
#pragma once

#include <string>

#include <boost/format.hpp>

namespace kx {

namespace detail {
inline void FeedFormat(boost::wformat&) {}
template <class T, class... Rest>
void FeedFormat(boost::wformat& f, const T& first, const Rest&... rest) {
    f % first;
    FeedFormat(f, rest...);
}
}  // namespace detail

template <class... Args>
std::wstring wformat(const wchar_t* fmt, const Args&... args) {
    boost::wformat f(fmt);
    detail::FeedFormat(f, args...);
    return f.str();
}

// A pointer as the system's refusal texts print it with %p: its hexadecimal
// digits in upper case, as many as a pointer of this build has ("0012FF40"
// in the 32-bit DLL).
std::wstring PointerText(const void* p);

// Narrow text widened one character at a time (each byte as its own code).
std::wstring Widen(const char* text);
std::wstring Widen(const std::string& text);
// Wide text narrowed by keeping the low 8 bits of each character.
std::string Narrow(const std::wstring& text);

}  // namespace kx
