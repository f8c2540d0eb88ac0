// The K-line rules that need no device: the baud-rate rule, the ISO 14230
// header analysis, the receive checks of both protocols and the reading of a
// five-baud initialisation's report. cISOSerial (channels/cISOSerial.h)
// applies them; they are free functions so that tests and the fuzz target
// reach them without a session.
#pragma once

#include <cstdint>
#include <string>

#include "j2534.h"
#include "session/payload_traffic.h"

namespace kx {

// Any rate from 5 to 500000 bit/s.
bool IsValidKLineBaudRate(std::uint32_t baud);

// The device's receive-error bit, the one status bit that reaches RxStatus.
constexpr std::uint32_t kKLineRxError = 0x40000000u;

// What the header of an ISO 14230 message says about its size.
struct sKwpHeaderRule {
    std::uint32_t minimum = 1;
    std::uint32_t maximum = PASSTHRU_MSG_DATA_SIZE;
    std::uint32_t specified = 0;      // the length the header gives; 0: none
    const wchar_t* format = nullptr;  // the format's name; null for address mode 01
};

// The header analysis over `size` message bytes (at least four of them
// readable when size allows): the format index from FMT (+1 separate length
// byte, +2 target and source, +4 when the application supplies the checksum
// byte because of CHECKSUM_DISABLED), its size range from the write table or,
// for periodic and repeat messages, from the periodic table, and the
// specified length. Raises ERR_INVALID_MSG for DataSize 0, a size below the
// minimum, and a size other than the specified length.
//
// Address mode 01 (FMT 0x40..0x7F) has no header rule; its range is 1..4128,
// but for periodic and repeat messages at most 255, the most a device table
// entry carries (a longer one would be cut short on the device).
sKwpHeaderRule AnalyseKwpHeader(const std::uint8_t* data, std::uint32_t size, bool periodic, bool checksumDisabled);

// The receive check of one record. `record.status` may gain kKLineRxError
// (a bad checksum in sniff mode). Returns false when the record is to be
// dropped; the reason has been written to the debug log.
struct sKLineRxPolicy {
    bool sniff = false;
    bool checksumDisabled = false;
    bool sevenBit = false;  // DATA_BITS 1: the calculated sum keeps its low seven bits
};
bool CheckIso9141Record(vexa::sRxRecord& record, const sKLineRxPolicy& policy);
bool CheckIso14230Record(vexa::sRxRecord& record, const sKLineRxPolicy& policy);

// Sum of the bytes modulo 256, in seven bits when `sevenBit`.
std::uint8_t KLineChecksum(vexa::cByteSpan bytes, bool sevenBit);

// A five-baud initialisation's report, read for the application: how many
// key bytes go into its array, and the refusal when the initialisation did
// not succeed (status STATUS_NOERROR when it did).
struct sFiveBaudOutcome {
    std::uint32_t keyBytes = 0;  // bytes copied into the output array, never more than its capacity
    std::uint8_t key[2] = {0, 0};
    std::int32_t status = STATUS_NOERROR;
    std::wstring text;
};
// `retval`: eSuccess, eInitTimeout or eFiveBaudInitFailed; `bytes`: what the
// device reported (address read back, sync, KB1, KB2, extra bytes), `count`
// the number it claimed; `capacity` the output array's NumOfBytes on entry.
// Writes the report's log lines.
sFiveBaudOutcome ReadFiveBaudReport(std::uint32_t retval, std::uint32_t count, vexa::cByteSpan bytes,
                                    std::uint32_t capacity);

}  // namespace kx
