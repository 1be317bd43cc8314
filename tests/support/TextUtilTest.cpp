/*
 * Runs the trim helpers of support::text through one table, each row pairing a helper with an
 * input and the exact text that must remain. The rows differ mainly in which blanks a helper
 * removes and which it must leave.
 */
#include "support/TextUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace {

using Trim = std::function<std::string_view(std::string_view)>;

struct TrimCase
{
    const char *label;
    Trim trim;
    std::string input;
    std::string expected;
};

std::ostream &operator<<(std::ostream &os, const TrimCase &c) { return os << c.label; }

class TrimHelpers : public testing::TestWithParam<TrimCase>
{
};

TEST_P(TrimHelpers, TakeExactlyTheCharactersTheirNamesSay)
{
    const auto &c = GetParam();
    EXPECT_EQ(c.trim(c.input), c.expected);
}

namespace t = support::text;
// Mirrored blanks around the x, so a character missed on either side shows up in the result.
const std::string kAll = " \t\v\r\f x \f\r\v\t ";

// Trimming stops at the first character outside the helper's set, even if more blanks follow. The
// NUL row passes explicit lengths, as a plain literal would end at its first NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimHelpers,
    testing::Values(TrimCase{"Spaces", t::TrimSpaces, "  \tx\t  ", "\tx\t"},
                    TrimCase{"TrailingSpaces", t::TrimTrailingSpaces, "  x  ", "  x"},
                    TrimCase{"SpaceTab", t::TrimSpaceTab, " \t\vx\v\t ", "\vx\v"},
                    TrimCase{"SpaceTabVt", t::TrimSpaceTabVt, " \t\v\rx\r\v\t ", "\rx\r"},
                    TrimCase{"SpaceTabCrVtFf", t::TrimSpaceTabCrVtFf, kAll, "x"},
                    TrimCase{"LineFeedIsNeverTrimmed", t::TrimSpaceTabCrVtFf, "\n x \n", "\n x \n"},
                    TrimCase{"OnlyBlanksGiveEmpty", t::TrimSpaceTabCrVtFf, " \t\r\v\f", ""},
                    TrimCase{"EmptyStaysEmpty", t::TrimSpaces, "", ""},
                    TrimCase{"NulIsNoBlank", t::TrimSpaceTabCrVtFf, std::string(" \0x\0 ", 5), std::string("\0x\0", 3)}),
    [](const testing::TestParamInfo<TrimCase> &info) { return std::string(info.param.label); });

} // namespace
