// The XML document that PassThruReadDetails returns for one device.
//
//   <PassThruInterface>
//   \t<PassThruDevice Name="RAXO" SN="...">
//   \t\t<Voltage Type="V_VEHICLE" Value="12.345"/>
//   \t\t<Board Type="7:RAXO" Status="1:BOARDSTATUS_FIRMWARE" SN="...">
//   \t\t\t<Software Type="Bootloader" Version="1.1.8.0" CRC="8c4015b7" IsOk="True"/>
//   \t\t\t<Software Type="Firmware" Version="1.2.2.0" CRC="141d6262" IsOk="True"/>
//   \t\t</Board>
//   \t</PassThruDevice>
//   </PassThruInterface>
//
// No declaration; one element a line, one tab per level; attributes in this
// order; values escaped with &amp; &lt; &gt; &quot; &apos;. Voltage only
// while the main board runs its firmware; one Board per record whose type is
// not 0; a board's SN only while the main board runs its firmware and that
// board runs its firmware or its bootloader.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "firmware/flash_set.h"

namespace kx {

struct sDetails {
    std::wstring serialNumber;  // device text 0 of board 1
    std::uint32_t vehicleMillivolts = 0;  // device value 3 of board 1; used only when shown
    tBoardRecords boards{};
    std::array<std::wstring, 8> boardSerials;  // device text 0 of each board; used only when shown
};

// True when the document shows the vehicle voltage: the main board runs its firmware.
bool ShowsVoltage(const tBoardRecords& boards);
// True when the document shows board i's SN.
bool ShowsBoardSerial(const tBoardRecords& boards, std::size_t i);

std::wstring EscapeXmlAttribute(const std::wstring& value);
std::wstring DetailsDocument(const sDetails& details);

}  // namespace kx
