/*
 * Walks the attached devices one per call, builds the details text of a named device and starts
 * its firmware update. The walk runs under one lock on a shared list and position. The two calls
 * that take a name instead go through Resolve, which enumerates into a list of their own and opens
 * a probe session, so their device traffic runs without that lock. ReadDetails takes the lock only
 * at the end, to store its text for the calling thread.
 */
#include "api/vendor_calls.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/details_document.h"
#include "api/device_discovery.h"
#include "api/device_name.h"
#include "diag/log.h"
#include "errors.h"
#include "firmware/checks.h"
#include "firmware/reflash.h"
#include "session/cPassThruState.h"
#include "session/device_values.h"
#include "wformat.h"

namespace kx::api {

namespace {

// Device text of the details document.
constexpr std::uint32_t kSerialNumberText = 0;

struct sThreadTexts {
    std::string name;
    std::string address;
    std::string details;
};

class cVendorState {
public:
    std::mutex lock;
    cDeviceList list;
    std::size_t position = 0;
    bool started = false;

    // The calling thread's texts; call with `lock` held. The entries of
    // threads that have ended stay, a few bytes each.
    sThreadTexts& Texts() { return m_texts[std::this_thread::get_id()]; }

private:
    // A std::map keeps its elements in place when others are inserted, so pointers into one
    // thread's texts survive another thread's first call.
    std::map<std::thread::id, sThreadTexts> m_texts;
};

cVendorState& VendorState() {
    static cVendorState state;
    return state;
}

// The probe session of the device that `pName` names; the entry's board
// records are in `entry`.
void Resolve(const char* pName, cDeviceList& list, DeviceEntry*& entry, cSessionOwner& session) {
    // An empty name is refused before any enumeration. `entry` points into the caller's `list`, so
    // that list must outlive every use of it.
    const std::wstring name = DeviceNameFromArgument(pName);
    if (name.empty()) throw j2534Error(nullptr, ERR_FAILED, L"Must specify a value for pName");
    Enumerate(list);
    entry = &FindNamedEntry(list, name);
    Probe(*entry, session);
    // Tested only after Probe has run on the entry, not on the bare enumeration result.
    if (entry->inUse)
        throw j2534Error(nullptr, ERR_DEVICE_NOT_CONNECTED,
                         wformat(L"Specified szName '%s' is valid but in-use. Close the other software.", name));
}

}  // namespace

std::int32_t GetNextTorvane(char** pName, std::uint32_t* pVersion, char** pAddress) {
    cVendorState& state = VendorState();
    std::lock_guard<std::mutex> guard(state.lock);
    // One null argument is enough to restart the walk. That call only enumerates and writes to
    // none of the pointers.
    const bool restart = !pName || !pVersion || !pAddress;
    if (restart || !state.started) {
        Enumerate(state.list);
        state.position = 0;
        state.started = true;
        if (restart) return STATUS_NOERROR;
    }
    // The position stays at the end until a restart. With two devices, calls one and two return
    // them, and the third and later calls return null names.
    if (state.position >= state.list.Size()) {
        *pName = nullptr;
        *pAddress = nullptr;
        *pVersion = 0;
        return STATUS_NOERROR;
    }
    const DeviceEntry& entry = state.list[state.position++];
    sThreadTexts& texts = state.Texts();
    texts.name = Narrow(DisplayName(entry));
    texts.address = Narrow(entry.instanceId);
    *pName = &texts.name[0];
    *pVersion = 0;
    *pAddress = &texts.address[0];
    Log().Line(L"   Kestrix '%s' Address '%s'", Widen(texts.name), Widen(texts.address));
    return STATUS_NOERROR;
}

// The board records come first because they decide whether the voltage and which serial numbers
// are read.
void ReadDetails(const char* pName, const char** szDetails) {
    cDeviceList list;
    DeviceEntry* entry = nullptr;
    cSessionOwner session;
    Resolve(pName, list, entry, session);

    sDetails details;
    ReadBoardsStartingFirmware(*session, details.boards);
    details.serialNumber = session->GetString(vexa::kMainBoardAddress, kSerialNumberText);
    if (ShowsVoltage(details.boards)) {
        details.vehicleMillivolts = session->GetDeviceValue(vexa::kMainBoardAddress, vexa::eValueBatteryVoltage);
        Log().Line(L"   Voltage VBATT: %0.3f", details.vehicleMillivolts / 1000.0);
    }
    for (std::size_t i = 0; i < details.boards.size(); ++i) {
        // The board's index selects one address bit: index 3 gives 1 << 3 = 0x08. Absent boards
        // are not asked.
        if (details.boards[i].type == vexa::BOARDTYPE_NONE || !ShowsBoardSerial(details.boards, i)) continue;
        details.boardSerials[i] =
            session->GetString(vexa::cVexaAddress(static_cast<std::uint8_t>(1u << i), 0), kSerialNumberText);
    }
    std::string document = Narrow(DetailsDocument(details));

    cVendorState& state = VendorState();
    std::lock_guard<std::mutex> guard(state.lock);
    sThreadTexts& texts = state.Texts();
    // Replaces this thread's previous document, which ends the life of the pointer handed out for
    // it.
    texts.details = std::move(document);
    *szDetails = texts.details.c_str();
}

void FirmwareUpdate(const char* pName, KX_PROGRESS_CALLBACK callback, std::uint32_t context) {
    cDeviceList list;
    DeviceEntry* entry = nullptr;
    cSessionOwner session;
    Resolve(pName, list, entry, session);
    firmware::UpdateRun(*session, firmware::kCheckModeVendorCall, callback, context);
}

}  // namespace kx::api
