// The device selection dialog: lists the attached devices, says for each
// whether it can be used and why not, shows the boards of the chosen device
// with their software versions, offers a firmware update for a device that
// needs one, and follows devices being plugged in and out while it is open.
// It returns the chosen entry of the device list it was given, or none.
//
// Everything here runs on the dialog's thread: the view calls the On...()
// handlers from its message loop, and the handlers call back into the view.
//
// Probe session. The dialog holds at most one probe session, always of the
// selected entry, and gives it up before it probes another entry, before a
// firmware update, before it ends, and on every arrival or removal of a
// device. When the dialog ends with OK it holds none; the caller opens the
// selected entry itself.
//
// A probe that fails (a device that does not answer) leaves the entry
// unusable until the next Refresh: its state text says so, both buttons stay
// disabled, no boards are shown, and the dialog stays usable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/device_entry.h"
#include "ui/selection_services.h"

namespace kx {

class cPassThruState;
class CFirmwareUpdate;
class iUpdateRunner;

// The window of the dialog, template 5000. Device items (list 5008) and
// board items (list 5000) are addressed by their position in their list; the
// dialog keeps the device items in display-name order and tells the view
// where each goes, so the view never sorts. Every item shows image 0.
class iSelectionView {
public:
    virtual ~iSelectionView() = default;

    virtual void InsertDeviceItem(int index, const std::wstring& text) = 0;
    virtual void DeleteDeviceItem(int index) = 0;
    virtual void DeleteAllDeviceItems() = 0;
    // The selected device item, -1 when none is.
    virtual int SelectedDeviceItem() const = 0;

    virtual void AddBoardItem(const std::wstring& text) = 0;
    virtual void DeleteAllBoardItems() = 0;

    virtual void SetStateText(const std::wstring& text) = 0;         // static 5004
    virtual void SetBoardDetailsText(const std::wstring& text) = 0;  // static 5013
    virtual void EnableUpdateFirmware(bool enable) = 0;              // button 5009
    virtual void EnableOk(bool enable) = 0;                          // button 1

    // Registration for arrivals and removals of the device's interface class.
    virtual void StartDeviceNotifications() = 0;
    virtual void StopDeviceNotifications() = 0;

    virtual void ShowOnTop() = 0;
    // Runs the firmware update dialog modally, with this dialog as its owner.
    virtual void RunFirmwareUpdate(CFirmwareUpdate& update) = 0;
    // Ends the modal loop: OK (true) or Cancel (false).
    virtual void EndDialog(bool ok) = 0;
};

class CSelectionBox {
public:
    static constexpr int kTemplateId = 5000;

    static constexpr const wchar_t* kLineEnd = L"\r\n";
    static constexpr const wchar_t* kNoDeviceText = L"Please connect a Kestrix to your computer";
    static constexpr const wchar_t* kSelectText = L"Select a Kestrix then click OK";
    static constexpr const wchar_t* kAllInUseText = L"All Kestrixes are in use by some other application";
    static constexpr const wchar_t* kInUseText =
        L"This Kestrix is in use by another application so it cannot be selected.";
    static constexpr const wchar_t* kNeedsUpdateText =
        L"This Kestrix needs a firmware update before it can be selected.";
    static constexpr const wchar_t* kNoPowerText =
        L"This Kestrix needs to be connected to vehicle power before it can be selected.";
    static constexpr const wchar_t* kReadyText = L"This Kestrix is ready and can be selected.";
    static constexpr const wchar_t* kNoAnswerText =
        L"This Kestrix did not respond, so it cannot be selected. Reconnect it, then click Refresh.";

    // `devices`, `services` and `updater` must outlive the dialog.
    CSelectionBox(cDeviceList& devices, iSelectionServices& services, iUpdateRunner& updater);
    ~CSelectionBox();

    CSelectionBox(const CSelectionBox&) = delete;
    CSelectionBox& operator=(const CSelectionBox&) = delete;

    // Runs the dialog modally (platform dialog service). True for OK, with
    // SelectedEntry() the chosen entry; false for Cancel or when no dialog
    // can be shown.
    bool DoModal();
    // The entry chosen last; after OK, the entry to open.
    DeviceEntry* SelectedEntry() const { return m_selected; }

    // Handlers, dialog thread. Item positions as the view has them; a
    // position outside the list is ignored.
    void OnInitDialog(iSelectionView& view);
    void OnRefresh();
    void OnDeviceItemChanged(int item, bool selected);
    void OnDeviceDoubleClick(int item);
    void OnBoardItemChanged(int item, bool selected);
    void OnUpdateFirmware();
    void OnOK();
    void OnCancel();
    void OnDeviceArrival(const std::wstring& instanceId);
    void OnDeviceRemoval(const std::wstring& instanceId);
    // Compares the announced simulated devices with the last poll and
    // handles each change as an arrival or removal.
    void OnPollSimulatedDevices();
    // The window is going away: the probe session and the notification
    // registration end; no further call reaches the view.
    void OnDestroy();

    // "1:RAXO": board number (1 for bit 0x01 .. 8 for 0x80) and board name.
    static std::wstring BoardItemText(std::size_t index, std::uint8_t boardType);
    // The board name shown in the board list and details: the names of the
    // board types 1 to 11, "Juniper" for 12, "Unknown" for any other type.
    static std::wstring BoardListName(std::uint8_t boardType);

private:
    struct sDeviceItem {
        std::wstring text;
        DeviceEntry* entry;
    };
    struct sBoardItem {
        std::size_t index;  // record index: board bit 1 << index
        sBoardRecord record;
    };

    bool Usable(const DeviceEntry& entry) const;
    bool Updatable(const DeviceEntry& entry) const;
    // Probes `entry` into the probe session; false (and the failure noted
    // against the entry) when the probe raised.
    bool ProbeEntry(DeviceEntry& entry);
    void CloseProbe();
    void StopNotifications();
    DeviceEntry* EntryAt(int item) const;
    void SetStateTextFromList();
    // Buttons, state text and board items for the entry just chosen.
    void ShowEntry(const DeviceEntry& entry);
    void ClearBoards();
    void InsertDeviceItem(DeviceEntry* entry);
    std::wstring BoardDetails(const sBoardItem& item);
    void RememberSimulatedDevices();

    cDeviceList& m_devices;
    iSelectionServices& m_services;
    iUpdateRunner& m_updater;
    iSelectionView* m_view = nullptr;

    DeviceEntry* m_selected = nullptr;
    cSessionOwner m_probe;
    bool m_notifying = false;

    std::vector<sDeviceItem> m_deviceItems;  // in the view's order
    std::vector<sBoardItem> m_boardItems;    // copies: they outlive a removed entry
    // Entries whose last probe failed, with the failure's text.
    std::map<const DeviceEntry*, std::wstring> m_noAnswer;
    // Simulated devices of the last poll that are in the list.
    std::vector<std::wstring> m_simulated;
};

}  // namespace kx
