/*
 * Checks how caret-separated lines are turned into FPrint lines, and what those become as device
 * commands. Most tests call ConvertNorvexLine alone and compare its output, its result and the
 * error log. The later ones pass that output on to ConvertFPrintLine, so a field put in the wrong
 * place by the first step shows up in the device command. Both steps run on a fixture with a
 * hand-filled VAT table and an article lookup with a fixed answer, and no test opens the link.
 */
#include "receipt/norvex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/money.h"
#include "base/settings.h"
#include "receipt/fprint.h"
#include "temp_dir.h"

namespace tambo::receipt {
namespace {

// Lets a sale be converted without asking a register for the article. The number 3 it hands out
// reappears in the expected sale commands, as in 58,+3*1.000.
class FixedArticle final : public ArticleLookup {
  public:
    bool FindOrProgramArticle(DeviceSession&, const std::string& name, const std::string& vatGroup,
                              const std::string& unit, int& article, std::string&) override {
        asked.push_back(name + "|" + vatGroup + "|" + unit);
        article = 3;
        return true;
    }
    std::vector<std::string> asked;
};

class NorvexTest : public ::testing::Test {
  protected:
    // Members are built in the order of their declarations, so dir and clock must stay above log,
    // and log above settings and link. EXPECT is used because ASSERT returns from its function,
    // which a constructor does not allow.
    NorvexTest()
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(dir / "machine-id"),
                   [](const char*) { return std::string(); }),
          link(settings, log) {
        std::string error;
        EXPECT_TRUE(settings.Init(error)) << error;
        rates.rates = {"19.00", "9.00", "5.00", "0.00"};
        rates.requested = true;
    }

    std::string ErrorLog() const { return testing::ReadBytes(dir / "error.log"); }

    // The device command line that the FPrint line of a Norvex line becomes.
    std::string DeviceLineOf(const std::string& norvexLine) {
        std::string fprintLine;
        EXPECT_TRUE(ConvertNorvexLine(log, norvexLine, fprintLine));
        DeviceSession session{link, port, articles, rates};
        base::Money value;
        base::Money share;
        std::string deviceLine;
        std::string error;
        EXPECT_TRUE(ConvertFPrintLine(session, fprintLine, value, share, deviceLine, error)) << error;
        return deviceLine;
    }

    testing::TempDir dir;
    base::ManualClock clock;
    base::Logger log;
    base::Settings settings;
    devicelink::DeviceLink link;
    devicelink::Tserial port;
    FixedArticle articles;
    VatRateTable rates;
};

// Prices and amounts come in hundredths, quantities in thousandths: S^Paine;Alba^1250^2500^KG^2^7
// gives price 12.5, quantity 2.5, then 7 from the optional last field (1 when left out) and VAT
// group 2. A semicolon separates FPrint fields, so one inside a text is written as @$. Payment
// types move down by one, P^3 becoming 2.
TEST_F(NorvexTest, EveryTagBecomesItsFPrintLine) {
    const struct {
        std::string norvex;
        std::string fprint;
    } cases[] = {
        {"S^Paine^350^1000^BUC^1", "S,1,______,_,__;Paine;3.5;1;1;1;1;0;0;BUC"},
        {"S^Paine;Alba^1250^2500^KG^2^7", "S,1,______,_,__;Paine@$Alba;12.5;2.5;7;1;2;0;0;KG"},
        {"s^Paine^350^1000^BUC^1", "S,1,______,_,__;Paine;3.5;1;1;1;1;0;0;BUC"},
        {"S^Apa^99^500^L^3^2^extra", "S,1,______,_,__;Apa;0.99;0.5;2;1;3;0;0;L"},
        {"DP^1000", "C,1,______,_,__;1;10;;;;"},
        {"DV^100", "C,1,______,_,__;3;1;;;;"},
        {"MP^250", "C,1,______,_,__;0;2.5;;;;"},
        {"mv^50", "C,1,______,_,__;2;0.5;;;;"},
        {"ST^", "T,1,______,_,__;4;;;;;"},
        {"St^ignored", "T,1,______,_,__;4;;;;;"},
        {"TL^Total;net", "P,1,______,_,__;Total@$net;;;;;"},
        {"TL^", "P,1,______,_,__;;;;;;"},
        {"P^1^350", "T,1,______,_,__;0;3.5;;;;"},
        {"P^3^1000", "T,1,______,_,__;2;10;;;;"},
        {"CF^RO123", "K,1,______,_,__;RO123;;;;;"},
        {"I^5000", "I,1,______,_,__;0;50;;;;"},
        {"O^5025", "I,1,______,_,__;1;50.25;;;;"},
        {"X^", "Z,1,______,_,__;0;"},
        {"z^", "Z,1,______,_,__;1;"},
        // Blanks around a line do not hide its tag.
        {" S^Paine^350^1000^BUC^1", "S,1,______,_,__;Paine;3.5;1;1;1;1;0;0;BUC"},
        {"\t  DV^100  \r", "C,1,______,_,__;3;1;;;;"},
        {"  X^", "Z,1,______,_,__;0;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.norvex);
        std::string fprintLine;
        EXPECT_TRUE(ConvertNorvexLine(log, c.norvex, fprintLine));
        EXPECT_EQ(fprintLine, c.fprint);
    }
    EXPECT_EQ(ErrorLog(), "");
}

// The tag must stand directly before its caret: S followed by a blank is no sale, and 54,Total^ok
// passes although it holds a caret. Such lines are ordinary input, so unlike failed conversions
// they leave no log entry.
TEST_F(NorvexTest, LinesWithoutATagAndItsCaretStayAsTheyAre) {
    for (const char* line : {"X", "Z", "ST", "STX^1", " X ", " S ^Paine^350^1000^BUC^1",
                             "S,1,______,_,__;Paine;1;1;1;0;1;0;0", "54,Total^ok", "^X", "Q^1", ""}) {
        SCOPED_TRACE(line);
        std::string fprintLine = "unchanged";
        EXPECT_FALSE(ConvertNorvexLine(log, line, fprintLine));
        EXPECT_EQ(fprintLine, "unchanged");
    }
    EXPECT_EQ(ErrorLog(), "");
}

// The result is false here as for an unknown tag, so only the log tells the two apart. Counts
// include the tag: S^Paine^350^1000^BUC has five parts, one short of six, while P^1^ has its three
// and fails later, on the empty amount.
TEST_F(NorvexTest, FailedConversionsAreLoggedAndLeaveTheLineUnconverted) {
    const struct {
        std::string norvex;
        std::string logged;
    } cases[] = {
        {"S^Paine^350^1000^BUC", "ConvertNorvexToFPrintSaleCommand -> param count <6"},
        {"S^Paine^abc^1000^BUC^1", "ConvertNorvexToFPrintSaleCommand -> Error Coverting to currency"},
        {"S^Paine^350^1.2.3^BUC^1", "ConvertNorvexToFPrintSaleCommand -> Error Coverting to currency"},
        {"P^1", "ConvertNorvexToFPrintPayment -> param count <3"},
        {"P^x^350", "ConvertNorvexToFPrintPayment -> eroare conversie"},
        {"P^1^", "ConvertNorvexToFPrintPayment -> eroare conversie"},
        {"I^abc", "ConvertNorvexToInOutCash -> eroare conversie"},
        {"O^", "ConvertNorvexToInOutCash -> eroare conversie"},
        {"DP^x", "ConvertNorvexToFPrintDiscountP -> eroare conversie"},
        {"DV^", "ConvertNorvexToFPrintDiscountP -> eroare conversie"},
        {"MP^1,5", "ConvertNorvexToFPrintDiscountP -> eroare conversie"},
        {"MV^abc", "ConvertNorvexToFPrintDiscountP -> eroare conversie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.norvex);
        // Several cases expect the same message, so in a shared log an earlier entry could satisfy
        // a later search.
        testing::TempDir own;
        base::Logger ownLog(own.Path(), clock);
        std::string fprintLine = "unchanged";
        EXPECT_FALSE(ConvertNorvexLine(ownLog, c.norvex, fprintLine));
        EXPECT_EQ(fprintLine, "unchanged");
        const std::string logged = testing::ReadBytes(own / "error.log");
        EXPECT_NE(logged.find("Error:" + c.logged + " \r\n"), std::string::npos) << logged;
    }
}

TEST_F(NorvexTest, ConvertedLinesReachTheDeviceAsTheirFPrintMeaning) {
    // Texts are split after \x08 because a hex escape takes in all hex digits that follow it;
    // joined to 3.5, the 3 would become part of the escape.
    const struct {
        std::string norvex;
        std::string device;
    } cases[] = {
        {"X^", "69,3"},
        {"Z^", "69,1N"},
        {"TL^Total;net", "54,Total;net\x08"},
        {"P^1^350",
         "53,\t3\x08"
         "3.5"},
        {"P^2^1000",
         "53,\t1\x08"
         "10"},
        {"S^Paine^350^1000^BUC^1", "58,+3*1.000,0@3.50$0"},
        {"I^5000", "70,50"},
        {"O^5000", "70,-50"},
        {"CF^RO123", "57,RO123"},
        {"ST^", "51,10,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.norvex);
        EXPECT_EQ(DeviceLineOf(c.norvex), c.device);
    }
    // The lookup lives as long as the test, so this covers all the cases together: only the sale
    // asks for an article, and once.
    EXPECT_EQ(articles.asked, std::vector<std::string>{"Paine|1|BUC"});
}

// Two pieces at 3.50 make 7.00, and the 1.00 from DV^100 leaves the 6 expected in value. The
// reduction stands after the dollar sign, where a sale without discount has 0.
TEST_F(NorvexTest, DiscountLineMergedIntoTheSaleBeforeItLowersTheSale) {
    std::string sale;
    std::string discount;
    ASSERT_TRUE(ConvertNorvexLine(log, "S^Paine^350^2000^BUC^1", sale));
    ASSERT_TRUE(ConvertNorvexLine(log, "DV^100", discount));
    // The receipt preparation appends a following discount line to its sale line after "|".
    DeviceSession session{link, port, articles, rates};
    base::Money value;
    base::Money share;
    std::string deviceLine;
    std::string error;
    // The converted sale ends at its unit with no semicolon, so one is added before the bar.
    ASSERT_TRUE(ConvertFPrintLine(session, sale + ";|" + discount, value, share, deviceLine, error)) << error;
    EXPECT_EQ(deviceLine, "58,+3*2.000,0@3.50$-1.00");
    EXPECT_EQ(value, base::Money::FromUnits(6));
}

}  // namespace
}  // namespace tambo::receipt
