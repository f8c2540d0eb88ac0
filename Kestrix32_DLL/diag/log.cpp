/*
 * Keeps the debug log: a one-time setup reads DebugEnable and opens a file named by the local
 * time, and each write then narrows its text and hands it to the sink under a mutex. Text logged
 * before the log is switched on is dropped.
 */
#include "diag/log.h"

#include "buildsettings.h"
#include "platform/clock.h"
#include "platform/settings.h"

namespace kx {

cDebugLog& Log() {
    static cDebugLog log;
    return log;
}

std::wstring LogFileName(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    return wformat(L"%s_%04d-%02d-%02d_%02d-%02d-%02d_%04d.txt", build::kDeviceCode, year, month, day, hour, minute,
                   second, millisecond);
}

void cDebugLog::Initialise() {
    std::call_once(m_once, [this] {
        auto enable = platform::ReadSettingDword(platform::eHive::CurrentUser, L"DebugEnable");
        if (!enable || *enable == 0) return;
        platform::LocalTime t = platform::NowLocal();
        std::wstring path = platform::JoinPath(
            platform::LogFolder(), LogFileName(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond));
        Open(platform::CreateLogFile(path));
    });
}

void cDebugLog::Open(std::unique_ptr<platform::cLogFile> sink) {
    {
        std::lock_guard<std::mutex> guard(m_writeLock);
        m_sink = std::move(sink);
    }
    // Set after the sink is in place, with release order, so a thread that sees the log on also
    // finds its sink.
    m_on.store(true, std::memory_order_release);
}

void cDebugLog::WriteText(const std::wstring& text) {
    // The file is 8-bit text: each character keeps its low 8 bits.
    std::string bytes = Narrow(text);
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (m_sink) m_sink->Write(bytes.data(), bytes.size());
}

}  // namespace kx
