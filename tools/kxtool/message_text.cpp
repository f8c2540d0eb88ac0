#include "message_text.h"

#include <algorithm>
#include <cstdio>

#include "frames.h"

namespace kxtool {

namespace {

struct sWord {
    std::uint32_t bit;
    const char* word;
};

constexpr sWord kRxWords[] = {
    {TX_MSG_TYPE, "echo"},       {START_OF_MESSAGE, "start"},        {RX_BREAK, "break"},
    {TX_INDICATION, "txdone"},   {ISO15765_PADDING_ERROR, "paderr"}, {ISO15765_ADDR_TYPE, "extaddr"},
    {CAN_29BIT_ID, "29bit"},
};

struct sParts {
    std::string id = "-";
    bool extended = false;
    const std::uint8_t* data;
    std::size_t size;
};

sParts Split(const PASSTHRU_MSG& msg, bool hasId) {
    const std::size_t size = std::min<std::size_t>(msg.DataSize, PASSTHRU_MSG_DATA_SIZE);
    sParts parts{"-", false, msg.Data, size};
    if (hasId && size >= 4) {
        const std::uint32_t id = std::uint32_t{msg.Data[0]} << 24 | std::uint32_t{msg.Data[1]} << 16 |
                                 std::uint32_t{msg.Data[2]} << 8 | msg.Data[3];
        parts.extended = (msg.RxStatus & CAN_29BIT_ID) != 0 || id > 0x7FF;
        parts.id = FormatCanId(id, parts.extended);
        parts.data += 4;
        parts.size -= 4;
    }
    return parts;
}

}  // namespace

std::vector<std::string> RxStatusWords(std::uint32_t rxStatus) {
    std::vector<std::string> words;
    std::uint32_t rest = rxStatus;
    for (const auto& w : kRxWords)
        if (rxStatus & w.bit) {
            words.push_back(w.word);
            rest &= ~w.bit;
        }
    if (rest) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(rest));
        words.push_back(text);
    }
    return words;
}

std::string MessageLine(const PASSTHRU_MSG& msg, bool hasId, double seconds, const std::string& channel) {
    const sParts parts = Split(msg, hasId);
    char head[96];
    std::snprintf(head, sizeof head, "%12.6f  %s  %s  %-8s  [%zu]  ", seconds, channel.c_str(),
                  (msg.RxStatus & TX_MSG_TYPE) ? "TX" : "RX", parts.id.c_str(), parts.size);
    std::string line = head + HexBytes(parts.data, parts.size);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // 29 bits show in the identifier's width already.
    for (const auto& word : RxStatusWords(msg.RxStatus & ~std::uint32_t{CAN_29BIT_ID})) line += "  " + word;
    return line;
}

std::string MessageJson(const PASSTHRU_MSG& msg, bool hasId, double seconds, const std::string& channel) {
    const sParts parts = Split(msg, hasId);
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", seconds);
    std::string json = std::string("{\"time\":") + time + ",\"channel\":" + JsonString(channel) + ",\"dir\":\"" +
                       ((msg.RxStatus & TX_MSG_TYPE) ? "tx" : "rx") + "\"";
    if (hasId) json += ",\"id\":" + JsonString(parts.id) + ",\"extended\":" + (parts.extended ? "true" : "false");
    json += ",\"len\":" + std::to_string(parts.size) + ",\"data\":" + JsonString(HexBytes(parts.data, parts.size, ""));
    json += ",\"flags\":[";
    bool first = true;
    for (const auto& word : RxStatusWords(msg.RxStatus)) {
        json += (first ? "" : ",") + JsonString(word);
        first = false;
    }
    return json + "]}";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace kxtool
