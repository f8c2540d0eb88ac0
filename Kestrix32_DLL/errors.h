// The exception family. Below the exports every failure is one of these; only
// the call frame (api/callframe.h) turns them into a J2534 status and the
// last-error text.
//
// A thrower builds the exception, writes its message into Text() and throws
// it. The text lives in a fixed buffer of 128 wide characters and holds at
// most 127 of them: whatever is written beyond that is cut off, so the buffer
// always ends in a zero and building the text never allocates.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <boost/interprocess/streams/bufferstream.hpp>

namespace kx {

class cPassThruState;

class vexaErrorBase : public std::exception {
public:
    static constexpr std::size_t kTextCapacity = 128;

    ~vexaErrorBase() override = default;
    const char* what() const noexcept override;

    vexaErrorBase(const vexaErrorBase& other);
    vexaErrorBase& operator=(const vexaErrorBase&) = delete;

    // The session the failure names, while it still exists: the failure
    // holds it weakly, so a session that its owner has ended meanwhile
    // (on the way up) gives null.
    std::shared_ptr<cPassThruState> Session() const { return m_session.lock(); }
    bool IsDisconnect() const { return m_disconnect; }
    std::int32_t Status() const { return m_status; }
    // The text up to its first zero.
    std::wstring TextString() const { return std::wstring(m_text); }
    const wchar_t* TextBuffer() const { return m_text; }

    // The stream that writes into the text buffer, after what is already there.
    std::wostream& Text() { return m_stream; }
    // Replaces the text with a formatted one (cut to 127 characters).
    void SetText(const std::wstring& text);

protected:
    vexaErrorBase(cPassThruState* session, bool disconnect, std::int32_t status);

private:
    void SeatStream(std::size_t position);

    std::weak_ptr<cPassThruState> m_session;
    bool m_disconnect;
    boost::interprocess::basic_obufferstream<wchar_t> m_stream;
    std::int32_t m_status;
    wchar_t m_text[kTextCapacity];
};

// A failure whose status and text the thrower chooses.
class j2534Error : public vexaErrorBase {
public:
    j2534Error(cPassThruState* session, std::int32_t status);
    j2534Error(cPassThruState* session, std::int32_t status, const std::wstring& text);
};

// A device error response, or a plain failure (ERR_FAILED, text by the thrower).
class vexaError : public vexaErrorBase {
public:
    explicit vexaError(cPassThruState* session);
    vexaError(cPassThruState* session, const std::wstring& text);
    // "Firmware error <code>:<name> '<device text>'"; ERR_NOT_SUPPORTED when
    // the device answered eNotSupported, ERR_FAILED otherwise.
    vexaError(cPassThruState* session, std::uint32_t returnCode, const std::wstring& deviceText);
};

// The link to the device is lost. Raising it with a session makes the call
// frame mark that session's connection broken.
class vexaErrorDisconnect : public vexaErrorBase {
public:
    explicit vexaErrorDisconnect(cPassThruState* session);
};

// A thread primitive failed: "<file>.<ext>(<line>) <function>() error <n> '<system text>'".
class vexaErrorThread : public vexaErrorBase {
public:
    vexaErrorThread(cPassThruState* session, const char* sourceFile, int line, const char* function,
                    int errorNumber);
};

#define KX_THREAD_ERROR(session, err) ::kx::vexaErrorThread((session), __FILE__, __LINE__, __func__, (err))

}  // namespace kx
