// Timed actions of one device model: transmissions, confirmations, periodic
// messages, delayed answers, the return after a reset. Single-threaded: the
// model runs due actions when it is advanced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace kxsim {

class cScheduler {
public:
    using tAction = std::function<void()>;
    using tId = std::uint64_t;

    // Runs `action` once the clock reaches `dueMicros`. Actions due at the
    // same time run in the order they were scheduled.
    tId At(std::uint64_t dueMicros, tAction action) {
        const tId id = ++m_lastId;
        m_byTime.emplace(std::make_pair(dueMicros, id), std::move(action));
        m_due.emplace(id, dueMicros);
        return id;
    }
    // Forgets an action that has not run; harmless for one that has.
    void Cancel(tId id) {
        auto it = m_due.find(id);
        if (it == m_due.end()) return;
        m_byTime.erase(std::make_pair(it->second, id));
        m_due.erase(it);
    }
    bool Pending(tId id) const { return m_due.count(id) != 0; }

    // Runs every action due at or before `now` in time order, including
    // actions that those actions schedule for no later than `now`. While an
    // action runs, Current() is its due time: what it schedules counts from
    // the moment it was due, not from `now`, so a late Advance loses no time.
    void RunDue(std::uint64_t now) {
        while (!m_byTime.empty() && m_byTime.begin()->first.first <= now) {
            auto it = m_byTime.begin();
            tAction action = std::move(it->second);
            m_current = it->first.first;
            m_due.erase(it->first.second);
            m_byTime.erase(it);
            m_running = true;
            action();
            m_running = false;
        }
    }
    // The due time of the running action, if one runs.
    std::optional<std::uint64_t> Current() const {
        if (!m_running) return std::nullopt;
        return m_current;
    }
    std::optional<std::uint64_t> NextDue() const {
        if (m_byTime.empty()) return std::nullopt;
        return m_byTime.begin()->first.first;
    }
    void Clear() {
        m_byTime.clear();
        m_due.clear();
    }

private:
    std::map<std::pair<std::uint64_t, tId>, tAction> m_byTime;
    std::map<tId, std::uint64_t> m_due;
    tId m_lastId = 0;
    std::uint64_t m_current = 0;
    bool m_running = false;
};

}  // namespace kxsim
