/*
 * Answers two separate questions about a ProtocolID: whether it is accepted, and which pins,
 * engine and channel class serve it. Acceptance comes from a numeric range plus a list, the rest
 * from the row table, so a new protocol outside the range needs an entry in both.
 */
#include "session/protocol_table.h"

#include <algorithm>
#include <iterator>

#include "j2534.h"

namespace kx {

namespace {

using C = eChannelClass;

const std::vector<sProtocolRow> kRows = {
    {J1850VPW, 2, 0, {2, 3, 0}, C::J1850VPW},
    {J1850VPW_PS, 0, 0, {2, 3, 0}, C::J1850VPW},
    {CAN, 6, 14, {0, 0, 1}, C::HSCAN},
    {CAN_PS, 0, 0, {0, 0, 1}, C::HSCAN},
    {ISO15765, 6, 14, {0, 0, 2}, C::HSISO15765},
    {ISO15765_PS, 0, 0, {0, 0, 2}, C::HSISO15765},
    {J1939_PS, 0, 0, {0, 0, 7}, C::J1939},
    {J1708_PS, 0, 0, {1, 9, 8}, C::J1708},
    {ISO9141, 7, 15, {1, 6, 3}, C::ISO9141},
    {ISO9141_PS, 0, 0, {1, 6, 3}, C::ISO9141},
    {ISO14230, 7, 15, {1, 6, 4}, C::ISO14230},
    {ISO14230_PS, 0, 0, {1, 6, 4}, C::ISO14230},
    {GM_UART_PS, 0, 0, {1, 7, 0}, C::GMUart},
    {KX_CEC1_PS, 0, 0, {1, 0x0A, 0}, C::Cec1},
};

// J1850PWM_PS, SW_ISO15765_PS, SW_CAN_PS, UART_ECHO_BYTE_PS and KX_KW82_PS are accepted here but
// have no row in kRows.
const std::uint32_t kJ2534_2Accepted[] = {
    J1850VPW_PS,   J1850PWM_PS, ISO9141_PS,        ISO14230_PS, CAN_PS,     ISO15765_PS, SW_ISO15765_PS,
    SW_CAN_PS,     GM_UART_PS,  UART_ECHO_BYTE_PS, J1708_PS,    KX_CEC1_PS, KX_KW82_PS,  J1939_PS,
};

bool IsKLine(std::uint32_t protocolId) {
    return protocolId == ISO9141 || protocolId == ISO14230 || protocolId == ISO9141_PS || protocolId == ISO14230_PS;
}

}  // namespace

const std::vector<sProtocolRow>& ProtocolTable() { return kRows; }

std::optional<sProtocolRow> FindProtocolRow(std::uint32_t protocolId, std::uint32_t connectFlags) {
    for (sProtocolRow row : kRows) {
        if (row.protocolId != protocolId) continue;
        // The loop variable is a copy, so clearing pin B leaves the shared table intact. ISO9141
        // goes from (7, 15) to (7, 0), which still does not count as pin-selected; the _PS rows
        // are (0, 0) already.
        if (IsKLine(protocolId) && (connectFlags & ISO9141_K_LINE_ONLY)) row.pinB = 0;
        return row;
    }
    return std::nullopt;
}

bool IsJ2534_1ProtocolId(std::uint32_t protocolId) { return protocolId >= J1850VPW && protocolId <= SCI_B_TRANS; }

bool IsAcceptedProtocolId(std::uint32_t protocolId) {
    return IsJ2534_1ProtocolId(protocolId) ||
           std::find(std::begin(kJ2534_2Accepted), std::end(kJ2534_2Accepted), protocolId) != std::end(kJ2534_2Accepted);
}

}  // namespace kx
