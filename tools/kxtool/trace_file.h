// Trace files of the CAN frames a monitor sees, in the formats the usual
// tools read:
//   candump log  "(1767323045.123456) kestrix0 7E8#04410C0D48000000", one
//                frame a line; a frame this device sent ends in " T"
//                (can-utils' canplayer and log2asc, python-can's LogReader);
//   pcap         LINKTYPE_CAN_SOCKETCAN (227): the 16-byte SocketCAN frame,
//                identifier big-endian with bit 31 for 29 bits, microsecond
//                timestamps (Wireshark, tshark). Written by kxtool itself on
//                both systems, as the format is small.
// Only CAN frames fit (up to 8 data bytes); Write returns false for any
// other message and writes nothing.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace kxtool {

enum class eTraceFormat { CandumpLog, Pcap };

class cTraceFile {
public:
    // Creates (truncates) `path`. Throws cToolError when it cannot.
    cTraceFile(const std::string& path, eTraceFormat format, std::string channel);

    // `micros` are microseconds since 1970.
    bool Write(std::uint64_t micros, std::uint32_t id, bool extended, const std::uint8_t* data, std::size_t size,
               bool transmitted);
    // Flushes; throws cToolError when the file could not be written.
    void Close();

private:
    std::string m_path;
    eTraceFormat m_format;
    std::string m_channel;
    std::ofstream m_out;
};

}  // namespace kxtool
