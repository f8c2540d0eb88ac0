/*
 * Builds the exceptions that carry a failure's status, text and session up to the call frame. The
 * base class writes its text through a stream seated on an array inside the object, so each of its
 * constructors fills or clears the array and seats the stream before text is added. The derived
 * classes choose the status and compose the text.
 */
#include "errors.h"

#include <cstring>
#include <cwchar>

#include "diag/log.h"
#include "j2534.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"
#include "wformat.h"

namespace kx {

namespace {
// A session that no shared owner holds (one being built or destroyed) is
// named by none.
std::weak_ptr<cPassThruState> Named(cPassThruState* session) {
    return session ? session->weak_from_this() : std::weak_ptr<cPassThruState>();
}
}  // namespace

vexaErrorBase::vexaErrorBase(cPassThruState* session, bool disconnect, std::int32_t status)
    : m_session(Named(session)), m_disconnect(disconnect), m_status(status) {
    std::memset(m_text, 0, sizeof m_text);
    SeatStream(0);
}

vexaErrorBase::vexaErrorBase(const vexaErrorBase& other)
    : std::exception(other), m_session(other.m_session), m_disconnect(other.m_disconnect),
      m_status(other.m_status) {
    std::memcpy(m_text, other.m_text, sizeof m_text);
    m_text[kTextCapacity - 1] = 0;
    // A stream cannot be copied, so the copy gets its own, seated on its own array. It starts
    // behind the copied text, so later writes append instead of overwriting.
    SeatStream(std::wcslen(m_text));
}

void vexaErrorBase::SeatStream(std::size_t position) {
    // The stream may fill all but the last character, which stays zero.
    m_stream.buffer(m_text, kTextCapacity - 1);
    // A text that was cut off leaves the stream in a failed state, in which the seek below would
    // do nothing.
    m_stream.clear();
    m_stream.seekp(static_cast<std::streamoff>(position));
}

const char* vexaErrorBase::what() const noexcept {
    return "PassThru API error. Call GetErrString for details.";
}

void vexaErrorBase::SetText(const std::wstring& text) {
    std::memset(m_text, 0, sizeof m_text);
    SeatStream(0);
    m_stream << text;
    m_stream.flush();
}

j2534Error::j2534Error(cPassThruState* session, std::int32_t status) : vexaErrorBase(session, false, status) {}

j2534Error::j2534Error(cPassThruState* session, std::int32_t status, const std::wstring& text)
    : vexaErrorBase(session, false, status) {
    SetText(text);
}

vexaError::vexaError(cPassThruState* session) : vexaErrorBase(session, false, ERR_FAILED) {}

vexaError::vexaError(cPassThruState* session, const std::wstring& text) : vexaErrorBase(session, false, ERR_FAILED) {
    SetText(text);
}

vexaError::vexaError(cPassThruState* session, std::uint32_t returnCode, const std::wstring& deviceText)
    : vexaErrorBase(session, false, returnCode == vexa::eNotSupported ? ERR_NOT_SUPPORTED : ERR_FAILED) {
    SetText(L"Firmware error " + vexa::PrintReturnCode(returnCode) + L" '" + deviceText + L"'");
}

vexaErrorDisconnect::vexaErrorDisconnect(cPassThruState* session)
    : vexaErrorBase(session, true, ERR_DEVICE_NOT_CONNECTED) {
    // The state is dumped only while the session is not yet marked broken, so later failures on
    // the same lost link do not repeat the dump.
    if (session && session->ConnectionStatus() != eConnectionStatus::DEVICE_CONNECTION_BROKEN &&
        Log().IsOn()) {
        session->DumpState();
    }
    SetText(L"Device not connected or connection broken");
}

namespace {
std::string SystemErrorText(int errorNumber) {
    const char* text = std::strerror(errorNumber);
    return text ? text : "unknown error";
}
}  // namespace

vexaErrorThread::vexaErrorThread(cPassThruState* session, const char* sourceFile, int line, const char* function,
                                 int errorNumber)
    : vexaErrorBase(session, false, ERR_FAILED) {
    std::string file = sourceFile ? sourceFile : "";
    std::size_t slash = file.find_last_of("/\\");
    // The folders go before the dot is searched for, so a dot in a folder name is not taken for
    // the extension. "src/reader.cpp" becomes "reader" and ".cpp"; a short name also leaves more
    // of the 127 characters for the error itself.
    if (slash != std::string::npos) file.erase(0, slash + 1);
    std::string ext;
    std::size_t dot = file.find_last_of('.');
    if (dot != std::string::npos) {
        ext = file.substr(dot);
        file.erase(dot);
    }
    SetText(wformat(L"%s%s(%d) %s() error %d '%s'", Widen(file), Widen(ext), line, Widen(function ? function : ""),
                    errorNumber, Widen(SystemErrorText(errorNumber))));
}

}  // namespace kx
