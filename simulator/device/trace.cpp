/*
 * Turns one trace event into a line of text: optional device name, time in seconds, then the
 * decoded frame or the note, depending on the event's kind.
 */
#include "device/trace.h"

#include <cstdio>

#include "session/describe_frame.h"

namespace kxsim {

std::string FormatTrace(const sTraceEvent& event, const std::string& who) {
    // 12000042 microseconds become 12.000042: the fraction is padded to six digits, so its leading
    // zeros survive.
    char time[32];
    std::snprintf(time, sizeof time, "%6llu.%06llu", static_cast<unsigned long long>(event.micros / 1000000),
                  static_cast<unsigned long long>(event.micros % 1000000));
    std::string line = who.empty() ? std::string() : who + " ";
    line += time;
    switch (event.kind) {
        case eTraceKind::FromHost:
        case eTraceKind::ToHost: {
            line += event.kind == eTraceKind::FromHost ? " rx " : " tx ";
            const std::wstring text = kx::vexa::DescribeFrame(event.frame.data(), event.frame.size());
            // Characters outside ASCII become '?', which keeps the line plain single-byte text.
            for (wchar_t c : text) line.push_back(c < 0x80 ? static_cast<char>(c) : '?');
            break;
        }
        case eTraceKind::Note:
            line += " -- " + event.note;
            break;
        case eTraceKind::Bus:
            line += " bus " + event.note;
            break;
    }
    return line;
}

}  // namespace kxsim
