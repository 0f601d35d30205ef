// The register's commands as the driver sends them, over the pseudo-terminal.
#include <set>

#include "base/helpers.h"
#include "devicelink/catalogue.h"
#include "emulator/command_table.h"
#include "emulator_support.h"

namespace tambo::emulator::testing {
namespace {

Money M(const char* text) {
    return Money::Parse(text).value();
}

// The percent keeps its sign, so a discount comes back negative and the caller simply adds it. In
// the subtotal case the sales sum to 13.42, and -10 percent gives -1.342, rounded to -1.34, which
// leaves 12.08 to pay.
Money PercentOf(Money base, Money percent) {
    return base::Divide(base * percent, Money::FromUnits(100)).value().Round2();
}

// One sale of a receipt, kept as text so that the same strings go onto the wire and into the
// expected total. A negative price stands for a returned article.
struct SaleLine {
    int article;
    const char* quantity;
    const char* price;
    const char* amount;  // discount (negative) or surcharge of the line
};

struct PaymentLine {
    int mode;
    const char* amount;  // "" pays the rest
    bool driverForm;     // "<TAB><mode>,<amount>" as the driver writes it, else "<mode><amount>"
};

// The sales are sent first, then the optional subtotal, then the payments in the order listed. The
// payments together must cover the total, because the test closes the receipt after the last one.
struct ReceiptCase {
    const char* name;
    std::vector<SaleLine> sales;
    const char* subtotalPercent;  // nullptr: no subtotal line
    std::vector<PaymentLine> payments;
};

class EmulatorReceipt : public EmulatorFixture, public ::testing::WithParamInterface<ReceiptCase> {};

// Plays one receipt from opening to closing while working out the expected total and the amount
// paid on its own, and compares each answer with those sums. The ledger and the day's state are
// checked only after the close.
TEST_P(EmulatorReceipt, WholeReceiptLandsInTheLedger) {
    const ReceiptCase& c = GetParam();
    ProgramArticle(1, "PAINE", 1);
    ProgramArticle(2, "LAPTE, 1L", 2);
    ProgramArticle(3, "APA", 5);

    const Answer open = Good(48, "1,1");
    ASSERT_EQ(open.values.size(), 2u);
    // The number given at opening is kept because the closing answer and the ledger entry must
    // both repeat it.
    const int receiptNumber = std::stoi(open.Value(1));
    EXPECT_TRUE(open.Key(23));

    Money total;
    for (const SaleLine& sale : c.sales) {
        const std::string data =
            "+" + std::to_string(sale.article) + "*" + sale.quantity + ",0@" + sale.price + "$" + sale.amount;
        const Answer answer = Good(58, data);
        EXPECT_TRUE(answer.data.empty());
        EXPECT_TRUE(answer.Key(23));
        // Price times quantity is rounded to two decimals before the line amount is added, and
        // each line is rounded separately. With 0.500 at 4.99 the raw product is 2.495, so
        // rounding only the final sum could give a different total.
        total += (M(sale.price) * M(sale.quantity)).Round2() + M(sale.amount);
    }
    if (c.subtotalPercent != nullptr) {
        const Answer subtotal = Good(51, std::string("10,") + c.subtotalPercent);
        // The percentage applies to the total of the sales so far, so this must run before the
        // comparison below, which expects the subtotal after the discount.
        total += PercentOf(total, M(c.subtotalPercent));
        ASSERT_EQ(subtotal.values.size(), 6u);
        EXPECT_EQ(subtotal.Value(0), total.ToFixed2());
        Money groups;
        // Value 0 is the subtotal itself, and the five values after it are the VAT groups, which
        // must already include the discount.
        for (size_t i = 1; i < 6; ++i) {
            groups += M(subtotal.Value(i).c_str());
        }
        EXPECT_EQ(groups, total) << "the VAT groups add up to the subtotal";
    }

    Money paid;
    for (const PaymentLine& payment : c.payments) {
        // Closing is refused while something is still due.
        if (paid < total) {
            // The early close is tried before each payment, so it also covers a partly paid
            // receipt. Key 11 signals the refusal, and the empty ledger together with the next
            // payment going through shows that the receipt stayed open and unrecorded.
            const Answer early = Exchange(56, "");
            EXPECT_TRUE(early.Key(11));
            EXPECT_TRUE(m_emulator->Ledger().empty());
        }
        const std::string mode = std::to_string(payment.mode);
        // The driver form of 7.00 in mode 3 is a TAB followed by "3,7.00". The short form has no
        // separator, so "320.00" means mode 3 and 20.00, not an amount of 320.
        const std::string data =
            payment.driverForm ? "\t" + mode + "," + payment.amount : mode + payment.amount;
        const Answer answer = Good(53, data);
        // An empty amount settles whatever is still due, so the expected sum is brought exactly to
        // the total.
        paid += *payment.amount == '\0' ? total - paid : M(payment.amount);
        // "D" comes with the amount still due and "R" with the change. For a total of 8.00 paid
        // with 3.00, 1.00 and 10.00 the answers are D 5.00, D 4.00 and R 6.00. An exact payment
        // takes the second branch with R 0.00.
        if (paid < total) {
            EXPECT_EQ(answer.Value(0), "D");
            EXPECT_EQ(answer.Value(1), (total - paid).ToFixed2());
        } else {
            EXPECT_EQ(answer.Value(0), "R");
            EXPECT_EQ(answer.Value(1), (paid - total).ToFixed2());
        }
    }

    const Answer close = Good(56, "");
    // Key 23 was set by the opening and stayed set through the sales. It has to be clear once the
    // receipt is closed.
    EXPECT_FALSE(close.Key(23));
    EXPECT_EQ(close.Value(1), std::to_string(receiptNumber));
    EXPECT_FALSE(m_emulator->ReceiptOpen());
    const auto ledger = m_emulator->Ledger();
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].kind, "fiscal");
    EXPECT_EQ(ledger[0].total, total.ToFixed2());
    EXPECT_EQ(ledger[0].number, receiptNumber);
    EXPECT_EQ(ledger[0].lines.back(), "TOTAL " + total.ToFixed2());

    // The day now knows the receipt: its cash, and departments are locked until the Z report.
    const RegisterState state = m_emulator->State();
    EXPECT_EQ(state.dayFiscalReceipts, 1);
    // Reading a department still works after a sale, while programming the same department in the
    // next line answers "F".
    EXPECT_EQ(Good(131, "R1").Value(0), "P");
    EXPECT_EQ(Exchange(131, "P1,NOU\nA,0,9,1").Value(0), "F");
}

// The cases cover exact cash, line discounts and surcharges with change, a subtotal discount whose
// rest is paid with an empty amount, and a negative line with several payments. The name of each
// case becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Receipts, EmulatorReceipt,
    ::testing::Values(
        ReceiptCase{"ExactCash", {{1, "2.000", "3.50", "0"}}, nullptr, {{3, "7.00", true}}},
        ReceiptCase{"DiscountsCardThenCashWithChange",
                    {{1, "1.000", "10.00", "-1.00"}, {2, "3.000", "2.15", "0.30"}, {3, "0.500", "4.99", "0"}},
                    nullptr,
                    {{1, "5.00", true}, {3, "20.00", false}}},
        ReceiptCase{"SubtotalDiscountThenRestInCash",
                    {{1, "3.000", "1.99", "0"}, {2, "1.000", "7.45", "0"}},
                    "-10",
                    {{3, "", true}}},
        ReceiptCase{"ReturnLineAndTwoPartialPayments",
                    {{1, "2.000", "5.00", "0"}, {3, "1.000", "-2.00", "0"}},
                    nullptr,
                    {{1, "3.00", true}, {3, "1.00", false}, {3, "10.00", true}}}),
    [](const ::testing::TestParamInfo<ReceiptCase>& info) { return std::string(info.param.name); });

class EmulatorCommands : public EmulatorFixture {};

TEST_F(EmulatorCommands, OutOfOrderReceiptCommandsAreNotAllowed) {
    // The article has to exist, otherwise the sale below could be refused for the missing article
    // instead of the missing receipt.
    ProgramArticle(1, "PAINE", 1);
    const struct {
        int command;
        const char* data;
    } outOfOrder[] = {
        {58, "+1*1.000,0@1.00$0"}, {53, ","}, {56, ""}, {54, "TEXT"}, {130, ""}, {39, ""}, {42, "X"}};
    // Every command here needs an open receipt. None of them may leave a ledger entry, and the
    // opening that follows the loop must still succeed, so a refusal may not change the receipt
    // state either.
    for (const auto& c : outOfOrder) {
        const Answer answer = Exchange(c.command, c.data);
        ASSERT_TRUE(answer.decoded) << c.command;
        EXPECT_TRUE(answer.Key(11)) << c.command;
        EXPECT_TRUE(answer.Key(5)) << c.command;
    }
    EXPECT_TRUE(m_emulator->Ledger().empty());
    Good(48, "1,1");
    EXPECT_TRUE(Exchange(48, "1,1").Key(11)) << "a second receipt while one is open";
    // A non-fiscal receipt cannot be opened inside a fiscal one either.
    EXPECT_TRUE(Exchange(38, "").Key(11));
    // A payment mode that is not a number is reported through the answer value "F", not through a
    // status key as in the refusals around it.
    EXPECT_EQ(Exchange(53, "\tx,1").Value(0), "F");
    EXPECT_TRUE(Exchange(58, "+9*1.000,0@1.00$0").Key(11)) << "an article that does not exist";
}

TEST_F(EmulatorCommands, TransactionStatusTellsWhatTheReceiptInProgressHolds) {
    ProgramArticle(1, "PAINE", 1);
    // Joins the first four answer values: whether a receipt is open, the number of sales, their
    // sum and the amount tendered.
    const auto status = [&] {
        const Answer answer = Good(76, "");
        return answer.Value(0) + " " + answer.Value(1) + " " + answer.Value(2) + " " + answer.Value(3);
    };
    EXPECT_EQ(status(), "0 0 0.00 0.00");
    Good(48, "1,1");
    EXPECT_EQ(status(), "1 0 0.00 0.00");
    Good(58, "+1*2.000,0@2.50$0");
    Good(54, "TEXT");
    EXPECT_EQ(status(), "1 1 5.00 0.00") << "a text is no sale";
    Good(58, "+1*1.000,0@1.25$0");
    Good(53, "\t3,2.00");
    EXPECT_EQ(status(), "1 2 6.25 2.00");
    // The receipt is worth 6.25 and 2.00 was already paid, so this overpays. The status must keep
    // the full 12.00 and not cap it at the total.
    Good(53, "\t3,10.00");
    EXPECT_EQ(status(), "1 2 6.25 12.00") << "tendered, change included";
    Good(56, "");
    EXPECT_EQ(status(), "0 0 0.00 0.00");
    EXPECT_EQ(m_emulator->Ledger().size(), 1u) << "asking prints nothing";
}

TEST_F(EmulatorCommands, CancelledReceiptIsRecordedAsCancelled) {
    ProgramArticle(1, "PAINE", 1);
    const int number = std::stoi(Good(48, "1,1").Value(1));
    Good(58, "+1*1.000,0@2.50$0");
    Good(54, "TEXT LIBER");
    Good(130, "");
    EXPECT_FALSE(m_emulator->ReceiptOpen());
    const auto ledger = m_emulator->Ledger();
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].kind, "cancelled");
    EXPECT_EQ(ledger[0].number, number);
    EXPECT_NE(std::find(ledger[0].lines.begin(), ledger[0].lines.end(), "TEXT LIBER"), ledger[0].lines.end());
    // Compared with a default-constructed value of the same type: a cancelled receipt gets a
    // number and a ledger entry but must add nothing to the day's totals.
    EXPECT_TRUE(m_emulator->State().dayTotals == decltype(RegisterState::dayTotals){});
}

// Sets up a one-row logo, then prints a non-fiscal receipt with one text. Key 25 plays the part
// here that key 23 has for fiscal receipts, and the closing answer must repeat the first value of
// the opening answer.
TEST_F(EmulatorCommands, NonFiscalReceiptCarriesItsTextsAndTheLogo) {
    Good(115, "0,FF00FF00");
    Good(150, "P14,1");
    Good(43, "L1");
    const Answer open = Good(38, "");
    EXPECT_TRUE(open.Key(25));
    Good(42, "LINIA UNU");
    const Answer close = Good(39, "");
    EXPECT_FALSE(close.Key(25));
    EXPECT_EQ(close.Value(0), open.Value(0));
    const auto ledger = m_emulator->Ledger();
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].kind, "non_fiscal");
    // The logo entry comes before the texts, and its count of 1 matches the single row loaded
    // above.
    EXPECT_EQ(ledger[0].lines, (std::vector<std::string>{"[LOGO 1 RANDURI]", "LINIA UNU"}));
    const RegisterState state = m_emulator->State();
    EXPECT_EQ(state.logoRows.at(0), "FF00FF00");
    EXPECT_EQ(state.systemParameters.at(14), "1");
}

TEST_F(EmulatorCommands, CashInAndOutFollowTheDrawer) {
    const struct {
        const char* amount;
        bool accepted;
    } steps[] = {{"100.00", true}, {"-30.00", true}, {"-80.00", false},
                 {"-70.00", true}, {"-0.01", false}, {"25.50", true}};
    Money cash;
    Money in;
    Money out;
    size_t documents = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.amount);
        const Answer answer = Exchange(70, step.amount);
        ASSERT_TRUE(answer.decoded);
        ASSERT_EQ(answer.values.size(), 4u);
        EXPECT_EQ(answer.Value(0), step.accepted ? "P" : "F");
        if (step.accepted) {
            // Only accepted steps count. The sign picks the sum to raise, and both sums hold
            // positive amounts, ending at 125.50 in and 100.00 out.
            cash += M(step.amount);
            (M(step.amount).IsNegative() ? out : in) += M(step.amount).Abs();
            ++documents;
        }
        // A refused step must still report the unchanged balance and must not add a document.
        EXPECT_EQ(answer.Value(1), cash.ToFixed2());
        EXPECT_EQ(m_emulator->Ledger().size(), documents);
    }
    // An amount of zero is a query: it answers with the balance and the day's sums of cash in and
    // cash out.
    const Answer query = Good(70, "0");
    EXPECT_EQ(query.values, (std::vector<std::string>{"P", cash.ToFixed2(), in.ToFixed2(), out.ToFixed2()}));
    const auto ledger = m_emulator->Ledger();
    EXPECT_EQ(ledger.front().kind, "cash_in");
    EXPECT_EQ(ledger[1].kind, "cash_out");
    // The withdrawal was sent as -30.00, but the ledger keeps it without the sign, so the kind of
    // the entry tells the direction.
    EXPECT_EQ(ledger[1].total, "30.00");
}

TEST_F(EmulatorCommands, EveryDepartmentCanBeReadAndProgrammedUntilTheDayHasSales) {
    for (int n = 1; n <= kDepartments; ++n) {
        const Answer answer = Good(131, "R" + std::to_string(n));
        ASSERT_GE(answer.values.size(), 10u) << n;
        EXPECT_EQ(answer.Value(0), "P") << n;
        EXPECT_EQ(answer.Value(1), std::to_string(n));
        EXPECT_NE(answer.Value(2).find('\n'), std::string::npos) << "name, line feed, VAT letter";
    }
    // The character after the line feed is the VAT letter, here a blank. The space must come back
    // unchanged when department 99 is read below, so neither side may trim it.
    EXPECT_EQ(Good(131, "P99,TAMBO\n ,0,9,1").Value(0), "P");
    EXPECT_EQ(Good(131, "P7,Dept.7\nB,0,9,2").Value(0), "P");
    const Answer marker = Good(131, "R99");
    EXPECT_EQ(marker.Value(2), "TAMBO\n ");
    const Answer seven = Good(131, "R7");
    EXPECT_EQ(seven.Value(2), "Dept.7\nB");
    // The last programmed field, 2, is returned as value 9 of the read answer.
    EXPECT_EQ(seven.Value(9), "2");
    // These are a number below the range, a number above it, an unknown operation letter, and a
    // programming request without its fields.
    for (const char* bad : {"R0", "R100", "X5", "P5"}) {
        EXPECT_EQ(Exchange(131, bad).Value(0), "F") << bad;
    }

    ProgramArticle(1, "PAINE", 7);
    Good(48, "1,1");
    Good(58, "+1*1.000,0@1.00$0");
    Good(53, ",");
    Good(56, "");
    // One sale in department 7 locks department 8 as well, and also the units and the VAT rates.
    // The Z report then lifts the lock, which the last line proves by repeating the same
    // department request.
    EXPECT_EQ(Exchange(131, "P8,NOU\nA,0,9,1").Value(0), "F");
    EXPECT_EQ(Exchange(196, "P3,GR\t3,").Value(0), "F");
    EXPECT_EQ(Exchange(96, ",19,9,5,0").Value(0), "F");
    Good(69, "1N");
    EXPECT_EQ(Good(131, "P8,NOU\nA,0,9,1").Value(0), "P");
}

// Names may contain commas, so the test takes the raw answer apart around the line feed and does
// not rely on comma-separated values. The articles are programmed as 3, 1, 12 but must be walked
// in ascending order of number.
TEST_F(EmulatorCommands, ArticlesAreProgrammedAndWalkedWithTheirNamesIntact) {
    const struct {
        int number;
        std::string name;
        std::string barcode;
        int department;
    } articles[] = {
        {3, "LAPTE, 1L, DOZA", "5941234567890", 2}, {1, "PAINE", "", 1}, {12, "APA \x16\x03\x15", "", 5}};
    for (const auto& a : articles) {
        // The first article is sent as "PB3,2.50,LAPTE, 1L, DOZA", a line feed, then
        // "5941234567890,2". The line feed is what separates the name from the barcode.
        const Answer answer = Good(107, "PB" + std::to_string(a.number) + ",2.50," + a.name + "\n" +
                                            a.barcode + "," + std::to_string(a.department));
        EXPECT_EQ(answer.Value(0), "P") << a.number;
    }
    std::vector<int> walked;
    // "F" asks for the first article and "N" for the next one. The walk ends at the first answer
    // whose value is not "P".
    for (Answer answer = Good(107, "F"); answer.Value(0) == "P"; answer = Good(107, "N")) {
        // Seven values before the name; name and barcode up to the line feed; three after it.
        const size_t lineFeed = answer.data.find('\n');
        ASSERT_NE(lineFeed, std::string::npos) << answer.data;
        const std::vector<std::string> head = SplitAt(answer.data.substr(0, lineFeed), ',');
        ASSERT_GE(head.size(), 8u);
        const int number = std::stoi(head[1]);
        walked.push_back(number);
        std::string name = head[7];
        // Splitting at commas cuts "LAPTE, 1L, DOZA" into pieces 7, 8 and 9. Putting the commas
        // back restores the name exactly, as the pieces keep their leading spaces.
        for (size_t i = 8; i < head.size(); ++i) {
            name += "," + head[i];
        }
        const std::vector<std::string> tail = SplitAt(answer.data.substr(lineFeed + 1), ',');
        ASSERT_EQ(tail.size(), 4u) << answer.data;
        for (const auto& a : articles) {
            if (a.number == number) {
                std::string expected = a.name;
                for (char& ch : expected) {
                    ch = (ch == '\x16' || ch == '\x03' || ch == '\x15') ? '?' : ch;
                }
                EXPECT_EQ(name, expected);
                EXPECT_EQ(tail[0], a.barcode);
                EXPECT_EQ(tail[1], std::to_string(a.department));
                EXPECT_EQ(head[3], "B");
                EXPECT_EQ(head[4], "2.50");
            }
        }
        // The check runs over the whole answer, not just the name, and also covers two control
        // bytes that no programmed name contains.
        for (char ch : answer.data) {
            EXPECT_TRUE(ch != '\x03' && ch != '\x04' && ch != '\x05' && ch != '\x15' && ch != '\x16');
        }
    }
    EXPECT_EQ(walked, (std::vector<int>{1, 3, 12}));
    EXPECT_EQ(Good(107, "R12").Value(1), "12");
    EXPECT_EQ(Exchange(107, "R4").Value(0), "F");
    // "DA" removes all the articles, so asking for the first one afterwards finds none.
    EXPECT_EQ(Good(107, "DA").Value(0), "P");
    EXPECT_EQ(Exchange(107, "F").Value(0), "F");
}

// A unit's name and the character after it are separated by a TAB within one value. Reading works
// with or without the trailing comma after the number, and number 0 is refused.
TEST_F(EmulatorCommands, UnitsAreReadAndProgrammed) {
    for (int n = 1; n <= 10; ++n) {
        const Answer answer = Good(196, "R" + std::to_string(n) + ",");
        EXPECT_EQ(answer.Value(0), "P") << n;
        EXPECT_EQ(answer.Value(1), std::to_string(n));
        EXPECT_NE(answer.Value(2).find('\t'), std::string::npos);
    }
    EXPECT_EQ(Good(196, "P10,POR\t3,").values, (std::vector<std::string>{"P", "10", "POR\t3"}));
    EXPECT_EQ(Good(196, "R10").Value(2), "POR\t3");
    EXPECT_EQ(Exchange(196, "R0").Value(0), "F");
}

TEST_F(EmulatorCommands, VatRatesAreReadAndProgrammed) {
    const auto defaults = m_emulator->State().vatRates;
    EXPECT_EQ(Good(97, "").values, std::vector<std::string>(defaults.begin(), defaults.end()));
    // The rates are sent as whole numbers but stored and answered with two decimals. The
    // programming answer starts with "P", while the read answer holds the four rates alone. The
    // value 100.02 is accepted although 101 is refused below, because it switches the rate off.
    const Answer programmed = Good(96, ",21,11,100.02,0");
    EXPECT_EQ(programmed.values, (std::vector<std::string>{"P", "21.00", "11.00", "100.02", "0.00"}));
    EXPECT_EQ(Good(97, "").values, (std::vector<std::string>{"21.00", "11.00", "100.02", "0.00"}));
    EXPECT_EQ(Exchange(96, ",101,9,5,0").Value(0), "F");

    // A sale in the switched-off rate is refused.
    Good(131, "P3,C\nC,0,9,1");
    ProgramArticle(4, "INACTIV", 3);
    Good(48, "1,1");
    EXPECT_TRUE(Exchange(58, "+4*1.000,0@1.00$0").Key(11));
}

TEST_F(EmulatorCommands, ZAndXReportsCountAndCloseTheDay) {
    // With a blank VAT letter, sales of this department are kept apart from the taxed ones. Its
    // 3.00 shows up in the reports as value 1, next to 10.00 for the article in department 1.
    Good(131, "P5,Dept.5\n ,0,9,1");
    ProgramArticle(1, "PAINE", 1);
    ProgramArticle(2, "APA", 5);
    Good(48, "1,1");
    Good(58, "+1*2.000,0@5.00$0");
    Good(58, "+2*1.000,0@3.00$0");
    Good(53, "\t1,4.00");
    // Without a mode or an amount the payment settles the rest: 13.00 less the 4.00 just paid
    // gives the 9.00 expected below.
    Good(53, ",");
    Good(56, "");
    const int zBefore = m_emulator->State().zCounter;

    const Answer day = Good(110, "A");
    ASSERT_EQ(day.values.size(), 12u);
    EXPECT_EQ(day.Value(0), "4.00");
    EXPECT_EQ(day.Value(2), "9.00");
    EXPECT_EQ(day.Value(9), std::to_string(zBefore + 1));

    // All three options give an X report: it shows the number the next Z report will get but
    // neither uses it up nor clears the totals, so the answers are identical.
    for (const char* x : {"3", "2", "X"}) {
        const Answer answer = Good(69, x);
        EXPECT_EQ(answer.Value(0), std::to_string(zBefore + 1)) << x;
        EXPECT_EQ(answer.Value(1), "3.00");
        EXPECT_EQ(answer.Value(2), "10.00");
    }
    const Answer z = Good(69, "1N");
    EXPECT_EQ(z.values, (std::vector<std::string>{std::to_string(zBefore + 1), "3.00", "10.00", "0.00",
                                                  "0.00", "0.00"}));
    // The option "0" also closes the day. Its number is one higher, and its totals are zero
    // because nothing was sold after the previous Z report.
    const Answer nextZ = Good(69, "0");
    EXPECT_EQ(nextZ.Value(0), std::to_string(zBefore + 2));
    EXPECT_EQ(nextZ.Value(2), "0.00");
    EXPECT_TRUE(Exchange(69, "7").Key(0));

    const auto ledger = m_emulator->Ledger();
    // One receipt, three X reports and two Z reports. The unknown option "7" only sets key 0 and
    // leaves no entry.
    ASSERT_EQ(ledger.size(), 6u);
    EXPECT_EQ(ledger[1].kind, "x_report");
    EXPECT_EQ(ledger[4].kind, "z_report");
    EXPECT_EQ(ledger[4].number, zBefore + 1);
    EXPECT_EQ(ledger[4].total, "13.00");

    const Answer last = Good(64, "");
    ASSERT_EQ(last.values.size(), 7u);
    EXPECT_EQ(last.Value(0), std::to_string(zBefore + 2));
}

TEST_F(EmulatorCommands, FiscalMemoryQueriesFindTheZReportsOfARange) {
    // The date is fixed because the cases below search by date as well as by number.
    m_emulator->SetDateTime({2024, 3, 5, 10, 0, 0});
    // The same kind of query before any Z report exists must answer "E", meaning nothing was
    // found, and not "F".
    EXPECT_EQ(Good(114, "1,4,5").Value(0), "E");
    ProgramArticle(1, "PAINE", 1);
    for (const char* price : {"4.00", "6.50"}) {
        Good(48, "1,1");
        Good(58, std::string("+1*1.000,0@") + price + "$0");
        Good(53, ",");
        Good(56, "");
        Good(69, "1N");
    }
    // The outer two fields are the range, either Z report numbers or dates as ddmmyy. Both reports
    // give 4.00 + 6.50 = 10.50, and the second alone 6.50. An empty range gives "E" with zero
    // sums, while the impossible day 32 gives "F", after which no sum is checked.
    const struct {
        int command;
        const char* data;
        const char* code;
        const char* taxA;
    } cases[] = {{114, "1,4,2", "P", "10.50"},          {114, "2,4,2", "P", "6.50"},
                 {114, "3,4,9", "E", "0.00"},           {146, "010324,4,310324", "P", "10.50"},
                 {146, "010224,4,290224", "E", "0.00"}, {146, "320324,4,310324", "F", nullptr}};
    for (const auto& c : cases) {
        const Answer answer = Exchange(c.command, c.data);
        ASSERT_TRUE(answer.decoded) << c.data;
        EXPECT_EQ(answer.Value(0), c.code) << c.data;
        if (c.taxA != nullptr) {
            EXPECT_EQ(answer.Value(2), c.taxA) << c.data;
        }
    }
}

TEST_F(EmulatorCommands, ClockAndHeaderLines) {
    m_emulator->SetDateTime({2024, 3, 5, 14, 7, 9});
    const Answer clock = Good(62, "");
    ASSERT_EQ(clock.values.size(), 1u);
    // dd-mm-yy HH:MM:SS, the seconds running on from the time set.
    const std::string text = clock.Value(0);
    ASSERT_EQ(text.size(), 17u) << text;
    // The seconds are left out of the comparison because the clock may have advanced since it was
    // set. They are only checked to be digits.
    EXPECT_EQ(text.substr(0, 15), "05-03-24 14:07:") << text;
    EXPECT_EQ(text.substr(15).find_first_not_of("0123456789"), std::string::npos) << text;
    Good(61, "31-12-25 23:59:00");
    EXPECT_EQ(Good(62, "").Value(0).substr(0, 8), "31-12-25");

    const auto lines = m_emulator->State().textLines;
    for (int n = 40; n <= 44; ++n) {
        // The raw data is compared and not a split value, since a header line may contain commas,
        // as the address programmed below does.
        EXPECT_EQ(Good(149, "R" + std::to_string(n)).data, lines.at(n)) << n;
    }
    std::string digits;
    EXPECT_TRUE(base::IsValidCif(Good(149, "R41").data, digits)) << "the shop's fiscal code is in the header";
    Good(149, "P42,STR. NOUA, NR. 2");
    EXPECT_EQ(Good(149, "R42").data, "STR. NOUA, NR. 2");
}

// One report request and what its text must show. The range is in Z report numbers or in ddmmyy
// dates, depending on the command.
struct StreamCase {
    int command;
    const char* data;
    int zReportsListed;  // "RAPORT Z NR." lines of a detailed report
    bool empty;
};

class EmulatorReportText : public EmulatorFixture, public ::testing::WithParamInterface<StreamCase> {
  protected:
    // Two days of one receipt each, closed with a Z report on 5 March 2024.
    Money MakeTwoDays() {
        m_emulator->SetDateTime({2024, 3, 5, 9, 0, 0});
        ProgramArticle(1, "PAINE", 1);
        Money total;
        for (const char* price : {"4.00", "6.50"}) {
            Good(48, "1,1");
            Good(58, std::string("+1*1.000,0@") + price + "$0");
            Good(53, ",");
            Good(56, "");
            Good(69, "1N");
            total += M(price);
        }
        return total;
    }

    // The wire form of one report line: number, TAB, font, one more character, text.
    static int LineNumber(const std::string& line) {
        const size_t tab = line.find('\t');
        return tab == 1 ? 0 : std::stoi(line.substr(1, tab - 1));
    }
};

TEST_P(EmulatorReportText, ReportStreamsLineByLineToTheEndMarker) {
    const StreamCase& c = GetParam();
    const Money total = MakeTwoDays();
    // This has to precede the report request: it directs the next report to the computer. Without
    // it the report is printed and only the end marker comes back.
    Good(153, "");
    // Written straight to the port because the answer is a series of lines ended by a line feed,
    // not a frame. The first line arrives unasked, and each further one needs its own 11h byte.
    m_port->Write(RequestFrame(c.command, c.data, NextSequence()));
    std::vector<std::string> texts;
    std::string line = m_port->ReadAnswer(devicelink::kLineFeed);
    int sent = 0;
    bool end = false;
    while (!end) {
        ASSERT_FALSE(line.empty()) << "no line after " << texts.size();
        ASSERT_EQ(line.back(), devicelink::kLineFeed);
        line.pop_back();
        std::string text;
        std::string error;
        ASSERT_TRUE(base::ConvertReportLineInText(line, text, end, error)) << error;
        if (!end) {
            // Lines are numbered from 1 without gaps, so a lost or repeated line shows up here.
            // The end marker is not numbered or stored.
            EXPECT_EQ(LineNumber(line), static_cast<int>(texts.size()) + 1);
            texts.push_back(text);
        }
        if (!end) {
            m_port->Write(std::string(1, devicelink::kNextReportLine));
            ++sent;
            line = m_port->ReadAnswer(devicelink::kLineFeed);
        }
    }
    // One more 11h after the end marker gets a short frame.
    m_port->Write(std::string(1, devicelink::kNextReportLine));
    ++sent;
    const Answer last = DecodeAnswer(m_port->ReadAnswer());
    EXPECT_TRUE(last.decoded) << last.error;
    EXPECT_TRUE(last.data.empty());
    // For n text lines there are n + 1 requests: one after each line, the last of which fetches
    // the end marker, and one more after the marker.
    EXPECT_EQ(m_emulator->LineRequests(), sent);

    // Only the detailed reports list each Z report. The short ones expect a count of 0 even when
    // the range holds reports.
    const auto count = std::count_if(texts.begin(), texts.end(),
                                     [](const std::string& t) { return t.rfind("RAPORT Z NR.", 0) == 0; });
    EXPECT_EQ(count, c.zReportsListed);
    const bool saysEmpty =
        std::find(texts.begin(), texts.end(), "NU EXISTA RAPOARTE Z IN PERIOADA") != texts.end();
    EXPECT_EQ(saysEmpty, c.empty);
    if (!c.empty && std::string(c.data) == "1,2") {
        EXPECT_EQ(texts.back(), "TOTAL " + total.ToFixed2());
    }
    // Nothing was printed: the text went to the computer.
    for (const auto& entry : m_emulator->Ledger()) {
        EXPECT_NE(entry.kind, "report");
    }
}

// Commands 73 and 94 give the detailed report by number and by date, and 95 and 79 the short one.
// The ranges 5 to 9 and February 2024 lie outside the two reports made in March, so they must say
// that nothing was found.
INSTANTIATE_TEST_SUITE_P(Reports, EmulatorReportText,
                         ::testing::Values(StreamCase{73, "1,2", 2, false}, StreamCase{95, "1,2", 0, false},
                                           StreamCase{95, "2,2", 0, false},
                                           StreamCase{94, "010324,310324", 2, false},
                                           StreamCase{79, "010324,310324", 0, false},
                                           StreamCase{73, "5,9", 0, true},
                                           StreamCase{94, "010224,290224", 0, true}));

// A session that sends every command of the driver's catalogue the way the driver writes it
// (values separated by 08h, joined with "," on the wire) and reads each answer with the
// driver's own answer parser.
TEST_F(EmulatorCommands, EveryCatalogueCommandIsAnsweredInTheShapeTheDriverReads) {
    // The order matters because all lines act on one register: rates and departments are
    // programmed before the first sale locks them, article 1 exists before it is sold, and a Z
    // report is made before the fiscal memory is queried.
    const std::vector<std::pair<int, std::string>> session = {
        {90, "1"},
        {97, ""},
        {96, "\b19.00\b9.00\b5.00\b0.00"},
        {149, "R40"},
        {62, ""},
        {64, ""},
        {196, "P1,BUC\t3"},
        {196, "R1"},
        {131, "P1,Dept.1\nA,0,9,1"},
        {131, "R1"},
        {107, "PA1,1,PAINE, ALB\n594000,1"},
        {107, "F"},
        {107, "N"},
        {115, "0\bFF00FF"},
        {150, "P14\b000"},
        {43, "L1"},
        {255, "PrnQuality\b\b12"},
        {255, "PrnQuality\b"},
        {202, "UPDATE"},
        {202, "START"},
        {38, ""},
        {42, "TEXT NEFISCAL"},
        {39, ""},
        {70, "0"},
        {70, "10.00"},
        {48, "1\b1"},
        {57, "RO12345674"},
        {58, "+1*2.000,0@3.00$0"},
        {49, "Produs TEST\b1\b1\b1\b0\b0\b1\bbuc."},
        {54, "TEXT FISCAL"},
        {51, "10,-10"},
        {53, "\t1\b2.00"},
        {53, ""},
        {76, ""},
        {56, ""},
        {48, "1\b1"},
        {130, ""},
        {110, "A"},
        {111, "0"},
        {165, "0"},
        {105, ""},
        {104, ""},
        {69, "3"},
        {69, "1N"},
        {114, "1\b4\b1"},
        {146, "010100\b4\b311299"},
        {73, "1\b1"},
        {94, "010100\b311299"},
        {79, "010100\b311299"},
        {153, ""},
        {95, "1\b1"},
    };
    devicelink::Catalogue catalogue;
    std::set<int> sent;
    for (const auto& [code, line] : session) {
        SCOPED_TRACE(std::to_string(code) + "," + line);
        std::string error;
        devicelink::ComandaDatecs* command = catalogue.CommandWithCommandCode(code, error);
        ASSERT_NE(command, nullptr) << error;
        // The emulator's own table must know the code too, under the same name as the driver's
        // catalogue.
        const CommandEntry* entry = Commands().Find(code);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, command->Name);
        // Several codes occur more than once in the session, so the command is reset before it
        // takes the values of the next line.
        command->Reset();
        ASSERT_TRUE(command->AssignInputs(line, error)) << error;
        m_port->Write(RequestFrame(code, command->RequestData(), NextSequence()));
        sent.insert(code);
        // Report commands answer with text lines, not a frame. Only the first line is read and
        // checked for its leading byte and its line feed, and the answer parser is skipped.
        if (command->RawTextAnswer) {
            const std::string text = m_port->ReadAnswer(devicelink::kLineFeed);
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.front(), '\x1A');
            EXPECT_EQ(text.back(), devicelink::kLineFeed);
            continue;
        }
        const Answer answer = DecodeAnswer(m_port->ReadAnswer());
        ASSERT_TRUE(answer.decoded) << answer.error;
        EXPECT_FALSE(answer.Key(0) || answer.Key(1) || answer.Key(11)) << "refused";
        // The parser is also given the first input value, or an empty string when the command
        // takes no input.
        std::string commandInput;
        if (command->InputParameters.Count() > 0) {
            commandInput = command->InputParameters[0].Value;
        }
        ASSERT_TRUE(devicelink::ParseAnswerData(code, commandInput, command->OutputParameters,
                                                command->AllowExtraAnswerFields, command->Name, answer.data,
                                                error))
            << error << " in " << answer.data;
        const std::string result = command->OutputParameters.ValueOf("Code");
        // Fiscal memory queries may find nothing and say "E". Asking for the next article must
        // answer "F", as only one was programmed. The other commands must answer "P" or have no
        // code at all.
        if (code == 114 || code == 146) {
            EXPECT_TRUE(result == "P" || result == "E") << result;
        } else if (code == 107 && line == "N") {
            EXPECT_EQ(result, "F") << "one article only";
        } else if (code != 96 || !result.empty()) {
            EXPECT_TRUE(result.empty() || result == "P") << result;
        }
        if (code == 107 && line == "F") {
            EXPECT_EQ(command->OutputParameters.ValueOf("NameAndBarcode"), "PAINE, ALB\n594000");
            EXPECT_EQ(command->OutputParameters.ValueOf("Dept"), "1");
        }
    }
    // A command added to the catalogue without a line in the session fails here, which keeps the
    // session complete.
    for (const auto& [code, command] : catalogue.Entries()) {
        if (code != devicelink::kSkipCode) {
            EXPECT_EQ(sent.count(code), 1u) << "the session never sends " << code << " " << command->Name;
        }
    }
}

TEST_F(EmulatorCommands, PeriodReportWithoutPreparationIsPrinted) {
    const Answer z = Good(69, "1N");
    m_port->Write(RequestFrame(95, "1,1", NextSequence()));
    std::string line = m_port->ReadAnswer(devicelink::kLineFeed);
    ASSERT_FALSE(line.empty());
    line.pop_back();
    std::string text;
    std::string error;
    bool end = false;
    // The first line received is already the end marker. The report itself shows up as a second
    // ledger entry after the Z report.
    ASSERT_TRUE(base::ConvertReportLineInText(line, text, end, error)) << error;
    EXPECT_TRUE(end);
    const auto ledger = m_emulator->Ledger();
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[1].kind, "report");
}

TEST_F(EmulatorCommands, LineRequestsOutsideAReportAreIgnored) {
    m_port->Write(std::string(3, devicelink::kNextReportLine));
    // Taken before the exchange so that it can be compared with the sequence byte of the answer,
    // the third byte of the raw frame. The stray bytes are counted, yet they must not disturb the
    // next command or its sequence number.
    const int sequence = m_sequence;
    const Answer answer = Exchange(90, "0");
    ASSERT_TRUE(answer.decoded) << answer.error;
    EXPECT_EQ(static_cast<unsigned char>(answer.raw[2]), sequence);
    EXPECT_EQ(m_emulator->LineRequests(), 3);
}

TEST_F(EmulatorCommands, OtherReportsAndOperatorCommandsAnswerAndPrint) {
    const struct {
        int command;
        const char* data;
        const char* code;  // nullptr: the command has no answer values
    } reports[] = {{111, "0", "P"},    {111, "Z", "P"},    {165, "0", nullptr},
                   {105, "", nullptr}, {104, "", nullptr}, {104, "0,1234", nullptr}};
    size_t printed = 0;
    for (const auto& r : reports) {
        const Answer answer = Good(r.command, r.data);
        if (r.code != nullptr) {
            EXPECT_EQ(answer.values, std::vector<std::string>{r.code}) << r.command;
        } else {
            EXPECT_TRUE(answer.data.empty()) << r.command;
        }
        // Each command must add exactly one entry to the ledger, so the expected size grows by one
        // on every pass.
        EXPECT_EQ(m_emulator->Ledger().size(), ++printed) << r.command;
    }
}

}  // namespace
}  // namespace tambo::emulator::testing
