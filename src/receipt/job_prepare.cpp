/*
 * Makes a job's lines ready to send, so that products and payments agree. Two helpers reshape text
 * and discount lines on their own; PrepareJobLines then builds the command of each non-blank line
 * and hands it to PrePass, which keeps running totals and edits the caller's vector in place. A
 * value discount on a subtotal that no two-decimal percentage reproduces makes the pass start
 * over, this time spread over the sale lines. After the pass the rounding residue of that spread
 * is placed, and only then are payments settled against products.
 */
#include <fstream>

#include "base/helpers.h"
#include "base/logging.h"
#include "receipt/fprint.h"
#include "receipt/job_runner.h"
#include "receipt/job_support.h"

namespace tambo::receipt {
namespace {

using base::Money;
using devicelink::ComandaDatecs;

// With its semicolon the header is exactly 16 characters, the length FieldsOf skips; the two must
// change together.
constexpr std::string_view kHeaderP = "P,1,______,_,__;";
// CarriesDiscounts compares these forms character for character, so a subtotal spelled in another
// way carries no discount.
constexpr std::string_view kSubtotalCarrierT = "T,1,______,_,__;4;;;;;";
constexpr std::string_view kSubtotalCarrierL = "L,1,______,_,__;;;;;;";
constexpr std::string_view kSubtotalCarrierShortL = "L,1,______,_,__;";
const Money kMaxAutoCorrection = Money::FromRaw(5000);  // 0.50

// Empty fields are kept, so positions hold: "P,1,______,_,__;ab;;cd" gives "ab", "" and "cd". A
// line with nothing after its header gives an empty vector, so check the size before indexing.
std::vector<std::string> FieldsOf(std::string_view line) {
    const std::string trimmed = base::Trim(line);
    if (trimmed.size() <= 16) {
        return {};
    }
    const auto pieces = base::SplitKeepEmpty(std::string_view(trimmed).substr(16), ';');
    return {pieces.begin(), pieces.end()};
}

std::string TextLine(std::string_view piece) {
    return std::string(kHeaderP) + std::string(piece) + ";;;;;";
}

// Digits, optionally after "R" or "RO"; a run of more than six characters ends the scan.
bool ExtractClientCode(std::string_view line, std::string& code) {
    std::string acc;
    for (char c : line) {
        // Blanks and semicolons do not break a run: "RO 123 4567" is read as "RO1234567".
        if (c == ' ' || c == ';') {
            continue;
        }
        if (c >= '0' && c <= '9') {
            acc += c;
        } else if (c == 'R') {
            acc = acc.empty() ? "R" : acc + 'R';
        } else if (c == 'O') {
            acc = acc == "R" ? "RO" : acc + 'O';
        } else if (acc.size() > 6) {
            break;
        } else {
            // A run of six characters or fewer is dropped when another character follows, which
            // also discards the 1 in the line header. At the end of the line even a short run is
            // kept.
            acc.clear();
        }
    }
    if (acc.empty()) {
        return false;
    }
    code = acc;
    return true;
}

// Builds a raw device line, not an FPrint one: mode 1 and 12.5 give "53,", TAB, "1", 08h, "12.50".
std::string PaymentLine(std::string_view mode, const Money& amount) {
    return "53,\t" + std::string(mode) + '\x08' + amount.ToFixed2();
}

// A line that the C lines after it are merged into: a sale, or a subtotal in one of its plain
// forms. What was merged into it already does not change what it is.
bool CarriesDiscounts(std::string_view line) {
    std::string own = base::Trim(line);
    // With nothing merged, find gives npos and substr keeps the whole line.
    own = base::TrimRight(std::string_view(own).substr(0, own.find("|C")));
    return FPrintLineLetter(own) == 'S' || own == kSubtotalCarrierT || own == kSubtotalCarrierL ||
           own == kSubtotalCarrierShortL;
}

enum class Step { kNext, kErased, kRestart, kFailed };

// The running state of PrepareJobLines. The pending absolute discount survives a restart of
// the pass; everything in Totals starts again.
class PrePass {
  public:
    PrePass(DeviceSession& session, std::vector<std::string>& lines) : m_session(session), m_lines(lines) {}

    void Restart() { m_totals = Totals(); }
    Step Line(size_t i, const ComandaDatecs& command, const Money& lineValue);
    bool SpreadResidue();
    // False on a failure; done tells that the job needs nothing more.
    bool SettleTotals(bool autoCorrect, bool& done);

    // Copies the line as it stands now, after earlier rewrites. An index past the end gives an
    // empty line. Returning kFailed lets a step fail and return in one statement.
    Step Fail(size_t index, std::string message) {
        m_failingIndex = index;
        m_failingLine = index < m_lines.size() ? m_lines[index] : std::string();
        m_error = std::move(message);
        return Step::kFailed;
    }
    void TakeFailure(std::string& failingLine, int& failingIndex, std::string& error) {
        failingLine = std::move(m_failingLine);
        failingIndex = static_cast<int>(m_failingIndex);
        error = std::move(m_error);
    }

  private:
    // index is a position in m_lines; -1 means there is no such line, and SettleTotals tests it
    // before writing.
    struct Payment {
        long index = -1;
        Money amount;
        std::string mode;
    };
    // The stored positions stay valid during the pass because only the current line is ever
    // erased, and it lies after those recorded earlier.
    struct Totals {
        Money products;
        Money payments;
        bool cashOnly = true;
        int cashLikeCount = 0;
        bool zeroPaymentSeen = false;
        Payment last;         // the last payment line
        Payment correctable;  // the last payment line with an amount: a pay-the-rest line is never rewritten
        std::vector<size_t> payTheRest;
        bool receiptStarted = false;
        bool carrierSeen = false;
        bool pendingPlaced = false;  // the subtotal whose discount is spread was met
    };

    Step Sale(size_t i, const Money& lineValue);
    Step Subtotal(size_t i, const Money& lineValue);
    Step Pay(size_t i, const ComandaDatecs& command, const Money& lineValue);
    void CorrectLastPayment(const Money& gap);

    DeviceSession& m_session;
    std::vector<std::string>& m_lines;
    Money m_pending;  // absolute subtotal discount spread over the sale lines
    Money m_discountBase;
    Totals m_totals;
    size_t m_failingIndex = 0;
    std::string m_failingLine;
    std::string m_error;
};

Step PrePass::Line(size_t i, const ComandaDatecs& command, const Money& lineValue) {
    // A discount applies to the sale or subtotal before it; with none, it would be lost.
    if (CarriesDiscounts(m_lines[i])) {
        m_totals.carrierSeen = true;
    } else if (FPrintLineLetter(m_lines[i]) == 'C' && !m_totals.carrierSeen) {
        return Fail(i, "Reducerea nu urmeaza unui articol sau subtotal caruia sa i se aplice");
    }
    // Sale sets receiptStarted after this test, so the first sale is not held to AllowedAfterSale,
    // while later lines are.
    if (m_totals.receiptStarted && !command.AllowedAfterSale) {
        return Fail(i, "Comanda :" + command.Name + " nu este permisa pe un bon deschis");
    }
    switch (command.Code) {
        case 58:
            return Sale(i, lineValue);
        case 51:
            return Subtotal(i, lineValue);
        case 53:
            return Pay(i, command, lineValue);
        default:
            return Step::kNext;
    }
}

Step PrePass::Sale(size_t i, const Money& lineValue) {
    m_totals.receiptStarted = true;
    m_totals.products += lineValue;
    // The discount is pending only in the second pass, so a sale line gets this suffix once. It
    // carries the whole discount and the sum it applies to, from which the line's own share is
    // worked out.
    if (!m_pending.IsZero()) {
        m_lines[i] += "\r\n{ExtraInfo}" + m_pending.ToPlain() + "*" + m_discountBase.ToPlain();
    }
    return Step::kNext;
}

// A value below the offset is a percentage; from the offset up it is an amount with the offset
// added. So -10 takes 10 percent off, while -1000005 takes off 5.
Step PrePass::Subtotal(size_t i, const Money& lineValue) {
    const Money v = lineValue;
    const Money sum = m_totals.products;
    const Money offset = Money::FromUnits(kAbsoluteAmountOffset);
    const bool absolute = !v.IsZero() && !sum.IsZero() && v.Abs() >= offset;
    const Money amount = !absolute ? Money() : v.IsNegative() ? v + offset : v - offset;
    Money p;
    if (absolute) {
        // With products of 50, an amount of -5 becomes -10 percent.
        p = Divide(amount * Money::FromUnits(100), sum).value_or(Money()).Round2();
    } else if (!sum.IsZero()) {
        p = v.Round2();
    }
    const Money applied = Divide(sum * p, Money::FromUnits(100)).value_or(Money()).Round2();
    // The percentage is applied back to see whether it hits the amount. For -5 on 50 it does. For
    // -1 on 300 it is -0.33 percent, which gives -0.99, so the discount has to be spread instead.
    if (!absolute || applied == amount) {
        if (absolute) {  // the register gets the percentage that gives exactly this amount
            m_lines[i] = std::string(kSubtotalCarrierT) + "|C,1,______,_,__;" + (p.IsNegative() ? "1" : "0") +
                         ";" + p.ToPlain() + ";;;;";
        }
        m_totals.products += applied;
        return Step::kNext;
    }
    // Restarting lets sales already passed receive the suffix too. It happens at most once,
    // because the pending amount is not zero from here on.
    if (m_pending.IsZero()) {
        m_pending = amount;
        m_discountBase = sum;
        return Step::kRestart;
    }
    // In the second pass the same subtotal comes round again and is let through once; a second one
    // fails even when its amount is equal.
    if (m_totals.pendingPlaced || amount != m_pending) {
        // Spreading a second amount would need a second base; it must not replace the first.
        const std::string message =
            "Doar o reducere valorica pe subtotal care nu se poate da ca procent este "
            "acceptata pe un bon; reducerea " +
            amount.ToPlain() + " nu poate fi aplicata";
        return Fail(i, message);
    }
    // The sales were added at full value, so the whole discount enters the products here. The line
    // itself goes, as the sale lines now carry its discount.
    m_totals.pendingPlaced = true;
    m_totals.products += m_pending;
    m_lines.erase(m_lines.begin() + static_cast<long>(i));
    return Step::kErased;
}

// An empty or zero amount means pay the rest. Such a line can be the last payment but never the
// correctable one.
Step PrePass::Pay(size_t i, const ComandaDatecs& command, const Money& lineValue) {
    std::string amountText = base::Trim(command.InputParameters.ValueOf("Amount"));
    if (amountText.empty()) {
        amountText = "0";
    }
    const auto amount = Money::Parse(amountText);
    if (!amount) {
        return Fail(i, "Payment amount is invalid (" + amountText + ")");
    }
    Totals& t = m_totals;
    const std::string mode = base::Trim(command.InputParameters.ValueOf("PaidMode"));
    const Payment payment{static_cast<long>(i), *amount, mode};
    t.last = payment;
    if (amount->IsZero()) {
        t.zeroPaymentSeen = true;
    } else {
        t.correctable = payment;
    }
    if (payment.mode == "3" || payment.mode.empty()) {
        ++t.cashLikeCount;
    } else {
        t.cashOnly = false;
    }
    t.payments += lineValue;
    // Nothing is left to pay, so the line is removed. Its index was just stored in last and must
    // be cleared, or SettleTotals would overwrite whichever line took its place.
    if (amount->IsZero() && t.payments == t.products && !t.products.IsZero()) {
        m_lines.erase(m_lines.begin() + static_cast<long>(i));
        t.last.index = -1;
        return Step::kErased;
    }
    if (amount->IsZero()) {
        t.payTheRest.push_back(i);
    }
    return Step::kNext;
}

// Builds the lines again, now with their suffixes, to add up the shares the sales really get. Each
// share is rounded on its own, so the sum can miss the discount by a little.
bool PrePass::SpreadResidue() {
    if (m_pending.IsZero()) {
        return true;
    }
    Money shares;
    long lastSale = -1;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (IsBlank(m_lines[i])) {
            continue;
        }
        Money lineValue;
        Money share;
        std::string buildError;
        const ComandaDatecs* command = CommandBuilder(m_session, m_lines[i], lineValue, share, buildError);
        if (command == nullptr) {
            Fail(i, buildError);
            return false;
        }
        if (command->Code == 58) {
            shares += share;
            lastSale = static_cast<long>(i);
        }
    }
    // The last sale takes the difference as a third number after its suffix: if the shares add up
    // to -0.99 for a discount of -1, it gets -0.01.
    if (shares != m_pending && lastSale >= 0) {
        m_lines[static_cast<size_t>(lastSale)] += "*" + (m_pending - shares).ToPlain();
    }
    return true;
}

// The gap is moved onto the last payment that names an amount. Pay-the-rest lines after it
// would then find nothing left to pay, and the register refuses a payment on a paid receipt.
void PrePass::CorrectLastPayment(const Money& gap) {
    const Payment& target = m_totals.correctable;
    // Paying 10.30 for 10.00 has a gap of 0.30 and the payment becomes 10.00; paying 9.80 has a
    // gap of -0.20 and it becomes 10.00 as well.
    m_lines[static_cast<size_t>(target.index)] = PaymentLine(target.mode, target.amount - gap);
    const std::vector<size_t>& rest = m_totals.payTheRest;
    // Erasing from the back keeps the positions still to be visited valid.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (*it > static_cast<size_t>(target.index)) {
            m_lines.erase(m_lines.begin() + static_cast<long>(*it));
        }
    }
}

// The cases are tried in order, and the first that fits decides. Only a gap that none of them
// explains fails the job.
bool PrePass::SettleTotals(bool autoCorrect, bool& done) {
    const Totals& t = m_totals;
    done = false;
    if (t.payments.IsZero()) {
        // No amount was named, so the last payment line is given the full products total. Without
        // a mode, or without a payment line, the job stays as it is.
        if (t.last.index >= 0 && !t.last.mode.empty()) {
            m_lines[static_cast<size_t>(t.last.index)] = PaymentLine(t.last.mode, t.products);
        }
        return true;
    }
    // Paying too much passes only as a single payment in mode 3 or without a mode, such as 20 for
    // 17.50.
    if (t.payments == t.products || (t.payments >= t.products && t.cashOnly && t.cashLikeCount == 1)) {
        return true;
    }
    // A pay-the-rest line covers what is missing, so no amount needs rewriting.
    if (t.payments < t.products && t.zeroPaymentSeen) {
        done = true;
        return true;
    }
    // Every discount of the job is applied or has failed it by now, so a gap left here never
    // stands for a discount the register would not give.
    const Money gap = t.payments - t.products;
    if (autoCorrect && gap.Abs() <= kMaxAutoCorrection && t.correctable.index >= 0) {
        CorrectLastPayment(gap);
        return true;
    }
    // The mismatch belongs to the job as a whole: the index points at the last line, but no line
    // text is given.
    m_failingIndex = m_lines.empty() ? 0 : m_lines.size() - 1;
    m_failingLine.clear();
    m_error = "Suma Produselor este: " + t.products.ToPlain() + " dar suma de plata: " + t.payments.ToPlain();
    return false;
}

// For diagnosis only: written plainly, without the flush to disk that job and answer files get.
void WriteConvertedCopy(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::ofstream converted(path, std::ios::binary | std::ios::trunc);
    // Joining, splitting and joining again turns the line breaks inside an element, such as the
    // one before {ExtraInfo}, into lines of their own.
    const std::string text = base::JoinCrLf(base::SplitLines(base::JoinCrLf(lines)));
    converted.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace

// Works in two rounds: first the second and third fields move to lines of their own, then long
// first fields are cut. Run it once per job, since a line holding only a second field would gain
// another empty text line each time.
void SplitTextLines(std::vector<std::string>& lines) {
    std::vector<std::string> split;
    for (const auto& line : lines) {
        if (FPrintLineLetter(line) != 'P') {
            split.push_back(line);
            continue;
        }
        const std::vector<std::string> fields = FieldsOf(line);
        if (fields.size() > 3) {
            const std::string t0 = base::Trim(fields[0]);
            const std::string t1 = base::Trim(fields[1]);
            const std::string t2 = base::Trim(fields[2]);
            if (!IsBlank(t1) || !IsBlank(t2)) {
                split.push_back(TextLine(t0));
                // Each text keeps its field position. This line is written even when only the
                // third field has text.
                split.push_back(std::string(kHeaderP) + ";" + t1 + ";;;;");
                if (!IsBlank(t2)) {
                    split.push_back(std::string(kHeaderP) + ";;" + t2 + ";;;");
                }
                continue;
            }
        }
        split.push_back(line);
    }
    lines.clear();
    for (auto& line : split) {
        const std::vector<std::string> fields =
            FPrintLineLetter(line) == 'P' ? FieldsOf(line) : std::vector<std::string>{};
        const std::string text = fields.empty() ? std::string() : base::Trim(fields[0]);
        // Lines split off above for a second or third field have an empty first field, so they
        // pass here uncut whatever their length.
        if (text.size() <= 27) {
            lines.push_back(std::move(line));
            continue;
        }
        // A text of 60 bytes gives pieces of 28, 28 and 4; the line's other fields are not carried
        // over.
        for (size_t at = 0; at < text.size(); at += 28) {
            lines.push_back(TextLine(text.substr(at, 28)));
        }
    }
}

// A C line is appended to the nearest carrier above it, even with other lines between. It also
// stays in the list, so positions do not shift and PrePass::Line can still refuse one that has no
// carrier. A second run would append the discounts again.
void MergeDiscountLines(std::vector<std::string>& lines) {
    long carrier = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string trimmed = base::Trim(lines[i]);
        if (CarriesDiscounts(trimmed)) {
            carrier = static_cast<long>(i);
        } else if (FPrintLineLetter(trimmed) == 'C' && carrier >= 0) {
            std::string& target = lines[static_cast<size_t>(carrier)];
            if (target.empty() || target.back() != ';') {
                target += ';';
            }
            target += "|" + trimmed;
        }
    }
}

// The code may stand on the matching P line or on the P line right after it. When several are
// found the last one wins, and without a sale line the result is empty. Lines are compared in
// upper case, so searchText must be upper case.
std::string FindClientCode(const std::vector<std::string>& lines, const std::string& searchText) {
    bool anySale = false;
    bool previousMatched = false;
    std::string code;
    for (const auto& line : lines) {
        const char letter = FPrintLineLetter(line);
        anySale = anySale || letter == 'S';
        if (letter != 'P') {
            previousMatched = false;
            continue;
        }
        const bool matches = base::ToUpperAscii(line).find(searchText) != std::string::npos;
        bool extracted = false;
        std::string found;
        if (previousMatched && ExtractClientCode(line, found)) {
            code = found;
            extracted = true;
        }
        if (matches && ExtractClientCode(line, found)) {
            code = found;
            extracted = true;
        }
        // The next line is searched only when the matching line held no code itself; a line of
        // another kind in between ends the search.
        previousMatched = matches && !extracted;
    }
    return anySale ? code : std::string();
}

// Deposits and zero amounts pass without asking the register. A withdrawal may empty the drawer
// but not exceed it: 50 out of 49.99 fails.
bool JobRunner::CheckCashWithdrawal(ComandaDatecs& command, std::string& error) {
    // Parsed into a value of its own before the query below, which sends the same command code.
    const auto amount = Money::Parse(base::Trim(command.InputParameters.ValueOf("Amount")));
    if (!amount) {
        error = "Cash IN/OUT amount is invalid";
        return false;
    }
    if (!amount->IsNegative()) {
        return true;
    }
    // The cash query reads the drawer whatever the register says of its state; its flags hold
    // for this exchange only, never on the shared command object another thread may use.
    devicelink::CallFlags queryFlags;
    queryFlags.acceptNotPerformed = true;
    queryFlags.checkPrinterState = false;
    ComandaDatecs* query = nullptr;
    if (!SendDeviceLine(m_session, "70,0", query, error, queryFlags)) {
        return false;
    }
    const std::string cashText = query != nullptr ? query->OutputParameters.ValueOf("Cash") : std::string();
    const auto cash = Money::Parse(base::Trim(cashText));
    if (!cash) {
        error = "Cannot obtain CASH amount from fiscal device";
        return false;
    }
    const Money withdrawal = amount->Abs();
    if (withdrawal > *cash) {
        error = "Numerar insuficient in casa ( " + cash->ToFixed2() + "lei ) dar solicitati ( " +
                withdrawal.ToFixed2() + "lei )";
        return false;
    }
    return true;
}

// Edits lines in place, so after a failure they may be partly rewritten, and failingIndex counts
// in the edited list. The failure outputs are set only when false is returned.
bool JobRunner::PrepareJobLines(std::vector<std::string>& lines, bool autoCorrect, std::string& failingLine,
                                int& failingIndex, std::string& error) {
    PrePass pass(m_session, lines);
    for (size_t i = 0; i < lines.size();) {
        if (IsBlank(lines[i])) {
            ++i;
            continue;
        }
        Money lineValue;
        Money share;
        std::string buildError;
        ComandaDatecs* command = CommandBuilder(m_session, lines[i], lineValue, share, buildError);
        Step step = Step::kNext;
        if (command == nullptr) {
            step = pass.Fail(i, buildError);
        } else {
            step = pass.Line(i, *command, lineValue);
            // The drawer is queried only once the line has passed the order checks. After a
            // restart, withdrawals already checked are queried again.
            if (step == Step::kNext && command->Code == 70 && !CheckCashWithdrawal(*command, buildError)) {
                step = pass.Fail(i, buildError);
            }
        }
        if (step == Step::kFailed) {
            pass.TakeFailure(failingLine, failingIndex, error);
            return false;
        }
        if (step == Step::kRestart) {
            pass.Restart();
            i = 0;
        } else if (step == Step::kNext) {
            ++i;
        }
    }
    bool done = false;
    // SpreadResidue only lengthens a line, so the payment positions in the totals still hold for
    // SettleTotals. If it fails, SettleTotals is skipped and cannot replace its error.
    if (!pass.SpreadResidue() || !pass.SettleTotals(autoCorrect, done)) {
        pass.TakeFailure(failingLine, failingIndex, error);
        return false;
    }
    // A job left to its pay-the-rest line leaves the earlier copy on disk untouched.
    if (!done) {
        WriteConvertedCopy(m_session.link.Log().AppFolder() / "convertit.txt", lines);
    }
    return true;
}

}  // namespace tambo::receipt
