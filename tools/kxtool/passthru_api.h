// The pass-thru library as an application uses it: loaded at run time,
// every export resolved by its undecorated name. kxtool never links the
// library; j2534.h supplies the types and prototypes only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host.h"
#include "j2534.h"

namespace kxtool {

// The exports of one loaded library. Lives as long as the library stays
// loaded; the pointers are never null.
struct sExports {
    decltype(&::PassThruOpen) Open = nullptr;
    decltype(&::PassThruClose) Close = nullptr;
    decltype(&::PassThruConnect) Connect = nullptr;
    decltype(&::PassThruDisconnect) Disconnect = nullptr;
    decltype(&::PassThruReadMsgs) ReadMsgs = nullptr;
    decltype(&::PassThruWriteMsgs) WriteMsgs = nullptr;
    decltype(&::PassThruStartPeriodicMsg) StartPeriodicMsg = nullptr;
    decltype(&::PassThruStopPeriodicMsg) StopPeriodicMsg = nullptr;
    decltype(&::PassThruStartMsgFilter) StartMsgFilter = nullptr;
    decltype(&::PassThruStopMsgFilter) StopMsgFilter = nullptr;
    decltype(&::PassThruSetProgrammingVoltage) SetProgrammingVoltage = nullptr;
    decltype(&::PassThruReadVersion) ReadVersion = nullptr;
    decltype(&::PassThruGetLastError) GetLastError = nullptr;
    decltype(&::PassThruIoctl) Ioctl = nullptr;
    decltype(&::PassThruGetNextTorvane) GetNextTorvane = nullptr;
    decltype(&::PassThruSetIncomingMsgCallback) SetIncomingMsgCallback = nullptr;
    decltype(&::PassThruFirmwareUpdate) FirmwareUpdate = nullptr;
    decltype(&::PassThruReadDetails) ReadDetails = nullptr;
};

class cPassThruApi {
public:
    // Loads the library and resolves all eighteen exports. Throws cToolError
    // when it does not load or lacks an export.
    explicit cPassThruApi(const std::filesystem::path& library);

    const std::filesystem::path& Path() const { return m_path; }
    const sExports& Exports() const { return m_exports; }

    // The library's last-error text (at most 79 characters).
    std::string LastError() const;

    // Throws cPassThruFailure for `function` unless `status` is
    // STATUS_NOERROR.
    void Check(const char* function, std::int32_t status) const;

private:
    std::filesystem::path m_path;
    std::unique_ptr<host::cModule> m_module;
    sExports m_exports;
};

}  // namespace kxtool
