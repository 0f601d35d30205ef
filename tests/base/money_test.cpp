/*
 * Pins down an amount type that holds a 64-bit count of ten-thousandths: its rounding, parsing,
 * printing, arithmetic and behaviour at the ends of its range. Most tests walk a table of decimal
 * texts, turn them into amounts through one parsing helper and compare exactly, so they rest on
 * parsing, whose own table checks the raw counts. Rounding goes half away from zero throughout. A
 * result out of range makes the operators and division throw, while the checked forms and parsing
 * give an empty optional; division by zero gives an empty optional too.
 */
#include "base/money.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace tambo::base {
namespace {

// The ends of the raw range stand for 922337203685477.5807 and -922337203685477.5808. The negative
// side reaches one step further, so the lowest amount has no positive counterpart; several
// overflow cases depend on that.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Parses a value the test relies on; a failure here is reported, not silently zero.
Money M(const char* text) {
    // EXPECT is used because a fatal ASSERT can only stand in a function returning void. After a
    // reported failure the test goes on with zero.
    const std::optional<Money> value = Money::Parse(text);
    EXPECT_TRUE(value.has_value()) << "cannot parse " << text;
    return value.value_or(Money());
}

TEST(MoneyRound2, HalfCentBoundaries) {
    struct Case {
        const char* input;
        const char* cents;
    };
    // Half a cent goes away from zero on both sides: 0.0050 becomes 0.01 and -0.0050 becomes
    // -0.01, while 0.0049 and -0.0049 become zero. The cases noted as doubles would round the
    // wrong way in binary floating point, where the stored value lies just below the half.
    static constexpr Case kCases[] = {
        {"0", "0.00"},        {"0.0049", "0.00"},   {"0.0050", "0.01"},  {"0.0051", "0.01"},
        {"1.2349", "1.23"},   {"1.2350", "1.24"},   {"1.2351", "1.24"},  {"-1.2349", "-1.23"},
        {"-1.2350", "-1.24"}, {"-0.0050", "-0.01"}, {"-0.0049", "0.00"}, {"-0.0001", "0.00"},
        {"2.675", "2.68"},                        // 2.67499999... as a double
        {"-2.675", "-2.68"},  {"1.005", "1.01"},  // 1.00499999... as a double
        {"0.995", "1.00"},    {"-0.995", "-1.00"},  {"1.23", "1.23"},    {"99999999.9950", "100000000.00"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.input);
        const Money rounded = round2(M(c.input));
        EXPECT_EQ(rounded, M(c.cents));
        EXPECT_EQ(rounded.ToFixed2(), c.cents);
        // ToFixed2 rounds by itself, so the text alone would look right for an unrounded amount.
        // One cent is 100 raw units, so whole cents leave no remainder.
        EXPECT_EQ(rounded.Raw() % 100, 0);
    }
}

TEST(MoneyRound2, NegativeValueRoundedToZeroIsPlainZero) {
    // -0.0049 is raw -49, nearer to zero than to one cent. The result must carry no sign, or a
    // text such as "-0.00" could appear.
    const Money rounded = round2(M("-0.0049"));
    EXPECT_TRUE(rounded.IsZero());
    EXPECT_FALSE(rounded.IsNegative());
    EXPECT_EQ(rounded.ToFixed2(), "0.00");
    EXPECT_EQ(rounded.ToPlain(), "0");
}

// The extremes round to values that still fit; the rounding must not overflow on the way.
TEST(MoneyRound2, ExtremesStayInRange) {
    // The highest raw value ends in 5807 and rounds down to 5800, which fits. Adding the half cent
    // of 50 raw units first would pass the 64-bit limit.
    EXPECT_EQ(Money::FromRaw(kMax).Round2().ToFixed2(), "922337203685477.58");
    EXPECT_EQ(Money::FromRaw(kMin).Round2().ToFixed2(), "-922337203685477.58");
    EXPECT_EQ(Money::FromRaw(kMax - 7).Round2().Raw(), kMax - 7);  // ...5800 is already whole cents
}

// Every ten-thousandth in a range against the formula sign * floor(|x| * 100 + 0.50001) / 100,
// evaluated in units of 0.00001 so no binary float is involved.
TEST(MoneyRound2, AgreesWithCentFormulaOverRange) {
    // Covers -3.0000 to 3.0000 in steps of one raw unit, so each position within a cent is met
    // many times on both sides of zero.
    for (std::int64_t raw = -30000; raw <= 30000; ++raw) {
        const std::int64_t mag = raw < 0 ? -raw : raw;
        // With x = mag / 10000, the formula's x * 100 + 0.50001 becomes (mag * 1000 + 50001) /
        // 100000, and the integer division is the floor. For 50 that is 100001 / 100000 = 1 cent;
        // for 49 it is 99001 / 100000 = 0.
        const std::int64_t cents = (mag * 1000 + 50001) / 100000;
        // The sign goes back on only after the floor was taken on the magnitude, which makes
        // negative amounts mirror positive ones. The factor 100 turns cents into raw units.
        const std::int64_t expected = (raw < 0 ? -cents : cents) * 100;
        const Money rounded = Money::FromRaw(raw).Round2();
        ASSERT_EQ(rounded.Raw(), expected) << "raw " << raw;
        // Rounding an already rounded amount must change nothing.
        ASSERT_EQ(rounded.Round2(), rounded) << "raw " << raw;
    }
}

TEST(MoneyParse, AcceptsAndRejects) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> raw;
    };
    // A text needs at least one digit, on either side of the point, and may have one sign, but no
    // spaces, grouping or exponent. Digits past the fourth decimal round half away from zero:
    // 1.23456 gives 12346 and 1.23454 gives 12345. The range is judged after that rounding, so
    // 922337203685477.58075 is refused: it rounds up to one step above the highest amount.
    const Case cases[] = {
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {".", std::nullopt},
        {"-.", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,5", std::nullopt},
        {"1 000", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1-", std::nullopt},
        {"12", 120000},
        {"+2", 20000},
        {"-3.5", -35000},
        {".5", 5000},
        {"-.25", -2500},
        {"7.", 70000},
        {"007.50", 75000},
        {"-0", 0},
        {"0.0001", 1},
        {"0.00005", 1},
        {"-0.00005", -1},
        {"0.00004999", 0},
        {"1.23456", 12346},
        {"1.23454", 12345},
        {"0.99995", 10000},
        {"0.0000500000000000000000001", 1},
        {"922337203685477.5807", kMax},
        {"-922337203685477.5808", kMin},
        {"922337203685477.5808", std::nullopt},
        {"922337203685477.58075", std::nullopt},
        {"-922337203685477.5809", std::nullopt},
        {"922337203685478", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        const std::optional<Money> parsed = Money::Parse(c.text);
        // A mismatch must stop the test here, since the line below reads the parsed value whenever
        // the case expects one.
        ASSERT_EQ(parsed.has_value(), c.raw.has_value());
        if (c.raw) {
            EXPECT_EQ(parsed->Raw(), *c.raw);
        }
    }
}

TEST(MoneyPrint, PlainFixed2Fixed3) {
    struct Case {
        std::int64_t raw;
        const char* plain;
        const char* fixed2;
        const char* fixed3;
    };
    // Each form rounds from the raw value, not from another form: -49 prints as -0.005 with three
    // decimals but 0.00 with two, where rounding -0.005 again would give -0.01. The minus goes
    // when the printed digits are all zero, as for -5 with two decimals. The plain form drops
    // trailing zeros after the point only, so 1000000 is "100".
    static constexpr Case kCases[] = {
        {0, "0", "0.00", "0.000"},
        {125000, "12.5", "12.50", "12.500"},
        {-30000, "-3", "-3.00", "-3.000"},
        {100000, "10", "10.00", "10.000"},
        {1000, "0.1", "0.10", "0.100"},
        {1, "0.0001", "0.00", "0.000"},
        {5, "0.0005", "0.00", "0.001"},
        {-5, "-0.0005", "0.00", "-0.001"},
        {-49, "-0.0049", "0.00", "-0.005"},
        {50, "0.005", "0.01", "0.005"},
        {-50, "-0.005", "-0.01", "-0.005"},
        {12345, "1.2345", "1.23", "1.235"},
        {-12345, "-1.2345", "-1.23", "-1.235"},
        {9999, "0.9999", "1.00", "1.000"},
        {-9995, "-0.9995", "-1.00", "-1.000"},
        {1000000, "100", "100.00", "100.000"},
        {kMax, "922337203685477.5807", "922337203685477.58", "922337203685477.581"},
        {kMin, "-922337203685477.5808", "-922337203685477.58", "-922337203685477.581"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.raw);
        const Money m = Money::FromRaw(c.raw);
        EXPECT_EQ(m.ToPlain(), c.plain);
        EXPECT_EQ(m.ToFixed2(), c.fixed2);
        EXPECT_EQ(m.ToFixed3(), c.fixed3);
    }
}

TEST(MoneyPrint, PlainParsesBackToSameValue) {
    // A step of 7 shares no factor with 10, so the values run through all ten last digits, on both
    // sides of zero.
    for (std::int64_t raw = -20050; raw <= 20050; raw += 7) {
        const Money m = Money::FromRaw(raw);
        const std::optional<Money> back = Money::Parse(m.ToPlain());
        // Checked first because the next line dereferences the optional.
        ASSERT_TRUE(back.has_value()) << m.ToPlain();
        ASSERT_EQ(*back, m) << m.ToPlain();
    }
}

TEST(MoneyArithmetic, ProductRoundsHalfAwayFromZero) {
    struct Case {
        const char* a;
        const char* b;
        const char* product;
    };
    // The raw product is divided by 10000 and rounded: 1.2345 * 0.5 is 12345 * 5000 = 61725000,
    // which gives 6172.5 and so 6173. The size of the result is the same for all four sign pairs.
    // In the last case the raw product is 10^20, so the step before scaling needs more than 64
    // bits.
    static constexpr Case kCases[] = {
        {"2", "3.5", "7"},
        {"12.5", "0", "0"},
        {"1.2345", "0.5", "0.6173"},  // 0.61725
        {"-1.2345", "0.5", "-0.6173"},
        {"1.2345", "-0.5", "-0.6173"},
        {"-1.2345", "-0.5", "0.6173"},
        {"0.0001", "0.5", "0.0001"},  // 0.00005
        {"-0.0001", "0.5", "-0.0001"},
        {"0.0001", "0.4999", "0"},  // 0.00004999
        {"-0.0001", "0.4999", "0"},
        {"3.3333", "3", "9.9999"},
        {"1.5", "1.5", "2.25"},
        {"19.99", "3.333", "66.6267"},  // 66.62667
        {"-19.99", "3.333", "-66.6267"},
        {"1000000", "1000000", "1000000000000"},  // raw product exceeds 64 bits before scaling
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " * " + c.b);
        const Money a = M(c.a);
        const Money b = M(c.b);
        EXPECT_EQ(a * b, M(c.product));
        // Swapping the factors must not change the rounded result.
        EXPECT_EQ(b * a, M(c.product));
    }
}

TEST(MoneyArithmetic, QuotientRoundsHalfAwayFromZero) {
    struct Case {
        const char* dividend;
        const char* divisor;
        const char* quotient;
    };
    // The dividend is multiplied by 10000 before dividing, to keep four decimals: 2 / 3 is 20000 *
    // 10000 / 30000 = 6666.67, rounded to 6667. For 0.0001 / 2 the raw quotient is exactly 0.5 and
    // goes up to 1; for 0.0001 / 3 it is 0.33 and goes to 0.
    static constexpr Case kCases[] = {
        {"10", "4", "2.5"},
        {"1", "3", "0.3333"},
        {"2", "3", "0.6667"},
        {"-2", "3", "-0.6667"},
        {"2", "-3", "-0.6667"},
        {"-2", "-3", "0.6667"},
        {"0.0001", "2", "0.0001"},  // 0.00005
        {"-0.0001", "2", "-0.0001"},
        {"0.0001", "-2", "-0.0001"},
        {"0.0001", "3", "0"},
        {"-0.0001", "3", "0"},
        {"1", "0.0001", "10000"},
        {"0", "7", "0"},
        {"100000000000", "0.5", "200000000000"},  // scaled dividend exceeds 64 bits
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.dividend) + " / " + c.divisor);
        const std::optional<Money> q = Divide(M(c.dividend), M(c.divisor));
        ASSERT_TRUE(q.has_value());
        EXPECT_EQ(*q, M(c.quotient));
    }
}

TEST(MoneyArithmetic, DivideByZeroGivesNothing) {
    // A zero divisor, even under a zero dividend, is answered with an empty optional and not an
    // exception, so callers can tell it from overflow, which throws.
    for (const char* dividend : {"5", "-5", "0", "0.0001"}) {
        SCOPED_TRACE(dividend);
        EXPECT_FALSE(Divide(M(dividend), Money()).has_value());
    }
}

TEST(MoneyArithmetic, SumsSignsAndOrder) {
    Money total = M("10.10");
    total += M("0.20");
    total -= M("0.05");
    EXPECT_EQ(total, M("10.25"));
    EXPECT_EQ(M("1.1") + M("2.2"), M("3.3"));  // 3.3000000000000003 in binary floating point
    EXPECT_EQ(M("1") - M("1.0001"), M("-0.0001"));
    EXPECT_EQ(-M("2.5"), M("-2.5"));
    EXPECT_EQ(M("-2.5").Abs(), M("2.5"));
    // FromUnits takes whole units, so -3 is stored as raw -30000.
    EXPECT_EQ(Money::FromUnits(-3), M("-3"));
    // One raw step either side of zero is enough to decide order and sign.
    EXPECT_LT(M("-0.0001"), Money());
    EXPECT_GT(M("0.0001"), Money());
    EXPECT_TRUE(M("-0.0001").IsNegative());
    EXPECT_FALSE(M("0").IsNegative());
}

TEST(MoneyOverflow, EveryOperationRefusesToLeaveTheRange) {
    const Money max = Money::FromRaw(kMax);
    const Money min = Money::FromRaw(kMin);
    const Money tick = Money::FromRaw(1);
    struct Case {
        const char* name;
        // The operation is wrapped in a function so that it runs inside the try block below;
        // evaluated directly, it would throw while the table is being built.
        std::function<Money()> operation;
        const char* message;
    };
    // The message shows the operands in plain form with their own signs, hence "- -0.0001". Abs of
    // the lowest amount reports the negation it would need. FromUnits shows the unit count as
    // passed: 9223372036854775 is over the limit of 922337203685477 whole units. Dividing the
    // lowest amount by -1 overflows by a single step.
    const Case cases[] = {
        {"add", [&] { return max + tick; }, "Amount out of range: 922337203685477.5807 + 0.0001"},
        {"add negative", [&] { return min + -tick; }, "Amount out of range: -922337203685477.5808 + -0.0001"},
        {"subtract", [&] { return min - tick; }, "Amount out of range: -922337203685477.5808 - 0.0001"},
        {"subtract negative", [&] { return max - -tick; },
         "Amount out of range: 922337203685477.5807 - -0.0001"},
        {"add in place",
         [&] {
             Money m = max;
             return m += tick;
         },
         "Amount out of range: 922337203685477.5807 + 0.0001"},
        {"subtract in place",
         [&] {
             Money m = min;
             return m -= tick;
         },
         "Amount out of range: -922337203685477.5808 - 0.0001"},
        {"multiply", [&] { return max * M("2"); }, "Amount out of range: 922337203685477.5807 * 2"},
        {"multiply large", [&] { return M("1000000000") * M("1000000000"); },
         "Amount out of range: 1000000000 * 1000000000"},
        {"multiply negative", [&] { return min * M("-1"); },
         "Amount out of range: -922337203685477.5808 * -1"},
        {"negate minimum", [&] { return -min; }, "Amount out of range: -(-922337203685477.5808)"},
        {"abs of minimum", [&] { return min.Abs(); }, "Amount out of range: -(-922337203685477.5808)"},
        {"units", [] { return Money::FromUnits(kMax / 1000); },
         "Amount out of range: 9223372036854775 units"},
        {"divide", [&] { return Divide(max, M("0.5")).value(); },
         "Amount out of range: 922337203685477.5807 / 0.5"},
        {"divide minimum by minus one", [&] { return Divide(min, M("-1")).value(); },
         "Amount out of range: -922337203685477.5808 / -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const Money wrong = c.operation();
            // Reached only if the operation returned a value; the text then shows which wrong
            // amount came out.
            ADD_FAILURE() << "no overflow, gave " << wrong.ToPlain();
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ(e.what(), c.message);
            // The handler catches the standard type, so callers may do the same; the cast checks
            // that the object thrown is the money type itself.
            EXPECT_NE(dynamic_cast<const MoneyOverflow*>(&e), nullptr);
        }
    }
}

TEST(MoneyOverflow, ResultsAtTheEdgeOfTheRangeAreFine) {
    const Money max = Money::FromRaw(kMax);
    const Money min = Money::FromRaw(kMin);
    const Money tick = Money::FromRaw(1);
    // These sums touch the limit without passing it at any step; the order matters, since max +
    // tick on its own would throw.
    EXPECT_EQ((max - tick) + tick, max);
    EXPECT_EQ((min + tick) - tick, min);
    // The two ends differ in size by one step, so their sum is raw -1.
    EXPECT_EQ(min + max, -tick);
    EXPECT_EQ(-max, min + tick);
    EXPECT_EQ(max.Abs(), max);
    EXPECT_EQ((min + tick).Abs(), max);
    EXPECT_EQ(max * M("1"), max);
    EXPECT_EQ(min * M("1"), min);
    EXPECT_EQ(max * M("-1"), -max);
    EXPECT_EQ(Divide(min, M("1")), min);
    EXPECT_EQ(Divide(max, M("-1")), -max);
    // Integer division cuts the limit to 922337203685477 whole units, the most that FromUnits can
    // take; multiplying back gives the raw count expected.
    EXPECT_EQ(Money::FromUnits(kMax / Money::kScale).Raw(), kMax / Money::kScale * Money::kScale);
}

TEST(MoneyOverflow, CheckedFormsGiveNothingInsteadOfThrowing) {
    const Money max = Money::FromRaw(kMax);
    const Money min = Money::FromRaw(kMin);
    const Money tick = Money::FromRaw(1);
    EXPECT_FALSE(CheckedAdd(max, tick).has_value());
    EXPECT_FALSE(CheckedAdd(min, -tick).has_value());
    EXPECT_FALSE(CheckedSubtract(min, tick).has_value());
    // Zero minus the lowest amount is its negation, one step above the highest, so subtraction has
    // to refuse it as well.
    EXPECT_FALSE(CheckedSubtract(Money(), min).has_value());
    EXPECT_FALSE(CheckedMultiply(max, M("1.0001")).has_value());
    // Within the range the checked forms agree with the operators, rounding included: 0.61725
    // becomes 0.6173 here too.
    EXPECT_EQ(CheckedAdd(M("1.1"), M("2.2")), M("3.3"));
    EXPECT_EQ(CheckedSubtract(M("1"), M("1.0001")), M("-0.0001"));
    EXPECT_EQ(CheckedMultiply(M("1.2345"), M("0.5")), M("0.6173"));
}

TEST(MoneyParse, ErrorTextSaysWhy) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The form of the text is judged before its size: the long number ending in x already has too
    // many digits, yet it is called no amount and not out of range. The message repeats the input
    // unchanged.
    static constexpr Case kCases[] = {
        {"abc", "Not an amount: abc"},
        {"1,5", "Not an amount: 1,5"},
        {"", "Not an amount: "},
        {"99999999999999999999x", "Not an amount: 99999999999999999999x"},
        {"922337203685477.5808", "Amount out of range: 922337203685477.5808"},
        {"-922337203685477.5809", "Amount out of range: -922337203685477.5809"},
        {"99999999999999999999999", "Amount out of range: 99999999999999999999999"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(Money::Parse(c.text, error).has_value());
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    // The lowest amount must parse although its magnitude is one step too large for a positive
    // amount.
    EXPECT_EQ(Money::Parse("-922337203685477.5808", error), Money::FromRaw(kMin));
}

}  // namespace
}  // namespace tambo::base
