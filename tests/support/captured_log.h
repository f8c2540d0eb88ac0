// The library's debug log switched on into memory, for tests that check log
// lines. One per test program: the first use switches the log on. Test
// support only.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "diag/log.h"
#include "eventually.h"
#include "platform/logfile.h"

namespace kxtest {

class cCapturedLog {
public:
    static cCapturedLog& Get() {
        static cCapturedLog* log = [] {
            auto* created = new cCapturedLog;
            kx::Log().Open(std::make_unique<cSink>(*created));
            return created;
        }();
        return *log;
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text.clear();
    }
    std::string Text() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    // Whether `line` was written as a whole line.
    bool Has(const std::string& line) {
        std::string text = "\n" + Text();
        return text.find("\n" + line + "\n") != std::string::npos;
    }
    bool Contains(const std::string& part) { return Text().find(part) != std::string::npos; }
    // Waits (at most 5 s) for `line`.
    bool AwaitLine(const std::string& line) {
        return Eventually([&] { return Has(line); }, std::chrono::seconds(5));
    }
    // Waits (at most 5 s) for `part` anywhere, an unfinished line included.
    bool AwaitText(const std::string& part) {
        return Eventually([&] { return Contains(part); }, std::chrono::seconds(5));
    }

private:
    class cSink : public kx::platform::cLogFile {
    public:
        explicit cSink(cCapturedLog& log) : m_log(log) {}
        void Write(const char* data, std::size_t size) override {
            std::lock_guard<std::mutex> guard(m_log.m_lock);
            m_log.m_text.append(data, size);
        }

    private:
        cCapturedLog& m_log;
    };
    std::mutex m_lock;
    std::string m_text;
};

}  // namespace kxtest
