// The library's last-error text, read through its export as an application
// reads it, and a call's status with that text for test expectations.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "j2534.h"

namespace kxtest {

inline std::string LastError() {
    char text[80] = {};
    PassThruGetLastError(text);
    return text;
}

// The result of one call: status and last-error text.
struct sCallResult {
    std::int32_t status;
    std::string text;
};
inline std::ostream& operator<<(std::ostream& out, const sCallResult& r) {
    return out << r.status << " '" << r.text << "'";
}

}  // namespace kxtest
