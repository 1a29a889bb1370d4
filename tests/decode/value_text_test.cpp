/*
 * Tests that ValueText prints a float with up to seven significant digits and no trailing zeros,
 * as in 101.05 and 1234567, and that negative zero prints as 0, not -0.
 */
#include "decode/value_text.h"

#include <gtest/gtest.h>

namespace korvan {
namespace {

TEST(ValueText, GeneralFormatWithSevenSignificantDigits) {
  const std::pair<float, const char*> cases[] = {{9.202f, "9.202"},   {0.212f, "0.212"},       {-6.113f, "-6.113"},
                                                 {101.05f, "101.05"}, {77.0f, "77"},           {0.0f, "0"},
                                                 {-0.0f, "0"},        {281.272f, "281.272"},   {-0.009f, "-0.009"},
                                                 {0.001f, "0.001"},   {1234567.0f, "1234567"}, {255.0f, "255"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(ValueText(value), text) << text;
}

}  // namespace
}  // namespace korvan
