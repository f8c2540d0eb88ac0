// kxtool's portable parts: status names and failure lines, tables and
// fields, progress output, the details document and the registration file.
#include <gtest/gtest.h>

#include <sstream>

#include "details.h"
#include "errors.h"
#include "format.h"
#include "registration.h"

using namespace kxtool;

TEST(KxtoolFormat, StatusNamesAndFailureLines) {
    // Known codes print their name alone. The others print the decimal number and a tag for their
    // range: 0x1B becomes 27 with J2534-1, 0x10003 becomes 65539 with J2534-2, and a negative
    // status is tagged as a return value.
    const struct {
        std::int32_t status;
        const char* name;
    } cases[] = {
        {0x00, "STATUS_NOERROR"},
        {0x08, "ERR_DEVICE_NOT_CONNECTED"},
        {0x1A, "ERR_INVALID_DEVICE_ID"},
        {0x1E, "ERR_INVALID_IOCTL_PARAM_ID"},
        {0x10002, "ERR_RESOURCE_IN_USE"},
        {0x1B, "27:?J2534-1?"},
        {0x10003, "65539:?J2534-2?"},
        {-1, "-1:?retval?"},
    };
    for (const auto& c : cases) EXPECT_EQ(format::StatusName(c.status), c.name) << c.status;

    // The line joins the function, the status name and the library's own text with a colon and a
    // space.
    const cPassThruFailure failure("PassThruOpen", 0x08, "No Kestrix's detected. Please connect one and retry.");
    EXPECT_EQ(format::FailureLine(failure),
              "PassThruOpen: ERR_DEVICE_NOT_CONNECTED: No Kestrix's detected. Please connect one and retry.");
}

TEST(KxtoolFormat, TablesAndFields) {
    // A column is as wide as its longest cell plus two spaces. "RAXO #000124 (in use)" has 21
    // characters, so ADDRESS starts after 23. The row without an address must end without trailing
    // spaces.
    format::cTable table({"NAME", "ADDRESS"});
    table.Add({"RAXO #000123", "USB\\VID_3A7C&PID_0432\\SIMRAXO010001230"});
    table.Add({"RAXO #000124 (in use)", ""});
    std::ostringstream out;
    table.Print(out);
    EXPECT_EQ(out.str(),
              "NAME                   ADDRESS\n"
              "RAXO #000123           USB\\VID_3A7C&PID_0432\\SIMRAXO010001230\n"
              "RAXO #000124 (in use)\n");

    // The value starts after ten characters: "battery" has seven and gets three spaces. A key too
    // long for that still gets one space, so key and value never run together.
    EXPECT_EQ(format::Field("battery", "12.600 V"), "battery   12.600 V");
    EXPECT_EQ(format::Field("a-very-long-key", "v"), "a-very-long-key v");
    // Millivolts print as volts with three decimals, and the zeros after the point must stay: 5 is
    // 0.005, not 0.5.
    const struct {
        std::uint32_t mv;
        const char* text;
    } volts[] = {{12600, "12.600 V"}, {0, "0.000 V"}, {5, "0.005 V"}, {20000, "20.000 V"}};
    for (const auto& v : volts) EXPECT_EQ(format::Volts(v.mv), v.text);
}

TEST(KxtoolFormat, ProgressPlainLinesAndTerminalBar) {
    // A total of 0 means the length is unknown and prints dashes instead of a percentage. In plain
    // output the reports at 50 and 150 of 1000 (5% and 15%) add no line, while 0%, 10% and 100%
    // do, which keeps a log short.
    const struct {
        const char* text;
        std::uint32_t position, total;
    } events[] = {
        {"Erasing", 0, 0},       {"Writing firmware", 0, 1000},   {"Writing firmware", 50, 1000},
        {"Writing firmware", 100, 1000}, {"Writing firmware", 150, 1000}, {"Writing firmware", 1000, 1000},
    };
    std::ostringstream plain;
    format::cProgressPrinter lines(plain, /*terminal=*/false, 80);
    for (const auto& e : events) lines.Report(e.text, e.position, e.total);
    lines.Finish();
    EXPECT_EQ(plain.str(),
              "  --  0/0  Erasing\n"
              "  0%  0/1000  Writing firmware\n"
              " 10%  100/1000  Writing firmware\n"
              "100%  1000/1000  Writing firmware\n");

    std::ostringstream screen;
    format::cProgressPrinter bar(screen, /*terminal=*/true, 80);
    // The bar has 30 cells, so 500 of 1000 fills 15. The carriage return redraws the line in
    // place.
    bar.Report("Writing firmware", 500, 1000);
    // A changed text starts a new line even where it is the beginning of the old one, so the
    // finished step stays on the screen.
    bar.Report("Writing", 1000, 1000);
    bar.Report("Checking", 0, 0);
    // Finish ends the last bar's line; in the plain output above it had nothing to add.
    bar.Finish();
    EXPECT_EQ(screen.str(),
              "\r[###############---------------]  50%  Writing firmware"
              "\n\r[##############################] 100%  Writing"
              "\n\r[------------------------------]   --  Checking\n");
}

namespace {

// Three boards for three cases: all in order with a serial, no serial and invalid firmware, and an
// unknown type with both programs invalid. The device's SN holds all five predefined XML entities,
// so that decoding is covered too.
const char* const kDetails =
    "<PassThruInterface>\n"
    "\t<PassThruDevice Name=\"RAXO\" SN=\"SIM&amp;RAXO&lt;1&gt;&quot;&apos;\">\n"
    "\t\t<Voltage Type=\"V_VEHICLE\" Value=\"12.600\"/>\n"
    "\t\t<Board Type=\"7:RAXO\" Status=\"1:BOARDSTATUS_FIRMWARE\" SN=\"SIMRAXO010001230\">\n"
    "\t\t\t<Software Type=\"Bootloader\" Version=\"1.0.2.0\" CRC=\"3f2a11c0\" IsOk=\"True\"/>\n"
    "\t\t\t<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"77aa0012\" IsOk=\"True\"/>\n"
    "\t\t</Board>\n"
    "\t\t<Board Type=\"2:Kestrix Birch\" Status=\"2:BOARDSTATUS_BOOTLOADER\">\n"
    "\t\t\t<Software Type=\"Bootloader\" Version=\"1.0.0.4\" CRC=\"91c2\" IsOk=\"True\"/>\n"
    "\t\t\t<Software Type=\"Firmware\" Version=\"0.0.0.0\" CRC=\"0\" IsOk=\"False\"/>\n"
    "\t\t</Board>\n"
    "\t\t<Board Type=\"99:?board?\" Status=\"3:BOARDSTATUS_SLEEP\">\n"
    "\t\t\t<Software Type=\"Bootloader\" Version=\"0.0.0.0\" CRC=\"0\" IsOk=\"False\"/>\n"
    "\t\t\t<Software Type=\"Firmware\" Version=\"0.0.0.0\" CRC=\"0\" IsOk=\"False\"/>\n"
    "\t\t</Board>\n"
    "\t</PassThruDevice>\n"
    "</PassThruInterface>\n";

}  // namespace

TEST(KxtoolDetails, ReadsTheDocumentAndPrintsTheBoards) {
    const details::sDevice device = details::Parse(kDetails);
    EXPECT_EQ(device.name, "RAXO");
    EXPECT_EQ(device.serial, "SIM&RAXO<1>\"'");
    // Asserted, not expected, because the next line dereferences it; the board count below guards
    // the indexing in the same way.
    ASSERT_TRUE(device.vehicleVolts);
    EXPECT_EQ(*device.vehicleVolts, "12.600");
    ASSERT_EQ(device.boards.size(), 3u);
    EXPECT_EQ(device.boards[0].firmware.crc, "77aa0012");
    EXPECT_TRUE(device.boards[1].bootloader.ok);
    EXPECT_FALSE(device.boards[1].firmware.ok);

    std::ostringstream out;
    details::PrintBoards(out, device.boards);
    // The printer drops the number before the colon and the BOARDSTATUS_ prefix, so
    // "1:BOARDSTATUS_FIRMWARE" shows as "firmware". A missing serial shows as a dash. STATE comes
    // from the two IsOk flags and names each program that is invalid.
    EXPECT_EQ(out.str(),
              "TYPE           STATUS      SERIAL            BOOTLOADER  BL-CRC    FIRMWARE  FW-CRC    STATE\n"
              "RAXO           firmware    SIMRAXO010001230  1.0.2.0     3f2a11c0  1.2.2.0   77aa0012  OK\n"
              "Kestrix Birch  bootloader  -                 1.0.0.4     91c2      0.0.0.0   0         firmware invalid\n"
              "?board?        sleep       -                 0.0.0.0     0         0.0.0.0   0         "
              "bootloader and firmware invalid\n");

    // A main board in its bootloader: no voltage, no serials on the boards.
    const details::sDevice bare = details::Parse(
        "<PassThruInterface>\n\t<PassThruDevice Name=\"RAXO\" SN=\"X\">\n"
        "\t\t<Board Type=\"7:RAXO\" Status=\"2:BOARDSTATUS_BOOTLOADER\">\n"
        "\t\t\t<Software Type=\"Bootloader\" Version=\"1.0.2.0\" CRC=\"1\" IsOk=\"True\"/>\n"
        "\t\t\t<Software Type=\"Firmware\" Version=\"1.2.2.0\" CRC=\"2\" IsOk=\"False\"/>\n"
        "\t\t</Board>\n\t</PassThruDevice>\n</PassThruInterface>\n");
    // A missing voltage stays distinct from a reading of zero, and neither it nor a missing SN
    // makes Parse throw.
    EXPECT_FALSE(bare.vehicleVolts);
    ASSERT_EQ(bare.boards.size(), 1u);
    EXPECT_EQ(bare.boards[0].serial, "");
}

TEST(KxtoolDetails, RefusesWhatIsNotADetailsDocument) {
    // Two kinds of refusal: text that is not well-formed XML, such as an unclosed element, an
    // unknown entity or a second root, and well-formed XML with the wrong content, such as another
    // root, no device, or text in the device's place. Both must end in cToolError.
    const char* const broken[] = {
        "",
        "<PassThruInterface>",
        "<PassThruInterface></PassThruDevice>",
        "<Other/>",
        "<PassThruInterface/>",
        "<PassThruInterface>text</PassThruInterface>",
        "<PassThruInterface><PassThruDevice SN=\"&bad;\"/></PassThruInterface>",
        "<PassThruInterface><PassThruDevice SN=\"open/></PassThruInterface>",
        "<PassThruInterface/><PassThruInterface/>",
    };
    for (const char* text : broken) EXPECT_THROW(details::Parse(text), cToolError) << text;
}

TEST(KxtoolRegistration, DocumentKeysAndOwnership) {
    registration::cJson keep = {{"DebugEnable", 1}, {"CAN", false}, {"FUNCTION_LIB", "/old/lib.so"}};
    const auto doc = registration::Document("/opt/kx/lib/libkexpt432.so", "/opt/kx/bin/kxtool", keep);

    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected = {"NAME", "VENDOR", "FUNCTION_LIB", "CONFIG_APP"};
    for (const auto& key : registration::ProtocolKeys()) expected.push_back(key);
    for (const auto& key : registration::UnsupportedProtocolKeys()) expected.push_back(key);
    expected.push_back("DebugEnable");
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(doc["J1850PWM"], false);
    EXPECT_EQ(doc["SCI_B_TRANS"], false);
    EXPECT_EQ(doc["FUNCTION_LIB"], "/opt/kx/lib/libkexpt432.so");
    EXPECT_EQ(doc["CONFIG_APP"], "/opt/kx/bin/kxtool");
    EXPECT_EQ(doc["CAN"], true);
    EXPECT_EQ(doc["DebugEnable"], 1);
    EXPECT_EQ(registration::ProtocolKeys().size(), 14u);

    const struct {
        registration::cJson doc;
        bool ours;
    } cases[] = {
        {doc, true},
        {{{"NAME", "RAXO"}, {"VENDOR", "Other Inc."}}, false},
        {{{"NAME", "Other"}, {"VENDOR", "Valtern Inc."}}, false},
        {{{"NAME", "RAXO"}}, false},
        {{{"NAME", 1}, {"VENDOR", "Valtern Inc."}}, false},
        {registration::cJson::array(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(registration::IsOurs(c.doc), c.ours) << c.doc.dump();
}

TEST(KxtoolRegistration, ToolLibraryOfARegisteredLibrary) {
    // kxtool's J2534 integers are 32 bits: beside a registered unsigned long
    // library it loads the other.
    EXPECT_EQ(registration::ToolLibrary("/opt/kx/lib/libkexpt432_ulong.so"), "/opt/kx/lib/libkexpt432.so");
    EXPECT_EQ(registration::ToolLibrary("/opt/kx/lib/libkexpt432.so"), "/opt/kx/lib/libkexpt432.so");
    EXPECT_EQ(registration::ToolLibrary("/opt/other/libelse.so"), "/opt/other/libelse.so");
}
