/*
 * Pins down how an ID becomes a block number and how that number becomes the path of a database
 * file. One table checks the number, its text and the joined path for the same ID, so the three
 * cannot drift apart; the other keeps the ID fixed and varies only the root.
 */
#include "records/RecordStore.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct BlockCase
{
    const char *label;
    int32_t id;
    int32_t block;
};

class BlockNumber : public testing::TestWithParam<BlockCase>
{
};

TEST_P(BlockNumber, RoundsHalfToEvenAndSendsNegativesToZero)
{
    const BlockCase &c = GetParam();
    EXPECT_EQ(records::RecordBlockNumber(c.id), c.block);
    EXPECT_EQ(records::idpath(c.id), std::to_string(c.block));
    EXPECT_EQ(records::idAkte("/srv/AKTEN", c.id), "/srv/AKTEN/" + std::to_string(c.block) + ".MDB");
}

// The block is id / 1000 rounded to the nearest whole number, a tie going to the even neighbour:
// 1500 gives 1.5 and so 2, 2500 gives 2.5 and also 2. INT32_MAX gives 2147483.647 and so 2147484;
// adding 500 in 32 bits before dividing would overflow there.
INSTANTIATE_TEST_SUITE_P(Table, BlockNumber,
                         testing::Values(BlockCase{"Zero", 0, 0}, BlockCase{"Id499", 499, 0},
                                         BlockCase{"Id500HalfToEvenZero", 500, 0}, BlockCase{"Id501", 501, 1},
                                         BlockCase{"Id1000", 1000, 1}, BlockCase{"Id1499", 1499, 1},
                                         BlockCase{"Id1500HalfUpToEven", 1500, 2},
                                         BlockCase{"Id2500HalfDownToEven", 2500, 2}, BlockCase{"Id2501", 2501, 3},
                                         BlockCase{"Id3500HalfUpToEven", 3500, 4},
                                         BlockCase{"MinusFive", -5, 0}, BlockCase{"Minus1500", -1500, 0},
                                         BlockCase{"MinusMax", INT32_MIN, 0},
                                         BlockCase{"Max", INT32_MAX, 2147484}),
                         [](const testing::TestParamInfo<BlockCase> &info) { return info.param.label; });

struct PathCase
{
    const char *label;
    const char *root;
    const char *path;
};

class DatabasePath : public testing::TestWithParam<PathCase>
{
};

// ID 1500 gives block 2 in every case. The separator is inserted whatever the root looks like, so
// a trailing one doubles.
TEST_P(DatabasePath, JoinsRootAndBlockAsPlainText)
{
    EXPECT_EQ(records::idAkte(GetParam().root, 1500), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(Roots, DatabasePath,
                         testing::Values(PathCase{"Plain", "/srv/AKTEN", "/srv/AKTEN/2.MDB"},
                                         PathCase{"TrailingSeparatorDoubles", "/srv/AKTEN/", "/srv/AKTEN//2.MDB"},
                                         PathCase{"EmptyRootStartsWithSeparator", "", "/2.MDB"}),
                         [](const testing::TestParamInfo<PathCase> &info) { return info.param.label; });

} // namespace
