// Which connector pins are switched, and to what: a channel endpoint, the
// ground switch or the programmable voltage source of a board. One per
// device; a pin has at most one owner.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace kxsim {

class cPinMap {
public:
    // Owners are 16-bit address values (board byte low, resource byte high).
    using tOwner = std::uint16_t;

    // Whether every non-zero pin of the pair is free or already owned by `owner`.
    bool Available(tOwner owner, std::uint32_t pinA, std::uint32_t pinB) const {
        return FreeFor(owner, pinA) && FreeFor(owner, pinB);
    }
    // Gives the non-zero pins of the pair to `owner`; false (nothing changed)
    // when one of them belongs to another owner.
    bool Connect(tOwner owner, std::uint32_t pinA, std::uint32_t pinB) {
        if (!Available(owner, pinA, pinB)) return false;
        if (pinA != 0) m_owner[pinA] = owner;
        if (pinB != 0) m_owner[pinB] = owner;
        return true;
    }
    // Frees the pins of the pair that `owner` holds.
    void Disconnect(tOwner owner, std::uint32_t pinA, std::uint32_t pinB) {
        for (std::uint32_t pin : {pinA, pinB}) {
            auto it = m_owner.find(pin);
            if (pin != 0 && it != m_owner.end() && it->second == owner) m_owner.erase(it);
        }
    }
    // Frees every pin of `owner`.
    void Release(tOwner owner) {
        for (auto it = m_owner.begin(); it != m_owner.end();) it = it->second == owner ? m_owner.erase(it) : ++it;
    }
    void ReleaseAll() { m_owner.clear(); }

    std::vector<std::uint32_t> PinsOf(tOwner owner) const {
        std::vector<std::uint32_t> out;
        for (const auto& [pin, who] : m_owner)
            if (who == owner) out.push_back(pin);
        return out;
    }
    const std::map<std::uint32_t, tOwner>& All() const { return m_owner; }

private:
    bool FreeFor(tOwner owner, std::uint32_t pin) const {
        if (pin == 0) return true;
        auto it = m_owner.find(pin);
        return it == m_owner.end() || it->second == owner;
    }

    std::map<std::uint32_t, tOwner> m_owner;
};

}  // namespace kxsim
