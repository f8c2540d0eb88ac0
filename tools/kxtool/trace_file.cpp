#include "trace_file.h"

#include <cstdio>

#include "errors.h"
#include "frames.h"

namespace kxtool {

namespace {

void Put32(std::ofstream& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.write(bytes, 4);
}

void Put16(std::ofstream& out, std::uint16_t v) {
    const char bytes[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.write(bytes, 2);
}

constexpr std::uint32_t kLinkTypeCanSocketCan = 227;
constexpr std::uint32_t kCanEffFlag = 0x80000000u;
constexpr std::uint32_t kSocketCanFrameSize = 16;

}  // namespace

cTraceFile::cTraceFile(const std::string& path, eTraceFormat format, std::string channel)
    : m_path(path), m_format(format), m_channel(std::move(channel)) {
    m_out.open(path, std::ios::binary | std::ios::trunc);
    if (!m_out) throw cToolError("cannot write " + path);
    if (m_format == eTraceFormat::Pcap) {
        // The pcap file header, in our own byte order as its magic says.
        Put32(m_out, 0xA1B2C3D4u);
        Put16(m_out, 2);
        Put16(m_out, 4);
        Put32(m_out, 0);  // thiszone
        Put32(m_out, 0);  // sigfigs
        Put32(m_out, 0xFFFF);  // snaplen
        Put32(m_out, kLinkTypeCanSocketCan);
    }
    if (!m_out) throw cToolError("cannot write " + path);
}

bool cTraceFile::Write(std::uint64_t micros, std::uint32_t id, bool extended, const std::uint8_t* data,
                       std::size_t size, bool transmitted) {
    if (size > 8) return false;
    if (m_format == eTraceFormat::CandumpLog) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "(%llu.%06u) ", static_cast<unsigned long long>(micros / 1000000),
                      static_cast<unsigned>(micros % 1000000));
        m_out << stamp << m_channel << ' ' << FormatCanId(id, extended) << '#' << HexBytes(data, size, "")
              << (transmitted ? " T" : "") << '\n';
        return true;
    }
    Put32(m_out, static_cast<std::uint32_t>(micros / 1000000));
    Put32(m_out, static_cast<std::uint32_t>(micros % 1000000));
    Put32(m_out, kSocketCanFrameSize);
    Put32(m_out, kSocketCanFrameSize);
    // struct can_frame: can_id in network byte order in this link type.
    const std::uint32_t canId = (id & (extended ? 0x1FFFFFFFu : 0x7FFu)) | (extended ? kCanEffFlag : 0);
    const char frame[8] = {static_cast<char>(canId >> 24), static_cast<char>(canId >> 16),
                           static_cast<char>(canId >> 8),  static_cast<char>(canId),
                           static_cast<char>(size),        0, 0, 0};
    m_out.write(frame, 8);
    char payload[8] = {};
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(data[i]);
    m_out.write(payload, 8);
    return true;
}

void cTraceFile::Close() {
    m_out.flush();
    const bool good = static_cast<bool>(m_out);
    m_out.close();
    if (!good) throw cToolError("cannot write " + m_path);
}

}  // namespace kxtool
