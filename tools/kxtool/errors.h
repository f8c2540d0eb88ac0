// The ways a kxtool command fails. main() prints each as one line on
// stderr and exits 1.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kxtool {

// A failure of kxtool itself: no library found, a file that cannot be
// written, a document that cannot be read. The text is the whole message.
class cToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An argument that cannot mean anything (a frame that is no frame, a PID
// that is no byte), found before any device is opened. Printed like a
// cToolError.
class cUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pass-thru call that returned a status other than STATUS_NOERROR, with the
// library's own description of it (PassThruGetLastError).
class cPassThruFailure : public std::runtime_error {
public:
    cPassThruFailure(std::string function, std::int32_t status, std::string lastError);
    const std::string& Function() const { return m_function; }
    std::int32_t Status() const { return m_status; }
    const std::string& LastError() const { return m_lastError; }

private:
    std::string m_function;
    std::int32_t m_status;
    std::string m_lastError;
};

}  // namespace kxtool
