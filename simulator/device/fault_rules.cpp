#include "device/fault_rules.h"

#include <utility>

namespace kxsim {

namespace {

constexpr std::pair<eFaultAction, const char*> kNames[] = {
    {eFaultAction::Withhold, "withhold"},       {eFaultAction::Delay, "delay"},
    {eFaultAction::Answer, "answer"},           {eFaultAction::Short, "short"},
    {eFaultAction::WrongSource, "wrong-source"}, {eFaultAction::WrongMaj, "wrong-maj"},
    {eFaultAction::Duplicate, "duplicate"},     {eFaultAction::DropLink, "drop-link"},
    {eFaultAction::Garbage, "garbage"},
};

}  // namespace

const char* FaultActionName(eFaultAction action) {
    for (const auto& [a, name] : kNames)
        if (a == action) return name;
    return "?";
}

std::optional<eFaultAction> FaultActionFromName(const std::string& name) {
    for (const auto& [a, n] : kNames)
        if (name == n) return a;
    // The comparison is exact, so "Delay" with a capital gives no value.
    return std::nullopt;
}

}  // namespace kxsim
