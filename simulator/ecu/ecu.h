// A simulated ECU: a diagnostic service joined to a bus by the transport
// adapter of that bus's kind. Built by the factory (ecu_factory.h) from its
// scenario entry; it stays on its bus until destroyed.
#pragma once

#include <string>
#include <vector>

namespace kxsim {

class iEcu {
public:
    virtual ~iEcu() = default;
    virtual const std::string& Name() const = 0;
    // A control command for this ECU (kxsim's control input, tests): its
    // words after the ECU's name. Answers "ok ..." or "error: ...".
    virtual std::string Control(const std::vector<std::string>& words) = 0;
};

}  // namespace kxsim
