#include "details.h"

#include <cctype>
#include <utility>

#include "errors.h"
#include "format.h"

namespace kxtool::details {

namespace {

// An element of the document: name, attributes in order, children.
struct sElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<sElement> children;

    const std::string* Attribute(const std::string& key) const {
        for (const auto& a : attributes)
            if (a.first == key) return &a.second;
        return nullptr;
    }
};

// Reader of the subset of XML the library writes: elements with attributes,
// no text content, the five predefined entities in attribute values.
class cReader {
public:
    explicit cReader(const std::string& text) : m_text(text) {}

    sElement Document() {
        SkipBlanks();
        sElement root = Element();
        SkipBlanks();
        if (m_pos != m_text.size()) Fail("text after the root element");
        return root;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw cToolError("the device details cannot be read: " + what + " at offset " + std::to_string(m_pos));
    }

    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }

    void SkipBlanks() {
        while (!AtEnd() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    }

    void Expect(char c) {
        if (Peek() != c) Fail(std::string("'") + c + "' expected");
        ++m_pos;
    }

    std::string Name() {
        const std::size_t start = m_pos;
        while (!AtEnd()) {
            const char c = m_text[m_pos];
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':')) break;
            ++m_pos;
        }
        if (m_pos == start) Fail("a name expected");
        return m_text.substr(start, m_pos - start);
    }

    std::string Value() {
        Expect('"');
        std::string value;
        while (Peek() != '"') {
            if (AtEnd()) Fail("unterminated attribute value");
            const char c = m_text[m_pos++];
            if (c != '&') {
                value += c;
                continue;
            }
            static const std::pair<const char*, char> kEntities[] = {
                {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
            bool known = false;
            for (const auto& entity : kEntities) {
                const std::string name = entity.first;
                if (m_text.compare(m_pos, name.size(), name) == 0) {
                    value += entity.second;
                    m_pos += name.size();
                    known = true;
                    break;
                }
            }
            if (!known) Fail("unknown entity");
        }
        ++m_pos;
        return value;
    }

    sElement Element() {
        Expect('<');
        sElement element;
        element.name = Name();
        for (;;) {
            SkipBlanks();
            if (Peek() == '/') {
                ++m_pos;
                Expect('>');
                return element;
            }
            if (Peek() == '>') {
                ++m_pos;
                break;
            }
            std::string key = Name();
            SkipBlanks();
            Expect('=');
            SkipBlanks();
            element.attributes.emplace_back(std::move(key), Value());
        }
        for (;;) {
            SkipBlanks();
            if (AtEnd()) Fail("</" + element.name + "> missing");
            if (m_text.compare(m_pos, 2, "</") == 0) {
                m_pos += 2;
                if (Name() != element.name) Fail("</" + element.name + "> expected");
                SkipBlanks();
                Expect('>');
                return element;
            }
            if (Peek() != '<') Fail("text content");
            element.children.push_back(Element());
        }
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

std::string AttributeOr(const sElement& element, const std::string& key, const std::string& fallback = {}) {
    const std::string* value = element.Attribute(key);
    return value ? *value : fallback;
}

// "7:RAXO" gives "RAXO"; a text without the value prefix stays as it is.
std::string AfterValue(const std::string& text) {
    const auto colon = text.find(':');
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
    const sElement root = cReader(xml).Document();
    if (root.name != "PassThruInterface") throw cToolError("the device details cannot be read: root is " + root.name);
    const sElement* deviceElement = nullptr;
    for (const auto& child : root.children)
        if (child.name == "PassThruDevice") deviceElement = &child;
    if (!deviceElement) throw cToolError("the device details cannot be read: no PassThruDevice");

    sDevice device;
    device.name = AttributeOr(*deviceElement, "Name");
    device.serial = AttributeOr(*deviceElement, "SN");
    for (const auto& child : deviceElement->children) {
        if (child.name == "Voltage") {
            if (const std::string* value = child.Attribute("Value")) device.vehicleVolts = *value;
        } else if (child.name == "Board") {
            sBoard board;
            board.type = AttributeOr(child, "Type");
            board.status = AttributeOr(child, "Status");
            board.serial = AttributeOr(child, "SN");
            for (const auto& software : child.children) {
                if (software.name != "Software") continue;
                const std::string kind = AttributeOr(software, "Type");
                sSoftware* slot = kind == "Bootloader" ? &board.bootloader
                                  : kind == "Firmware" ? &board.firmware
                                                       : nullptr;
                if (!slot) continue;
                slot->present = true;
                slot->version = AttributeOr(software, "Version");
                slot->crc = AttributeOr(software, "CRC");
                slot->ok = AttributeOr(software, "IsOk") == "True";
            }
            device.boards.push_back(std::move(board));
        }
    }
    return device;
}

void PrintBoards(std::ostream& out, const std::vector<sBoard>& boards) {
    format::cTable table({"TYPE", "STATUS", "SERIAL", "BOOTLOADER", "BL-CRC", "FIRMWARE", "FW-CRC", "STATE"});
    for (const auto& board : boards)
        table.Add({AfterValue(board.type), StatusWord(board.status), OrDash(board.serial),
                   OrDash(board.bootloader.version), OrDash(board.bootloader.crc), OrDash(board.firmware.version),
                   OrDash(board.firmware.crc), State(board)});
    table.Print(out);
}

}  // namespace kxtool::details
