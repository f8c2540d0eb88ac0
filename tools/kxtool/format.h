// Shared formatting of kxtool's output: status names, failure lines,
// aligned tables, voltages and firmware-update progress. Every command
// prints through these, so all output has one look and stays greppable.
// Each function shows its format by example.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "errors.h"

namespace kxtool::format {

// The name of a J2534 status: "ERR_DEVICE_NOT_CONNECTED". A value the
// library does not define prints as value and class: "27:?J2534-1?",
// "65539:?J2534-2?"; a negative one as "-1:?retval?".
std::string StatusName(std::int32_t status);

// The line a failed call prints (main adds "kxtool: " in front):
//   PassThruOpen: ERR_DEVICE_NOT_CONNECTED: No Kestrix's detected. Please connect one and retry.
std::string FailureLine(const cPassThruFailure& failure);

// Columns aligned on the widest cell, two blanks apart, no trailing blanks:
//   RAXO #000123  USB\VID_3A7C&PID_0432\SIMRAXO010001230
//   RAXO #000124  USB\VID_3A7C&PID_0432\SIMRAXO010001240
// A header row, when given, is printed first like any other row.
class cTable {
public:
    explicit cTable(std::vector<std::string> header = {});
    void Add(std::vector<std::string> row);
    bool Empty() const { return m_rows.size() == (m_hasHeader ? 1u : 0u); }
    void Print(std::ostream& out) const;

private:
    std::vector<std::vector<std::string>> m_rows;
    bool m_hasHeader;
};

// One field of a summary, the key padded so that fields printed apart from
// each other still align:
//   firmware  RAXO FW:1.2.2.0 BL:1.0.2.0 SN: SIMRAXO010001230
//   battery   12.600 V
std::string Field(const std::string& key, const std::string& value);

// Millivolts as volts with three decimals: 12600 gives "12.600 V".
std::string Volts(std::uint32_t millivolts);

// Progress of a firmware update, as the library reports it (a text, a
// position and the total it counts towards, in bytes).
//
// On a terminal: one line per text, redrawn in place,
//   [##########--------------------]  33%  Writing firmware
// and ended with a line break when the text changes or at Finish().
// Otherwise: a plain line whenever the text changes and at every further
// tenth of the total,
//    33%  9728/29184  Writing firmware
// A total of 0 prints "--" for the percentage.
class cProgressPrinter {
public:
    cProgressPrinter(std::ostream& out, bool terminal, int columns);
    void Report(const std::string& text, std::uint32_t position, std::uint32_t total);
    // Ends a bar that is still open.
    void Finish();

private:
    std::ostream& m_out;
    bool m_terminal;
    int m_columns;
    bool m_open = false;
    std::size_t m_drawn = 0;  // length of the bar line on screen
    bool m_any = false;
    std::string m_text;
    int m_lastTenth = -1;
};

}  // namespace kxtool::format
