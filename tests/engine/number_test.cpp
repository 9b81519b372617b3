/*
 * Pins the conversions between the text of the panel fields and numbers with tables of inputs and
 * exact results.
 */
#include <gtest/gtest.h>

#include "engine/number.h"

using namespace turnova::engine;

// The whole text has to be a number: blanks around it are dropped and a comma counts as the
// decimal point, but "12a" and the exponent form "1e3" give no value.
TEST(Number, Parse) {
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        {"50", 50}, {"-2000", -2000}, {"+7", 7}, {" 12 ", 12}, {"0.5", 0.5}, {"0,5", 0.5},
        {"-.5", -0.5}, {"", std::nullopt}, {"-", std::nullopt}, {"+", std::nullopt},
        {".", std::nullopt}, {",", std::nullopt}, {"abc", std::nullopt}, {"12a", std::nullopt},
        {"1e3", std::nullopt}, {"--1", std::nullopt}, {"+-1", std::nullopt}};
    for (auto& [text, value] : cases) EXPECT_EQ(parseNumber(text), value) << '"' << text << '"';
}

// Negative zero loses its sign, and 1e20 is written out in digits, not with an exponent.
TEST(Number, FormatIsPlainDecimal) {
    const std::vector<std::pair<double, std::string>> cases = {
        {3000, "3000"}, {-3000, "-3000"}, {-0.0, "0"}, {0.5, "0.5"}, {-2.25, "-2.25"},
        {1e20, "100000000000000000000"}};
    for (auto& [value, text] : cases) EXPECT_EQ(formatNumber(value), text);
}

// A half goes to the even neighbour, so 1.5 and 2.5 both give 2. The last row does not fit 32
// bits; the 32-bit variant clamps to its limits instead of wrapping.
TEST(Number, RoundsHalvesToEven) {
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {2.4999, 2}, {3000000000.5, 3000000000}};
    for (auto& [value, rounded] : cases) EXPECT_EQ(roundHalfEven(value), rounded) << value;
    EXPECT_EQ(roundHalfEven32(1e12), INT32_MAX);
    EXPECT_EQ(roundHalfEven32(-1e12), INT32_MIN);
}
