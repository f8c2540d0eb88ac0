// A bus of a kind without a model of its own: a frame sent by one node is
// logged and handed to every other node unchanged, at once. Frames of the
// device reach only nodes outside it.
#pragma once

#include <cstdint>
#include <vector>

#include "bus/bus.h"

namespace kxsim {

class iByteNode {
public:
    virtual void OnBusMessage(const std::vector<std::uint8_t>& message, std::uint32_t flags, std::uint64_t micros) = 0;
    virtual bool OnDevice() const { return false; }

protected:
    ~iByteNode() = default;
};

class cLoopbackBus final : public cBus {
public:
    using cBus::cBus;

    void Attach(iByteNode* node);
    void Detach(iByteNode* node);
    void Transmit(iByteNode* sender, const std::vector<std::uint8_t>& message, std::uint32_t flags);
    bool Inject(const std::vector<std::uint8_t>& message, std::uint32_t flags) override;

private:
    std::vector<iByteNode*> m_nodes;
};

}  // namespace kxsim
