/*
 * Checks the conversions between the register's VAT rates, the text in the boxes and the command
 * 96 line that programs them. Special rates travel as codes from 100.00 to 100.02 and are shown as
 * names, while typed text is cleaned and checked before it goes into the line.
 */
#include "config/vat_rates.h"

#include <gtest/gtest.h>

namespace tambo::config {
namespace {

TEST(VatRates, DisplayNamesTheSpecialRates) {
    EXPECT_EQ(DisplayVatRate("100.00"), "Scutita");
    EXPECT_EQ(DisplayVatRate(" 100.01"), "Non Taxabila");
    EXPECT_EQ(DisplayVatRate("100.02 "), "Inactiva");
    EXPECT_EQ(DisplayVatRate(" 19.00 "), "19.00");
}

TEST(VatRates, TypedRates) {
    struct Case {
        const char* typed;
        bool ok;
        const char* sent;
    };
    // Blanks and percent signs are dropped and a comma becomes a point, but decimals are not
    // added: "9,5" gives "9.5". The limit of 100 is included. "100.01" is refused as a number, and
    // "1e2" is refused although it would equal 100.
    const Case cases[] = {
        {"19", true, "19"},
        {"9,5", true, "9.5"},
        {"19 %", true, "19"},
        {"%21,00", true, "21.00"},
        {"0", true, "0"},
        {"100", true, "100"},
        {"Scutita", true, "0.00"},
        {"Non Taxabila", true, "0.00"},
        {"Inactiva", true, "100.02"},
        {"101", false, nullptr},
        {"-1", false, nullptr},
        {"100.01", false, nullptr},
        {"", false, nullptr},
        {"abc", false, nullptr},
        {"%", false, nullptr},
        {"1e2", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string sent;
        std::string error;
        ASSERT_EQ(CheckVatRate(c.typed, sent, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(sent, c.sent);
        } else {
            EXPECT_EQ(error, kVatInvalid);
        }
    }
}

TEST(VatRates, LineCarriesTheFourRatesAndStopsAtTheFirstBadBox) {
    std::string line;
    // Neither -1 nor a box index, so the check after success proves that the function sets it.
    int invalid = 99;
    std::string error;
    ASSERT_TRUE(BuildVatRatesLine({"19", "9,00", "Scutita", "Inactiva"}, line, invalid, error));
    // The literals break after each \x08 because a hex escape would take the digits that follow as
    // its own. The first 08h closes an empty field ahead of the rates.
    EXPECT_EQ(line,
              "96,\x08"
              "19\x08"
              "9.00\x08"
              "0.00\x08"
              "100.02");
    EXPECT_EQ(invalid, -1);
    // Boxes 1 and 2 are both out of range; the lower index is reported.
    EXPECT_FALSE(BuildVatRatesLine({"19", "101", "-1", "5"}, line, invalid, error));
    EXPECT_EQ(invalid, 1);
    EXPECT_EQ(error, kVatInvalid);
}

}  // namespace
}  // namespace tambo::config
