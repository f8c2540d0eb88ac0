// The details document of one device, written by the rules of
// PassThruReadDetails.
#include <gtest/gtest.h>

#include "api/details_document.h"

using namespace kx;
using kx::sBoardRecord;

namespace {

// Fills sDetails records by hand and compares the XML text that DetailsDocument makes of them,
// tabs and line ends included. Board gives all records the same versions and CRCs, so the
// documents differ only by board type, status, validity flags and serial numbers. The state of the
// main board, boards[0], decides whether the voltage and the board serials appear.
sBoardRecord Board(std::uint8_t type, std::uint8_t status, bool blValid, bool fwValid) {
    sBoardRecord r;
    r.type = type;
    r.status = status;
    r.bootloaderValid = blValid;
    r.firmwareValid = fwValid;
    r.bootloaderVersion = 0x01010800;
    r.bootloaderCrc = 0x7B21D04E;
    r.firmwareVersion = 0x01020200;
    r.firmwareCrc = 0x0000ABCD;
    return r;
}

}  // namespace

TEST(DetailsDocument, TwoBoardsWithTheMainBoardRunningItsFirmware) {
    sDetails d;
    d.serialNumber = L"SIMRAXO010001230";
    d.vehicleMillivolts = 12345;
    // Slots 0, 2 and 5 are filled. The untouched slots between them give no Board element, and the
    // filled ones come out in slot order.
    d.boards[0] = Board(7, 1, true, true);
    d.boards[2] = Board(2, 2, true, false);
    d.boards[5] = Board(3, 3, false, false);  // asleep: no SN
    d.boardSerials[0] = L"SIMRAXO010001230";
    d.boardSerials[2] = L"B2";
    d.boardSerials[5] = L"never shown";
    // A version is written byte by byte in decimal, so 0x01010800 becomes 1.1.8.0. A CRC is
    // lower-case hex without leading zeros, so 0x0000ABCD becomes abcd. Both are written even
    // where IsOk is False.
    const wchar_t* expected =
        L"<PassThruInterface>\n"
        L"\t<PassThruDevice Name=\"RAXO\" SN=\"SIMRAXO010001230\">\n"
        L"\t\t<Voltage Type=\"V_VEHICLE\" Value=\"12.345\"/>\n"
        L"\t\t<Board Type=\"7:RAXO\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"SIMRAXO010001230\">\n"
        L"\t\t\t<Software Type=\"Bootloader\" Version=\"1.1.8.0\" CRC=\"7b21d04e\" IsOk=\"True\"/>\n"
        L"\t\t\t<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"abcd\" IsOk=\"True\"/>\n"
        L"\t\t</Board>\n"
        L"\t\t<Board Type=\"2:Kestrix Birch\" Status=\"2:BOARDSTATUS_BOOTLOADER\" SN=\"B2\">\n"
        L"\t\t\t<Software Type=\"Bootloader\" Version=\"1.1.8.0\" CRC=\"7b21d04e\" IsOk=\"True\"/>\n"
        L"\t\t\t<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"abcd\" IsOk=\"False\"/>\n"
        L"\t\t</Board>\n"
        L"\t\t<Board Type=\"3:Kestrix Cedar\" Status=\"3:BOARDSTATUS_SLEEP\">\n"
        L"\t\t\t<Software Type=\"Bootloader\" Version=\"1.1.8.0\" CRC=\"7b21d04e\" IsOk=\"False\"/>\n"
        L"\t\t\t<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"abcd\" IsOk=\"False\"/>\n"
        L"\t\t</Board>\n"
        L"\t</PassThruDevice>\n"
        L"</PassThruInterface>\n";
    EXPECT_EQ(DetailsDocument(d), expected);
}

TEST(DetailsDocument, AMainBoardInItsBootloaderShowsNoVoltageAndNoBoardSerials) {
    sDetails d;
    d.serialNumber = L"S";
    d.vehicleMillivolts = 12000;
    d.boards[0] = Board(7, 2, true, false);
    // A CRC of zero must still give one digit, "0", and not an empty attribute.
    d.boards[0].firmwareCrc = 0;
    d.boardSerials[0] = L"never shown";
    const wchar_t* expected =
        L"<PassThruInterface>\n"
        L"\t<PassThruDevice Name=\"RAXO\" SN=\"S\">\n"
        L"\t\t<Board Type=\"7:RAXO\" Status=\"2:BOARDSTATUS_BOOTLOADER\">\n"
        L"\t\t\t<Software Type=\"Bootloader\" Version=\"1.1.8.0\" CRC=\"7b21d04e\" IsOk=\"True\"/>\n"
        L"\t\t\t<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"0\" IsOk=\"False\"/>\n"
        L"\t\t</Board>\n"
        L"\t</PassThruDevice>\n"
        L"</PassThruInterface>\n";
    EXPECT_EQ(DetailsDocument(d), expected);
}

TEST(DetailsDocument, AttributeValuesAreEscapedWithTheFiveEntities) {
    EXPECT_EQ(EscapeXmlAttribute(L"a&b<c>d\"e'f"), L"a&amp;b&lt;c&gt;d&quot;e&apos;f");
    sDetails d;
    d.serialNumber = L"SIM&RAXO<01\"0001";
    // Zero millivolts still gives a Voltage element, with three decimals. It is the main board's
    // state that leaves the element out, not the value.
    d.vehicleMillivolts = 0;
    d.boards[0] = Board(7, 1, true, true);
    d.boardSerials[0] = L"'>";
    // Searched in pieces, since only the escaped attributes matter here.
    const std::wstring doc = DetailsDocument(d);
    EXPECT_NE(doc.find(L"<PassThruDevice Name=\"RAXO\" SN=\"SIM&amp;RAXO&lt;01&quot;0001\">"), std::wstring::npos);
    EXPECT_NE(doc.find(L"<Voltage Type=\"V_VEHICLE\" Value=\"0.000\"/>"), std::wstring::npos);
    EXPECT_NE(doc.find(L"SN=\"&apos;&gt;\">"), std::wstring::npos);
}
