// The number forms of the exports and the pictures, on the values where a digit writer goes
// wrong: rounding at the half, zero's sign, leading zeros of the fraction, and the long way.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "numbers.h"

namespace {

using survey::numbers::kWidest;

TEST(Numbers, FixedDecimals) {
    const struct {
        double v;
        int decimals;
        const char *text;
    } cases[] = {
        {0, 0, "0"},          {-5, 0, "-5"},           {2.5, 0, "3"},          {-1.25, 1, "-1.3"},
        {0.05, 2, "0.05"},    {-0.001, 2, "0.00"},     {-0.0, 3, "0.000"},     {12.345678, 6, "12.345678"},
        {1234567.891, 2, "1234567.89"}, {0.000000001, 9, "0.000000001"}, {1e20, 1, "100000000000000000000.0"},
        {-1e20, 0, "-100000000000000000000"},
    };
    for (const auto &c : cases) {
        char b[kWidest];
        EXPECT_EQ(survey::numbers::Fixed(c.v, c.decimals, b), c.text) << c.v << " " << c.decimals;
    }
}

TEST(Numbers, Hundredths) {
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {12.5, "12.5"}, {-3, "-3"}, {0.07, "0.07"}, {0.1, "0.1"}, {-0.001, "0"}, {0.005, "0.01"},
        {123456.789, "123456.79"}, {1e17, "100000000000000000"}, {NAN, "0"}, {INFINITY, "0"},
    };
    for (const auto &c : cases) {
        char b[kWidest];
        EXPECT_EQ(survey::numbers::Hundredths(c.v, b), c.text) << c.v;
    }
}

}  // namespace
