/*
 * Runs one firmware update on a worker thread while the dialog's thread shows its progress.
 * OnInitDialog hands the session to Worker, whose update run reports through DialogProgress; each
 * report becomes a message that Post queues before waking the view, and Pump takes the messages
 * out on the dialog's thread. The End message leads to OnEnd, which waits on the update mutex
 * until the worker has cleaned up, then ends the dialog and joins the thread. RunWithoutWindow
 * drives the same path with a view that only wakes the calling thread.
 */
#include "firmware/CFirmwareUpdate.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "platform/dialogs.h"
#include "session/cPassThruState.h"
#include "wformat.h"

namespace kx {

CFirmwareUpdate::CFirmwareUpdate(const DeviceEntry& entry, cSessionOwner session,
                                 iUpdateRunner& runner)
    : m_entry(entry), m_session(std::move(session)), m_runner(runner) {}

CFirmwareUpdate::~CFirmwareUpdate() {
    // The join comes first because a running worker still uses this object's queue, mutex and
    // view. A session is left here only if OnInitDialog never moved it into a worker block.
    m_worker.Join();
    if (m_session) m_runner.DestroySession(std::move(m_session));
}

int CFirmwareUpdate::DoModal(void* owner) {
    platform::RunFirmwareUpdateDialog(*this, owner);
    return kResultOk;
}

namespace {

// The view of a dialog without a window: nothing to draw; a wake releases
// the thread that waits in RunWithoutWindow.
class cWindowlessView final : public iFirmwareUpdateView {
public:
    void Hide() override {}
    void ShowOnTop() override {}
    void SetStatusText(const std::wstring&) override {}
    void SetProgress(int) override {}
    void ShowProgress() override {}
    void EndDialog(int) override {}
    void Wake() override {
        std::lock_guard<std::mutex> hold(m_lock);
        // The flag keeps a wake that arrives before anyone waits. Several wakes may merge into
        // one, which loses nothing because Pump drains the whole queue.
        m_woken = true;
        m_wake.notify_one();
    }
    void WaitForWake() {
        std::unique_lock<std::mutex> hold(m_lock);
        m_wake.wait(hold, [this] { return m_woken; });
        m_woken = false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_woken = false;
};

}  // namespace

int CFirmwareUpdate::RunWithoutWindow() {
    // The view can be a local: m_ended is set only in OnEnd, which also joins the worker, so no
    // Wake() can reach the view after this method returns.
    cWindowlessView view;
    OnInitDialog(view);
    while (!m_ended) {
        view.WaitForWake();
        Pump();
    }
    return kResultOk;
}

void CFirmwareUpdate::OnInitDialog(iFirmwareUpdateView& view) {
    // Set before the thread starts, because Post calls m_view->Wake() from the worker without a
    // null check.
    m_view = &view;
    view.Hide();
    view.SetProgress(0);
    view.SetStatusText(kInitialText);
    view.ShowOnTop();
    auto block = std::make_unique<sWorkerBlock>(sWorkerBlock{this, m_entry.instanceId, std::move(m_session)});
    // The body is copyable; the block it carries goes to the worker whole.
    auto held = std::make_shared<std::unique_ptr<sWorkerBlock>>(std::move(block));
    m_worker = platform::cLibraryThread([this, held] { Worker(std::move(*held)); });
}

void CFirmwareUpdate::Post(sMessage message) {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_queue.push_back(std::move(message));
    }
    // Called after the queue lock is released, so the woken thread can take that lock at once.
    m_view->Wake();
}

namespace {

struct sWorkerRegistry {
    std::mutex lock;
    std::map<std::uint32_t, CFirmwareUpdate*> dialogs;
    std::uint32_t next = 1;
};

sWorkerRegistry& Workers() {
    static sWorkerRegistry registry;
    return registry;
}

}  // namespace

// Tokens count up from 1. After the 32-bit counter wraps, 0 and tokens still in the map are
// skipped, so a new worker can't take over a running one's entry.
std::uint32_t CFirmwareUpdate::RegisterWorker(CFirmwareUpdate* dialog) {
    sWorkerRegistry& r = Workers();
    std::lock_guard<std::mutex> hold(r.lock);
    while (r.next == 0 || r.dialogs.count(r.next)) ++r.next;
    const std::uint32_t token = r.next++;
    r.dialogs[token] = dialog;
    return token;
}

void CFirmwareUpdate::UnregisterWorker(std::uint32_t token) {
    sWorkerRegistry& r = Workers();
    std::lock_guard<std::mutex> hold(r.lock);
    r.dialogs.erase(token);
}

CFirmwareUpdate* CFirmwareUpdate::FindWorker(std::uint32_t token) {
    sWorkerRegistry& r = Workers();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.dialogs.find(token);
    return it == r.dialogs.end() ? nullptr : it->second;
}

void KX_STDCALL CFirmwareUpdate::DialogProgress(std::uint32_t context, const char* text, std::uint32_t position,
                                                std::uint32_t total) {
    // The pointer stays good after the registry lock is dropped: the callback runs on the worker
    // thread, which the dialog's destructor joins before the dialog goes away.
    CFirmwareUpdate* dialog = FindWorker(context);
    if (!dialog) return;
    dialog->Post({eMessage::Position, std::nullopt, position, total});
    std::optional<std::wstring> wide;
    // Widened into the message's own string, so the caller's buffer need not outlive this call. A
    // null text still posts a message, which Pump ignores.
    if (text) wide = Widen(text);
    dialog->Post({eMessage::Text, std::move(wide)});
}

void CFirmwareUpdate::Worker(std::unique_ptr<sWorkerBlock> block) {
    // Taken before anything can be posted, so OnEnd, which runs only after End, has to wait here
    // for the clean-up below.
    std::lock_guard<std::mutex> updating(m_updateMutex);
    const std::uint32_t token = RegisterWorker(block->dialog);
    try {
        if (!block->session) block->session = m_runner.OpenSession(block->instanceId);
        m_runner.UpdateRun(*block->session, kCheckModeAutomatic, &CFirmwareUpdate::DialogProgress, token,
                           [this] { Post(sMessage::Of(eMessage::PassStart)); });
    } catch (...) {
        // Nothing of a failure is shown: the caller probes the device again.
    }
    // Runs after success and failure alike, and before End, so the token no longer leads to a
    // dialog that is about to finish.
    UnregisterWorker(token);
    Post(sMessage::Of(eMessage::End));
    if (block->session) m_runner.DestroySession(std::move(block->session));
    // Freed by hand because a parameter can outlive the function's locals; otherwise the block
    // might go only after the mutex is released.
    block.reset();
    // The update mutex is released last, as `updating` goes.
}

// 150 of 400 is 37.5 and gives 37; 500 of 400 is 125 and gives 100. A total of 0x80000000 reads as
// negative and gives nullopt, which leaves the bar where it is.
std::optional<int> CFirmwareUpdate::ProgressPercent(std::uint32_t position, std::uint32_t total) {
    const auto signedTotal = static_cast<std::int32_t>(total);
    if (signedTotal <= 0) return std::nullopt;
    const double share = static_cast<double>(position) / static_cast<double>(signedTotal) * 100.0;
    return static_cast<int>(std::min(share, 100.0));
}

void CFirmwareUpdate::Pump() {
    while (!m_ended) {
        sMessage message;
        {
            // Held only while one message is taken out, so the worker can go on posting while the
            // view is being updated.
            std::lock_guard<std::mutex> hold(m_queueLock);
            if (m_queue.empty()) return;
            message = std::move(m_queue.front());
            m_queue.pop_front();
        }
        switch (message.kind) {
        case eMessage::PassStart:
            m_view->SetProgress(0);
            m_view->SetStatusText(kPassStartText);
            m_view->ShowProgress();
            break;
        case eMessage::Text:
            if (message.text) m_view->SetStatusText(*message.text);
            break;
        case eMessage::Position:
            if (auto percent = ProgressPercent(message.position, message.total)) m_view->SetProgress(*percent);
            break;
        case eMessage::End:
            OnEnd();
            break;
        }
    }
}

void CFirmwareUpdate::OnEnd() {
    m_view->SetStatusText(kEndText);
    {
        // Returns once the worker has destroyed the session and let go.
        std::lock_guard<std::mutex> finished(m_updateMutex);
        m_view->EndDialog(kResultOk);
        m_ended = true;
    }
    // Joined after the mutex is released. Holding the mutex shows that the clean-up is over, not
    // that the thread has returned.
    m_worker.Join();
}

}  // namespace kx
