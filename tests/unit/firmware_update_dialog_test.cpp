// The firmware update dialog's logic: its worker, the messages it posts and
// how the dialog shows them, the end under the update mutex, and what
// becomes of the session. A scripted view records every call in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_dialog_services.h"
#include "firmware/CFirmwareUpdate.h"

using kx::CFirmwareUpdate;
using namespace kxtest;

namespace {

// Records the dialog's calls as lines ("text Starting Firmware Update",
// "bar 50", ...); a wake is kept until the pumping thread takes it.
class cScriptedUpdateView : public kx::iFirmwareUpdateView {
public:
    void Hide() override { Record(L"hide"); }
    void ShowOnTop() override { Record(L"show on top"); }
    void SetStatusText(const std::wstring& text) override { Record(L"text " + text); }
    void SetProgress(int percent) override { Record(L"bar " + std::to_wstring(percent)); }
    void ShowProgress() override { Record(L"show progress"); }
    void EndDialog(int result) override { Record(L"end " + std::to_wstring(result)); }
    // The flag is set under the lock so that a wake between a waiter's test and its sleep is not
    // lost. Several wakes before the next round merge into one, so a single Pump has to deal with
    // the messages queued so far.
    void Wake() override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_woken = true;
        // Both PumpUntil and WaitFor sleep on this condition, so waking just one thread could pick
        // the wrong one.
        m_changed.notify_all();
    }

    // The dialog's thread: starts the dialog and handles its messages until
    // it has ended.
    void Run(CFirmwareUpdate& dialog) {
        dialog.OnInitDialog(*this);
        PumpUntil(dialog, [&] { return dialog.Ended(); });
    }
    // Tests done first, so a condition that already holds returns without waiting for a wake. done
    // runs without m_lock held, which lets callers use Calls() in it.
    template <class Done>
    void PumpUntil(CFirmwareUpdate& dialog, Done done) {
        while (!done()) {
            {
                // The inner block drops the lock before Pump, because Pump calls back into Record,
                // and locking the same mutex twice in one thread would hang.
                std::unique_lock<std::mutex> hold(m_lock);
                m_changed.wait(hold, [this] { return m_woken; });
                // Cleared before Pump runs, so a wake that arrives meanwhile starts another round.
                m_woken = false;
            }
            dialog.Pump();
        }
    }

    // Blocks until `line` has been recorded.
    void WaitFor(const std::wstring& line) {
        // A line recorded earlier counts too. If the line never comes, the call blocks for good
        // and the test hangs.
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return std::find(m_calls.begin(), m_calls.end(), line) != m_calls.end(); });
    }

    std::vector<std::wstring> Calls() {
        // Returns a copy, so callers can walk it while other threads go on recording.
        std::lock_guard<std::mutex> hold(m_lock);
        return m_calls;
    }
    // The calls after the four of the dialog's start.
    std::vector<std::wstring> AfterStart() {
        // One snapshot for both iterators; two calls to Calls() would give iterators of different
        // vectors.
        auto calls = Calls();
        // The limit keeps the start iterator inside a list of fewer than four calls.
        return std::vector<std::wstring>(calls.begin() + std::min<std::size_t>(4, calls.size()), calls.end());
    }
    // Just the bar positions.
    std::vector<int> Bar() {
        // Keeps the lines that begin with "bar " and parses what follows: "bar 50" gives 50.
        std::vector<int> out;
        for (const std::wstring& c : Calls())
            if (c.rfind(L"bar ", 0) == 0) out.push_back(std::stoi(c.substr(4)));
        return out;
    }

private:
    void Record(std::wstring line) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(std::move(line));
        m_changed.notify_all();
    }

    // Guards m_woken and m_calls, which are touched by the dialog's thread and by whichever thread
    // wakes or waits.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_woken = false;
    std::vector<std::wstring> m_calls;
};

const std::wstring kId = L"USB\\VID_3A7C&PID_0432\\SIMRAXO010001230";

kx::DeviceEntry Entry() { return Attached(kId, 123); }

// One report of the update run as the reflash makes it.
struct sReport {
    // May be null, for a report that carries a position but no text.
    const char* text;
    std::uint32_t position, total;
};

// An update run of the given passes, each a list of reports.
cFakeUpdateRunner::tRun Passes(std::vector<std::vector<sReport>> passes) {
    // The passes are captured by value, because the returned function is called after this one has
    // returned.
    return [passes](kx::cPassThruState&, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
                    const std::function<void()>& notice) {
        for (const auto& pass : passes) {
            // Announces a pass before its reports; the dialog answers by resetting the bar and
            // showing the starting text again.
            notice();
            for (const sReport& r : pass) callback(context, r.text, r.position, r.total);
        }
    };
}

}  // namespace

TEST(FirmwareUpdateDialog, NothingDue) {
    cFakeUpdateRunner runner;
    const kx::DeviceEntry entry = Entry();
    // The raw pointer goes to the session owner below, which then destroys the session, so given
    // must not be used after that.
    auto* given = new cCountedSession(L"probe session", runner.liveSessions, runner.maxLiveSessions);
    cScriptedUpdateView view;
    {
        CFirmwareUpdate dialog(entry, kx::cSessionOwner(std::unique_ptr<kx::cPassThruState>(given)), runner);
        view.Run(dialog);
    }
    // The first four lines belong to the dialog's start and the next three to the notice of a
    // pass, which appears even when nothing is written.
    EXPECT_EQ(view.Calls(), (std::vector<std::wstring>{
                                L"hide", L"bar 0", L"text Updating Kestrix firmware:", L"show on top",
                                L"bar 0", L"text Starting Firmware Update", L"show progress",
                                L"text Almost finished....", L"end 1"}));
    // The session it was given is used and destroyed; no other is built.
    EXPECT_EQ(runner.Calls(), (std::vector<std::wstring>{L"run probe session mode 0", L"destroy probe session"}));
    EXPECT_EQ(runner.Live(), 0);
}

TEST(FirmwareUpdateDialog, ProgressPercent) {
    // Percentages are cut off, not rounded: 124235 of 124236 is 99 and 2 of 3 is 66. The row with
    // 0x7FFFFFFF needs arithmetic wider than 32 bits, since position times 100 does not fit.
    // Positions past the total stop at 100, and a total of zero or with its top bit set gives no
    // percentage.
    struct Case {
        std::uint32_t position, total;
        std::optional<int> percent;
    } cases[] = {
        {62118, 124236, 50},   {0, 124236, 0},           {124235, 124236, 99},       {124236, 124236, 100},
        {1, 3, 33},            {2, 3, 66},               {0x7FFFFFFF, 0x7FFFFFFF, 100},
        {124237, 124236, 100}, {0xFFFFFFFF, 1000, 100},  // positions read unsigned
        {5, 0, std::nullopt},  {5, 0x80000000, std::nullopt}, {5, 0xFFFFFFFF, std::nullopt},  // totals read signed
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFirmwareUpdate::ProgressPercent(c.position, c.total), c.percent)
            << c.position << " of " << c.total;
}

TEST(FirmwareUpdateDialog, EachPassStartsTheBarAgain) {
    cFakeUpdateRunner runner;
    // Two passes with different totals. The second must measure against its own 60000, not against
    // the 124236 of the first.
    runner.run = Passes({
        {{"01:board-1 - Bootloader 0%", 0, 124236}, {"01:board-1 - Bootloader 50%", 62118, 124236},
         {"01:board-1 - Resetting", 124236, 124236}},
        {{"02:board-2 - Firmware 0%", 0, 60000}, {"02:board-2 - Firmware 100%", 60000, 60000}},
    });
    const kx::DeviceEntry entry = Entry();
    cScriptedUpdateView view;
    {
        CFirmwareUpdate dialog(entry, nullptr, runner);
        view.Run(dialog);
    }
    EXPECT_EQ(view.AfterStart(),
              (std::vector<std::wstring>{
                  L"bar 0", L"text Starting Firmware Update", L"show progress",
                  L"bar 0", L"text 01:board-1 - Bootloader 0%",
                  L"bar 50", L"text 01:board-1 - Bootloader 50%",
                  L"bar 100", L"text 01:board-1 - Resetting",
                  L"bar 0", L"text Starting Firmware Update", L"show progress",
                  L"bar 0", L"text 02:board-2 - Firmware 0%",
                  L"bar 100", L"text 02:board-2 - Firmware 100%",
                  L"text Almost finished....", L"end 1"}));
    // The first 0 is the dialog's start; then each pass gives a 0 for its notice, followed by the
    // positions of its reports.
    EXPECT_EQ(view.Bar(), (std::vector<int>{0, 0, 0, 50, 100, 0, 0, 100}));
}

TEST(FirmwareUpdateDialog, ReportsWithoutTextOrTotalChangeNothing) {
    cFakeUpdateRunner runner;
    // Each report lacks one half. The first has no text and moves just the bar, to 50; the second
    // has a total of 0 and changes just the text.
    runner.run = Passes({{{nullptr, 62118, 124236}, {"kept", 7, 0}}});
    const kx::DeviceEntry entry = Entry();
    cScriptedUpdateView view;
    {
        CFirmwareUpdate dialog(entry, nullptr, runner);
        view.Run(dialog);
    }
    EXPECT_EQ(view.AfterStart(), (std::vector<std::wstring>{L"bar 0", L"text Starting Firmware Update",
                                                             L"show progress", L"bar 50", L"text kept",
                                                             L"text Almost finished....", L"end 1"}));
}

TEST(FirmwareUpdateDialog, WithoutSessionTheWorkerBuildsOne) {
    cFakeUpdateRunner runner;
    const kx::DeviceEntry entry = Entry();
    cScriptedUpdateView view;
    {
        CFirmwareUpdate dialog(entry, nullptr, runner);
        view.Run(dialog);
    }
    // The session the worker opens is named after the entry's id and is destroyed after its run.
    EXPECT_EQ(runner.Calls(),
              (std::vector<std::wstring>{L"open " + kId, L"run " + kId + L" mode 0", L"destroy " + kId}));
    EXPECT_EQ(runner.Live(), 0);
}

TEST(FirmwareUpdateDialog, AFailureEndsTheDialogNormally) {
    // When opening fails there is no session, so the expected calls hold neither a run nor a
    // destroy.
    struct Case {
        const char* name;
        bool failOpen;
        bool failRun;
        bool failOther;
        std::vector<std::wstring> calls;
    } cases[] = {
        {"device error in the run", false, true, false,
         {L"open " + kId, L"run " + kId + L" mode 0", L"destroy " + kId}},
        {"other failure in the run", false, false, true,
         {L"open " + kId, L"run " + kId + L" mode 0", L"destroy " + kId}},
        {"no session", true, false, false, {L"open " + kId}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cFakeUpdateRunner runner;
        runner.failOpen = c.failOpen;
        // Fails after a notice and one report, so the dialog is already showing progress. c is
        // captured by reference, which holds because the dialog is gone before the loop moves on.
        runner.run = [&c](kx::cPassThruState& s, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
                          const std::function<void()>& notice) {
            notice();
            callback(context, "01:board-1 - Firmware 0%", 0, 1000);
            if (c.failRun) throw kx::vexaErrorDisconnect(&s);
            // Not one of the library's errors. An exception that leaves a thread's function ends
            // the process, so the worker has to catch this kind as well.
            if (c.failOther) throw std::runtime_error("broken");
        };
        const kx::DeviceEntry entry = Entry();
        cScriptedUpdateView view;
        {
            CFirmwareUpdate dialog(entry, nullptr, runner);
            view.Run(dialog);
        }
        const auto calls = view.Calls();
        // Keeps the index of the second last line from wrapping below zero.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[calls.size() - 2], L"text Almost finished....");
        // The same result as after a successful run: the dialog's result does not tell the caller
        // about a failure.
        EXPECT_EQ(calls.back(), L"end 1");
        EXPECT_EQ(runner.Calls(), c.calls);
        EXPECT_EQ(runner.Live(), 0);
    }
}

// The dialog's thread reaches the end handler while the worker still
// destroys the session; it must not end until the worker has let go.
TEST(FirmwareUpdateDialog, EndsOnlyAfterTheWorkerHasCleanedUp) {
    cFakeUpdateRunner runner;
    cScriptedUpdateView view;
    std::vector<std::wstring> seenWhileDestroying;
    runner.onDestroy = [&] {
        // Holds up the session's destruction until the dialog shows its last text, which forces
        // the overlap under test. A dialog that showed this text only after the cleanup would hang
        // here.
        view.WaitFor(L"text Almost finished....");
        seenWhileDestroying = view.Calls();
    };
    const kx::DeviceEntry entry = Entry();
    {
        CFirmwareUpdate dialog(entry, nullptr, runner);
        std::thread dialogThread([&] { view.Run(dialog); });
        // The join comes before the lines recorded during the destruction are read on this thread.
        dialogThread.join();
    }
    // Proves that the hook ran, and protects back() below from an empty list.
    ASSERT_FALSE(seenWhileDestroying.empty());
    EXPECT_EQ(seenWhileDestroying.back(), L"text Almost finished....");
    EXPECT_EQ(view.Calls().back(), L"end 1");
}

TEST(FirmwareUpdateDialog, CloseRequestsAreIgnoredWhileTheWorkerRuns) {
    cFakeUpdateRunner runner;
    cScriptedUpdateView view;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    runner.run = [&](kx::cPassThruState&, KX_PROGRESS_CALLBACK callback, std::uint32_t context,
                     const std::function<void()>& notice) {
        notice();
        callback(context, "writing", 5, 10);
        std::unique_lock<std::mutex> hold(lock);
        // The run stays inside this wait, so the worker is certainly busy when the close request
        // arrives. The predicate also covers a release that comes before the wait begins.
        changed.wait(hold, [&] { return released; });
    };
    const kx::DeviceEntry entry = Entry();
    // Declared after the runner, the lock and the flag, so it is destroyed before the things the
    // run refers to.
    CFirmwareUpdate dialog(entry, nullptr, runner);
    dialog.OnInitDialog(view);
    // Pumps just until the report is shown, which proves that the run has started, and leaves the
    // dialog open.
    view.PumpUntil(dialog, [&] { return view.Calls().back() == L"text writing"; });
    dialog.OnCloseRequest();
    EXPECT_FALSE(dialog.Ended());
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
    // Pumping has to resume after the release, since the dialog's end arrives as a message too.
    view.PumpUntil(dialog, [&] { return dialog.Ended(); });
    EXPECT_EQ(view.Calls().back(), L"end 1");
}
