/*
 * Builds the text kxtool prints: status names, failure lines, tables, summary fields, voltages and
 * progress. The functions return strings and keep no state, while cTable collects rows and needs
 * them all before it can align any. cProgressPrinter remembers the last text and what it drew, so
 * each Report decides from the one before whether to redraw, start a new line or stay quiet. A
 * terminal bar stays open until the text changes or Finish is called.
 */
#include "format.h"

#include <algorithm>
#include <cstdio>

#include "j2534.h"

namespace kxtool {

// The base class is initialised first, so it copies the function name before m_function moves it
// away. what() then reads like "PassThruOpen failed".
cPassThruFailure::cPassThruFailure(std::string function, std::int32_t status, std::string lastError)
    : std::runtime_error(function + " failed"),
      m_function(std::move(function)),
      m_status(status),
      m_lastError(std::move(lastError)) {}

}  // namespace kxtool

namespace kxtool::format {

namespace {

struct sStatusName {
    std::int32_t value;
    const char* name;
};

// Takes the number from the constant and the text from its spelling, so the two cannot drift
// apart; the list's own value argument is not used.
#define KX_STATUS_ROW(name, value) {name, #name},
constexpr sStatusName kStatusNames[] = {KX_J2534_STATUS_CODES(KX_STATUS_ROW)};
#undef KX_STATUS_ROW

constexpr int kBarWidth = 30;

}  // namespace

std::string StatusName(std::int32_t status) {
    for (const auto& entry : kStatusNames)
        if (entry.value == status) return entry.name;
    // As unsigned, -1 becomes 4294967295, which is above 0x10000. The status > 0 test below keeps
    // such negatives out of the J2534-2 class. 65539 is 0x10003 and lands in it, 27 is the first
    // value of the J2534-1 class, and an unlisted value below 27 stays "?retval?".
    const auto value = static_cast<std::uint32_t>(status);
    const char* kind = "?retval?";
    if (value >= 0x10000 && status > 0)
        kind = "?J2534-2?";
    else if (value >= 27 && value <= 0xFFFF)
        kind = "?J2534-1?";
    return std::to_string(status) + ":" + kind;
}

std::string FailureLine(const cPassThruFailure& failure) {
    return failure.Function() + ": " + StatusName(failure.Status()) + ": " + failure.LastError();
}

// m_hasHeader is settled before the header is moved into the rows; Empty() relies on it to leave
// the header row out of its count.
cTable::cTable(std::vector<std::string> header) : m_hasHeader(!header.empty()) {
    if (m_hasHeader) m_rows.push_back(std::move(header));
}

void cTable::Add(std::vector<std::string> row) { m_rows.push_back(std::move(row)); }

// Works in two passes: the first finds the widest cell of each column, the second pads to it. Rows
// may differ in length, so the widths grow with the longest row.
void cTable::Print(std::ostream& out) const {
    std::vector<std::size_t> widths;
    for (const auto& row : m_rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : m_rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // With a column width of 14, "RAXO" gets 14 - 4 + 2 = 12 blanks. The last cell gets
            // none, and the trim below removes the padding left in front of empty last cells.
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
}

std::string Field(const std::string& key, const std::string& value) {
    constexpr std::size_t kKeyWidth = 10;
    std::string line = key;
    // "firmware" has 8 characters and gets 2 blanks; a key of 10 or more still gets one, so key
    // and value never run together.
    line.append(key.size() < kKeyWidth ? kKeyWidth - key.size() : 1, ' ');
    line += value;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string Volts(std::uint32_t millivolts) {
    char text[32];
    // The remainder is padded to three digits, so 12050 gives "12.050 V" and not "12.50 V".
    std::snprintf(text, sizeof text, "%u.%03u V", millivolts / 1000, millivolts % 1000);
    return text;
}

// A width of 20 or less is replaced by 80, which also keeps the m_columns - 1 in Report positive.
cProgressPrinter::cProgressPrinter(std::ostream& out, bool terminal, int columns)
    : m_out(out), m_terminal(terminal), m_columns(columns > 20 ? columns : 80) {}

void cProgressPrinter::Report(const std::string& text, std::uint32_t position, std::uint32_t total) {
    const bool newText = !m_any || text != m_text;
    // Multiplied in 64 bits, as position * 100 would overflow 32 bits above 42949672. The cap at
    // 100 keeps the bar's count of blanks from going negative; -1 stands for an unknown total.
    const int percent =
        total == 0 ? -1 : static_cast<int>(std::min<std::uint64_t>(100, std::uint64_t{position} * 100 / total));
    char percentText[16];
    if (percent < 0)
        std::snprintf(percentText, sizeof percentText, "  --");
    else
        std::snprintf(percentText, sizeof percentText, "%3d%%", percent);

    if (m_terminal) {
        if (newText && m_open) {
            m_out << '\n';
            // The new line is empty, so there is nothing of the old bar left to blank out.
            m_drawn = 0;
        }
        const int filled = percent < 0 ? 0 : percent * kBarWidth / 100;
        std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] " +
                           percentText + "  " + text;
        // One column short of the width, so the terminal never wraps the bar.
        if (line.size() >= static_cast<std::size_t>(m_columns)) line.resize(m_columns - 1);
        // Measured before the blanks are added, so m_drawn counts only the visible text and the
        // padding is not carried into later redraws.
        const std::size_t length = line.size();
        // Blanks over what is left of a longer line drawn before.
        if (length < m_drawn) line.append(m_drawn - length, ' ');
        m_out << "\r" << line << std::flush;
        m_drawn = length;
        m_open = true;
    } else {
        // 33% is tenth 3, so the next line for the same text comes at 40%. With a total of 0 the
        // tenth is -1, which never exceeds m_lastTenth, so only a new text prints.
        const int tenth = percent < 0 ? -1 : percent / 10;
        if (newText || tenth > m_lastTenth) {
            m_out << percentText << "  " << position << "/" << total << "  " << text << '\n' << std::flush;
            m_lastTenth = tenth;
        }
    }
    m_text = text;
    m_any = true;
}

// Only terminal mode sets m_open, so plain output gets no extra line break, and a second call
// prints nothing.
void cProgressPrinter::Finish() {
    if (m_open) m_out << '\n' << std::flush;
    m_open = false;
    m_drawn = 0;
}

}  // namespace kxtool::format
