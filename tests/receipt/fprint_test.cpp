/*
 * Checks how FPrint text lines become register command lines: first the letter of a line, then its
 * conversion, the discount and VAT helpers, and last CommandBuilder, which fills the inputs of a
 * command. Most tests are tables of a line with the exact text expected for it, run through
 * Convert on a port that stays closed. The article lookup is replaced by a recorder and the VAT
 * rates are set by hand, so each answer depends on the row alone. The fixture is new for each
 * test, but within a table the recorded lookups carry over and are cleared before they are
 * counted.
 */
#include "receipt/fprint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "temp_dir.h"

namespace tambo::receipt {
namespace {

using base::Money;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// "{TAB}" and "{SEP}" stand for the bytes 09h and 08h, so that expected lines stay readable.
std::string Bytes(std::string text) {
    // Handles one mark after the other. Each five-character mark shrinks to a single byte, so the
    // search goes on at pos + 1, just behind the byte it put in: {TAB}3{SEP}3.50 becomes 09h, 3,
    // 08h, 3.50.
    for (const auto& [from, to] : {std::pair<std::string, char>{"{TAB}", '\x09'}, {"{SEP}", '\x08'}}) {
        for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + 1)) {
            text.replace(pos, from.size(), 1, to);
        }
    }
    return text;
}

// A mistyped amount in a table fails the test with its text and goes on as zero, so an empty
// optional is not read.
Money M(std::string_view text) {
    const std::optional<Money> value = Money::Parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Money());
}

// Stands in for the article registry: records what a sale line asked for.
class RecordingLookup final : public ArticleLookup {
  public:
    struct Call {
        std::string name;
        std::string vatGroup;
        std::string unit;
    };

    // Records the call before it looks at failure, so a refused lookup counts as well. Tests with
    // an empty calls list therefore prove that the lookup was not reached at all.
    bool FindOrProgramArticle(DeviceSession&, const std::string& name, const std::string& vatGroup,
                              const std::string& unit, int& article, std::string& error) override {
        calls.push_back({name, vatGroup, unit});
        if (!failure.empty()) {
            error = failure;
            return false;
        }
        article = articleNumber;
        return true;
    }

    std::vector<Call> calls;
    // The number that comes back as +12* in each expected sale line.
    int articleNumber = 12;
    // Empty means that the lookup succeeds; any other text is returned as its error.
    std::string failure;
};

// Rates of a register with TaxD switched off and no zero rate.
const std::array<std::string, 4> kRates = {"19.00", "9.00", "5.00", "100.02"};

// The order of the members matters: log is built from dir and clock, settings from log and dir,
// and link from settings and log. C++ initialises members in the order they are declared, whatever
// the constructor lists.
class FPrintTest : public ::testing::Test {
  protected:
    // Marks the rates as asked for, because otherwise a sale goes to group 5 whatever VAT it
    // names. Init is checked with EXPECT since a fatal assertion cannot be used in a constructor.
    FPrintTest()
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(dir / "machine-id"),
                   [](const char*) { return std::string(); }),
          link(settings, log) {
        std::string error;
        EXPECT_TRUE(settings.Init(error)) << error;
        rates.rates = kRates;
        rates.requested = true;
    }

    // Built anew for each conversion, so rates that a table row has just changed count for that
    // row.
    DeviceSession Session() { return DeviceSession{link, port, lookup, rates}; }

    void SetSetting(const base::SettingKey& key, const std::string& value) {
        settings.Get(key).SetValue(value);
    }

    struct Result {
        bool ok = false;
        std::string line;
        std::string error;
        Money value;
        Money share;
    };

    // Both amounts start at a value no row expects. A failed line, a skipped line and a line
    // without an amount must all set them to zero, and a leftover 99 would show if one did not.
    Result Convert(std::string_view line) {
        Result r;
        r.value = Money::FromUnits(99);  // must be overwritten
        r.share = Money::FromUnits(99);
        DeviceSession session = Session();
        r.ok = ConvertFPrintLine(session, line, r.value, r.share, r.line, r.error);
        return r;
    }

    testing::TempDir dir;
    base::ManualClock clock;
    base::Logger log;
    base::Settings settings;
    devicelink::DeviceLink link;
    devicelink::Tserial port;  // stays closed: converting sends nothing
    RecordingLookup lookup;
    VatRateTable rates;
};

// A sale line with the given price, quantity, VAT and unit; the other fields valid.
std::string Sale(const std::string& price, const std::string& quantity, const std::string& vat = "1",
                 const std::string& unit = "BUC") {
    // Nine fields after the header, the fewest a sale may have: name, price, quantity, department,
    // a field left at 0, VAT, two more zeros and the unit. Sale("3.50", "2") ends in
    // Paine;3.50;2;1;0;1;0;0;BUC.
    return "S,1,______,_,__;Paine;" + price + ";" + quantity + ";1;0;" + vat + ";0;0;" + unit;
}

// The bar and the C header mark where a discount merged into another line begins; its type and
// value follow, as in 1;10 for ten percent off.
const std::string kDiscount = "|C,1,______,_,__;";

// The header S,1,______,_,__; has exactly 16 characters, and one underscore less makes the line
// too short. Length is measured after trimming, so blanks cannot make up for it. A raw register
// line such as the one with 53 gives no letter even when it is long enough, which keeps it apart
// from FPrint lines in CommandBuilder.
TEST(FPrintLineLetterTest, RecognisesTheLettersAfterTrimmingAndNeedsSixteenCharacters) {
    const struct {
        std::string line;
        char letter;
    } cases[] = {
        {"S,1,______,_,__;", 'S'},
        {"S,1,______,_,_;", '\0'},  // 15 characters
        {"  T,1,______,_,__;0;1  ", 'T'},
        {"   S,1,______,_,_;   ", '\0'},  // long only with its blanks
        {"A,1,______,_,__;x", '\0'},
        {"s,1,______,_,__;x", '\0'},
        {"53,\t3\x08"
         "3.50000000000",
         '\0'},
        {"C,1,______,_,__;", 'C'},
        {"F,1,______,_,__;", 'F'},
        {"H,1,______,_,__;", 'H'},
        {"I,1,______,_,__;", 'I'},
        {"K,1,______,_,__;", 'K'},
        {"L,1,______,_,__;", 'L'},
        {"P,1,______,_,__;", 'P'},
        {"X,1,______,_,__;", 'X'},
        {"Z,9999999999999;", 'Z'},  // the rest of the header is not checked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FPrintLineLetter(c.line), c.letter);
    }
}

// Success with an empty line means there is nothing to send, as for header, footer and a C line
// that follows nothing. A caller must tell that apart from failure by the return value. The error
// for a short line quotes it trimmed.
TEST_F(FPrintTest, ShortAndUnknownLinesFailAndHeaderFooterAndStrayDiscountGiveNothing) {
    const struct {
        std::string line;
        bool ok;
        std::string error;
    } cases[] = {
        {"S,1,______,_,_;", false, "Comanda FPrint prea scurta (min 16): S,1,______,_,_;"},
        {"  S,1,_  ", false, "Comanda FPrint prea scurta (min 16): S,1,_"},
        {"A,1,______,_,__;x", false, "ConvertFPrintLine| FprintCommand:A unknown"},
        {"H,1,______,_,__;Magazin;;;", true, ""},
        {"F,1,______,_,__;Multumim", true, ""},
        {"C,1,______,_,__;1;10;;;;", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Convert(c.line);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.line, "");
        EXPECT_EQ(r.value, Money());
        EXPECT_EQ(r.share, Money());
        if (!c.ok) {
            EXPECT_EQ(r.error, c.error);
        }
    }
}

TEST_F(FPrintTest, SaleLinesBecomeArticleSalesWithSignsRoundingAndMergedDiscounts) {
    const struct {
        std::string line;
        std::string device;
        // The value is the rounded line plus the rounded discounts. Price 1.005 becomes 1.01 and
        // quantity 0.3335 becomes 0.334, and their product 0.33734 gives 0.34. Two discounts of
        // 0.125 are rounded one by one, 0.13 + 0.13 = 0.26, and leave 9.74, not 9.75. A surcharge
        // of 2 with ten percent off 10.00 is 2.00 - 1.00 = 1.00, since the percentage is taken of
        // 10.00 and not of 12.00.
        std::string value;
    } cases[] = {
        {Sale("3.50", "2"), "58,+12*2.000,0@3.50$0", "7"},
        // A return: negative quantity, positive price.
        {Sale("5", "-2"), "58,+12*2.000,0@-5.00$0", "-10"},
        {Sale("-5", "1"), "58,+12*1.000,0@-5.00$0", "-5"},
        // Price to cents and quantity to three decimals, half away from zero, before multiplying.
        {Sale("1.005", "0.3335"), "58,+12*0.334,0@1.01$0", "0.34"},
        {Sale(" 2.5 ", " 3 "), "58,+12*3.000,0@2.50$0", "7.5"},
        // Merged discounts: FPrint types 0 percent surcharge, 1 percent discount, 2 value
        // surcharge, 3 value discount; always sent as an amount in cents.
        {Sale("10", "3") + ";" + kDiscount + "1;10;;;;", "58,+12*3.000,@10.00$-3.00", "27"},
        {Sale("9.99", "1") + ";" + kDiscount + "0;12.5;;;;", "58,+12*1.000,@9.99$1.25", "11.24"},
        {Sale("10", "3") + ";" + kDiscount + "2;5;;;;", "58,+12*3.000,0@10.00$5.00", "35"},
        {Sale("10", "3") + ";" + kDiscount + "3;5;;;;", "58,+12*3.000,0@10.00$-5.00", "25"},
        {Sale("10", "3") + ";" + kDiscount + "3;-5;;;;", "58,+12*3.000,0@10.00$-5.00", "25"},
        // A value is rounded to cents before it is sent, as the register's total rounds it.
        {Sale("10", "1") + ";" + kDiscount + "2;0.125;;;;", "58,+12*1.000,0@10.00$0.13", "10.13"},
        {Sale("10", "1") + ";" + kDiscount + "3;5.125;;;;", "58,+12*1.000,0@10.00$-5.13", "4.87"},
        {Sale("10", "1") + ";" + kDiscount + "1;0.00;;;;", "58,+12*1.000,0@10.00$0", "10"},
        {Sale("10", "1") + ";" + kDiscount + "1;0;;;;", "58,+12*1.000,0@10.00$0", "10"},
        // 0.5 % of 0.99 is 0.00495: it rounds to 0.00, not through 0.0050 to 0.01.
        {Sale("0.99", "1") + ";" + kDiscount + "1;0.5;;;;", "58,+12*1.000,@0.99$0.00", "0.99"},
        // The discount of a returned line follows its negative value.
        {Sale("10", "-1") + ";" + kDiscount + "1;10;;;;", "58,+12*1.000,@-10.00$1.00", "-9"},
        // A merged discount on a line without unit: field 8 is the marker, not the unit.
        {"S,1,______,_,__;Paine;10;1;1;0;1;0;0;" + kDiscount + "3;1", "58,+12*1.000,0@10.00$-1.00", "9"},
        // Every C line merged into a sale is applied, each after its own marker, whatever its
        // header says after the letter; percentages are taken of the line value, not of what an
        // earlier discount left.
        {Sale("10", "1") + ";" + kDiscount + "3;0.30;;;;" + kDiscount + "3;0.20;;;;",
         "58,+12*1.000,0@10.00$-0.50", "9.5"},
        {Sale("10", "1") + ";" + kDiscount + "1;10;;;;" + kDiscount + "3;0.30;;;;",
         "58,+12*1.000,@10.00$-1.30", "8.7"},
        {Sale("10", "1") + ";" + kDiscount + "1;10;;;;" + kDiscount + "1;10;;;;", "58,+12*1.000,@10.00$-2.00",
         "8"},
        {Sale("10", "1") + ";" + kDiscount + "2;2;;;;" + kDiscount + "1;10;;;;", "58,+12*1.000,@10.00$1.00",
         "11"},
        {Sale("10", "1") + ";" + kDiscount + "3;0.30;;;;" + "|C,2,xxxxxx,_,__;3;0.20;;;;",
         "58,+12*1.000,0@10.00$-0.50", "9.5"},
        {Sale("10", "1") + ";" + kDiscount + "3;0.30;;;;" + kDiscount + "3;0.00;;;;",
         "58,+12*1.000,0@10.00$-0.30", "9.7"},
        {Sale("10", "1") + ";" + kDiscount + "3;0.125;;;;" + kDiscount + "3;0.125;;;;",
         "58,+12*1.000,0@10.00$-0.26", "9.74"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Convert(c.line);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.line, c.device);
        EXPECT_EQ(r.value, M(c.value));
        // Without an {ExtraInfo} suffix a sale carries no part of a subtotal discount.
        EXPECT_EQ(r.share, Money());
    }
}

TEST_F(FPrintTest, SaleLineAsksTheRegistryForNameGroupAndUnit) {
    // Differs from the BUC used in the rows, so the unit seen by the lookup tells whether it came
    // from the line or from the setting.
    SetSetting(base::keys::kDefaultUnit, "kg");
    const std::string longName(80, 'N');
    const struct {
        std::string line;
        // In the third row 70 letters, two blanks and a b make 73 characters; the cut to 72 drops
        // the b and the trim then drops the blanks. Trimming first would leave both blanks at the
        // end of the name.
        std::string name;
        // A unit that is blank, or that is really the start of a merged discount, gives way to the
        // default. Any other unit goes to the lookup as written, with its blanks.
        std::string unit;
    } cases[] = {
        {"S,1,______,_,__;  Paine@$Alba  ;1;1;1;0;1;0;0;BUC", "Paine;Alba", "BUC"},
        {"S,1,______,_,__;" + longName + ";1;1;1;0;1;0;0;BUC", std::string(72, 'N'), "BUC"},
        // Cut at 72 first, then trimmed.
        {"S,1,______,_,__;" + std::string(70, 'a') + "  b;1;1;1;0;1;0;0;L", std::string(70, 'a'), "L"},
        {"S,1,______,_,__;Paine;1;1;1;0;1;0;0;   ", "Paine", "kg"},
        {"S,1,______,_,__;Paine;1;1;1;0;1;0;0;", "Paine", "kg"},
        {"S,1,______,_,__;Paine;1;1;1;0;1;0;0;" + kDiscount + "1;5", "Paine", "kg"},
        {"S,1,______,_,__;Paine;1;1;1;0;1;0;0; Kilogram ;x", "Paine", " Kilogram "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        lookup.calls.clear();
        const Result r = Convert(c.line);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(lookup.calls.size(), 1u);
        EXPECT_EQ(lookup.calls[0].name, c.name);
        EXPECT_EQ(lookup.calls[0].vatGroup, "1");
        EXPECT_EQ(lookup.calls[0].unit, c.unit);
    }
}

TEST_F(FPrintTest, VatGroupComesFromTheIndexOrTheRateTable) {
    // Has a real zero rate in third place, so 0% finds group 3 here, while with kRates, which has
    // none, it falls to group 5.
    const std::array<std::string, 4> withZeroRate = {"19.00", "9.00", "0.00", "5.00"};
    const struct {
        // Without a percent sign the text is a group number, with one it is a rate to look up: 5
        // is group 5, but 5% is group 3 in kRates. Group 7 is turned into 5, and 05 loses its
        // leading zero. A rate may have blanks around it and a comma for its decimals.
        std::string vat;
        // When false, the table is not consulted at all: even abc, which is refused once the rates
        // were asked for, ends in group 5.
        bool requested;
        std::array<std::string, 4> table;
        std::string group;
    } cases[] = {
        {"1", true, kRates, "1"},
        {"3", true, kRates, "3"},
        {"7", true, kRates, "5"},
        {"5", true, kRates, "5"},
        {"6", true, kRates, "6"},
        {"05", true, kRates, "5"},
        {"19%", true, kRates, "1"},
        {"9 %", true, kRates, "2"},
        {" 5,00% ", true, kRates, "3"},
        {"0%", true, kRates, "5"},
        {"0%", true, withZeroRate, "3"},
        {"5%", true, withZeroRate, "4"},
        // Rates never asked for in this run: everything goes to the group without VAT.
        {"19%", false, kRates, "5"},
        {"2", false, {}, "5"},
        {"abc", false, {}, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vat + (c.requested ? " requested" : " not requested"));
        rates.rates = c.table;
        rates.requested = c.requested;
        lookup.calls.clear();
        const Result r = Convert(Sale("10", "1", c.vat));
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(lookup.calls.size(), 1u);
        EXPECT_EQ(lookup.calls[0].vatGroup, c.group);
    }
}

// The lookup may program an article into the register, so all these faults have to be found before
// it is called; a refused line then changes nothing. Texts are compared whole, with their odd
// spacing and the list of fields found, each followed by a line break.
TEST_F(FPrintTest, InvalidSaleLinesFailWithTheirFieldsTextAndProgramNoArticle) {
    const struct {
        std::string line;
        // Price and quantity need a decimal point: 1,50 is refused although a VAT rate may be
        // written with a comma. The rate 100.02% is found in the table as group 4 and then refused
        // as inactive, just like the plain number 4. A negative price with a negative quantity is
        // refused and not sold as a positive amount.
        std::string error;
    } cases[] = {
        {"S,1,______,_,__;Paine;3.50;1;1;0;1;0;0",
         "SLine| Asteptare min 9 parametrii dar 8 gasiti "
         "\n(Paine\r\n3.50\r\n1\r\n1\r\n0\r\n1\r\n0\r\n0\r\n)"},
        {"S,1,______,_,__;", "SLine| Asteptare min 9 parametrii dar 0 gasiti \n()"},
        {Sale("abc", "1"), "SLine| PretProdus nu este valid (abc)"},
        {Sale("", "1"), "SLine| PretProdus nu este valid ()"},
        {Sale("1,50", "1"), "SLine| PretProdus nu este valid (1,50)"},
        {Sale("1", "x"), "SLine| CantProdus nu este valid (x)"},
        {"S,1,______,_,__;Paine;1;1;-1;0;1;0;0;BUC", "SLine| DepartamentProdus nu este valid (-1)"},
        {"S,1,______,_,__;Paine;1;1;;0;1;0;0;BUC", "SLine| DepartamentProdus nu este valid ()"},
        {Sale("1", "1", "a"), "SLine| CotaTVAProdus nu este valida (a)"},
        {Sale("1", "1", "-1"), "SLine| CotaTVAProdus nu este valida (-1)"},
        {Sale("1", "1", "21%"), "SLine| CotaTVAProdus nu a fost gasita (21%)"},
        {Sale("1", "1", "x%"), "SLine| CotaTVAProdus nu a fost gasita (x%)"},
        {Sale("1", "1", "0"), "Index Cota cu idex 0 nu exista"},
        {Sale("1", "1", "8"), "Index Cota TVA prea mare, maxim 7"},
        {Sale("1", "1", "4"), "Cota TVA 4 este inactiva"},
        {Sale("1", "1", "100.02%"), "Cota TVA 4 este inactiva"},
        {Sale("1", "1", "1.5"), "Cota TVA 1.5 nu este un numar intreg"},
        {Sale("-5", "-2"), "Cantitatea si Pretul sunt negative"},
        {Sale("1", "1") + ";" + kDiscount + "7;10;;;;",
         "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (7)"},
        {Sale("1", "1") + ";" + kDiscount + "1",
         "GetDiscountTypeAndValueFromFprintLine| Asteptare min 2 parametrii dar 1 gasiti \n(1\r\n)"},
        {Sale("1", "1") + ";" + kDiscount + "3;0.30;;;;" + kDiscount + "9;1;;;;",
         "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (9)"},
        // A zero-priced sale is skipped: an amount off it would be lost without a word.
        {Sale("0", "1") + ";" + kDiscount + "3;1.50;;;;",
         "SLine| Reducere valorica pe un articol cu pret 0 (Paine)"},
        {Sale("0", "1") + ";" + kDiscount + "2;1.50;;;;",
         "SLine| Reducere valorica pe un articol cu pret 0 (Paine)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        lookup.calls.clear();
        const Result r = Convert(c.line);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.line, "");
        EXPECT_TRUE(lookup.calls.empty());
    }
}

// These two failures come after the lookup. A refusal by the registry is passed on word for word.
// The quantity 0.0004 is not zero as written but rounds to 0.000 at three decimals, and it is this
// rounded value that is refused, which is why one call is already recorded.
TEST_F(FPrintTest, ZeroQuantityAndRegistryRefusalFailAfterTheLookup) {
    lookup.failure = "Cannot find department for VAT:A and MeasureUnit:BUC";
    Result r = Convert(Sale("5", "1"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, lookup.failure);

    lookup.failure.clear();
    lookup.calls.clear();
    r = Convert(Sale("5", "0.0004"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "ConvertFPrintSaleLine| Cantitate produs invalida (0.000)");
    EXPECT_EQ(lookup.calls.size(), 1u);
}

// The zero price is noticed before quantity and VAT are checked, so an x for the quantity or the
// unknown rate 21% does no harm here. A percentage of nothing is skipped along with the sale; an
// amount on such a sale is an error, as the table of invalid lines shows.
TEST_F(FPrintTest, ZeroPricedSalesAreSkippedWhateverTheirOtherFields) {
    for (const std::string& line : {Sale("0", "1"), Sale("0.00", "x"), Sale("-0", "1", "21%"),
                                    Sale("0", "1") + ";" + kDiscount + "1;10;;;;"}) {
        SCOPED_TRACE(line);
        const Result r = Convert(line);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.line, "");
        EXPECT_EQ(r.value, Money());
    }
    EXPECT_TRUE(lookup.calls.empty());
}

TEST_F(FPrintTest, SaleLineCarriesItsShareOfASubtotalDiscount) {
    const struct {
        // The suffix holds the subtotal discount, the base it is spread over and, if present, a
        // correction in money, with stars between them: -1*150*-0.01.
        std::string line;
        std::string device;
        std::string value;
        // The discount times the line's part of the base, rounded to cents, plus the correction. A
        // line of 50 gets -1 * 50 / 150 = -0.33, and with -0.01 added -0.34. A line of 100 with 10
        // off counts as 90, so its share is -0.60 and 10.60 goes out as the discount. A base of 0
        // gives no share, so nothing is divided by it, and the sale itself still goes through.
        std::string share;
    } cases[] = {
        // 100 of a base of 150 carries two thirds of the -1.00.
        {Sale("100", "1") + "\r\n{ExtraInfo}-1*150", "58,+12*1.000,0@100.00$-0.67", "99.33", "-0.67"},
        {Sale("50", "1") + "\r\n{ExtraInfo}-1*150*-0.01", "58,+12*1.000,0@50.00$-0.34", "49.66", "-0.34"},
        {Sale("50", "1") + "\r\n{ExtraInfo} -1 * 150 * 0 ", "58,+12*1.000,0@50.00$-0.33", "49.67", "-0.33"},
        // The line's own discount lowers the part the share is taken from.
        {Sale("100", "1") + ";" + kDiscount + "3;10;;;;\r\n{ExtraInfo}-1*150", "58,+12*1.000,0@100.00$-10.60",
         "89.4", "-0.6"},
        {Sale("100", "1") + ";" + kDiscount + "1;10\r\n{ExtraInfo}-1*150", "58,+12*1.000,@100.00$-10.60",
         "89.4", "-0.6"},
        // Unreadable suffixes give no share.
        {Sale("100", "1") + "\r\n{ExtraInfo}-1", "58,+12*1.000,0@100.00$0", "100", "0"},
        {Sale("100", "1") + "\r\n{ExtraInfo}abc*150", "58,+12*1.000,0@100.00$0", "100", "0"},
        {Sale("100", "1") + "\r\n{ExtraInfo}-1*150*x", "58,+12*1.000,0@100.00$0", "100", "0"},
        {Sale("100", "1") + "\r\n{ExtraInfo}-1*0", "58,+12*1.000,0@100.00$0", "100", "0"},
        {Sale("100", "1") + "\r\n{ExtraInfo}", "58,+12*1.000,0@100.00$0", "100", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        lookup.calls.clear();
        const Result r = Convert(c.line);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.line, c.device);
        EXPECT_EQ(r.value, M(c.value));
        EXPECT_EQ(r.share, M(c.share));
        ASSERT_EQ(lookup.calls.size(), 1u);
        EXPECT_EQ(lookup.calls[0].unit, "BUC");
    }
}

// Here the unit field is empty and the suffix follows directly, so what stands in its place begins
// with a line break. The suffix has to be taken off before the unit is read, or it would reach the
// lookup as a unit.
TEST_F(FPrintTest, ExtraInfoSuffixNeverBecomesTheUnit) {
    SetSetting(base::keys::kDefaultUnit, "kg");
    const Result r = Convert("S,1,______,_,__;Paine;10;1;1;0;1;0;0;\r\n{ExtraInfo}-1*150");
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(lookup.calls.size(), 1u);
    EXPECT_EQ(lookup.calls[0].unit, "kg");
}

TEST_F(FPrintTest, PaymentLinesChooseTheDeviceModeFromTheFirstCharacterOfTheId) {
    const struct {
        std::string fields;
        // Only the first character of the id decides: 12 is paid like 1. Ids 7 and 9 share mode 3
        // with id 0. With mode 3 an amount that is missing or written 0 becomes the bare 53, which
        // pays the rest, while 0.00 is sent as written and id 1 without an amount sends 0.
        std::string device;
        // A subtotal is told from a payment by its empty amount field: 4;;;;; has one and becomes
        // 51, while a lone 4 has none and is a payment of 0 in mode 5. A subtotal gives its
        // encoded discount as the value, not an amount of money paid.
        std::string value;
    } cases[] = {
        {"0;3.50", "53,{TAB}3{SEP}3.50", "3.5"},
        {"1;3.50", "53,{TAB}1{SEP}3.50", "3.5"},
        {"2;3.50", "53,{TAB}7{SEP}3.50", "3.5"},
        {"3;3.50", "53,{TAB}4{SEP}3.50", "3.5"},
        {"4;3.50", "53,{TAB}5{SEP}3.50", "3.5"},
        {"5;3.50", "53,{TAB}6{SEP}3.50", "3.5"},
        {"6;3.50", "53,{TAB}8{SEP}3.50", "3.5"},
        {"7;3.50", "53,{TAB}3{SEP}3.50", "3.5"},
        {"8;3.50", "53,{TAB}9{SEP}3.50", "3.5"},
        {"9;3.50", "53,{TAB}3{SEP}3.50", "3.5"},
        {"12;1", "53,{TAB}1{SEP}1", "1"},
        {"1;50", "53,{TAB}1{SEP}50", "50"},
        {" 2 ; 7.5 ;;;", "53,{TAB}7{SEP}7.5", "7.5"},
        // Paying the rest the default way.
        {"0;0", "53,", "0"},
        {"0;", "53,", "0"},
        {"", "53,", "0"},
        {"7;0;;;;", "53,", "0"},
        {"0;0.00", "53,{TAB}3{SEP}0.00", "0"},
        {"1", "53,{TAB}1{SEP}0", "0"},
        {"4", "53,{TAB}5{SEP}0", "0"},
        // Id 4 without amount is a subtotal.
        {"4;;;;;", "51,10,0", "0"},
        {"4;;;;;|C,1,______,_,__;1;10;;;;", "51,10,-10", "-10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const Result r = Convert("T,1,______,_,__;" + c.fields);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.line, Bytes(c.device));
        EXPECT_EQ(r.value, M(c.value));
        EXPECT_EQ(r.share, Money());
    }
}

// A minus sign is refused both in the id and in the amount, so a payment line cannot give money
// back. The last row is a subtotal, and the error of its merged discount comes through unchanged.
TEST_F(FPrintTest, InvalidPaymentLinesFail) {
    const struct {
        std::string fields;
        std::string error;
    } cases[] = {
        {"X1;5", "ConvertFPrintTotalLine| IdMetoda nu este valid (X1)"},
        {"-1;5", "ConvertFPrintTotalLine| IdMetoda nu este valid (-1)"},
        {";5", "ConvertFPrintTotalLine| IdMetoda nu este valid ()"},
        {"1;abc", "ConvertFPrintTotalLine| Valoare Plata  nu este valid (abc)"},
        {"1;-5", "ConvertFPrintTotalLine| Valoare Plata  nu este valid (-5)"},
        {"4;;;;;|C,1,______,_,__;x;10",
         "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        const Result r = Convert("T,1,______,_,__;" + c.fields);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST_F(FPrintTest, SubtotalLinesEncodeTheirDiscount) {
    const struct {
        std::string line;
        // The third number holds either kind of discount. A percentage stands as it is with its
        // sign, -10 for ten percent off. An amount is moved away from zero by 1000000 in the
        // direction of its sign, so 5 off is -1000005 and 5 on top is 1000005. A sum of zero is a
        // plain 0 for both kinds: a surcharge of 1 with a discount of 1 gives 51,10,0, not
        // 1000000.
        std::string device;
    } cases[] = {
        {"L,1,______,_,__;", "51,10,0"},
        {"L,1,______,_,__;;;;;;", "51,10,0"},
        {"L,1,______,_,__;;;;;;|C,1,______,_,__;1;10;;;;", "51,10,-10"},
        {"L,1,______,_,__;|C,1,______,_,__;1;-10", "51,10,-10"},
        {"L,1,______,_,__;|C,1,______,_,__;3;5;;;;", "51,10,-1000005"},
        {"L,1,______,_,__;|C,1,______,_,__;3;5.25;;;;", "51,10,-1000005.25"},
        {"L,1,______,_,__;|C,1,______,_,__;2;5;;;;", "51,10,1000005"},
        {"L,1,______,_,__;|C,1,______,_,__;0;10;;;;", "51,10,10"},
        {"L,1,______,_,__;|C,1,______,_,__;0;2.5;;;;", "51,10,2.5"},
        {"L,1,______,_,__;|C,1,______,_,__;0;-2.5;;;;", "51,10,2.50"},
        {"L,1,______,_,__;|C,1,______,_,__;3;0.00;;;;", "51,10,0"},
        {"L,1,______,_,__;|C,1,______,_,__; 1 ; 10 ", "51,10,-10"},
        // Amounts go out in cents; several merged discounts of one kind add up.
        {"L,1,______,_,__;|C,1,______,_,__;3;5.125;;;;", "51,10,-1000005.13"},
        {"L,1,______,_,__;|C,1,______,_,__;1;10;;;;|C,1,______,_,__;1;5;;;;", "51,10,-15"},
        {"L,1,______,_,__;|C,1,______,_,__;1;10;;;;|C,1,______,_,__;0;2.5;;;;", "51,10,-7.5"},
        {"T,1,______,_,__;4;;;;;|C,1,______,_,__;3;0.30;;;;|C,1,______,_,__;3;0.20;;;;", "51,10,-1000000.5"},
        {"L,1,______,_,__;|C,1,______,_,__;2;1;;;;|C,1,______,_,__;3;0.25;;;;", "51,10,1000000.75"},
        {"L,1,______,_,__;|C,1,______,_,__;2;1;;;;|C,1,______,_,__;3;1;;;;", "51,10,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Convert(c.line);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.line, c.device);
        // The prefix 51,10, has six characters, so what is compared is the encoded discount. A
        // caller must not add this value up as money: for an amount it includes the 1000000.
        EXPECT_EQ(r.value, M(c.device.substr(6)));  // the encoded value is the line value
        EXPECT_EQ(r.share, Money());
    }
}

// One subtotal line has room for a single number, a percentage or an amount, so the two kinds
// cannot be added. A sale line can carry both, because there each percentage is first worked out
// as an amount.
TEST_F(FPrintTest, PercentAndValueDiscountsOnOneSubtotalAreRefused) {
    const Result r = Convert("L,1,______,_,__;|C,1,______,_,__;1;10;;;;|C,1,______,_,__;3;1;;;;");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error,
              "ConvertFPrintSubtotalLine| Reducerile procentuale si valorice nu pot fi combinate pe acelasi "
              "subtotal");
}

TEST_F(FPrintTest, DiscountFieldsAreCheckedAndNormalised) {
    const struct {
        std::vector<std::string> fields;
        // Divides by 100 for the two amount types: 500 becomes 5.00, while 10 percent stays 10.
        bool divide;
        bool ok;
        // One more than the FPrint type, so 0 to 3 become 1 to 4, which leaves 0 to stand for no
        // valid discount.
        int type;
        // The type alone gives the direction, so the value comes back without its sign. A positive
        // text is kept as written, 10 or 5, while one that lost its sign or was divided is written
        // with two decimals: -7.5 gives 7.50.
        std::string value;
        // The value is checked before the type: with 9 and abc both wrong, the error names abc.
        std::string error;
    } cases[] = {
        {{"0", "10"}, false, true, 1, "10", ""},
        {{"1", "10"}, false, true, 2, "10", ""},
        {{"2", "5"}, false, true, 3, "5", ""},
        {{"3", "5"}, false, true, 4, "5", ""},
        {{" 3 ", " 5 ", "", ""}, false, true, 4, "5", ""},
        {{"1", "-7.5"}, false, true, 2, "7.50", ""},
        {{"3", "500"}, true, true, 4, "5.00", ""},
        {{"2", "-500"}, true, true, 3, "5.00", ""},
        {{"1", "10"}, true, true, 2, "10", ""},  // percentages are never divided
        {{"1"},
         false,
         false,
         0,
         "",
         "GetDiscountTypeAndValueFromFprintLine| Asteptare min 2 parametrii dar 1 gasiti \n(1\r\n)"},
        {{},
         false,
         false,
         0,
         "",
         "GetDiscountTypeAndValueFromFprintLine| Asteptare min 2 parametrii dar 0 gasiti \n()"},
        {{"x", "1"},
         false,
         false,
         0,
         "",
         "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (x)"},
        {{"-1", "1"},
         false,
         false,
         0,
         "",
         "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (-1)"},
        {{"4", "1"},
         false,
         false,
         0,
         "",
         "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (4)"},
        {{"1.5", "1"},
         false,
         false,
         0,
         "",
         "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (1.5)"},
        {{"1", ""},
         false,
         false,
         0,
         "",
         "GetDiscountTypeAndValueFromFprintLine| ValoareDiscount nu este valid ()"},
        {{"9", "abc"},
         false,
         false,
         0,
         "",
         "GetDiscountTypeAndValueFromFprintLine| ValoareDiscount nu este valid (abc)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.fields) + (c.divide ? " divided" : ""));
        // Neither start value is a possible answer, so the checks show that type and value are
        // also reset to 0 and empty when the fields are refused.
        int type = -1;
        std::string value = "unchanged";
        std::string error;
        EXPECT_EQ(GetDiscountTypeAndValueFromFprintLine(c.fields, c.divide, type, value, error), c.ok);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(value, c.value);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
    }
}

// The type of a cash line gives the sign: 0 puts money in, 1 takes it out. Taking out needs a
// number to negate, so 12.50 comes back as -12.5, while an amount put in keeps its text. Report X
// ignores its fields, and report Z looks at the first character after trimming, so 1x is a Z
// report and 07 is not.
TEST_F(FPrintTest, CashTextClientAndReportLines) {
    const struct {
        std::string line;
        // A text line joins its fields, each trimmed, and then cuts the result at 42 characters:
        // 30 times x leaves room for 12 times y. With more than one field, a last piece without a
        // closing semicolon is dropped: A;B prints A, and A;B; prints AB. The pair @$ stands for a
        // semicolon inside the text.
        std::string device;
    } cases[] = {
        {"I,1,______,_,__;0;50;;;;", "70,50"},
        {"I,1,______,_,__;1;50;;;;", "70,-50"},
        {"I,1,______,_,__;1;12.50", "70,-12.5"},
        {"I,1,______,_,__;0;abc", "70,abc"},  // refused later, when the job is checked
        {"K,1,______,_,__; RO123 ;;;;", "57,RO123"},
        {"P,1,______,_,__;Multumim", "54,Multumim{SEP}"},
        {"P,1,______,_,__;Text;;;;", "54,Text{SEP}"},
        {"P,1,______,_,__;A;B", "54,A{SEP}"},
        {"P,1,______,_,__;A;B;", "54,AB{SEP}"},
        {"P,1,______,_,__;A;B;C", "54,AB{SEP}"},
        {"P,1,______,_,__;A;B;C;", "54,ABC{SEP}"},
        {"P,1,______,_,__; a@$b ; c ;;", "54,a;bc{SEP}"},
        {"P,1,______,_,__;Total^ok", "54,Total^ok{SEP}"},
        {"P,1,______,_,__;" + std::string(30, 'x') + ";" + std::string(30, 'y') + ";;",
         "54," + std::string(30, 'x') + std::string(12, 'y') + "{SEP}"},
        {"X,1,______,_,__;", "69,3"},
        {"X,1,______,_,__;5;", "69,3"},
        {"Z,1,______,_,__;0;", "69,3"},
        {"Z,1,______,_,__;1;", "69,1N"},
        {"Z,1,______,_,__; 1x", "69,1N"},
        {"Z,1,______,_,__;07", "69,3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Convert(c.line);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.line, Bytes(c.device));
        EXPECT_EQ(r.value, Money());
        EXPECT_EQ(r.share, Money());
    }
}

// The same abc that passes as money put in fails here as money taken out. Report codes are quoted
// as found, so an empty one leaves two blanks in the message.
TEST_F(FPrintTest, InvalidCashTextClientAndReportLinesFail) {
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"I,1,______,_,__;0",
         "ConvertFPrintCashInOutLine| Asteptare min 2 parametrii dar 1 gasiti \n(0\r\n)"},
        {"I,1,______,_,__;x;5", "ConvertFPrintCashInOutLine| TipOperatiune nu este valid (x)"},
        {"I,1,______,_,__;-1;5", "ConvertFPrintCashInOutLine| TipOperatiune nu este valid (-1)"},
        {"I,1,______,_,__;1;abc", "ConvertFPrintCashInOutLine| Suma de scos nu este un numar (abc)"},
        {"K,1,______,_,__;", "ConvertFPrintInvoiceOpen| Asteptare min 1 parametrii dar 0 gasiti \n()"},
        {"P,1,______,_,__;", "ConvertFPrintLineText| Asteptare min 1 parametrii dar 0 gasiti \n()"},
        {"Z,1,______,_,__;", "ConvertFPrintReportLine| Asteptare min 1 parametrii dar 0 gasiti \n()"},
        {"Z,1,______,_,__;2;", "Raportul cu codul 2 nu este recunoscut"},
        {"Z,1,______,_,__;;", "Raportul cu codul  nu este recunoscut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Convert(c.line);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.line, "");
    }
}

// Amounts are taken as hundredths and everything else as written: price 1250 is 12.50 while
// quantity 2 stays 2.000, and a surcharge of 5 adds 0.05 while 10 percent stays 10 percent.
// Whether a payment line pays the rest is decided from the text as written, so 0 and 0.00 still
// differ.
TEST_F(FPrintTest, DivideValuesBy100ScalesPricesAmountsAndValueDiscountsButNeverQuantities) {
    SetSetting(base::keys::kDivideValuesBy100, "1");
    const struct {
        std::string line;
        std::string device;
        std::string value;
    } cases[] = {
        {Sale("1250", "2"), "58,+12*2.000,0@12.50$0", "25"},
        {Sale("1", "1"), "58,+12*1.000,0@0.01$0", "0.01"},
        {Sale("1250", "1") + ";" + kDiscount + "3;500;;;;", "58,+12*1.000,0@12.50$-5.00", "7.5"},
        {Sale("1250", "1") + ";" + kDiscount + "2;5", "58,+12*1.000,0@12.50$0.05", "12.55"},
        {Sale("1000", "1") + ";" + kDiscount + "1;10;;;;", "58,+12*1.000,@10.00$-1.00", "9"},
        {"T,1,______,_,__;1;1250", "53,{TAB}1{SEP}12.50", "12.5"},
        // A zero written by the caller still pays the rest, and "0.00" is still sent as written.
        {"T,1,______,_,__;0;0", "53,", "0"},
        {"T,1,______,_,__;0;0.00", "53,{TAB}3{SEP}0.00", "0"},
        {"L,1,______,_,__;|C,1,______,_,__;3;500", "51,10,-1000005", "-1000005"},
        {"L,1,______,_,__;|C,1,______,_,__;1;10", "51,10,-10", "-10"},
        {"I,1,______,_,__;0;1250", "70,12.50", "0"},
        {"I,1,______,_,__;1;1250", "70,-12.5", "0"},
        {"I,1,______,_,__;0;abc", "70,abc", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Convert(c.line);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.line, Bytes(c.device));
        EXPECT_EQ(r.value, M(c.value));
    }
    const Result zero = Convert(Sale("0.4", "1"));  // 0.004 is not exactly zero: it is sold at 0.00
    ASSERT_TRUE(zero.ok) << zero.error;
    EXPECT_EQ(zero.line, "58,+12*1.000,0@0.00$0");
}

// A setting that cannot be read must come back as the error of the line, with the name of the
// converter in front, and must not escape as an exception. All four lines carry an amount, so each
// needs to know whether to divide it.
TEST_F(FPrintTest, SettingsOfTheWrongFormFailTheLineCleanly) {
    SetSetting(base::keys::kDivideValuesBy100, "maybe");
    for (const std::string& line :
         {Sale("1", "1"), std::string("T,1,______,_,__;1;5"),
          std::string("L,1,______,_,__;|C,1,______,_,__;3;5"), std::string("I,1,______,_,__;0;5")}) {
        SCOPED_TRACE(line);
        const Result r = Convert(line);
        EXPECT_FALSE(r.ok);
        EXPECT_THAT(r.error, StartsWith("ConvertFPrintLine| "));
        EXPECT_THAT(r.error, HasSubstr("GetBoolValue"));
        EXPECT_THAT(r.error, HasSubstr("maybe"));
    }
    // Lines that need no setting still convert.
    EXPECT_TRUE(Convert("P,1,______,_,__;Text").ok);
    // A subtotal without a discount has no amount to divide, so the wrong setting is not looked
    // at.
    EXPECT_TRUE(Convert("L,1,______,_,__;").ok);

    // A store that was never opened knows no setting at all.
    base::Settings closed(log, dir.Path(), base::DataProtector(dir / "machine-id"),
                          [](const char*) { return std::string(); });
    devicelink::DeviceLink closedLink(closed, log);
    DeviceSession session{closedLink, port, lookup, rates};
    Money value;
    Money share;
    std::string line;
    std::string error;
    // The default unit is read even though this line names its own unit, and it is the first
    // setting a sale asks for. A payment has no unit, so its error names the division setting
    // instead.
    EXPECT_FALSE(ConvertFPrintLine(session, Sale("1", "1"), value, share, line, error));
    EXPECT_EQ(error, "ConvertFPrintLine| DEFAULTUNIT not found");
    EXPECT_EQ(CommandBuilder(session, "T,1,______,_,__;1;5", value, share, error), nullptr);
    EXPECT_EQ(error, "ConvertFPrintLine| DIVIDEVALUESBY100 not found");
}

// A number too large for Money is refused as not valid when it is read. In the second row price
// and quantity are each accepted, and only their product of 810000000000000000 is too large, so
// the multiplication needs a check of its own.
TEST_F(FPrintTest, AbsurdAmountsFailInsteadOfOverflowing) {
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {Sale("99999999999999", "1"), "SLine| PretProdus nu este valid (99999999999999)"},
        {Sale("900000000", "900000000"),
         "SLine| Valoarea liniei este prea mare (900000000.00 x 900000000.000)"},
        {"T,1,______,_,__;1;99999999999999",
         "ConvertFPrintTotalLine| Valoare Plata  nu este valid (99999999999999)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Result r = Convert(c.line);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(VatGroupTest, FindVatGroupByPercentComparesNumbersInTableOrder) {
    VatRateTable table;
    // 9.00 and 9 are the same number, so the search must stop at group 2 to be predictable. The
    // last rate marks a group that is switched off.
    table.rates = {"19.00", "9.00", "9", "100.02"};
    table.requested = true;
    const struct {
        std::string text;
        // Percent signs are dropped wherever they stand, so %1%9% reads as 19. Zero is group 5
        // when no rate in the table is zero. The search also finds the inactive group 4; refusing
        // it is left to CheckVatGroupIndex. -1 means not found or not a number.
        int group;
    } cases[] = {
        {"19", 1}, {"19%", 1},   {" 19.0 % ", 1}, {"9", 2}, {"9,00%", 2}, {"%1%9%", 1},
        {"0", 5},  {"0.00%", 5}, {"21%", -1},     {"", -1}, {"abc", -1},  {"100.02", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindVatGroupByPercent(table, c.text), c.group);
    }
    const VatRateTable empty;  // a failed read leaves no rates
    EXPECT_EQ(FindVatGroupByPercent(empty, "19%"), -1);
    // Zero needs a table too: with no rates at all it cannot be known whether one of them is zero,
    // so the answer is -1 and not group 5.
    EXPECT_EQ(FindVatGroupByPercent(empty, "0%"), -1);
}

TEST(VatGroupTest, CheckVatGroupIndexAcceptsActiveGroupsOnly) {
    VatRateTable table;
    table.rates = {"19.00", "100.02", "5.00", "9.00"};
    table.requested = true;
    const VatRateTable empty;
    const struct {
        const VatRateTable* table;
        // Groups 5 and 6 have no rate in the table, so they are accepted even when it is empty.
        // Groups 1 to 4 need a rate that is known and switched on, with a different error for each
        // of the two. Group 7 is refused here, so the sale conversion, which accepts it, has to
        // turn it into 5 by itself.
        std::string group;
        bool ok;
        std::string error;
    } cases[] = {
        {&table, "1", true, ""},
        {&table, "3", true, ""},
        {&table, "4", true, ""},
        {&table, "5", true, ""},
        {&table, "6", true, ""},
        {&empty, "5", true, ""},
        {&empty, "6", true, ""},
        {&table, "2", false, "Cota TVA 2 este inactiva"},
        {&table, "0", false, "Index Cota cu idex 0 nu exista"},
        {&table, "-3", false, "Index Cota cu idex 0 nu exista"},
        {&table, "7", false, "Index Cota TVA prea mare, maxim 7"},
        {&table, "2.5", false, "Cota TVA 2.5 nu este un numar intreg"},
        {&table, "", false, "Cota TVA  nu este un numar intreg"},
        {&empty, "1", false, "Cota TVA 1 nu este cunoscuta: cotele TVA ale casei nu au fost citite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        std::string error;
        EXPECT_EQ(CheckVatGroupIndex(*c.table, c.group, error), c.ok);
        EXPECT_EQ(error, c.error);
    }
}

// Asked for but empty differs from not asked for: the second sends every sale to group 5, while
// here that would hide a failed read and sell with the wrong VAT, so the line fails.
TEST_F(FPrintTest, SaleLineFailsCleanlyWhenTheRatesWereAskedForButNotRead) {
    rates.rates = {};
    rates.requested = true;
    const struct {
        std::string vat;
        std::string error;
    } cases[] = {
        {"19%", "SLine| CotaTVAProdus nu poate fi cautata: cotele TVA ale casei nu sunt cunoscute (19%)"},
        {"1", "Cota TVA 1 nu este cunoscuta: cotele TVA ale casei nu au fost citite"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vat);
        const Result r = Convert(Sale("1", "1", c.vat));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
    }
    EXPECT_TRUE(Convert(Sale("1", "1", "5")).ok);  // the group without VAT needs no rate
}

TEST(NormalizeDeviceLineDataTest, TurnsEverySeparatorSpellingIntoTheSeparatorByte) {
    const struct {
        std::string data;
        // Decides what a caret means. In a raw register line it separates values, but in text from
        // an FPrint line it is a character to print; the bracketed spellings are separators in
        // both.
        bool fromFPrint;
        // Data that begins with a capital PA keeps its caret, as in PA5,1,NUME^X, while lower case
        // pa does not. One separator at the end is removed, so P1^ becomes P1. Data of two
        // characters is not touched, so P^ keeps its caret.
        std::string expected;
    } cases[] = {
        {"P14[\\t]000", false, "P14{SEP}000"},
        {"P14[{TAB}]000", false, "P14{SEP}000"},
        {"Total^ok", false, "Total{SEP}ok"},
        {"Total^ok", true, "Total^ok"},
        {"a[\\t]b^c", true, "a{SEP}b^c"},
        {"PA5,1,NUME^X", false, "PA5,1,NUME^X"},
        {"pa^b", false, "pa{SEP}b"},
        {"P^", false, "P^"},               // two characters: left alone
        {"P1^", false, "P1"},              // the separator it made is the trailing one
        {"a{SEP}{SEP}", false, "a{SEP}"},  // only one trailing separator goes
        {"Text{SEP}", true, "Text"},
        {"", false, ""},
        {"{TAB}3{SEP}3.50", true, "{TAB}3{SEP}3.50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(NormalizeDeviceLineData(Bytes(c.data), c.fromFPrint), Bytes(c.expected));
    }
}

// FPrint lines and raw register lines end in the same place. The data is split at the separator
// byte, one value for each input, and the request joins the inputs with commas: 150,P14^000 fills
// P14 and 000 and sends P14,000. An input without a value still leaves its comma, so the bare 53,
// sends a single comma.
TEST_F(FPrintTest, CommandBuilderAssignsTheInputsThatGoOnTheWire) {
    const struct {
        std::string line;
        int code;
        std::vector<std::string> inputs;
        std::string wire;
        std::string value;
    } cases[] = {
        {"T,1,______,_,__;0;3.50", 53, {"{TAB}3", "3.50"}, "{TAB}3,3.50", "3.5"},
        {"T,1,______,_,__;1;3.50", 53, {"{TAB}1", "3.50"}, "{TAB}1,3.50", "3.5"},
        {"T,1,______,_,__;0;0", 53, {"", ""}, ",", "0"},
        {"53,", 53, {"", ""}, ",", "0"},
        {"196,P1,BUC{TAB}3", 196, {"P1,BUC{TAB}3", ""}, "P1,BUC{TAB}3,", "0"},
        {"150,P14[\\t]000", 150, {"P14", "000"}, "P14,000", "0"},
        {"150,P14[{TAB}]000", 150, {"P14", "000"}, "P14,000", "0"},
        {"150,P14^000", 150, {"P14", "000"}, "P14,000", "0"},
        {"150,P1^", 150, {"P1", ""}, "P1,", "0"},
        {"107,PA5,1,NUME^X\n,1", 107, {"PA5,1,NUME^X\n,1"}, "PA5,1,NUME^X\n,1", "0"},
        {"P,1,______,_,__;Total^ok", 54, {"Total^ok"}, "Total^ok", "0"},
        {"S,1,______,_,__;Paine;3.50;2;1;0;1;0;0;BUC", 58, {"+12*2.000,0@3.50$0"}, "+12*2.000,0@3.50$0", "7"},
        {"L,1,______,_,__;|C,1,______,_,__;1;10", 51, {"10,-10"}, "10,-10", "-10"},
        {"Z,1,______,_,__;1;", 69, {"1N"}, "1N", "0"},
        {" 69,3", 69, {"3"}, "3", "0"},
        {"97", 97, {}, "", "0"},
        {"56,", 56, {}, "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Raw lines carry no amount for the caller, so this preset has to come back as zero for
        // them too.
        Money value = Money::FromUnits(99);
        Money share = Money::FromUnits(99);
        std::string error;
        DeviceSession session = Session();
        devicelink::ComandaDatecs* command = CommandBuilder(session, Bytes(c.line), value, share, error);
        ASSERT_NE(command, nullptr) << error;
        EXPECT_EQ(command->Code, c.code);
        // A row may list fewer inputs than the command has, as the rows for 97 and 56 can, so this
        // asks for at least as many. It is fatal because the loop below indexes by the row.
        ASSERT_GE(command->InputParameters.Count(), c.inputs.size());
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            EXPECT_EQ(command->InputParameters[i].Value, Bytes(c.inputs[i])) << "input " << i;
        }
        EXPECT_EQ(command->RequestData(), Bytes(c.wire));
        EXPECT_EQ(value, M(c.value));
        EXPECT_EQ(share, Money());
    }
}

TEST_F(FPrintTest, CommandBuilderResetsWhatAnEarlierUseLeftInTheCommand) {
    Money value;
    Money share;
    std::string error;
    DeviceSession session = Session();
    // This call is there to leave 000 in the second input. The next line for the same command has
    // one value, and without a reset it would send P15,000.
    ASSERT_NE(CommandBuilder(session, "150,P14^000", value, share, error), nullptr) << error;
    devicelink::ComandaDatecs* command = CommandBuilder(session, "150,P15", value, share, error);
    ASSERT_NE(command, nullptr) << error;
    EXPECT_EQ(command->InputParameters[0].Value, "P15");
    EXPECT_EQ(command->InputParameters[1].Value, "");
    EXPECT_EQ(command->RequestData(), "P15,");
}

// A line with nothing to send still gives a command, marked with kSkipCode, because a null pointer
// means failure. A caller has to look at Code before it sends.
TEST_F(FPrintTest, CommandBuilderSkipsLinesWithNothingToSend) {
    for (const char* line : {"   ", "H,1,______,_,__;Magazin", "C,1,______,_,__;1;10",
                             "S,1,______,_,__;Paine;0;1;1;0;1;0;0;BUC"}) {
        SCOPED_TRACE(line);
        Money value = Money::FromUnits(99);
        Money share;
        std::string error;
        DeviceSession session = Session();
        devicelink::ComandaDatecs* command = CommandBuilder(session, line, value, share, error);
        ASSERT_NE(command, nullptr) << error;
        EXPECT_EQ(command->Code, devicelink::kSkipCode);
        EXPECT_EQ(value, Money());
    }
}

// Null with an error text is the only sign of failure. Errors from the FPrint conversion pass
// through unchanged, while a raw line fails either because no code can be read from it or because
// its code or name is not in the command table.
TEST_F(FPrintTest, CommandBuilderFailures) {
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"106,1", "CommandWithCommandCode| Command Code:106 not found"},
        {"abc,1",
         "CommandBuilder|ReadCommandCodeFromLine| : Not a valid integer command code found \n\t|Text=abc,1"},
        {"5",
         "CommandBuilder|ReadCommandCodeFromLine| : Text length is < 2 not enough to read command "
         "\n\t|Text=5"},
        {"export_xml,2024", "CommandWithCommandCode| Command Name:export_xml not found"},
        {"S,1,______,_,__;Paine", "SLine| Asteptare min 9 parametrii dar 1 gasiti \n(Paine\r\n)"},
        {"P,1,______,_,__;", "ConvertFPrintLineText| Asteptare min 1 parametrii dar 0 gasiti \n()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Money value;
        Money share;
        std::string error;
        DeviceSession session = Session();
        EXPECT_EQ(CommandBuilder(session, c.line, value, share, error), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(FPrintTest, CaretSeparatesValuesOfRawLinesSoTooManyValuesFailTheAssignment) {
    // "54,Total^ok" has the data Total 08h ok: two values for the one input of fiscal_text.
    EXPECT_EQ(NormalizeDeviceLineData("Total^ok", false), Bytes("Total{SEP}ok"));
    Money value;
    Money share;
    std::string error;
    DeviceSession session = Session();
    // The same words in a P line are accepted, since there the caret is text; as a raw line they
    // make two values for one input, and the command is refused and not sent with half its text.
    EXPECT_EQ(CommandBuilder(session, "54,Total^ok", value, share, error), nullptr);
    EXPECT_THAT(error, StartsWith("Input fiscal_text "));
    devicelink::ComandaDatecs* command = CommandBuilder(session, "54,Total ok", value, share, error);
    ASSERT_NE(command, nullptr) << error;
    EXPECT_EQ(command->RequestData(), "Total ok");
}

}  // namespace
}  // namespace tambo::receipt
