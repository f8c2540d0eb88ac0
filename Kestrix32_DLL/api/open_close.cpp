#include "api/open_close.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/callframe.h"
#include "api/device_discovery.h"
#include "api/device_name.h"
#include "api/dialog_services.h"
#include "buildsettings.h"
#include "channels/cPassThruChannel.h"
#include "firmware/CFirmwareUpdate.h"
#include "platform/dialogs.h"
#include "platform/settings.h"
#include "session/board_info.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"
#include "ui/CSelectionBox.h"
#include "wformat.h"

namespace kx::api {

namespace {

// The longest CommPortIpAddr that is read; the rest is ignored.
constexpr std::size_t kDefaultNameMax = 100;
// Text of the main board in the firmware version text.
constexpr std::uint32_t kSerialNumberText = 0;
// What an application's 80-character version buffer holds besides the zero.
constexpr std::size_t kVersionTextMax = 79;

// The selection dialog may be shown only when DialogInhibit exists and is 0
// and the system can show a dialog at all.
bool DialogsAllowed() {
    const std::optional<std::uint32_t> inhibit =
        platform::ReadSettingDword(platform::eHive::CurrentUser, L"DialogInhibit");
    return inhibit && *inhibit == 0 && platform::DialogsAvailable();
}

// CommPortIpAddr up to its first zero character; empty when missing.
std::wstring DefaultDeviceName() {
    std::wstring value = platform::ReadSettingString(platform::eHive::CurrentUser, L"CommPortIpAddr").value_or(L"");
    value = value.substr(0, kDefaultNameMax);
    const std::size_t zero = value.find(L'\0');
    if (zero != std::wstring::npos) value.resize(zero);
    return value;
}

void LogEntry(const DeviceEntry& entry) {
    Log().Line(L"     %s", DisplayName(entry));
    Log().Line(L"     %s", entry.instanceId);
}

[[noreturn]] void Refuse(std::int32_t status, const std::wstring& text) { throw j2534Error(nullptr, status, text); }

// Everything one PassThruOpen has built until it succeeds: the probe session,
// the session entered in the device table and its DeviceID. Abandon() undoes
// all of it; Commit() keeps the device open.
class cOpenAttempt {
public:
    cOpenAttempt() = default;
    ~cOpenAttempt() { Abandon(); }
    cOpenAttempt(const cOpenAttempt&) = delete;
    cOpenAttempt& operator=(const cOpenAttempt&) = delete;

    cSessionOwner& Probe() { return m_probe; }
    void EndProbe() noexcept { m_probe.Reset(); }

    // Enters the session (the probe session when there is one, else a new
    // one for `entry`) in the device table under a fresh DeviceID. True when
    // the session is new and its link must still be opened.
    bool Enter(const DeviceEntry& entry) {
        const bool fresh = !m_probe;
        if (fresh) m_probe = MakeDeviceSession(entry.instanceId, 0);
        m_opened = m_probe.get();
        m_deviceId = Library().Devices().add(
            m_probe.Release(), [](const std::function<bool(std::uint32_t)>& inUse) { return Library().NextId(inUse); });
        m_opened->SetDeviceID(*m_deviceId);
        return fresh;
    }
    cPassThruState& Opened() { return *m_opened; }
    std::uint32_t DeviceId() const { return *m_deviceId; }

    void Commit() {
        m_opened = nullptr;
        m_deviceId.reset();
    }

    // The session leaves the table and ends as every owned session does.
    void Abandon() noexcept {
        EndProbe();
        if (!m_deviceId) return;
        cSessionOwner(Library().Devices().take(*m_deviceId).value_or(nullptr)).Reset();
        m_deviceId.reset();
        m_opened = nullptr;
    }

private:
    cSessionOwner m_probe;
    cPassThruState* m_opened = nullptr;  // in the table under m_deviceId
    std::optional<std::uint32_t> m_deviceId;
};

// The selection dialog over `list`; the entry the user chose.
DeviceEntry& Select(cDeviceList& list, const DeviceEntry* chosen) {
    const bool chosenInUse = chosen && chosen->inUse;
    Log().Line(L"   %d connected. Selection box required.", static_cast<int>(list.Size()));
    for (const DeviceEntry& entry : list) LogEntry(entry);

    cLibrarySelectionServices services;
    cLibraryUpdateRunner updater;
    DeviceEntry* picked = nullptr;
    {
        CSelectionBox box(list, services, updater);
        try {
            if (box.DoModal()) picked = box.SelectedEntry();
        } catch (const vexaErrorBase&) {
            picked = nullptr;
        }
    }
    if (!picked) {
        if (chosenInUse) Refuse(ERR_DEVICE_IN_USE, L"Device is valid but in-use. Close the other software.");
        Refuse(ERR_DEVICE_NOT_CONNECTED, L"User exited selection dialog without picking a PassThruDevice");
    }
    Log().Line(L"   User chose: %s", DisplayName(*picked));
    Log().Line(L"     %s", picked->instanceId);
    return *picked;
}

void Open(const char* pName, std::uint32_t* pDeviceID, cOpenAttempt& attempt) {
    cDeviceList list;
    Enumerate(list);
    const std::size_t count = list.Size();

    std::wstring name;
    if (pName) {
        name = DeviceNameFromArgument(pName);
    } else if (const std::wstring fallback = DefaultDeviceName(); !fallback.empty()) {
        Log().Line(L"   Registry specifies a default: '%s'", fallback);
        name = DeviceNameFromArgument(Narrow(fallback).c_str());
    }

    DeviceEntry* chosen = nullptr;
    if (!name.empty()) {
        chosen = &FindNamedEntry(list, name);
        LogEntry(*chosen);
        Probe(*chosen, attempt.Probe());
    } else if (count == 0) {
        Log().Line(L"   There are zero Kestrixes connected. Selection box would be required");
    } else if (count == 1) {
        Log().Line(L"   Exactly one PassThruDevice, picking it automatically");
        chosen = &list[0];
        LogEntry(*chosen);
        Probe(*chosen, attempt.Probe());
    } else {
        Log().Line(L"   The user didn't specify a Kestrix, there's more than one. Selection box would be required");
    }

    if (chosen && !chosen->inUse && chosen->needsUpdate) {
        Log().Line(L"   Attempting automatic firmware update");
        cLibraryUpdateRunner updater;
        {
            // The dialog takes the probe session over and ends it.
            CFirmwareUpdate update(*chosen, std::move(attempt.Probe()), updater);
            update.DoModal(nullptr);
        }
        Probe(*chosen, attempt.Probe());
    }

    const bool usable = chosen && !chosen->inUse && !chosen->needsUpdate && !chosen->noVehiclePower;
    if (!usable) {
        attempt.EndProbe();
        if (!DialogsAllowed()) RefuseUnusable(chosen, count);
        chosen = &Select(list, chosen);
    }

    const bool fresh = attempt.Enter(*chosen);
    cPassThruState& session = attempt.Opened();
    if (fresh) session.StartLink();
    session.StartFirmware();
    session.OpenDevice();
    if (!session.SetConnected()) throw vexaErrorDisconnect(&session);
    session.GetBoardInfo();

    *pDeviceID = attempt.DeviceId();
    Log().Line(L"   returning DeviceID %d", static_cast<int>(attempt.DeviceId()));
    attempt.Commit();
}

void CopyVersionText(char* out, std::string text) {
    if (text.size() > kVersionTextMax) text.resize(kVersionTextMax);
    std::memcpy(out, text.c_str(), text.size() + 1);
}

}  // namespace

[[noreturn]] void RefuseUnusable(const DeviceEntry* chosen, std::size_t count) {
    if (!chosen && count == 0)
        Refuse(ERR_DEVICE_NOT_CONNECTED, L"No Kestrix's detected. Please connect one and retry.");
    if (!chosen && count > 1)
        Refuse(ERR_DEVICE_NOT_CONNECTED, L"Multiple Kestrix's detected. Please specify one and try again.");
    const std::wstring name = chosen ? DisplayName(*chosen) : std::wstring();
    if (chosen && chosen->inUse)
        Refuse(ERR_DEVICE_IN_USE, wformat(L"'%s' is valid but in-use. Close the other software.", name));
    if (chosen && chosen->noVehiclePower)
        Refuse(ERR_DEVICE_NOT_CONNECTED, wformat(L"'%s' is valid but the vehicle cable isn't connected.", name));
    if (chosen && chosen->needsUpdate)
        Refuse(ERR_DEVICE_NOT_CONNECTED, wformat(L"'%s' is valid but needs a firmware update. Run VideziRav.", name));
    Refuse(ERR_DEVICE_NOT_CONNECTED, wformat(L"'%s' is valid could not Open. Run VideziRav.", name));
}

void OpenDevice(const char* pName, std::uint32_t* pDeviceID) {
    // The catalog, the default name and the dialog setting: one reading.
    const platform::cSettingsReadOnce settings;
    if (pName)
        Log().Line(L"   pName: %s", Widen(pName));
    else
        Log().Line(L"   pName: <NULL>");
    Log().Line(L"   Library Version: %s", build::kLibraryVersionText);
    RequirePointer(pDeviceID, L"pDeviceID");

    // On a failure the attempt's sessions end before the frame sees it;
    // the failure then names none of them.
    cOpenAttempt attempt;
    Open(pName, pDeviceID, attempt);
}

void CloseDevice(std::uint32_t deviceId) {
    LookupDevice(deviceId);
    // The device leaves its table before anything else: a Connect or a Close
    // racing on another thread finds it gone from now on.
    cSessionOwner owner(Library().Devices().take(deviceId).value_or(nullptr));
    if (!owner) LookupDevice(deviceId);
    cPassThruState* const session = owner.get();
    // Its channels go with it: calls on them from other threads end now as
    // calls on a closed channel, without waiting for the device.
    for (const auto& entry : Library().Channels().snapshot())
        if (entry.second && entry.second->Session() == session) entry.second->Retire();
    if (session->ConnectionStatus() == eConnectionStatus::DEVICE_CONNECTED) {
        // A connect or pin change already past its checks opens its channel
        // on the device first (PinsLock): one that reached the device after
        // the close would leave its endpoint open there, and the next
        // session's connect would find it taken.
        std::lock_guard<std::mutex> pinsGuard(session->PinsLock());
        try {
            session->CloseDevice();
        } catch (const vexaErrorBase& error) {
            Log().Line(L"   Error during close '%s'", error.TextString());
        } catch (const std::exception& error) {
            Log().Line(L"   Error during close '%s'", Widen(error.what()));
        }
    }
    // Whatever happened above, the link is down before the session goes.
    owner.Reset();
    for (const auto& entry : Library().Channels().snapshot())
        if (entry.second && entry.second->Session() == session) Library().Channels().take(entry.first).value_or(nullptr);
}

void ReadVersion(std::uint32_t deviceId, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
    RequirePointer(pDllVersion, L"pDllVersion");
    RequirePointer(pApiVersion, L"pApiVersion");
    CopyVersionText(pDllVersion, Narrow(build::kLibraryVersionText));
    Log().Line(L"   DLL: %s", build::kLibraryVersionText);
    CopyVersionText(pApiVersion, Narrow(build::kApiVersionText));
    Log().Line(L"   API: %s", build::kApiVersionText);

    const std::shared_ptr<cPassThruState> session = LookupConnectedDevice(deviceId);
    RequirePointer(pFirmwareVersion, L"pFirmwareVersion");
    const std::uint32_t firmware = session->GetDeviceValue(vexa::kMainBoardAddress, vexa::eValueFirmwareVersion);
    const std::uint32_t bootloader = session->GetDeviceValue(vexa::kMainBoardAddress, vexa::eValueBootloaderVersion);
    const std::wstring serial = session->GetString(vexa::kMainBoardAddress, kSerialNumberText);
    std::string text = Narrow(wformat(L"%s FW:%s BL:%s SN: %s", build::kDeviceCode, vexa::PrintVersion(firmware),
                                      vexa::PrintVersion(bootloader), serial));
    if (text.size() > kVersionTextMax) text.resize(kVersionTextMax);
    CopyVersionText(pFirmwareVersion, text);
    Log().Line(L"   FW:  %s", Widen(text));
}

}  // namespace kx::api
