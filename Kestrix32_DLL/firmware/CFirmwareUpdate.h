// The firmware update dialog: a line of text and a progress bar while a
// worker thread of the dialog brings one device up to date with the update
// run (check mode 0). The dialog ends itself once the worker has finished.
//
// Threads. The dialog's own thread (the caller of DoModal, running the modal
// loop) calls every On...() and Pump(), and only it touches the view, except
// for iFirmwareUpdateView::Wake(). The worker only posts messages into the
// dialog's queue and wakes the view; the view answers by calling Pump() on
// the dialog's thread, which handles the messages in the order they were
// posted.
//
// Session. The dialog takes over the session it is given (it may be null: the
// worker then builds its own from the entry's instance ID). Nobody else may
// use it afterwards; the worker marks it broken and destroys it at the end,
// whatever the outcome, and the caller learns the outcome by probing the
// device again.
//
// Update mutex. The worker holds the dialog's update mutex from its start to
// after its clean-up; the end handler takes it before it ends the dialog, so
// the dialog never ends while the worker still uses the session.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "firmware/update_runner.h"
#include "platform/abi.h"
#include "platform/library_thread.h"
#include "session/device_entry.h"

namespace kx {

class cPassThruState;

// The window of the dialog: template 5025, static text 5016 above progress
// bar 5010 (range 0 to 100).
class iFirmwareUpdateView {
public:
    virtual ~iFirmwareUpdateView() = default;

    // Dialog thread only.
    virtual void Hide() = 0;
    virtual void ShowOnTop() = 0;
    virtual void SetStatusText(const std::wstring& text) = 0;
    virtual void SetProgress(int percent) = 0;
    // Shows the status text and the bar.
    virtual void ShowProgress() = 0;
    virtual void EndDialog(int result) = 0;

    // Any thread: messages are waiting; call CFirmwareUpdate::Pump() on the
    // dialog's thread soon. Must not block.
    virtual void Wake() = 0;
};

class CFirmwareUpdate {
public:
    static constexpr int kTemplateId = 5025;
    static constexpr int kResultOk = 1;

    // The messages that the worker posts, by the values of the dialog's
    // private window messages.
    enum class eMessage : std::uint32_t {
        PassStart = 0x501,  // bar to 0, "Starting Firmware Update", text and bar shown
        Text = 0x502,       // the status text (nothing when it carries none)
        Position = 0x503,   // bar to position / total in whole per cent
        End = 0x504,        // the worker is done: end the dialog once it has cleaned up
    };

    static constexpr const wchar_t* kInitialText = L"Updating Kestrix firmware:";
    static constexpr const wchar_t* kPassStartText = L"Starting Firmware Update";
    static constexpr const wchar_t* kEndText = L"Almost finished....";

    // `entry` must outlive the dialog; `runner` must outlive the worker.
    CFirmwareUpdate(const DeviceEntry& entry, cSessionOwner session, iUpdateRunner& runner);
    // Joins a worker that is still running; destroys the session if the
    // worker never started.
    ~CFirmwareUpdate();

    CFirmwareUpdate(const CFirmwareUpdate&) = delete;
    CFirmwareUpdate& operator=(const CFirmwareUpdate&) = delete;

    // Runs the dialog modally (platform dialog service) until it has ended
    // itself; `owner` as there. Returns kResultOk.
    int DoModal(void* owner = nullptr);
    // The same without any window: starts the worker and handles its
    // messages on the calling thread until the dialog has ended.
    int RunWithoutWindow();

    // Dialog thread. The view must stay valid until the dialog has ended.
    void OnInitDialog(iFirmwareUpdateView& view);
    // Handles every message waiting in the queue, in order; stops after End.
    void Pump();
    // Escape or the close box: ignored. The dialog ends only by itself, after
    // its worker has finished.
    void OnCloseRequest() {}
    bool Ended() const { return m_ended; }

    // The progress callback that the worker hands to the update run; its
    // context is the worker block's token (WorkerToken). Worker thread.
    static void KX_STDCALL DialogProgress(std::uint32_t context, const char* text, std::uint32_t position,
                                          std::uint32_t total);

    // The bar's position for `position` bytes of `total`: position (read
    // unsigned) divided by total (read signed) times 100, cut to a whole
    // number and kept within 0 to 100; nullopt when total is not positive.
    static std::optional<int> ProgressPercent(std::uint32_t position, std::uint32_t total);

private:
    struct sMessage {
        eMessage kind = eMessage::End;
        std::optional<std::wstring> text;
        std::uint32_t position = 0;
        std::uint32_t total = 0;

        static sMessage Of(eMessage kind) { return {kind, std::nullopt, 0, 0}; }
    };
    // What the worker gets: where to post, which device, which session.
    struct sWorkerBlock {
        CFirmwareUpdate* dialog;
        std::wstring instanceId;
        cSessionOwner session;
    };
    // The progress callback's context is 32 bits wide, too narrow for a
    // pointer on a 64-bit system: the worker's dialog is found by a token
    // that is registered while the update run reports.
    static std::uint32_t RegisterWorker(CFirmwareUpdate* dialog);
    static void UnregisterWorker(std::uint32_t token);
    static CFirmwareUpdate* FindWorker(std::uint32_t token);

    void Post(sMessage message);
    void Worker(std::unique_ptr<sWorkerBlock> block);
    void OnEnd();

    const DeviceEntry& m_entry;
    cSessionOwner m_session;  // until the worker takes it
    iUpdateRunner& m_runner;
    platform::cLibraryThread m_worker;
    iFirmwareUpdateView* m_view = nullptr;

    std::mutex m_updateMutex;

    std::mutex m_queueLock;
    std::deque<sMessage> m_queue;

    bool m_ended = false;
};

}  // namespace kx
