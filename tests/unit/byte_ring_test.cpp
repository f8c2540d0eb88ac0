// The byte ring under the FIFOs and the line discipline: contents across
// the wrap at the end of the storage, and the storage it touches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "link/byte_ring.h"

using kx::cByteRing;

namespace {

std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13);
    return bytes;
}

}  // namespace

// Random appends, removals at both ends and reads at any offset, checked
// against a deque after every step: every wrap position is crossed many times.
TEST(ByteRing, ContentsMatchAPlainQueueAcrossTheWrap) {
    for (std::size_t capacity : {1u, 7u, 64u, 4099u}) {
        SCOPED_TRACE(capacity);
        cByteRing ring(capacity);
        std::deque<std::uint8_t> model;
        std::mt19937 random(static_cast<std::uint32_t>(capacity));
        for (int step = 0; step < 20000; ++step) {
            const std::size_t op = random() % 4;
            if (op == 0 || op == 1) {
                const std::size_t n = random() % (ring.Free() + 1);
                const auto bytes = Bytes(n, static_cast<std::uint8_t>(step));
                ring.Append(bytes.data(), n);
                model.insert(model.end(), bytes.begin(), bytes.end());
            } else if (op == 2) {
                const std::size_t n = random() % (model.size() + 1);
                ring.DropFront(n);
                model.erase(model.begin(), model.begin() + static_cast<long>(n));
            } else {
                const std::size_t n = random() % (model.size() / 4 + 1);
                ring.DropBack(n);
                model.erase(model.end() - static_cast<long>(n), model.end());
            }
            ASSERT_EQ(ring.Size(), model.size());
            ASSERT_EQ(ring.Free(), capacity - model.size());
            const std::size_t offset = model.empty() ? 0 : random() % model.size();
            std::vector<std::uint8_t> out(model.size() - offset);
            ring.CopyOut(offset, out.data(), out.size());
            ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin() + static_cast<long>(offset))) << "step " << step;
            if (!model.empty()) ASSERT_EQ(ring[model.size() - 1], model.back());
        }
    }
}

// However much passes through, a ring that empties between records writes
// no further into its storage than the most it has held at once; only
// holding records across the end of the storage reaches all of it.
TEST(ByteRing, StorageTouchedFollowsThePeakHeld) {
    enum class eEmpty { DropFront, DropBack, Clear };
    struct Case {
        const char* name;
        eEmpty how;
        std::size_t record;
        std::size_t heldAtOnce;  // records in the ring before it empties
        std::size_t touched;
    } cases[] = {
        {"one record at a time, taken from the front", eEmpty::DropFront, 100, 1, 100},
        {"one record at a time, removed from the back", eEmpty::DropBack, 100, 1, 100},
        {"one record at a time, cleared", eEmpty::Clear, 100, 1, 100},
        {"three at a time", eEmpty::DropFront, 100, 3, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cByteRing ring(1 << 16);
        const auto bytes = Bytes(c.record, 1);
        for (int round = 0; round < 5000; ++round) {
            for (std::size_t i = 0; i < c.heldAtOnce; ++i) ring.Append(bytes.data(), bytes.size());
            if (c.how == eEmpty::DropFront) {
                for (std::size_t i = 0; i < c.heldAtOnce; ++i) ring.DropFront(c.record);
            } else if (c.how == eEmpty::DropBack) {
                ring.DropBack(ring.Size());
            } else {
                ring.Clear();
            }
        }
        EXPECT_TRUE(ring.Empty());
        EXPECT_EQ(ring.Touched(), c.touched);
    }

    // Never empty: the position walks on, across the end of the storage.
    cByteRing ring(1000);
    const auto bytes = Bytes(100, 2);
    ring.Append(bytes.data(), bytes.size());
    for (int round = 0; round < 20; ++round) {
        ring.Append(bytes.data(), bytes.size());
        ring.DropFront(bytes.size());
    }
    EXPECT_EQ(ring.Touched(), 1000u);
    std::vector<std::uint8_t> out(100);
    ring.CopyOut(0, out.data(), out.size());
    EXPECT_EQ(out, bytes);
}
