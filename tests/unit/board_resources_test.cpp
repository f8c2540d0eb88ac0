// The board resource table and the resource list built from board types.
#include <gtest/gtest.h>

#include <map>

#include "session/board_resources.h"
#include "session/engine_family.h"

using namespace kx;

TEST(BoardResources, TableHasItsRowsPerBoardTypeInOneBlockEach) {
    const std::map<int, std::size_t> expected = {{1, 14}, {2, 5},  {3, 12}, {4, 11},  {5, 19},  {6, 11},
                                                 {7, 16}, {8, 30}, {9, 12}, {10, 12}, {11, 15}, {12, 16}};
    std::map<int, std::size_t> counted;
    // Types must not decrease from row to row. A type that came back after a higher one would fail
    // here, so each type forms one block.
    int previous = 0;
    for (const sBoardResourceRow& row : BoardResourceTable()) {
        EXPECT_GE(row.boardType, previous) << "rows of one type stay together";
        previous = row.boardType;
        ++counted[row.boardType];
    }
    // Comparing whole maps also catches a type that is missing or one that was not expected.
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(BoardResourceTable().size(), 173u);
}

TEST(BoardResources, ListFollowsBoardOrderThenTableOrder) {
    // The index is the board's position and gives its address bit, 1 << index: index 3 becomes
    // 0x08. The value is the board type that selects the rows.
    std::array<std::uint8_t, 8> types{};
    types[0] = 7;  // board bit 0x01
    types[3] = 2;  // board bit 0x08
    types[5] = 13; // no rows
    std::vector<sDeviceResource> list = BuildResourceList(types);
    // Type 7 has 16 rows and type 2 has 5, while type 13 adds none. Asserted because the checks
    // below index up to 20.
    ASSERT_EQ(list.size(), 16u + 5u);

    // Board 1, first and a few telling rows of type 7.
    EXPECT_EQ(list[0].address, vexa::cVexaAddress(0x01, 5));
    EXPECT_EQ(list[0].group, 1);
    EXPECT_EQ(list[0].engine, 1u);
    EXPECT_EQ(list[0].pinA, 6u);
    EXPECT_EQ(list[0].pinB, 14u);
    const sDeviceResource j1708 = list[4];
    EXPECT_EQ(j1708.address, vexa::cVexaAddress(0x01, 16));
    EXPECT_EQ(j1708.resourceClass, 1u);
    EXPECT_EQ(j1708.kind, 9u);
    EXPECT_EQ(j1708.engine, 8u);
    EXPECT_EQ(j1708.pinA, 0x1Bu);
    EXPECT_EQ(j1708.pinB, 0x1Cu);
    EXPECT_EQ(list[15].address, vexa::cVexaAddress(0x01, 129));
    EXPECT_EQ(list[15].resourceClass, 4u);
    EXPECT_EQ(list[15].kind, 0x0Bu);

    // Board 4 (bit 0x08), type 2.
    EXPECT_EQ(list[16].address, vexa::cVexaAddress(0x08, 5));
    // Board 4 starts right after the 16 rows of board 1, so its five rows are 16 to 20 and this is
    // the last.
    EXPECT_EQ(list[20].address, vexa::cVexaAddress(0x08, 24));
    EXPECT_EQ(list[20].group, 3);
    EXPECT_EQ(list[20].engine, 2u);
    EXPECT_EQ(list[20].pinA, 1u);
}

TEST(BoardResources, NoBoardsNoResources) {
    EXPECT_TRUE(BuildResourceList({}).empty());
    // Types without rows, even 255, are skipped and not refused.
    EXPECT_TRUE(BuildResourceList({0, 13, 255, 0, 0, 0, 0, 0}).empty());
}

TEST(BoardResources, EngineFamilyOfEachTriple) {
    struct Case {
        std::uint32_t resourceClass, kind, engine;
        eEngineFamily family;
    };
    // The family depends on all three numbers. For class 1, kind 6, engine 3 gives Iso9141 and 4
    // gives Iso14230, but 0 and 9 give Other. For ground the engine makes no difference: 0 and 9
    // give the same family.
    const Case cases[] = {
        {0, 0, 1, eEngineFamily::Can},       {0, 0, 2, eEngineFamily::Iso15765},  {0, 0, 7, eEngineFamily::J1939},
        {2, 3, 0, eEngineFamily::J1850Vpw},  {1, 9, 8, eEngineFamily::J1708},     {1, 0x0A, 0, eEngineFamily::Cec1},
        {1, 7, 0, eEngineFamily::GmUart},    {1, 6, 3, eEngineFamily::Iso9141},   {1, 6, 4, eEngineFamily::Iso14230},
        {4, 0x0B, 0, eEngineFamily::Ground}, {4, 0x0B, 9, eEngineFamily::Ground}, {5, 0x0C, 0, eEngineFamily::Voltage},
        // Rows that no channel ever picks.
        {0, 1, 1, eEngineFamily::Other},     {0, 0, 6, eEngineFamily::Other},     {1, 6, 0, eEngineFamily::Other},
        {1, 6, 9, eEngineFamily::Other},     {1, 5, 0, eEngineFamily::Other},     {2, 4, 0, eEngineFamily::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EngineFamilyOf(c.resourceClass, c.kind, c.engine), c.family)
            << c.resourceClass << "/" << c.kind << "/" << c.engine;
}
