// The device selection dialog's logic, driven through a scripted view that
// plays the window and the user: lists, texts, enabled buttons, the probe
// session it holds, arrivals and removals, and how it ends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_dialog_services.h"
#include "firmware/CFirmwareUpdate.h"
#include "ui/CSelectionBox.h"

using kx::CSelectionBox;
using kx::DeviceEntry;
using namespace kxtest;

namespace {

// Drives CSelectionBox without a window. A test attaches devices to the fake services, calls
// Open(), and then acts as the user through the scripted view, which calls the box's handlers; the
// box answers through the iSelectionView calls, and the view keeps the result in public fields.
// The fakes count probe sessions, enumerations and update calls, so the tests can also see when a
// session is taken and given up. Devices and probe outcomes have to be set before the call that
// reads them, be it Open(), a selection or a refresh.
const std::wstring LE = CSelectionBox::kLineEnd;

// The window: keeps what the dialog shows, and clicks like a user. Selection
// changes reach the dialog the way a list control reports them: the old item
// loses the selection first, then the new item gains it.
class cScriptedSelectionView : public kx::iSelectionView {
public:
    explicit cScriptedSelectionView(CSelectionBox& box) : m_box(box) {}

    std::vector<std::wstring> devices;
    std::vector<std::wstring> boards;
    int selected = -1;
    int selectedBoard = -1;
    std::wstring stateText;
    std::wstring detailsText;
    bool okEnabled = false;      // the template's initial states
    bool updateEnabled = false;
    bool notifying = false;
    bool shownOnTop = false;
    // Empty means still open, so EXPECT_FALSE(view.ended) says that nothing ended the dialog.
    // Cancel stores false and must be compared with EXPECT_EQ.
    std::optional<bool> ended;   // set by EndDialog: true for OK

    // --- the user ---
    void Select(int item) {
        // Choosing the item that is already selected reports nothing to the box, so it starts no
        // new probe.
        if (selected == item) return;
        if (selected >= 0) {
            const int old = selected;
            // Cleared before the box is told, so that a call to SelectedDeviceItem() from the
            // handler finds no selection while the old item is going.
            selected = -1;
            m_box.OnDeviceItemChanged(old, false);
        }
        selected = item;
        if (item >= 0) m_box.OnDeviceItemChanged(item, true);
    }
    void DoubleClick(int item) {
        // On an item that is already selected this sends only the double click; on another one the
        // box first gets the selection change and acts on it.
        Select(item);
        m_box.OnDeviceDoubleClick(item);
    }
    void SelectBoard(int item) {
        if (selectedBoard >= 0) {
            const int old = selectedBoard;
            selectedBoard = -1;
            m_box.OnBoardItemChanged(old, false);
        }
        selectedBoard = item;
        if (item >= 0) m_box.OnBoardItemChanged(item, true);
    }

    // --- the view ---
    void InsertDeviceItem(int index, const std::wstring& text) override {
        devices.insert(devices.begin() + index, text);
        // Keeps the selection on the same device: with item 0 selected, an insertion at 0 moves it
        // to 1. With nothing selected, -1 is below any index and stays.
        if (selected >= index) ++selected;
    }
    void DeleteDeviceItem(int index) override {
        devices.erase(devices.begin() + index);
        // Deleting the selected item drops the selection without calling OnDeviceItemChanged, so
        // the box has to clear its own choice. Deleting an earlier item moves the selected number
        // down by one.
        if (selected == index) selected = -1;
        else if (selected > index) --selected;
    }
    void DeleteAllDeviceItems() override {
        devices.clear();
        selected = -1;
    }
    int SelectedDeviceItem() const override { return selected; }
    void AddBoardItem(const std::wstring& text) override { boards.push_back(text); }
    void DeleteAllBoardItems() override {
        boards.clear();
        selectedBoard = -1;
    }
    void SetStateText(const std::wstring& text) override { stateText = text; }
    void SetBoardDetailsText(const std::wstring& text) override { detailsText = text; }
    void EnableUpdateFirmware(bool enable) override { updateEnabled = enable; }
    void EnableOk(bool enable) override { okEnabled = enable; }
    void StartDeviceNotifications() override { notifying = true; }
    void StopDeviceNotifications() override { notifying = false; }
    void ShowOnTop() override { shownOnTop = true; }
    void RunFirmwareUpdate(kx::CFirmwareUpdate& update) override {
        update.RunWithoutWindow();
    }
    // Only records the end. The box and the view live on, so a test can go on using them after OK.
    void EndDialog(bool ok) override { ended = ok; }

private:
    CSelectionBox& m_box;
};

// One dialog over fake services: the attached devices are set up before
// Open() shows the dialog.
struct cDialog {
    cFakeSelectionServices services;
    cFakeUpdateRunner updater;
    kx::cDeviceList list;
    // The member order matters: the box is built from the list, services and updater declared
    // above it, and the view from the box. The box knows no view until Open() passes it to
    // OnInitDialog.
    CSelectionBox box{list, services, updater};
    cScriptedSelectionView view{box};

    cDialog& Attach(const DeviceEntry& e, std::optional<sProbeOutcome> outcome = std::nullopt) {
        services.attached.push_back(e);
        // Without an outcome no entry is made in probe, and the tests count on such a device being
        // usable.
        if (outcome) services.probe[e.instanceId] = *outcome;
        return *this;
    }
    cDialog& Open() {
        box.OnInitDialog(view);
        return *this;
    }
    int ProbeSessions() const { return services.liveSessions; }
};

// Item numbers in the tests follow the display names, not these ids or the order of attaching:
// kIdC (5) sorts before kIdA (123), and kIdA before kIdB (999). With kIdA and kIdB attached, kIdA
// is item 0 and kIdB is item 1.
const std::wstring kIdA = L"USB\\VID_3A7C&PID_0432\\SIMRAXO010001230";  // RAXO #000123
const std::wstring kIdB = L"USB\\VID_3A7C&PID_0432\\AAAAAAAAA0009990";  // RAXO #000999
const std::wstring kIdC = L"USB\\VID_3A7C&PID_0432\\ZZZZZZZZZ0000050";  // RAXO #000005

sProbeOutcome NoPower() {
    sProbeOutcome o = Ready();
    o.noVehiclePower = true;
    return o;
}
sProbeOutcome NeedsUpdate(bool noPower = false) {
    sProbeOutcome o = Ready();
    o.needsUpdate = true;
    o.noVehiclePower = noPower;
    return o;
}
// Starts from an empty outcome instead of Ready(), so it carries no boards; the failure text
// becomes the second line of the state text.
sProbeOutcome NoAnswer() {
    sProbeOutcome o;
    o.failure = L"Device not responding";
    return o;
}

}  // namespace

TEST(SelectionBox, OpensWithEmptyListAndFollowsAPluggedInDevice) {
    cDialog d;
    d.Open();
    EXPECT_TRUE(d.view.devices.empty());
    EXPECT_EQ(d.view.stateText, L"Please connect a Kestrix to your computer");
    EXPECT_FALSE(d.view.okEnabled);
    EXPECT_FALSE(d.view.updateEnabled);
    EXPECT_TRUE(d.view.notifying);
    EXPECT_TRUE(d.view.shownOnTop);

    // Plugging a device in adds its item; text and buttons stay as they were.
    d.services.attached.push_back(Attached(kIdA, 123));
    // The device must already be in services.attached: an arrival whose id is not attached there
    // adds no item.
    d.box.OnDeviceArrival(kIdA);
    EXPECT_EQ(d.view.devices, std::vector<std::wstring>{L"RAXO #000123"});
    EXPECT_EQ(d.list.Size(), 1u);
    EXPECT_EQ(d.view.stateText, L"Please connect a Kestrix to your computer");
    EXPECT_FALSE(d.view.okEnabled);
}

TEST(SelectionBox, StateTextFromTheList) {
    // One free device is enough for the usual prompt; the in-use text needs a list where no device
    // is free.
    struct Case {
        std::vector<bool> inUse;
        const wchar_t* text;
    } cases[] = {
        {{}, L"Please connect a Kestrix to your computer"},
        {{false}, L"Select a Kestrix then click OK"},
        {{true, false}, L"Select a Kestrix then click OK"},
        {{true}, L"All Kestrixes are in use by some other application"},
        {{true, true}, L"All Kestrixes are in use by some other application"},
    };
    for (const Case& c : cases) {
        cDialog d;
        for (std::size_t i = 0; i < c.inUse.size(); ++i)
            d.Attach(Attached(L"USB\\VID_3A7C&PID_0432\\X" + std::to_wstring(i), 100 + unsigned(i), c.inUse[i]));
        d.Open();
        EXPECT_EQ(d.view.stateText, c.text) << c.inUse.size() << " devices";
    }
}

TEST(SelectionBox, ItemsSortedByDisplayNameWithInUseMark) {
    cDialog d;
    d.Attach(Attached(kIdC, 5)).Attach(Attached(kIdA, 123, true)).Attach(Attached(kIdB, 999));
    DeviceEntry unknownSerial = Attached(L"USB\\VID_3A7C&PID_0432\\5&1A2B", 0);
    // A serial this short yields no device number, so the name shows question marks, and '?' sorts
    // after the digits.
    unknownSerial.serialNumber = L"123";
    d.Attach(unknownSerial).Open();
    EXPECT_EQ(d.view.devices, (std::vector<std::wstring>{L"RAXO #000005", L"RAXO #000123 (in use)", L"RAXO #000999",
                                                         L"RAXO #??????"}));
}

// What choosing one device shows, by the state of its entry.
TEST(SelectionBox, ChoosingADeviceShowsItsState) {
    // Needing an update wins over missing vehicle power when both are set. sessionsHeld is 1 for a
    // device that answered, even when OK stays disabled, since the session is kept until another
    // action gives it up.
    struct Case {
        const char* name;
        bool inUse;
        sProbeOutcome outcome;
        std::wstring text;
        bool ok, update;
        std::vector<std::wstring> boards;
        int sessionsHeld;
    } cases[] = {
        {"ready", false, Ready(), std::wstring(CSelectionBox::kReadyText) + LE + LE, true, false, {L"1:RAXO"}, 1},
        {"in use", true, Ready(), std::wstring(CSelectionBox::kInUseText) + LE, false, false, {}, 0},
        {"no vehicle power", false, NoPower(), std::wstring(CSelectionBox::kNoPowerText) + LE + LE, false, false,
         {L"1:RAXO"}, 1},
        {"needs update", false, NeedsUpdate(), std::wstring(CSelectionBox::kNeedsUpdateText) + LE + LE, false, true,
         {L"1:RAXO"}, 1},
        {"needs update, no vehicle power", false, NeedsUpdate(true),
         std::wstring(CSelectionBox::kNeedsUpdateText) + LE + LE, false, true, {L"1:RAXO"}, 1},
        {"no answer", false, NoAnswer(),
         std::wstring(CSelectionBox::kNoAnswerText) + LE + L"Device not responding" + LE, false, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cDialog d;
        d.Attach(Attached(kIdA, 123, c.inUse), c.outcome).Open();
        d.view.Select(0);
        EXPECT_EQ(d.box.SelectedEntry(), d.list.Find(kIdA));
        EXPECT_EQ(d.view.stateText, c.text);
        EXPECT_EQ(d.view.okEnabled, c.ok);
        EXPECT_EQ(d.view.updateEnabled, c.update);
        EXPECT_EQ(d.view.boards, c.boards);
        EXPECT_EQ(d.ProbeSessions(), c.sessionsHeld);
        // An entry marked in use is refused from the list alone and is not probed.
        EXPECT_EQ(d.services.probed.size(), c.inUse ? 0u : 1u);
    }
}

TEST(SelectionBox, ADeviceThatDoesNotAnswerLeavesTheDialogUsable) {
    cDialog d;
    d.Attach(Attached(kIdA, 123), NoAnswer()).Attach(Attached(kIdB, 999)).Open();
    d.view.Select(0);
    EXPECT_EQ(d.services.closed, 1);  // the half-made session
    EXPECT_EQ(d.ProbeSessions(), 0);

    // OK and a double click try again and leave it unusable.
    d.box.OnOK();
    d.view.DoubleClick(0);
    EXPECT_FALSE(d.view.ended);
    EXPECT_TRUE(d.updater.Calls().empty());
    EXPECT_FALSE(d.view.okEnabled);
    // Three probes: the selection, OnOK and the double click. Item 0 was still selected, so
    // DoubleClick added no selection of its own.
    EXPECT_EQ(d.services.probed.size(), 3u);

    // The other device can still be chosen.
    d.view.Select(1);
    EXPECT_TRUE(d.view.okEnabled);
    d.box.OnOK();
    EXPECT_EQ(d.view.ended, true);
    EXPECT_EQ(d.box.SelectedEntry()->instanceId, kIdB);

    // A device that answers again is usable after Refresh.
    cDialog again;
    again.Attach(Attached(kIdA, 123), NoAnswer()).Open();
    again.view.Select(0);
    again.services.probe[kIdA] = Ready();
    // Refresh clears the selection; only then does choosing item 0 again reach the box and probe
    // the device with its new outcome.
    again.box.OnRefresh();
    again.view.Select(0);
    EXPECT_TRUE(again.view.okEnabled);
}

TEST(SelectionBox, BoardItemsInRecordOrderWithTheirNames) {
    sProbeOutcome o;
    // The number in front of a name is the record index plus one, so boards[3] shows as 4. Records
    // left at their default get no item.
    o.boards[0] = Board(7);   // 1:RAXO
    o.boards[1] = Board(2);   // 2:Kestrix Birch
    o.boards[3] = Board(12);  // 4:Juniper
    o.boards[5] = Board(11);  // 6:Hollin
    o.boards[7] = Board(13);  // 8:Unknown
    cDialog d;
    d.Attach(Attached(kIdA, 123), o).Open();
    d.view.Select(0);
    EXPECT_EQ(d.view.boards,
              (std::vector<std::wstring>{L"1:RAXO", L"2:Kestrix Birch", L"4:Juniper", L"6:Hollin", L"8:Unknown"}));
}

TEST(SelectionBox, BoardDetailsShowWhatIsWanted) {
    auto record = [](auto change) {
        kx::sBoardRecord r = Board(7);
        change(r);
        return r;
    };
    struct Case {
        const char* name;
        kx::sBoardRecord record;
        std::wstring b, f;
    } cases[] = {
        {"current", record([](auto&) {}), L"   B:1.1.8.0 / 0c0f", L"   F:1.2.2.0 / beef"},
        {"firmware CRC differs", record([](auto& r) { r.firmwareCrc = 0x12; }), L"   B:1.1.8.0 / 0c0f",
         L"   F:1.2.2.0 / 0012 (want: 1.2.2.0 / beef)"},
        {"firmware not valid", record([](auto& r) { r.firmwareValid = 0; }), L"   B:1.1.8.0 / 0c0f",
         L"   F:1.2.2.0 / beef (want: 1.2.2.0 / beef)"},
        {"old bootloader", record([](auto& r) { r.bootloaderVersion = 0x01010700; r.bootloaderCrc = 0x1234abcd; }),
         L"   B:1.1.7.0 / 1234abcd (want: 1.1.8.0 / 0c0f)", L"   F:1.2.2.0 / beef"},
        {"bootloader not valid", record([](auto& r) { r.bootloaderValid = 0; }),
         L"   B:1.1.8.0 / 0c0f (want: 1.1.8.0 / 0c0f)", L"   F:1.2.2.0 / beef"},
        {"no image for the type", record([](auto& r) { r.type = 13; r.bootloaderValid = 0; r.firmwareCrc = 1; }),
         L"   B:1.1.8.0 / 0c0f", L"   F:1.2.2.0 / 0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sProbeOutcome o;
        // Only record 2 is filled, so it is item 0 of the board list but still Board 3 in the
        // details; the two numberings must not be mixed.
        o.boards[2] = c.record;
        cDialog d;
        d.Attach(Attached(kIdA, 123), o).Open();
        d.view.Select(0);
        d.view.SelectBoard(0);
        const std::wstring name = CSelectionBox::BoardListName(c.record.type);
        EXPECT_EQ(d.view.detailsText, L"Board 3: " + name + LE + c.b + LE + c.f + LE);
    }
}

TEST(SelectionBox, BoardChoiceGivesUpTheProbeSession) {
    cDialog d;
    d.Attach(Attached(kIdA, 123)).Open();
    d.view.Select(0);
    ASSERT_EQ(d.ProbeSessions(), 1);
    d.view.SelectBoard(0);
    EXPECT_EQ(d.ProbeSessions(), 0);
    EXPECT_FALSE(d.view.detailsText.empty());
    d.view.SelectBoard(-1);
    EXPECT_EQ(d.view.detailsText, L"");

    // OK probes again, and gives the session up before it ends.
    d.box.OnOK();
    // One probe for the selection and one for OK, which found no held session. With the session
    // still held, OK would not probe again.
    EXPECT_EQ(d.services.probed.size(), 2u);
    EXPECT_EQ(d.view.ended, true);
    EXPECT_EQ(d.ProbeSessions(), 0);
}

TEST(SelectionBox, DeselectingClearsTheChoice) {
    cDialog d;
    d.Attach(Attached(kIdA, 123)).Open();
    d.view.Select(0);
    d.view.SelectBoard(0);
    d.view.Select(0);  // probe again
    d.view.Select(-1);
    EXPECT_EQ(d.ProbeSessions(), 0);
    EXPECT_FALSE(d.view.okEnabled);
    EXPECT_FALSE(d.view.updateEnabled);
    EXPECT_EQ(d.view.stateText, L"Select a Kestrix then click OK");
    EXPECT_TRUE(d.view.boards.empty());
    EXPECT_EQ(d.view.detailsText, L"");
}

TEST(SelectionBox, SwitchingDevicesHoldsOneProbeSessionAtATime) {
    cDialog d;
    d.Attach(Attached(kIdA, 123)).Attach(Attached(kIdB, 999)).Attach(Attached(kIdC, 5)).Open();
    // Five selections give five probes, but never two sessions at once: the loss of the old item
    // is reported first, and the box has to give up its session before the new item is probed.
    for (int i : {0, 1, 2, 1, 0}) d.view.Select(i);
    EXPECT_EQ(d.services.maxLiveSessions, 1);
    EXPECT_EQ(d.ProbeSessions(), 1);
    EXPECT_EQ(d.services.probed.size(), 5u);
}

TEST(SelectionBox, DoubleClick) {
    {
        SCOPED_TRACE("usable: ends with OK");
        cDialog d;
        d.Attach(Attached(kIdA, 123)).Attach(Attached(kIdB, 999)).Open();
        d.view.DoubleClick(1);
        EXPECT_EQ(d.view.ended, true);
        EXPECT_EQ(d.box.SelectedEntry()->instanceId, kIdB);
        EXPECT_EQ(d.ProbeSessions(), 0);
        EXPECT_FALSE(d.view.notifying);
    }
    {
        SCOPED_TRACE("needs an update: the update dialog, then a fresh list");
        cDialog d;
        d.Attach(Attached(kIdA, 123), NeedsUpdate()).Open();
        d.view.DoubleClick(0);
        EXPECT_FALSE(d.view.ended);
        // A double click on a device that needs an update leads to the same calls as the update
        // button: the runner opens its own session, runs mode 0 and destroys it.
        EXPECT_EQ(d.updater.Calls(), (std::vector<std::wstring>{L"open " + kIdA, L"run " + kIdA + L" mode 0",
                                                                 L"destroy " + kIdA}));
        // One enumeration at opening and one by the refresh after the update.
        EXPECT_EQ(d.services.enumerations, 2);
        EXPECT_EQ(d.ProbeSessions(), 0);
    }
    {
        SCOPED_TRACE("no vehicle power: stays open");
        cDialog d;
        d.Attach(Attached(kIdA, 123), NoPower()).Open();
        d.view.DoubleClick(0);
        EXPECT_FALSE(d.view.ended);
        EXPECT_TRUE(d.updater.Calls().empty());
    }
    {
        SCOPED_TRACE("in use: nothing");
        cDialog d;
        d.Attach(Attached(kIdA, 123, true)).Open();
        d.view.DoubleClick(0);
        EXPECT_FALSE(d.view.ended);
        EXPECT_TRUE(d.updater.Calls().empty());
        EXPECT_EQ(d.services.enumerations, 1);
    }
    {
        SCOPED_TRACE("on no item: nothing");
        cDialog d;
        d.Attach(Attached(kIdA, 123)).Open();
        d.box.OnDeviceDoubleClick(-1);
        EXPECT_FALSE(d.view.ended);
        EXPECT_TRUE(d.services.probed.empty());
    }
}

TEST(SelectionBox, OkAndCancel) {
    {
        SCOPED_TRACE("OK with nothing selected does nothing");
        cDialog d;
        d.Attach(Attached(kIdA, 123)).Open();
        d.box.OnOK();
        EXPECT_FALSE(d.view.ended);
        EXPECT_TRUE(d.services.probed.empty());
        EXPECT_EQ(d.box.SelectedEntry(), nullptr);
    }
    {
        SCOPED_TRACE("OK on an unusable device stays open");
        cDialog d;
        d.Attach(Attached(kIdA, 123), NoPower()).Open();
        d.view.Select(0);
        d.box.OnOK();
        EXPECT_FALSE(d.view.ended);
        // A refused OK keeps the probe session and the notifications, so the user can go on from
        // the same state.
        EXPECT_EQ(d.ProbeSessions(), 1);
        EXPECT_TRUE(d.view.notifying);
    }
    {
        SCOPED_TRACE("OK on a usable device ends the dialog");
        cDialog d;
        d.Attach(Attached(kIdA, 123)).Attach(Attached(kIdB, 999)).Open();
        d.view.Select(0);
        d.box.OnOK();
        EXPECT_EQ(d.view.ended, true);
        EXPECT_EQ(d.box.SelectedEntry(), d.list.Find(kIdA));
        EXPECT_EQ(d.ProbeSessions(), 0);
        EXPECT_FALSE(d.view.notifying);
        EXPECT_EQ(d.services.probed.size(), 1u);  // the held session was enough
    }
    {
        SCOPED_TRACE("Cancel");
        cDialog d;
        d.Attach(Attached(kIdA, 123)).Open();
        d.view.Select(0);
        d.box.OnCancel();
        EXPECT_EQ(d.view.ended, false);
        EXPECT_EQ(d.ProbeSessions(), 0);
        EXPECT_FALSE(d.view.notifying);
    }
}

TEST(SelectionBox, UpdateFirmware) {
    {
        SCOPED_TRACE("nothing selected: nothing");
        cDialog d;
        d.Attach(Attached(kIdA, 123), NeedsUpdate()).Open();
        // The button is disabled here, but the handler is called directly, so it has to check the
        // selection itself.
        d.box.OnUpdateFirmware();
        EXPECT_TRUE(d.updater.Calls().empty());
    }
    {
        SCOPED_TRACE("an entry in use: nothing");
        cDialog d;
        d.Attach(Attached(kIdA, 123, true)).Open();
        d.view.Select(0);
        // The entry in use is selected, so here the handler has to refuse by the state of the
        // entry, not for want of a selection.
        d.box.OnUpdateFirmware();
        EXPECT_TRUE(d.updater.Calls().empty());
    }
    {
        SCOPED_TRACE("updatable: the probe session goes first, the update opens its own, then Refresh");
        cDialog d;
        d.Attach(Attached(kIdA, 123), NeedsUpdate()).Attach(Attached(kIdB, 999)).Open();
        d.view.Select(0);
        ASSERT_EQ(d.ProbeSessions(), 1);
        // Starts at -1 so that an update that never ran cannot pass for one that saw 0 probe
        // sessions.
        int probeSessionsDuringUpdate = -1;
        d.updater.run = [&](kx::cPassThruState&, KX_PROGRESS_CALLBACK, std::uint32_t, const std::function<void()>& notice) {
            probeSessionsDuringUpdate = d.services.liveSessions;
            notice();
        };
        d.box.OnUpdateFirmware();
        EXPECT_EQ(probeSessionsDuringUpdate, 0);
        EXPECT_EQ(d.updater.Calls(), (std::vector<std::wstring>{L"open " + kIdA, L"run " + kIdA + L" mode 0",
                                                                 L"destroy " + kIdA}));
        // The updater counts its own sessions apart from the probe sessions, so both counts are
        // checked for 0.
        EXPECT_EQ(d.updater.Live(), 0);
        EXPECT_EQ(d.services.enumerations, 2);
        EXPECT_EQ(d.view.devices.size(), 2u);
        EXPECT_EQ(d.view.selected, -1);
        EXPECT_FALSE(d.view.updateEnabled);
        EXPECT_EQ(d.view.stateText, L"Select a Kestrix then click OK");
        EXPECT_EQ(d.ProbeSessions(), 0);
    }
}

TEST(SelectionBox, RefreshStartsOver) {
    cDialog d;
    d.Attach(Attached(kIdA, 123)).Open();
    d.view.Select(0);
    d.view.SelectBoard(0);
    d.view.Select(0);
    // The new device is attached without an arrival, so only the enumeration in OnRefresh can
    // bring it into the list.
    d.services.attached.push_back(Attached(kIdB, 999, true));
    d.box.OnRefresh();
    EXPECT_EQ(d.view.devices, (std::vector<std::wstring>{L"RAXO #000123", L"RAXO #000999 (in use)"}));
    EXPECT_FALSE(d.view.okEnabled);
    EXPECT_FALSE(d.view.updateEnabled);
    EXPECT_TRUE(d.view.boards.empty());
    EXPECT_EQ(d.view.detailsText, L"");
    EXPECT_EQ(d.ProbeSessions(), 0);
    EXPECT_EQ(d.box.SelectedEntry(), nullptr);
}

TEST(SelectionBox, ArrivalAndRemoval) {
    cDialog d;
    d.Attach(Attached(kIdA, 123)).Open();
    d.view.Select(0);
    ASSERT_TRUE(d.view.okEnabled);
    const std::wstring text = d.view.stateText;

    // An arrival sorts in before the selected item; the selection follows.
    d.services.attached.push_back(Attached(kIdC, 5));
    d.box.OnDeviceArrival(kIdC);
    EXPECT_EQ(d.view.devices, (std::vector<std::wstring>{L"RAXO #000005", L"RAXO #000123"}));
    EXPECT_EQ(d.view.selected, 1);
    // The arrival costs the held probe session while the OK button stays enabled, which is why
    // OnOK below has to probe again before it can end the dialog.
    EXPECT_EQ(d.ProbeSessions(), 0);
    EXPECT_EQ(d.view.stateText, text);
    EXPECT_TRUE(d.view.okEnabled);

    // A second arrival of a listed device, and one of a device not present.
    d.box.OnDeviceArrival(kIdC);
    // No such id is in services.attached, so the arrival finds no device to list.
    d.box.OnDeviceArrival(L"USB\\VID_3A7C&PID_0432\\GONE");
    EXPECT_EQ(d.view.devices.size(), 2u);

    // OK still works for the selected item: it probes again.
    d.box.OnOK();
    EXPECT_EQ(d.view.ended, true);
    EXPECT_EQ(d.box.SelectedEntry()->instanceId, kIdA);

    // Removals: an unknown device, then the selected one.
    d.view.ended.reset();
    d.box.OnDeviceRemoval(L"USB\\VID_3A7C&PID_0432\\UNKNOWN");
    EXPECT_EQ(d.view.devices.size(), 2u);
    // kIdA is still in services.attached, so the removal goes by the id alone. It takes the entry
    // from the list and the choice with it, and OnOK then finds nothing to end with.
    d.box.OnDeviceRemoval(kIdA);
    EXPECT_EQ(d.view.devices, std::vector<std::wstring>{L"RAXO #000005"});
    EXPECT_EQ(d.list.Find(kIdA), nullptr);
    EXPECT_EQ(d.box.SelectedEntry(), nullptr);
    EXPECT_EQ(d.view.stateText, text);
    d.box.OnOK();
    EXPECT_FALSE(d.view.ended);
}

TEST(SelectionBox, SimulatedDevicesComingAndGoing) {
    cDialog d;
    d.Attach(Attached(kIdA, 123)).Open();  // a device that is not simulated
    // kIdA is in the list but not among the simulated devices; the poll must not take that for a
    // removal.
    d.box.OnPollSimulatedDevices();
    EXPECT_EQ(d.view.devices.size(), 1u);

    d.services.attached.push_back(Attached(kIdB, 999));
    d.services.simulated = {kIdB};
    d.box.OnPollSimulatedDevices();
    EXPECT_EQ(d.view.devices, (std::vector<std::wstring>{L"RAXO #000123", L"RAXO #000999"}));
    d.box.OnPollSimulatedDevices();
    EXPECT_EQ(d.view.devices.size(), 2u);

    // kIdB stays attached and leaves only the simulated list, which is enough for the poll to
    // remove it.
    d.services.simulated.clear();
    d.box.OnPollSimulatedDevices();
    EXPECT_EQ(d.view.devices, std::vector<std::wstring>{L"RAXO #000123"});
    EXPECT_NE(d.list.Find(kIdA), nullptr);
    EXPECT_EQ(d.list.Find(kIdB), nullptr);

    // A simulated device that was listed when the dialog opened goes too.
    cDialog open;
    open.Attach(Attached(kIdB, 999));
    // Set before Open(), so the device comes in through the enumeration and not through a poll;
    // the later poll still has to know it as simulated.
    open.services.simulated = {kIdB};
    open.Open();
    open.services.simulated.clear();
    open.box.OnPollSimulatedDevices();
    EXPECT_TRUE(open.view.devices.empty());
}

TEST(SelectionBox, ClosingGivesUpSessionAndNotifications) {
    cDialog d;
    d.Attach(Attached(kIdA, 123)).Open();
    d.view.Select(0);
    d.box.OnDestroy();
    EXPECT_EQ(d.ProbeSessions(), 0);
    EXPECT_FALSE(d.view.notifying);

    cFakeSelectionServices services;
    cFakeUpdateRunner updater;
    kx::cDeviceList list;
    services.attached.push_back(Attached(kIdA, 123));
    {
        // The box lives in an inner block so that the session count can be read after its
        // destructor, with the services still there.
        CSelectionBox box(list, services, updater);
        cScriptedSelectionView view(box);
        box.OnInitDialog(view);
        view.Select(0);
        ASSERT_EQ(services.liveSessions, 1);
        box.OnDestroy();
    }
    EXPECT_EQ(services.liveSessions, 0);
}
