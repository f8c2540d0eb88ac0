/*
 * Reads the library's XML details document into an sDevice and prints its boards as a table. Parse
 * works in a fixed order: it checks entities on the raw text, because the reader's tree no longer
 * tells them from plain text, then the structure, and then copies the attributes. A malformed
 * document throws cToolError, while a missing name, serial or version just stays empty. Parse
 * keeps texts such as "7:RAXO" whole; PrintBoards strips the number when it shows them.
 */
#include "details.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cctype>
#include <sstream>
#include <string>
#include <utility>

#include "errors.h"
#include "format.h"

namespace kxtool::details {

namespace {

// Boost.PropertyTree's XML reader keeps an element's attributes under the
// child "<xmlattr>" and its text, with the blanks around it trimmed, as the
// element's data.
using tTree = boost::property_tree::ptree;

constexpr const char* kAttributes = "<xmlattr>";

[[noreturn]] void Unreadable(const std::string& what) {
    throw cToolError("the device details cannot be read: " + what);
}

// The reader copies an entity it does not know as it stands; a document of
// the library's has only the five predefined ones and character references.
void CheckEntities(const std::string& xml) {
    static const char* const kKnown[] = {"amp;", "lt;", "gt;", "quot;", "apos;", "#"};
    for (std::size_t at = xml.find('&'); at != std::string::npos; at = xml.find('&', at + 1)) {
        bool known = false;
        // The semicolon belongs to each name, so "&ampx" is unknown, while "#" leaves character
        // references to the reader. An '&' that ends the text matches nothing and is refused too.
        for (const char* entity : kKnown)
            if (xml.compare(at + 1, std::char_traits<char>::length(entity), entity) == 0) known = true;
        if (!known) Unreadable("unknown entity at offset " + std::to_string(at));
    }
}

// Elements have attributes and children, never text.
void CheckNoText(const tTree& element, const std::string& name) {
    if (!element.data().empty()) Unreadable("text content in " + name);
    // Attribute values are the data of the nodes under "<xmlattr>", so descending into that child
    // would refuse any element with a non-empty attribute.
    for (const auto& child : element)
        if (child.first != kAttributes) CheckNoText(child.second, child.first);
}

std::string AttributeOr(const tTree& element, const std::string& key, const std::string& fallback = {}) {
    return element.get(std::string(kAttributes) + "." + key, fallback);
}

// "7:RAXO" gives "RAXO"; a text without the value prefix stays as it is.
std::string AfterValue(const std::string& text) {
    const auto colon = text.find(':');
    // Only digits before the first colon count as a value: "12:A:B" gives "A:B", while "A7:B" and
    // ":B" stay whole.
    if (colon == std::string::npos || colon == 0) return text;
    for (std::size_t i = 0; i < colon; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return text;
    return text.substr(colon + 1);
}

// "1:BOARDSTATUS_FIRMWARE" gives "firmware".
std::string StatusWord(const std::string& status) {
    std::string word = AfterValue(status);
    const std::string prefix = "BOARDSTATUS_";
    if (word.compare(0, prefix.size(), prefix) != 0) return word;
    word = word.substr(prefix.size());
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

std::string State(const sBoard& board) {
    // A missing Software entry counts the same as one that is not OK, so a board with neither
    // reads as both invalid.
    const bool blBad = !board.bootloader.present || !board.bootloader.ok;
    const bool fwBad = !board.firmware.present || !board.firmware.ok;
    if (blBad && fwBad) return "bootloader and firmware invalid";
    if (blBad) return "bootloader invalid";
    if (fwBad) return "firmware invalid";
    return "OK";
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

sDevice Parse(const std::string& xml) {
    CheckEntities(xml);
    tTree document;
    try {
        std::istringstream in(xml);
        boost::property_tree::read_xml(in, document, boost::property_tree::xml_parser::trim_whitespace);
    } catch (const boost::property_tree::xml_parser_error& e) {
        Unreadable(e.message() + " on line " + std::to_string(e.line()));
    }
    // The reader keeps comments as nodes too, so a comment beside the root makes the size 2 and
    // the document is refused.
    if (document.size() != 1) Unreadable("one root element expected");
    const auto& [rootName, root] = document.front();
    if (rootName != "PassThruInterface") Unreadable("root is " + rootName);
    CheckNoText(root, rootName);
    const tTree* deviceElement = nullptr;
    // With several PassThruDevice elements the last one wins. The pointer leads into `document`,
    // which has to outlive it.
    for (const auto& child : root)
        if (child.first == "PassThruDevice") deviceElement = &child.second;
    if (!deviceElement) Unreadable("no PassThruDevice");

    sDevice device;
    device.name = AttributeOr(*deviceElement, "Name");
    device.serial = AttributeOr(*deviceElement, "SN");
    for (const auto& [childName, child] : *deviceElement) {
        if (childName == "Voltage") {
            if (auto value = child.get_optional<std::string>(std::string(kAttributes) + ".Value"))
                device.vehicleVolts = *value;
        } else if (childName == "Board") {
            sBoard board;
            board.type = AttributeOr(child, "Type");
            board.status = AttributeOr(child, "Status");
            board.serial = AttributeOr(child, "SN");
            for (const auto& [softwareName, software] : child) {
                if (softwareName != "Software") continue;
                const std::string kind = AttributeOr(software, "Type");
                // Another Type gives null and is skipped; a second entry of the same Type
                // overwrites the first.
                sSoftware* slot = kind == "Bootloader" ? &board.bootloader
                                  : kind == "Firmware" ? &board.firmware
                                                       : nullptr;
                if (!slot) continue;
                slot->present = true;
                slot->version = AttributeOr(software, "Version");
                slot->crc = AttributeOr(software, "CRC");
                // Exact match: "true", "1" or a missing attribute count as not OK, and State then
                // reports that part invalid.
                slot->ok = AttributeOr(software, "IsOk") == "True";
            }
            device.boards.push_back(std::move(board));
        }
    }
    return device;
}

void PrintBoards(std::ostream& out, const std::vector<sBoard>& boards) {
    format::cTable table({"TYPE", "STATUS", "SERIAL", "BOOTLOADER", "BL-CRC", "FIRMWARE", "FW-CRC", "STATE"});
    // The cells must follow the order of the eight headings. A board with good firmware but no
    // bootloader entry shows "-" for BOOTLOADER and BL-CRC, and "bootloader invalid" as its state.
    for (const auto& board : boards)
        table.Add({AfterValue(board.type), StatusWord(board.status), OrDash(board.serial),
                   OrDash(board.bootloader.version), OrDash(board.bootloader.crc), OrDash(board.firmware.version),
                   OrDash(board.firmware.crc), State(board)});
    table.Print(out);
}

}  // namespace kxtool::details
