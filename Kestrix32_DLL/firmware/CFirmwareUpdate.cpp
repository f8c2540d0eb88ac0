#include "firmware/CFirmwareUpdate.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "platform/dialogs.h"
#include "session/cPassThruState.h"
#include "wformat.h"

namespace kx {

CFirmwareUpdate::CFirmwareUpdate(const DeviceEntry& entry, std::shared_ptr<cPassThruState> session,
                                 IUpdateRunner& runner)
    : m_entry(entry), m_session(std::move(session)), m_runner(runner) {}

CFirmwareUpdate::~CFirmwareUpdate() {
    if (m_worker.joinable()) m_worker.join();
    if (m_session) m_runner.DestroySession(std::move(m_session));
}

int CFirmwareUpdate::DoModal(void* owner) {
    platform::RunFirmwareUpdateDialog(*this, owner);
    return kResultOk;
}

namespace {

// The view of a dialog without a window: nothing to draw; a wake releases
// the thread that waits in RunWithoutWindow.
class cWindowlessView final : public IFirmwareUpdateView {
public:
    void Hide() override {}
    void ShowOnTop() override {}
    void SetStatusText(const std::wstring&) override {}
    void SetProgress(int) override {}
    void ShowProgress() override {}
    void EndDialog(int) override {}
    void Wake() override {
        std::lock_guard<std::mutex> hold(m_lock);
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
    cWindowlessView view;
    OnInitDialog(view);
    while (!m_ended) {
        view.WaitForWake();
        Pump();
    }
    return kResultOk;
}

void CFirmwareUpdate::OnInitDialog(IFirmwareUpdateView& view) {
    m_view = &view;
    view.Hide();
    view.SetProgress(0);
    view.SetStatusText(kInitialText);
    view.ShowOnTop();
    auto block = std::make_unique<sWorkerBlock>(sWorkerBlock{this, m_entry.instanceId, std::move(m_session)});
    m_worker = std::thread(&CFirmwareUpdate::Worker, this, std::move(block));
}

void CFirmwareUpdate::Post(sMessage message) {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_queue.push_back(std::move(message));
    }
    m_view->Wake();
}

class CFirmwareUpdate::cWorkerTable {
public:
    // A number that no running worker has; never 0.
    std::uint32_t Add(sWorkerBlock* block) {
        std::lock_guard<std::mutex> hold(m_lock);
        do {
            ++m_last;
        } while (m_last == 0 || m_blocks.count(m_last));
        m_blocks[m_last] = block;
        return m_last;
    }
    void Remove(std::uint32_t context) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_blocks.erase(context);
    }
    // Null for a number that names no running worker.
    sWorkerBlock* Find(std::uint32_t context) {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_blocks.find(context);
        return it == m_blocks.end() ? nullptr : it->second;
    }

private:
    std::mutex m_lock;
    std::map<std::uint32_t, sWorkerBlock*> m_blocks;
    std::uint32_t m_last = 0;
};

CFirmwareUpdate::cWorkerTable& CFirmwareUpdate::Workers() {
    static cWorkerTable table;
    return table;
}

void KX_STDCALL CFirmwareUpdate::DialogProgress(std::uint32_t context, const char* text, std::uint32_t position,
                                                std::uint32_t total) {
    // The block stays registered until the run that calls this has returned.
    sWorkerBlock* block = Workers().Find(context);
    if (!block) return;
    block->dialog->Post({eMessage::Position, std::nullopt, position, total});
    std::optional<std::wstring> wide;
    if (text) wide = Widen(text);
    block->dialog->Post({eMessage::Text, std::move(wide)});
}

void CFirmwareUpdate::Worker(std::unique_ptr<sWorkerBlock> block) {
    std::lock_guard<std::mutex> updating(m_updateMutex);
    const std::uint32_t context = Workers().Add(block.get());
    try {
        if (!block->session) block->session = m_runner.OpenSession(block->instanceId);
        m_runner.UpdateRun(*block->session, kCheckModeAutomatic, &CFirmwareUpdate::DialogProgress, context,
                           [this] { Post(sMessage::Of(eMessage::PassStart)); });
    } catch (...) {
        // Nothing of a failure is shown: the caller probes the device again.
    }
    Workers().Remove(context);
    Post(sMessage::Of(eMessage::End));
    if (block->session) m_runner.DestroySession(std::move(block->session));
    block.reset();
    // The update mutex is released last, as `updating` goes.
}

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
    if (m_worker.joinable()) m_worker.join();
}

}  // namespace kx
