/*
 * Turns the protocol's numeric codes into text for the log. The tables are expanded from the row
 * lists in the header, so a new code is added there and not here. Each Name function looks its
 * value up with a fallback for unknown codes, and the Print function beside it joins that result
 * to the number.
 */
#include "session/vexa_codes.h"

#include "diag/name_table.h"

namespace kx::vexa {

namespace {

// Board rows carry a printed text besides the constant's name. The empty wide literal in front
// makes the joined literal wide.
#define KX_BOARD_TYPE_ROW(name, value, text) {value, L"" text},

const NamedValue kCommands[] = {KX_VEXA_COMMANDS(KX_NAMED_ROW)};
const NamedValue kReturnCodes[] = {KX_VEXA_RETURN_CODES(KX_NAMED_ROW)};
const NamedValue kBoardTypes[] = {KX_VEXA_BOARD_TYPES(KX_BOARD_TYPE_ROW)};
const NamedValue kBoardStatus[] = {KX_VEXA_BOARD_STATUSES(KX_NAMED_ROW)};
const NamedValue kTables[] = {KX_VEXA_TABLE_IDS(KX_NAMED_ROW)};
const NamedValue kIoctls[] = {KX_VEXA_IOCTL_CODES(KX_NAMED_ROW)};

#undef KX_BOARD_TYPE_ROW

}  // namespace

std::wstring CommandName(std::uint16_t command) { return NameOr(kCommands, command, L"?cmd?"); }
std::wstring PrintCommand(std::uint16_t command) { return ValueName(command, CommandName(command)); }

std::wstring ReturnCodeName(std::uint32_t code) { return NameOr(kReturnCodes, code, L"?retval?"); }
// Indications print through this table too; kRxMsgLostCode has no row, so it comes out as
// 267:?retval?.
std::wstring PrintReturnCode(std::uint32_t code) { return ValueName(code, ReturnCodeName(code)); }

std::wstring BoardTypeName(std::uint32_t boardType) { return NameOr(kBoardTypes, boardType, L"?board?"); }
std::wstring PrintBoardType(std::uint32_t boardType) { return ValueName(boardType, BoardTypeName(boardType)); }

std::wstring BoardStatusName(std::uint32_t status) { return NameOr(kBoardStatus, status, L"?status?"); }
std::wstring PrintBoardStatus(std::uint32_t status) { return ValueName(status, BoardStatusName(status)); }

std::wstring TableIdName(std::uint32_t table) { return NameOr(kTables, table, L"?table?"); }
// The ids skip 3, which prints as 3:?table?.
std::wstring PrintTableId(std::uint32_t table) { return ValueName(table, TableIdName(table)); }

std::wstring IoctlCodeName(std::uint32_t code) { return NameOr(kIoctls, code, L"?ioctl?"); }
std::wstring PrintIoctlCode(std::uint32_t code) { return ValueName(code, IoctlCodeName(code)); }

}  // namespace kx::vexa
