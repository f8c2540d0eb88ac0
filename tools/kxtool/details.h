// The device details document of PassThruReadDetails, read into plain
// values, and its board table.
//
// The document, one element per line, tab-indented:
//   <PassThruInterface>
//   	<PassThruDevice Name="RAXO" SN="SIMRAXO010001230">
//   		<Voltage Type="V_VEHICLE" Value="12.600"/>
//   		<Board Type="7:RAXO" Status="1:BOARDSTATUS_FIRMWARE" SN="SIMRAXO010001230">
//   			<Software Type="Bootloader" Version="1.0.2.0" CRC="3f2a11c0" IsOk="True"/>
//   			<Software Type="Firmware" Version="1.2.2.0" CRC="77aa0012" IsOk="True"/>
//   		</Board>
//   	</PassThruDevice>
//   </PassThruInterface>
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kxtool::details {

struct sSoftware {
    bool present = false;
    std::string version;
    std::string crc;
    bool ok = false;
};

struct sBoard {
    std::string type;    // as the document has it: "7:RAXO"
    std::string status;  // "1:BOARDSTATUS_FIRMWARE"
    std::string serial;  // empty when the document has none
    sSoftware bootloader;
    sSoftware firmware;
};

struct sDevice {
    std::string name;
    std::string serial;
    std::optional<std::string> vehicleVolts;  // "12.600", only while the main board runs its firmware
    std::vector<sBoard> boards;
};

// Reads the document. Throws cToolError naming what is wrong when the text
// is not such a document.
sDevice Parse(const std::string& xml);

// The board table of `kxtool info`:
//   TYPE           STATUS      SERIAL            BOOTLOADER  BL-CRC    FIRMWARE  FW-CRC    STATE
//   RAXO           firmware    SIMRAXO010001230  1.0.2.0     3f2a11c0  1.2.2.0   77aa0012  OK
//   Kestrix Birch  bootloader  -                 1.0.0.4     91c2      0.0.0.0   0         firmware invalid
// TYPE is the board's name, STATUS its state in lower case without the
// BOARDSTATUS_ prefix, STATE "OK" or which software is not valid.
void PrintBoards(std::ostream& out, const std::vector<sBoard>& boards);

}  // namespace kxtool::details
