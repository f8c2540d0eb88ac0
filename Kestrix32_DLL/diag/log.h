// The debug log: one text file per process, switched on by DebugEnable.
//
// Lines are formatted only while the log is on, so callers may pass
// arguments freely. Whole writes are serialised by the log's own mutex, so
// lines from the application's threads and the reader threads never mix
// inside one write.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/logfile.h"
#include "wformat.h"

namespace kx {

class cDebugLog {
public:
    cDebugLog() = default;
    cDebugLog(const cDebugLog&) = delete;
    cDebugLog& operator=(const cDebugLog&) = delete;

    // Reads DebugEnable and opens the file; runs once per process, later
    // calls return at once.
    void Initialise();

    // Switches the log on with the given sink (null: on, but nothing is
    // written, as when the file cannot be created).
    void Open(std::unique_ptr<platform::cLogFile> sink);

    bool IsOn() const { return m_on.load(std::memory_order_acquire); }

    // A formatted line with a line end.
    template <class... Args>
    void Line(const wchar_t* fmt, const Args&... args) {
        if (IsOn()) WriteText(wformat(fmt, args...) + L"\n");
    }
    // Formatted text without a line end.
    template <class... Args>
    void Text(const wchar_t* fmt, const Args&... args) {
        if (IsOn()) WriteText(wformat(fmt, args...));
    }
    // Text as it stands (no formatting).
    void Raw(const std::wstring& text) {
        if (IsOn()) WriteText(text);
    }

private:
    void WriteText(const std::wstring& text);

    std::once_flag m_once;
    std::atomic<bool> m_on{false};
    std::mutex m_writeLock;
    std::unique_ptr<platform::cLogFile> m_sink;
};

// The library's log.
cDebugLog& Log();

// "RAXO_2024-03-05_14-07-09_0042.txt" for that local time.
std::wstring LogFileName(int year, int month, int day, int hour, int minute, int second, int millisecond);

}  // namespace kx
