/*
 * Builds the details XML as one string from an already filled sDetails; it does not talk to a
 * device. DetailsDocument walks the board records and writes each element through StartTag and
 * EndTag, which indent by level and escape attribute values. ShowsVoltage and ShowsBoardSerial
 * decide which optional parts appear, so fields they rule out are never read.
 */
#include "api/details_document.h"

#include <utility>
#include <vector>

#include "buildsettings.h"
#include "session/board_info.h"
#include "session/vexa_codes.h"
#include "wformat.h"

namespace kx {

namespace {

using tAttributes = std::vector<std::pair<const wchar_t*, std::wstring>>;

// Writes one start tag at `level`; `empty` closes it at once.
void StartTag(std::wstring& out, int level, const wchar_t* name, const tAttributes& attributes, bool empty) {
    // Only attribute values are escaped. Element and attribute names go out as they stand and must
    // be valid XML names. Attributes keep the order of the vector. A tag written with `empty`
    // false needs a matching EndTag at the same level.
    out.append(static_cast<std::size_t>(level), L'\t');
    out += L'<';
    out += name;
    for (const auto& attribute : attributes) {
        out += L' ';
        out += attribute.first;
        out += L"=\"";
        out += EscapeXmlAttribute(attribute.second);
        out += L'"';
    }
    out += empty ? L"/>\n" : L">\n";
}

void EndTag(std::wstring& out, int level, const wchar_t* name) {
    out.append(static_cast<std::size_t>(level), L'\t');
    out += L"</";
    out += name;
    out += L">\n";
}

const wchar_t* TrueFalse(std::uint8_t flag) { return flag ? L"True" : L"False"; }

}  // namespace

bool ShowsVoltage(const tBoardRecords& boards) { return boards[0].status == vexa::BOARDSTATUS_FIRMWARE; }

// With board 0 in its bootloader no board shows a serial number, not even a board 1 that runs its
// firmware. The index is not range-checked.
bool ShowsBoardSerial(const tBoardRecords& boards, std::size_t i) {
    const std::uint8_t status = boards[i].status;
    return ShowsVoltage(boards) && (status == vexa::BOARDSTATUS_FIRMWARE || status == vexa::BOARDSTATUS_BOOTLOADER);
}

std::wstring EscapeXmlAttribute(const std::wstring& value) {
    std::wstring out;
    out.reserve(value.size());
    // One pass over the input means an inserted ampersand is not escaped again: A&B becomes
    // A&amp;B.
    for (wchar_t c : value) {
        switch (c) {
            case L'&': out += L"&amp;"; break;
            case L'<': out += L"&lt;"; break;
            case L'>': out += L"&gt;"; break;
            case L'"': out += L"&quot;"; break;
            case L'\'': out += L"&apos;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::wstring DetailsDocument(const sDetails& details) {
    std::wstring out;
    StartTag(out, 0, L"PassThruInterface", {}, false);
    StartTag(out, 1, L"PassThruDevice", {{L"Name", build::kDeviceCode}, {L"SN", details.serialNumber}}, false);
    // Dividing by 1000.0 keeps the fraction, so 12345 mV prints as 12.345.
    if (ShowsVoltage(details.boards)) {
        StartTag(out, 2, L"Voltage",
                 {{L"Type", L"V_VEHICLE"}, {L"Value", wformat(L"%0.3f", details.vehicleMillivolts / 1000.0)}}, true);
    }
    for (std::size_t i = 0; i < details.boards.size(); ++i) {
        const sBoardRecord& board = details.boards[i];
        // Skips rather than stops, so an empty slot does not hide the boards after it.
        if (board.type == vexa::BOARDTYPE_NONE) continue;
        tAttributes attributes{{L"Type", vexa::PrintBoardType(board.type)},
                               {L"Status", vexa::PrintBoardStatus(board.status)}};
        // Appended last, so SN follows Type and Status.
        if (ShowsBoardSerial(details.boards, i)) attributes.emplace_back(L"SN", details.boardSerials[i]);
        StartTag(out, 2, L"Board", attributes, false);
        StartTag(out, 3, L"Software",
                 {{L"Type", L"Bootloader"},
                  {L"Version", vexa::PrintVersion(board.bootloaderVersion)},
                  {L"CRC", wformat(L"%x", board.bootloaderCrc)},
                  {L"IsOk", TrueFalse(board.bootloaderValid)}},
                 true);
        StartTag(out, 3, L"Software",
                 {{L"Type", L"Firmware"},
                  {L"Version", vexa::PrintVersion(board.firmwareVersion)},
                  {L"CRC", wformat(L"%x", board.firmwareCrc)},
                  {L"IsOk", TrueFalse(board.firmwareValid)}},
                 true);
        EndTag(out, 2, L"Board");
    }
    EndTag(out, 1, L"PassThruDevice");
    EndTag(out, 0, L"PassThruInterface");
    return out;
}

}  // namespace kx
