/*
 * Gives a test a device path that opens like a real one, backed by a byte pipe with a single
 * server instance. Hold opens the client end itself, so another open fails until Release closes it
 * and sets the server listening again. No data is read or written at either end.
 */
#include "catalog_endpoint.h"

#include <windows.h>

namespace kxtest {

namespace {

class cPipeEndpoint final : public cCatalogEndpoint {
public:
    // The process id keeps test processes that run at once with the same serial apart. The serial
    // is widened byte by byte, which is right for ASCII only.
    explicit cPipeEndpoint(const std::string& serial)
        : m_path(L"\\\\.\\pipe\\kxtest-" + std::wstring(serial.begin(), serial.end()) + L"-" +
                 std::to_wstring(GetCurrentProcessId())) {
        // A client can open the pipe as soon as it exists, so Hold needs no earlier
        // ConnectNamedPipe.
        m_pipe = CreateNamedPipeW(m_path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE | PIPE_WAIT,
                                  1, 4096, 4096, 0, nullptr);
        m_connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~cPipeEndpoint() override {
        Release();
        if (m_pipe != INVALID_HANDLE_VALUE) CloseHandle(m_pipe);
        CloseHandle(m_connect.hEvent);
    }
    std::filesystem::path Path() const override { return m_path; }
    bool Hold() override {
        m_client = CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return m_client != INVALID_HANDLE_VALUE;
    }
    void Release() override {
        if (m_client != INVALID_HANDLE_VALUE) CloseHandle(m_client);
        m_client = INVALID_HANDLE_VALUE;
        // As a simulator does when its client has gone: listen again.
        DisconnectNamedPipe(m_pipe);
        ResetEvent(m_connect.hEvent);
        // The overlapped connect returns without waiting for a client. It goes on using m_connect
        // afterwards, so that is a member and not a local.
        ConnectNamedPipe(m_pipe, &m_connect);
    }

private:
    std::wstring m_path;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    HANDLE m_client = INVALID_HANDLE_VALUE;
    OVERLAPPED m_connect{};
};

}  // namespace

std::unique_ptr<cCatalogEndpoint> cCatalogEndpoint::Create(const std::filesystem::path&, const std::string& serial) {
    return std::make_unique<cPipeEndpoint>(serial);
}

}  // namespace kxtest
