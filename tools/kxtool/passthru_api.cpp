/*
 * Binds a pass-thru library at run time and turns its status codes into exceptions. Construction
 * loads the module, looks up each export by name into a table of function pointers, and throws if
 * the load or a lookup fails, so a constructed object has a full table. Callers take a pointer
 * from that table, call it, and hand the returned status to the check, which fetches the library's
 * error text when the status is not success.
 */
#include "passthru_api.h"

#include <cstring>

#include "errors.h"

namespace kxtool {

namespace {

template <class Fn>
void Resolve(const host::cModule& module, const char* name, Fn& slot, std::string& missing) {
    slot = reinterpret_cast<Fn>(module.Symbol(name));
    // Names collect instead of stopping at the first gap, so one error lists them all: two failed
    // lookups leave "PassThruOpen, PassThruIoctl".
    if (!slot) missing += (missing.empty() ? "" : ", ") + std::string(name);
}

}  // namespace

cPassThruApi::cPassThruApi(const std::filesystem::path& library) : m_path(library) {
    std::string error;
    m_module = host::LoadModule(library, error);
    if (!m_module) throw cToolError("cannot load " + library.u8string() + ": " + error);

    std::string missing;
    Resolve(*m_module, "PassThruOpen", m_exports.Open, missing);
    Resolve(*m_module, "PassThruClose", m_exports.Close, missing);
    Resolve(*m_module, "PassThruConnect", m_exports.Connect, missing);
    Resolve(*m_module, "PassThruDisconnect", m_exports.Disconnect, missing);
    Resolve(*m_module, "PassThruReadMsgs", m_exports.ReadMsgs, missing);
    Resolve(*m_module, "PassThruWriteMsgs", m_exports.WriteMsgs, missing);
    Resolve(*m_module, "PassThruStartPeriodicMsg", m_exports.StartPeriodicMsg, missing);
    Resolve(*m_module, "PassThruStopPeriodicMsg", m_exports.StopPeriodicMsg, missing);
    Resolve(*m_module, "PassThruStartMsgFilter", m_exports.StartMsgFilter, missing);
    Resolve(*m_module, "PassThruStopMsgFilter", m_exports.StopMsgFilter, missing);
    Resolve(*m_module, "PassThruSetProgrammingVoltage", m_exports.SetProgrammingVoltage, missing);
    Resolve(*m_module, "PassThruReadVersion", m_exports.ReadVersion, missing);
    Resolve(*m_module, "PassThruGetLastError", m_exports.GetLastError, missing);
    Resolve(*m_module, "PassThruIoctl", m_exports.Ioctl, missing);
    Resolve(*m_module, "PassThruGetNextTorvane", m_exports.GetNextTorvane, missing);
    Resolve(*m_module, "PassThruSetIncomingMsgCallback", m_exports.SetIncomingMsgCallback, missing);
    Resolve(*m_module, "PassThruFirmwareUpdate", m_exports.FirmwareUpdate, missing);
    Resolve(*m_module, "PassThruReadDetails", m_exports.ReadDetails, missing);
    if (!missing.empty()) throw cToolError(library.u8string() + " is not a pass-thru library: it lacks " + missing);
}

std::string cPassThruApi::LastError() const {
    // The library fills at most 80 bytes, its text ending in a zero.
    char text[80] = {};
    // Going through Check here would recurse, since Check itself calls LastError; a fixed text
    // stands in instead.
    if (m_exports.GetLastError(text) != STATUS_NOERROR) return "(PassThruGetLastError failed)";
    text[sizeof text - 1] = '\0';
    return text;
}

void cPassThruApi::Check(const char* function, std::int32_t status) const {
    // The text is read only on failure, and before any further library call could replace it.
    if (status != STATUS_NOERROR) throw cPassThruFailure(function, status, LastError());
}

}  // namespace kxtool
