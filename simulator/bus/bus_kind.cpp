#include "bus/bus_kind.h"

namespace kxsim {

namespace {

struct sKindName {
    eBusKind kind;
    const char* name;
};

constexpr sKindName kKinds[] = {
    {eBusKind::Can, "can"},   {eBusKind::KLine, "kline"}, {eBusKind::J1850Vpw, "vpw"},
    {eBusKind::J1708, "j1708"}, {eBusKind::Uart, "uart"},  {eBusKind::Cec1, "cec1"},
    {eBusKind::Loopback, "loopback"},
};

}  // namespace

const char* BusKindName(eBusKind kind) {
    for (const auto& k : kKinds)
        if (k.kind == kind) return k.name;
    // Reached by a kind that has no row in kKinds; BusKindFromName does not accept "?" back.
    return "?";
}

// The match is exact and case-sensitive: "can" gives Can, while "CAN" gives nullopt.
std::optional<eBusKind> BusKindFromName(const std::string& name) {
    for (const auto& k : kKinds)
        if (name == k.name) return k.kind;
    return std::nullopt;
}

const char* BusTimingName(eBusTiming timing) { return timing == eBusTiming::Wire ? "wire" : "instant"; }

std::optional<eBusTiming> BusTimingFromName(const std::string& name) {
    if (name == "instant") return eBusTiming::Instant;
    if (name == "wire") return eBusTiming::Wire;
    return std::nullopt;
}

}  // namespace kxsim
