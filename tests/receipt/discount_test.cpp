// Discounts of whole jobs against the emulated register: every discount a job carries reaches
// the register or fails the job, and the register's total is the one the driver checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "job_fixture.h"
#include "receipt/job_runner.h"
#include "temp_dir.h"

namespace tambo::receipt {
namespace {

using tambo::testing::WriteBytes;

using testing::kPaymentHeader;
using testing::kSubtotalLine;
using testing::SaleLine;

// These end where the fields of a line begin: C + "3;0.30;;;;" is a discount of type 3, an amount
// off, worth 0.30, and type 1 is a percentage off.
const std::string& C = testing::kDiscountHeader;
const std::string& L = kSubtotalLine;
const std::string& T = kPaymentHeader;

std::string Sale(const std::string& name, const std::string& price) {
    return SaleLine(name, price);
}

class DiscountTest : public testing::JobFixture {
  protected:
    void SetUp() override {
        JobFixture::SetUp();
        // Applies to all jobs of this class, among them the one whose sales come to 15.03 while
        // its payment line says 15.00.
        settings.Get(base::keys::kAutoCorrectTotal).SetValue("1");
    }
};

TEST_F(DiscountTest, RegisterTotalIsTheCheckedTotalWithEveryDiscount) {
    // Discounts on one sale or subtotal are taken from the same base: 10.00 less 10 % and 0.30 is
    // 10.00 - 1.00 - 0.30 = 8.70, and 100.00 less 10 % and 5 % is 85.00, not 85.50. Amounts are
    // rounded to cents first, so 5.125 counts as 5.13 and leaves 4.87. A card payment of 10.20 for
    // 10.00 is printed as 10.00, and the pay-the-rest line after it adds no payment.
    const struct {
        const char* name;
        std::vector<std::string> lines;
        std::string total;
        std::string payment;  // the payment line the receipt shows
    } cases[] = {
        {"two discounts on one sale",
         {Sale("Paine", "10.00"), C + "3;0.30;;;;", C + "3;0.20;;;;", T + "1;9.50;;;;"},
         "9.50",
         "CARD 9.50"},
        {"a percentage and an amount on one sale",
         {Sale("Paine", "10.00"), C + "1;10;;;;", C + "3;0.30;;;;", T + "1;8.70;;;;"},
         "8.70",
         "CARD 8.70"},
        {"a value discount below a cent",
         {Sale("Paine", "10.00"), C + "3;5.125;;;;", T + "1;4.87;;;;"},
         "4.87",
         "CARD 4.87"},
        {"a value surcharge below a cent",
         {Sale("Paine", "10.00"), C + "2;0.125;;;;", T + "1;10.13;;;;"},
         "10.13",
         "CARD 10.13"},
        {"two percentages on a subtotal",
         {Sale("Paine", "100.00"), L, C + "1;10;;;;", C + "1;5;;;;", T + "1;85.00;;;;"},
         "85.00",
         "CARD 85.00"},
        {"two amounts on a subtotal",
         {Sale("Paine", "3.00"), L, C + "3;0.50;;;;", C + "3;0.50;;;;", T + "1;2.00;;;;"},
         "2.00",
         "CARD 2.00"},
        {"a card overpayment with a pay-the-rest line",
         {Sale("Paine", "10.00"), T + "1;10.20;;;;", T + "0;0;;;;"},
         "10.00",
         "CARD 10.00"},
        {"a gap of cents on the products",
         {Sale("Paine", "10.00"), Sale("Lapte", "5.03"), T + "1;15.00;;;;"},
         "15.03",
         "CARD 15.03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Receipts().size();
        const auto path = dir / "bon.bon";
        WriteBytes(path, base::JoinCrLf(c.lines));
        std::string error;
        if (!runner->ProcessCurrentFile(path, error) || !runner->CloseReceipt(error)) {
            ADD_FAILURE() << error;
            runner->CancelOpenReceipt(error);  // the next case starts on a clean register
            continue;
        }
        const auto receipts = Receipts();
        // Receipts pile up over the cases. Without exactly one new entry, back() would be the
        // receipt of an earlier case, so the test stops here.
        ASSERT_EQ(receipts.size(), before + 1);
        EXPECT_EQ(receipts.back().total, c.total);
        // Counts card and cash lines together: the expected payment line alone would not reveal a
        // second payment printed beside it.
        size_t payments = 0;
        for (const std::string& line : receipts.back().lines) {
            payments += line.starts_with("CARD") || line.starts_with("NUMERAR") ? 1 : 0;
        }
        EXPECT_EQ(payments, 1u);
        EXPECT_NE(std::find(receipts.back().lines.begin(), receipts.back().lines.end(), c.payment),
                  receipts.back().lines.end());
    }
}

TEST_F(DiscountTest, DiscountThatCannotBeAppliedFailsTheJobBeforeAnythingIsPrinted) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        // Counted from 1, with a C line counted as part of the line it follows. In the first case
        // the second subtotal is the seventh line written but the sixth counted, because the first
        // C belongs to the subtotal before it.
        int lineNumber;
        std::string message;
    } cases[] = {
        // The first amount no percentage expresses is spread over the sales; a second one would
        // need a base of its own.
        {"a second amount no percentage expresses",
         {Sale("Paine", "50.00"), Sale("Lapte", "50.00"), Sale("Oua", "50.00"), L, C + "3;1.00;;;;",
          Sale("Apa", "10.00"), L, C + "3;0.50;;;;", T + "0;158.50;;;;"},
         6,
         "Doar o reducere valorica pe subtotal care nu se poate da ca procent este acceptata pe un bon; "
         "reducerea "
         "-0.5 nu poate fi aplicata"},
        {"a discount before any sale",
         {C + "3;1.00;;;;", Sale("Paine", "10.00"), T + "0;9.00;;;;"},
         1,
         "Reducerea nu urmeaza unui articol sau subtotal caruia sa i se aplice"},
        {"a percentage and an amount on one subtotal",
         {Sale("Paine", "10.00"), L, C + "1;10;;;;", C + "3;1;;;;", T + "0;8.00;;;;"},
         2,
         "ConvertFPrintSubtotalLine| Reducerile procentuale si valorice nu pot fi combinate pe acelasi "
         "subtotal"},
        {"an amount off a free article",
         {Sale("Gratis", "0"), C + "3;1.00;;;;", Sale("Paine", "10.00"), T + "0;10.00;;;;"},
         1,
         "SLine| Reducere valorica pe un articol cu pret 0 (Gratis)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu.ClearReceived();
        const auto path = dir / "bon.bon";
        WriteBytes(path, base::JoinCrLf(c.lines));
        std::string error;
        EXPECT_FALSE(runner->ProcessCurrentFile(path, error));
        // Only the line number at the start and the message at the end are compared; what the
        // error quotes between them is left open.
        EXPECT_TRUE(error.starts_with("#Linia " + std::to_string(c.lineNumber) + " | ")) << error;
        EXPECT_TRUE(error.ends_with("\r\n#" + c.message)) << error;
        EXPECT_FALSE(SentAnySale()) << "nothing was printed";
    }
    // Looks back over all cases at once: none of the refused jobs left a receipt behind.
    EXPECT_TRUE(Receipts().empty());
}

}  // namespace
}  // namespace tambo::receipt
