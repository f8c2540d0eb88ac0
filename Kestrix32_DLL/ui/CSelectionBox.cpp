/*
 * Runs the selection dialog as a set of handlers that the view calls. A refresh enumerates the
 * devices and fills the view and m_deviceItems in the same order, so a row number leads straight
 * to its entry. Selecting a row probes that entry; its flags and any failure noted in m_noAnswer
 * then decide the buttons, the state text and the boards. OnInitDialog has to come first because
 * it stores the view the other handlers use, and OnDestroy drops it. Handlers may close the probe
 * session at many points, so OK and double-click probe again when none is open.
 */
#include "ui/CSelectionBox.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "errors.h"
#include "firmware/CFirmwareUpdate.h"
#include "firmware/update_runner.h"
#include "platform/dialogs.h"
#include "session/board_info.h"
#include "session/cPassThruState.h"
#include "session/vexa_codes.h"
#include "wformat.h"

namespace kx {

CSelectionBox::CSelectionBox(cDeviceList& devices, iSelectionServices& services, iUpdateRunner& updater)
    : m_devices(devices), m_services(services), m_updater(updater) {}

// The window, and with it the notification registration, is gone by now
// (OnDestroy); only the probe session may be left.
CSelectionBox::~CSelectionBox() { CloseProbe(); }

bool CSelectionBox::DoModal() { return platform::RunSelectionDialog(*this); }

// --- names and texts ---

std::wstring CSelectionBox::BoardListName(std::uint8_t boardType) {
    if (boardType >= vexa::BOARDTYPE_ALDER && boardType <= vexa::BOARDTYPE_HOLLIN) return vexa::BoardTypeName(boardType);
    if (boardType == 12) return L"Juniper";
    return L"Unknown";
}

// The number comes from the record index, not the list row: index 2 with type 12 gives
// "3:Juniper".
std::wstring CSelectionBox::BoardItemText(std::size_t index, std::uint8_t boardType) {
    return wformat(L"%d:%s", static_cast<int>(index + 1), BoardListName(boardType));
}

namespace {

// "1.2.2.0 / 00ab": dotted version and CRC in at least four lower-case digits.
std::wstring VersionAndCrc(std::uint32_t version, std::uint32_t crc) {
    return vexa::PrintVersion(version) + L" / " + wformat(L"%04x", crc);
}

}  // namespace

std::wstring CSelectionBox::BoardDetails(const sBoardItem& item) {
    const sBoardRecord& r = item.record;
    std::wstring text = wformat(L"Board %d: %s", static_cast<int>(item.index + 1), BoardListName(r.type)) + kLineEnd;

    // The image is looked up first: a type without one shows no wanted
    // version whatever its check would say.
    text += L"   B:" + VersionAndCrc(r.bootloaderVersion, r.bootloaderCrc);
    // The check runs only when there is an image and the record is marked valid; an invalid record
    // shows the wanted version without it.
    if (auto image = m_services.BootloaderImage(r.type);
        image && (!r.bootloaderValid || !m_services.BootloaderCheck(kCheckModeAutomatic, r)))
        text += L" (want: " + VersionAndCrc(image->version, image->crc) + L")";
    text += kLineEnd;

    text += L"   F:" + VersionAndCrc(r.firmwareVersion, r.firmwareCrc);
    if (auto image = m_services.FirmwareImage(r.type);
        image && (!r.firmwareValid || !m_services.FirmwareCheck(kCheckModeAutomatic, r)))
        text += L" (want: " + VersionAndCrc(image->version, image->crc) + L")";
    text += kLineEnd;
    return text;
}

// --- entry state ---

bool CSelectionBox::Usable(const DeviceEntry& e) const {
    return !m_noAnswer.count(&e) && !e.inUse && !e.needsUpdate && !e.noVehiclePower;
}

// Vehicle power plays no part here, so an unpowered device can still be offered its update. Since
// needsUpdate must be set here and clear in Usable, at most one of the two buttons is enabled.
bool CSelectionBox::Updatable(const DeviceEntry& e) const {
    return !m_noAnswer.count(&e) && !e.inUse && e.needsUpdate;
}

// The old session is closed before the new probe, which keeps it to one at a time. Success removes
// an earlier failure of this entry; an exception stores its text and falls through to the second
// CloseProbe, which drops whatever the probe had put into m_probe before it threw.
bool CSelectionBox::ProbeEntry(DeviceEntry& entry) {
    CloseProbe();
    try {
        m_services.Probe(entry, m_probe);
        m_noAnswer.erase(&entry);
        return true;
    } catch (const vexaErrorBase& e) {
        m_noAnswer[&entry] = e.TextString();
    } catch (const std::exception& e) {
        m_noAnswer[&entry] = Widen(e.what());
    }
    CloseProbe();
    return false;
}

void CSelectionBox::CloseProbe() {
    if (m_probe) m_services.CloseSession(m_probe);
    m_probe.Reset();
}

// OnOK and OnCancel call this before the window goes, and OnDestroy calls it again; the flag makes
// the second call do nothing.
void CSelectionBox::StopNotifications() {
    if (m_notifying && m_view) m_view->StopDeviceNotifications();
    m_notifying = false;
}

// Null for a row outside the list, including the -1 the view reports when nothing is selected.
DeviceEntry* CSelectionBox::EntryAt(int item) const {
    if (item < 0 || static_cast<std::size_t>(item) >= m_deviceItems.size()) return nullptr;
    return m_deviceItems[static_cast<std::size_t>(item)].entry;
}

void CSelectionBox::SetStateTextFromList() {
    if (m_devices.Empty()) {
        m_view->SetStateText(kNoDeviceText);
        return;
    }
    const auto entries = m_devices.Entries();
    const bool anyFree = std::any_of(entries.begin(), entries.end(), [](const DeviceEntry* e) { return !e->inUse; });
    m_view->SetStateText(anyFree ? kSelectText : kAllInUseText);
}

void CSelectionBox::ClearBoards() {
    m_view->DeleteAllBoardItems();
    m_boardItems.clear();
}

void CSelectionBox::ShowEntry(const DeviceEntry& entry) {
    m_view->EnableUpdateFirmware(Updatable(entry));
    m_view->EnableOk(Usable(entry));

    std::wstring text;
    // The first match wins: in use, then no answer, then update needed, then no power. A device
    // that needs both an update and power therefore shows the update text.
    if (entry.inUse) {
        text = std::wstring(kInUseText) + kLineEnd;
    } else if (auto failed = m_noAnswer.find(&entry); failed != m_noAnswer.end()) {
        text = std::wstring(kNoAnswerText) + kLineEnd + failed->second + kLineEnd;
    } else {
        text = entry.needsUpdate ? kNeedsUpdateText : entry.noVehiclePower ? kNoPowerText : kReadyText;
        text += kLineEnd;
        text += kLineEnd;
    }
    m_view->SetStateText(text);

    ClearBoards();
    if (entry.inUse || m_noAnswer.count(&entry)) return;
    for (std::size_t i = 0; i < entry.boards.size(); ++i) {
        // Empty slots get no row, so rows and record indexes drift apart: with slots 0 and 2
        // filled, row 1 is board 3. Each item keeps its record index for that reason.
        if (entry.boards[i].type == vexa::BOARDTYPE_NONE) continue;
        m_boardItems.push_back({i, entry.boards[i]});
        m_view->AddBoardItem(BoardItemText(i, entry.boards[i].type));
    }
}

void CSelectionBox::InsertDeviceItem(DeviceEntry* entry) {
    sDeviceItem item{DisplayName(*entry), entry};
    // After every item of the same text: equal names keep list order.
    auto at = std::upper_bound(m_deviceItems.begin(), m_deviceItems.end(), item,
                               [](const sDeviceItem& a, const sDeviceItem& b) { return a.text < b.text; });
    // Taken before the insert, which may invalidate the iterator. Adding a second "B" to A, B, C
    // gives index 2, and the view must insert at that same place.
    const int index = static_cast<int>(at - m_deviceItems.begin());
    m_deviceItems.insert(at, item);
    m_view->InsertDeviceItem(index, item.text);
}

void CSelectionBox::RememberSimulatedDevices() {
    m_simulated.clear();
    for (std::wstring& id : m_services.SimulatedDevices())
        if (m_devices.Find(id)) m_simulated.push_back(std::move(id));
}

// --- handlers ---

void CSelectionBox::OnInitDialog(iSelectionView& view) {
    m_view = &view;
    OnRefresh();
    SetStateTextFromList();
    m_view->StartDeviceNotifications();
    m_notifying = true;
    m_view->ShowOnTop();
}

void CSelectionBox::OnRefresh() {
    m_view->DeleteAllDeviceItems();
    m_deviceItems.clear();
    m_view->EnableUpdateFirmware(false);
    m_view->EnableOk(false);
    ClearBoards();
    m_view->SetBoardDetailsText(L"");

    CloseProbe();

    // The list is rebuilt: nothing of the old one may be pointed at.
    m_selected = nullptr;
    // Forgetting the failures lets a device that did not answer be tried again.
    m_noAnswer.clear();
    m_services.Enumerate(m_devices);
    for (DeviceEntry* entry : m_devices.Entries()) InsertDeviceItem(entry);
    RememberSimulatedDevices();

    SetStateTextFromList();
}

// Deselecting resets the buttons and texts but leaves m_selected alone; OnOK and OnUpdateFirmware
// ask the view for the current row instead of relying on it.
void CSelectionBox::OnDeviceItemChanged(int item, bool selected) {
    DeviceEntry* entry = EntryAt(item);
    if (!entry) return;
    if (!selected) {
        CloseProbe();
        m_view->EnableUpdateFirmware(false);
        m_view->EnableOk(false);
        SetStateTextFromList();
        ClearBoards();
        m_view->SetBoardDetailsText(L"");
        return;
    }
    m_selected = entry;
    // The result can be ignored because ShowEntry finds a failure in m_noAnswer.
    ProbeEntry(*entry);
    ShowEntry(*entry);
}

void CSelectionBox::OnDeviceDoubleClick(int item) {
    DeviceEntry* entry = EntryAt(item);
    if (!entry) return;
    m_selected = entry;
    // An open session means the entry was already probed on selection. Otherwise it is probed now,
    // so that needsUpdate below is read after a probe that succeeded.
    if (!m_probe && !ProbeEntry(*entry)) {
        ShowEntry(*entry);
        return;
    }
    if (!entry->needsUpdate)
        OnOK();
    else
        OnUpdateFirmware();
}

void CSelectionBox::OnBoardItemChanged(int item, bool selected) {
    if (item < 0 || static_cast<std::size_t>(item) >= m_boardItems.size()) return;
    // The details come from the copied record and need no open session; a later OK probes again.
    CloseProbe();
    if (!selected) {
        m_view->SetBoardDetailsText(L"");
        return;
    }
    const sBoardItem& board = m_boardItems[static_cast<std::size_t>(item)];
    if (board.record.type != vexa::BOARDTYPE_NONE) m_view->SetBoardDetailsText(BoardDetails(board));
}

void CSelectionBox::OnUpdateFirmware() {
    DeviceEntry* entry = EntryAt(m_view->SelectedDeviceItem());
    if (!entry) return;
    m_selected = entry;
    if (entry->inUse) return;
    CloseProbe();
    {
        // The inner block destroys the update object, which was built on *entry, before OnRefresh
        // rebuilds the list that entry belongs to.
        CFirmwareUpdate update(*entry, nullptr, m_updater);
        m_view->RunFirmwareUpdate(update);
    }
    OnRefresh();
}

void CSelectionBox::OnOK() {
    DeviceEntry* entry = EntryAt(m_view->SelectedDeviceItem());
    if (!entry) return;
    m_selected = entry;
    if (!m_probe && !ProbeEntry(*entry)) {
        ShowEntry(*entry);
        return;
    }
    // Double-click reaches this handler without going through the OK button, so its disabled state
    // is not enough. An entry that is in use or lacks power leaves the dialog open.
    if (!Usable(*entry)) return;
    CloseProbe();
    StopNotifications();
    m_view->EndDialog(true);
}

// m_selected keeps the last choice, so a caller has to go by the result of DoModal.
void CSelectionBox::OnCancel() {
    CloseProbe();
    StopNotifications();
    m_view->EndDialog(false);
}

void CSelectionBox::OnDeviceArrival(const std::wstring& instanceId) {
    CloseProbe();
    std::optional<DeviceEntry> entry = m_services.DescribeDevice(instanceId);
    if (!entry) return;
    auto [listed, inserted] = m_devices.Insert(std::move(*entry));
    // A device that is listed already keeps its one item.
    if (inserted) InsertDeviceItem(listed);
}

void CSelectionBox::OnDeviceRemoval(const std::wstring& instanceId) {
    CloseProbe();
    DeviceEntry* entry = m_devices.Find(instanceId);
    if (!entry) return;
    auto item = std::find_if(m_deviceItems.begin(), m_deviceItems.end(),
                             [entry](const sDeviceItem& i) { return i.entry == entry; });
    if (item != m_deviceItems.end()) {
        const int index = static_cast<int>(item - m_deviceItems.begin());
        m_deviceItems.erase(item);
        m_view->DeleteDeviceItem(index);
    }
    // The entry's address serves as key and for comparison here, so these traces go before Remove
    // takes the entry out of the list.
    m_noAnswer.erase(entry);
    if (m_selected == entry) m_selected = nullptr;
    m_devices.Remove(instanceId);
}

// With A and B before and B and C now, A is removed, B is left alone and C is added. An id that
// could not be listed stays out of m_simulated and is tried again at the next poll, because Find
// still misses it.
void CSelectionBox::OnPollSimulatedDevices() {
    std::vector<std::wstring> now = m_services.SimulatedDevices();
    const std::vector<std::wstring> before = m_simulated;
    for (const std::wstring& id : before)
        if (std::find(now.begin(), now.end(), id) == now.end()) OnDeviceRemoval(id);
    for (const std::wstring& id : now)
        if (!m_devices.Find(id)) OnDeviceArrival(id);
    m_simulated.clear();
    for (std::wstring& id : now)
        if (m_devices.Find(id)) m_simulated.push_back(std::move(id));
}

void CSelectionBox::OnDestroy() {
    CloseProbe();
    // Needs the view, so the pointer is cleared only afterwards.
    StopNotifications();
    m_view = nullptr;
}

}  // namespace kx
