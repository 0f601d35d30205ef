/*
 * Checks the rules for putting cash into the register or taking it out, first on CashOperation
 * alone and then against the emulated register. A query's outcome goes into QueryEnded, which sets
 * the available cash; Validate compares a typed amount with it and gives the button's caption and
 * state; OperationLine then builds the command to send. The register tests follow the same path
 * with real command threads, and check the cash that remains.
 */
#include "reports/cash_operation.h"

#include <gtest/gtest.h>

#include "receipt/command_threads.h"
#include "register_fixture.h"
#include "test_event_loop.h"

namespace tambo::reports {
namespace {

using base::Money;
using namespace std::chrono_literals;

Money M(std::string_view text) {
    return Money::Parse(text).value();
}

TEST(CashOperation, ValidationRules) {
    struct Case {
        CashKind kind;
        const char* available;  // nullptr: the query has not answered
        const char* typed;
        std::string caption;
        bool enabled;
    };
    const Case cases[] = {
        {CashKind::Deposit, "100", "0.004", "Introduceti suma", false},
        {CashKind::Deposit, "100", "0", "Introduceti suma", false},
        {CashKind::Deposit, "100", "-5", "Valoare introdusa este invalida", false},
        {CashKind::Deposit, "100", "12.5", "Depune 12.5 lei", true},
        {CashKind::Deposit, "100", "1000", "Depune 1000 lei", true},  // never limited by the cash
        {CashKind::Deposit, nullptr, "50", "Depune 50 lei", true},
        {CashKind::Withdrawal, "150.25", "150.25", "Retrage 150.25 lei", true},
        {CashKind::Withdrawal, "150.25", "150.26", "Valoare este prea mare", false},
        {CashKind::Withdrawal, "150.25", "150.254", "Retrage 150.25 lei", true},  // rounded first
        {CashKind::Withdrawal, "150.25", "150.255", "Valoare este prea mare", false},
        {CashKind::Withdrawal, nullptr, "0.01", "Valoare este prea mare", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CashOperation cash(c.kind);
        cash.QueryStarted();
        if (c.available != nullptr) {
            cash.QueryEnded(true, "", c.available);
        }
        const ActionButton button = cash.Validate(M(c.typed));
        EXPECT_EQ(button.caption, c.caption);
        EXPECT_EQ(button.enabled, c.enabled);
    }
}

// The caller passes a positive amount for both kinds; the minus sign comes from the kind given to
// the constructor.
TEST(CashOperation, CommandTextHasTwoDecimalsAndTheSign) {
    EXPECT_EQ(CashOperation(CashKind::Withdrawal).OperationLine(M("20.5")), "70,-20.50");
    EXPECT_EQ(CashOperation(CashKind::Deposit).OperationLine(M("1000")), "70,1000.00");
    EXPECT_EQ(CashOperation(CashKind::Deposit).OperationLine(M("150")), "70,150.00");
}

// One object goes through all the outcomes in turn, so each QueryEnded must replace what the one
// before left behind. A query that succeeds with an unreadable amount counts as no cash, and its
// text is shown to the user.
TEST(CashOperation, FailedOrUnreadableQueryLeavesNoCash) {
    CashOperation cash(CashKind::Withdrawal);
    cash.QueryEnded(false, "Eroare conectare port", "");
    EXPECT_EQ(cash.CashLine(), "Eroare conectare port");
    EXPECT_TRUE(cash.AvailableCash().IsZero());
    cash.QueryEnded(true, "", "12x");
    EXPECT_TRUE(cash.AvailableCash().IsZero());
    EXPECT_NE(cash.CashLine().find("12x"), std::string::npos);
    cash.QueryEnded(true, "", "80.5");
    EXPECT_EQ(cash.CashLine(), "Numerar disponibil in casa: 80.5 lei");
    cash.QueryStarted();  // shown again: unknown until the register answers
    EXPECT_TRUE(cash.AvailableCash().IsZero());
    EXPECT_EQ(cash.CashLine(), kCashQuerying);
}

// A comma is taken as the decimal sign and outer blanks are dropped. 0.004 comes through
// unrounded, since rounding is left to Validate, and an empty text is an error rather than zero.
TEST(CashOperation, AmountTexts) {
    struct Case {
        const char* text;
        bool ok;
        const char* amount;
    };
    const Case cases[] = {{"150", true, "150"},      {" 20,50 ", true, "20.5"}, {"0.004", true, "0.004"},
                          {"", false, nullptr},      {"abc", false, nullptr},   {"1e3", false, nullptr},
                          {"12.5.1", false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Money amount;
        std::string error;
        EXPECT_EQ(ParseCashAmount(c.text, amount, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(amount, M(c.amount));
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// The window's two commands against the register: the query (whose result code is not judged)
// and the operation, which moves the register's cash exactly once.
class CashOnRegister : public receipt::testing::RegisterFixture {
  protected:
    std::shared_ptr<receipt::Thread_Command_Execution> Run(std::string_view line,
                                                           const devicelink::CallFlags& flags = {}) {
        auto thread = receipt::Thread_Command_Execution::Create({*link, loop, hooks, {}}, line, flags);
        std::atomic<bool> ended = false;
        // The callback sets the flag while the test thread polls it, hence the atomic. Waiting for
        // it means that the results can be read from the returned thread at once.
        thread->Start([&](receipt::CommandThread&) { ended = true; });
        EXPECT_TRUE(tambo::testing::WaitUntil([&] { return ended.load(); }, 20s));
        return thread;
    }

    tambo::testing::TestEventLoop loop;
    receipt::testing::RecordingHooks hooks;
};

TEST_F(CashOnRegister, QueryThenWithdrawal) {
    ASSERT_TRUE(Run("70,250.00")->Success());
    CashOperation cash(CashKind::Withdrawal);
    emu.SetResultCode(70, "F");  // the query's result code is not judged
    auto query = Run(kCashQueryLine, CashOperation::QueryFlags());
    // The withdrawal uses command 70 as well and is sent without the query's flags, so a code left
    // in place would make it fail.
    emu.SetResultCode(70, "");
    ASSERT_TRUE(query->Success()) << query->ErrorText();
    cash.QueryEnded(query->Success(), query->ErrorText(), query->Results().back()->ValueOf("Cash"));
    EXPECT_EQ(cash.AvailableCash(), M("250"));
    EXPECT_FALSE(cash.Validate(M("250.01")).enabled);
    ASSERT_TRUE(cash.Validate(M("20.5")).enabled);

    auto withdrawal = Run(cash.OperationLine(M("20.5")));
    ASSERT_TRUE(withdrawal->Success()) << withdrawal->ErrorText();
    // 250 less 20.50 leaves 229.5. The single frame checked next shows that the command was not
    // repeated, which would take the money out twice.
    EXPECT_EQ(emu.State().cash, M("229.5"));
    EXPECT_EQ(Frames(70, "-20.50").size(), 1u);
}

// Counterpart of the test above: the same result code fails the same query line once QueryFlags is
// left out, so it is the flags that make it pass there.
TEST_F(CashOnRegister, RefusedQueryWithoutTheFlagsFails) {
    emu.SetResultCode(70, "F");
    auto query = Run(kCashQueryLine);
    EXPECT_FALSE(query->Success());
}

}  // namespace
}  // namespace tambo::reports
