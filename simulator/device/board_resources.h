// The resources that each board type carries, as the device's firmware knows
// them (the library's board resource table): protocol engines (the endpoints channels open), ground switches and
// programmable voltage sources, each with the connector pins it can switch.
//
// One resource number may appear in several rows with different pins (a
// K-line engine on pin 7, on pins 7 and 15, or on pin 11): each row is one
// pin pair the resource accepts. Rows of one board and sharing group use the
// same hardware and exclude each other on a real board.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "session/board_resources.h"
#include "session/engine_family.h"

namespace kxsim {

// Resource numbers of the two pin-switching resources.
inline constexpr std::uint8_t kVoltageSourceResource = 128;  // class 5, kind 0x0C
inline constexpr std::uint8_t kGroundSwitchResource = 129;   // class 4, kind 0x0B

// What a resource is for: the library's reading of its class, kind and engine.
using eFamily = kx::eEngineFamily;
eFamily FamilyOf(const kx::sBoardResourceRow& row);

// Whether a board type carries a resource number.
bool HasResource(std::uint8_t boardType, std::uint8_t resource);
// The family of a resource number on a board type; None when absent.
eFamily ResourceFamily(std::uint8_t boardType, std::uint8_t resource);
// Whether the resource accepts the pin pair (exactly as one of its rows).
bool AcceptsPins(std::uint8_t boardType, std::uint8_t resource, std::uint32_t pinA, std::uint32_t pinB);
// The raw-CAN resource that an ISO 15765 resource shares its bus with (same
// group and pins, engine 1); none for any other resource.
std::optional<std::uint8_t> IsoPartnerOf(std::uint8_t boardType, std::uint8_t resource);

}  // namespace kxsim
