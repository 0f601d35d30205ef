// Fiscal and non-fiscal receipts: opening, sales (58, and 49 of the newer protocol), texts,
// subtotal, payment, closing, cancelling.
#include <cctype>

#include "base/text.h"
#include "emulator/command_table.h"
#include "emulator/command_text.h"
#include "emulator/logo_file.h"

namespace tambo::emulator {
namespace {

// Longer names and texts are cut to this many bytes, not refused.
constexpr size_t kMaxTextLength = 72;
// Separates the two meanings of a subtotal's value: 5 is five percent, 1000005 is an amount of 5.
constexpr std::int64_t kAbsoluteAmountOffset = 1000000;

bool FiscalOpen(const RegisterState& state) {
    return state.receipt.kind == ReceiptKind::Fiscal;
}

// A fiscal receipt that still takes sales and subtotals: open and not yet being paid.
bool TakesSales(const RegisterState& state) {
    return FiscalOpen(state) && !state.receipt.paymentStarted;
}

// The height printed in the logo line of a new receipt; 0 means that no such line is added.
int LogoHeight(const RegisterState& state) {
    // The logo sent whole (202) is printed while the option LogoPrint (255) is on.
    const auto print = state.printerOptions.find("LogoPrint");
    if (print != state.printerOptions.end() && print->second == "1" && !state.logoBitmap.empty()) {
        return kLogoHeight;
    }
    // Without a complete bitmap in use, the logo counts only if option L is "1" and system
    // parameter 14 gives its height.
    const auto logo = state.clicheOptions.find('L');
    const auto height = state.systemParameters.find(14);
    if (logo == state.clicheOptions.end() || logo->second != "1" || height == state.systemParameters.end()) {
        return 0;
    }
    // A height that does not parse counts as 0, so the receipt opens without a logo line rather
    // than being refused.
    return ParseWhole(height->second).value_or(0);
}

// "<operator>,<password>"; every operator has the register's one operator password.
bool ReadOperator(std::string_view data, int& operatorNumber, std::string& password) {
    const std::vector<std::string> values = SplitValues(data);
    const std::string first = ValueAt(values, 0);
    password = ValueAt(values, 1);
    // An empty operator number stands for operator 1; a given one must lie between 1 and 30.
    operatorNumber = 1;
    if (first.empty()) {
        return true;
    }
    const auto number = ParseWhole(first);
    if (!number || *number < 1 || *number > 30) {
        return false;
    }
    operatorNumber = *number;
    return true;
}

// The three refusals are decided before any counter moves, so a refused opening uses up no
// document or receipt number. The password is checked before the open receipt, so a wrong one is
// reported as such even while a receipt is in progress.
CommandAnswer OpenFiscalReceipt(RegisterState& state, const CommandRequest& request) {
    int operatorNumber = 0;
    std::string password;
    if (!ReadOperator(request.data, operatorNumber, password)) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    if (password != state.operatorPassword) {
        return CommandAnswer::Refused(Refusal::WrongPassword);
    }
    if (state.receipt.kind != ReceiptKind::None) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    // Both numbers are taken at opening, not at closing: a receipt cancelled later keeps its
    // number and the next one gets a higher one.
    ++state.documents;
    ++state.fiscalReceipts;
    // Starts from an empty receipt, so no totals, payments or lines of an earlier one carry over.
    state.receipt = OpenReceipt{};
    state.receipt.kind = ReceiptKind::Fiscal;
    state.receipt.number = state.fiscalReceipts;
    state.receipt.operatorNumber = operatorNumber;
    if (const int logo = LogoHeight(state); logo > 0) {
        state.receipt.lines.push_back("[LOGO " + std::to_string(logo) + " RANDURI]");
    }
    return CommandAnswer::Values({std::to_string(state.documents), std::to_string(state.fiscalReceipts)});
}

// "+<article>*<quantity>,<percent>@<price>$<amount>"; every part after the article may be left
// out ("+3", "+3*2", "3@1.50"). The amount is the discount (negative) or surcharge of the line;
// without it a non-zero percent is applied to the line value.
struct SaleRequest {
    // Set by a leading '-': the sale takes goods back instead of selling them.
    bool correction = false;
    int article = 0;
    Money quantity = Money::FromUnits(1);
    // Left empty, the article's stored price is used.
    std::optional<Money> price;
    std::optional<Money> percent;
    std::optional<Money> amount;
};

bool ParseSale(std::string_view data, SaleRequest& sale) {
    const std::string text = base::Trim(data);
    size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        sale.correction = text[pos] == '-';
        ++pos;
    }
    const size_t digitsStart = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    const auto article = ParseWhole(std::string_view(text).substr(digitsStart, pos - digitsStart));
    if (!article || *article < 1) {
        return false;
    }
    sale.article = *article;
    static constexpr std::string_view kMarkers = "*,;@$";
    while (pos < text.size()) {
        const char marker = text[pos];
        // Only the first pass can fail here, when something other than a marker follows the
        // article number; later passes start at a marker or end the loop.
        if (kMarkers.find(marker) == std::string_view::npos) {
            return false;
        }
        const size_t end = text.find_first_of(kMarkers, pos + 1);
        const std::string value =
            text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        // Moved on before the value is looked at, so the `continue` below cannot repeat the same
        // marker.
        pos = end == std::string::npos ? text.size() : end;
        if (base::Trim(value).empty()) {
            // A quantity or price that is announced must have a value; a sale without one leaves
            // out the marker too.
            if (marker == '*' || marker == '@') {
                return false;
            }
            continue;  // an empty percent or amount means none
        }
        const auto number = ParseAmount(value);
        if (!number) {
            return false;
        }
        switch (marker) {
            case '*':
                sale.quantity = *number;
                break;
            case '@':
                sale.price = *number;
                break;
            case ',':
                sale.percent = *number;
                break;
            default:  // ';' and '$' carry the amount itself
                sale.amount = *number;
                break;
        }
    }
    return true;
}

// One line of the open receipt: a negative quantity takes goods back, and the adjustment (a
// discount when negative) carries the same sign as the line's value.
struct SoldLine {
    std::string name;
    int group = 0;
    Money price;
    Money quantity;
    Money adjustment;
    int department = 0;
};

// Adds the line to the open receipt and the day; refused when its VAT group is off or the
// receipt would go below zero.
Refusal AddSaleLine(RegisterState& state, const SoldLine& line, Money& lineTotal) {
    // Groups count from 1 and the arrays from 0, hence the `group - 1` below. The range test must
    // come first, as it guards those indexes. Groups from kExemptGroup on are taken without
    // looking at a rate.
    const int group = line.group;
    if (group < 1 || group > kVatGroups ||
        (group < kExemptGroup && state.vatRates[static_cast<size_t>(group - 1)] == kInactiveRate)) {
        return Refusal::NotAllowed;
    }
    // The value is rounded before the adjustment is added, so the printed value and adjustment add
    // up to the line total.
    const Money value = (line.price * line.quantity).Round2();
    lineTotal = value + line.adjustment;
    OpenReceipt& receipt = state.receipt;
    // Tested before anything is added, so a refusal leaves the receipt, the departments and the
    // day as they were. With 5.00 on the receipt, taking back 6.00 is refused.
    if ((receipt.total + lineTotal).IsNegative()) {
        return Refusal::NotAllowed;
    }
    // The group total and the receipt total move by the same sum; Subtotal relies on the groups
    // adding up to the total when it spreads a discount.
    receipt.groupTotals[static_cast<size_t>(group - 1)] += lineTotal;
    receipt.total += lineTotal;
    ++receipt.sales;
    // The quantity is printed without its sign; on a line taken back the minus shows in the value.
    receipt.lines.push_back(line.name + " " + Fixed3(line.quantity.Abs()) + " x " + Fixed2(line.price) +
                            " = " + Fixed2(value) + " " + VatLetter(group));
    if (!line.adjustment.IsZero()) {
        receipt.lines.push_back((line.adjustment.IsNegative() ? "DISCOUNT " : "ADAOS ") +
                                Fixed2(line.adjustment));
    }
    // A line whose department is not in the table is still sold, only without department totals.
    const auto department = state.departments.find(line.department);
    if (department != state.departments.end()) {
        department->second.quantity += line.quantity;
        department->second.total += lineTotal;
        department->second.periodQuantity += line.quantity;
        department->second.periodTotal += lineTotal;
    }
    state.daySales = true;
    return Refusal::None;
}

// Sells a stored article. A malformed request is refused first, then a receipt that takes no
// sales, then an unknown article, each with its own refusal. The line is worked out as a normal
// sale, turned round for a correction and handed to AddSaleLine, which has the last word before
// the article's counters change.
CommandAnswer Sale(RegisterState& state, const CommandRequest& request) {
    SaleRequest sale;
    if (!ParseSale(request.data, sale) || sale.quantity.IsZero()) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    if (!TakesSales(state)) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    const auto found = state.articles.find(sale.article);
    if (found == state.articles.end()) {
        return CommandAnswer::Refused(Refusal::Rejected);
    }
    Article& article = found->second;
    SoldLine line{article.name,
                  VatGroupFromLetter(article.taxGroup),
                  sale.price.value_or(article.price),
                  sale.quantity,
                  Money(),
                  article.department};
    const auto department = state.departments.find(article.department);
    if (department != state.departments.end()) {
        // A known department's VAT group takes the place of the one from the article's own letter.
        line.group = department->second.vatGroup;
    }
    // An amount wins over a percent when both are sent. With a price of 10.00, quantity 2 and -10
    // percent the adjustment is -2.00 and the line comes to 18.00.
    if (sale.amount) {
        line.adjustment = sale.amount->Round2();
    } else if (sale.percent && !sale.percent->IsZero()) {
        line.adjustment = Percent((line.price * sale.quantity).Round2(), *sale.percent);
    }
    // Both signs turn after the adjustment is worked out, so a correction mirrors the sale: the
    // line above becomes quantity -2, adjustment 2.00 and total -18.00.
    if (sale.correction) {
        line.quantity = -line.quantity;
        line.adjustment = -line.adjustment;
    }
    Money lineTotal;
    if (const Refusal refusal = AddSaleLine(state, line, lineTotal); refusal != Refusal::None) {
        return CommandAnswer::Refused(refusal);
    }
    // The signed quantity serves both ways: a sale lowers the stock, and a correction raises it
    // and lowers the sold figures.
    article.soldQuantity += line.quantity;
    article.soldAmount += lineTotal;
    article.stock -= line.quantity;
    return {};
}

// "<name>,<VAT group>,<price>,<quantity>,<discount type>,<discount value>,<department>,<unit>"
// as the newer protocol sells without an article; the name may hold commas. Discount types:
// 0 none, 1 surcharge and 2 discount in percent, 3 surcharge and 4 discount as a value. A
// negative price or quantity takes the line back (storno).
bool ParseItemSale(std::string_view data, SoldLine& line) {
    constexpr size_t kFields = 8;
    const std::vector<std::string> values = SplitValues(data);
    if (values.size() < kFields) {
        return false;
    }
    // The seven fields after the name are counted from the end, so extra commas belong to the
    // name: with nine values `at` is 2, and values 0 and 1 are joined again.
    const size_t at = values.size() - kFields + 1;  // the first field after the name
    std::string name = values[0];
    for (size_t i = 1; i < at; ++i) {
        name += "," + values[i];
    }
    line.name = base::Trim(name).substr(0, kMaxTextLength);
    const auto group = ParseWhole(values[at]);
    const auto price = ParseAmount(values[at + 1]);
    const auto quantity = ParseAmount(values[at + 2]);
    // An empty discount type, discount value or department counts as 0; group, price and quantity
    // have no such default.
    const auto type = ValueAt(values, at + 3).empty() ? std::optional<int>(0) : ParseWhole(values[at + 3]);
    const auto discount =
        ValueAt(values, at + 4).empty() ? std::optional<Money>(Money()) : ParseAmount(values[at + 4]);
    const auto department =
        ValueAt(values, at + 5).empty() ? std::optional<int>(0) : ParseWhole(values[at + 5]);
    // The discount value must not be negative, since the type alone tells a discount from a
    // surcharge. Department 0 passes as well as the numbered ones.
    if (line.name.empty() || !group || *group < 1 || *group > kVatGroups || !price || !quantity ||
        quantity->IsZero() || !type || *type < 0 || *type > 4 || !discount || discount->IsNegative() ||
        !department || *department < 0 || *department > kDepartments) {
        return false;
    }
    line.group = *group;
    line.price = *price;
    line.quantity = *quantity;
    line.department = *department;
    const Money value = (*price * *quantity).Round2();
    const bool percent = *type == 1 || *type == 2;
    // Worked out as a magnitude first; the sign follows from the type and the direction of the
    // line.
    line.adjustment = *type == 0 ? Money() : percent ? Percent(value.Abs(), *discount) : discount->Round2();
    // Flips for a discount on a sale and for a surcharge on goods taken back. Type 2 with 10
    // percent on 10.00 gives -1.00 and a total of 9.00; on -10.00 it stays 1.00, for a total of
    // -9.00.
    if ((*type == 2 || *type == 4) != value.IsNegative()) {
        line.adjustment = -line.adjustment;
    }
    return true;
}

// Sells from the request alone: no article is looked up and no stock changes. The VAT group is the
// one sent, and the department serves only for its totals.
CommandAnswer ItemSale(RegisterState& state, const CommandRequest& request) {
    SoldLine line;
    if (!ParseItemSale(request.data, line)) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    if (!TakesSales(state)) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    Money lineTotal;
    if (const Refusal refusal = AddSaleLine(state, line, lineTotal); refusal != Refusal::None) {
        return CommandAnswer::Refused(refusal);
    }
    return CommandAnswer::Values({"0"});
}

// Asks for an open receipt, not for one that still takes sales, so text can also be added between
// or after payments.
CommandAnswer FiscalText(RegisterState& state, const CommandRequest& request) {
    if (!FiscalOpen(state)) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    state.receipt.lines.push_back(request.data.substr(0, kMaxTextLength));
    return {};
}

// An empty value is a syntax error whether or not a receipt is open. Like free text, the line is
// also accepted once payment has started.
CommandAnswer ClientCif(RegisterState& state, const CommandRequest& request) {
    const std::string cif = base::Trim(request.data);
    if (cif.empty()) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    if (!FiscalOpen(state)) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    state.receipt.lines.push_back("CIF CLIENT: " + cif);
    return {};
}

// "<print><display>[,<value>]": a value below 1000000 in magnitude is a percent, beyond it an
// amount shifted by 1000000; negative values are discounts.
CommandAnswer Subtotal(RegisterState& state, const CommandRequest& request) {
    // What stands before the first separator is not looked at; without a value after it the
    // command only prints the subtotal.
    const size_t separator = request.data.find_first_of(",;");
    Money discount;
    if (separator != std::string::npos && !base::Trim(request.data.substr(separator + 1)).empty()) {
        const auto value = ParseAmount(request.data.substr(separator + 1));
        if (!value) {
            return CommandAnswer::Refused(Refusal::Syntax);
        }
        const Money offset = Money::FromUnits(kAbsoluteAmountOffset);
        if (value->Abs() >= offset) {
            // The offset is removed towards zero and the sign stays: -1000005 becomes a discount
            // of 5.00, 1000005 a surcharge of 5.00.
            discount = value->IsNegative() ? *value + offset : *value - offset;
        } else if (value->Abs() >= Money::FromUnits(100)) {
            // Percentages must stay below 100 either way; values from 100 up to the offset have no
            // meaning and are refused.
            return CommandAnswer::Refused(Refusal::Syntax);
        } else {
            // Taken from the receipt's current total, so earlier adjustments count: -10 on 50.00
            // gives -5.00.
            discount = Percent(state.receipt.total, *value);
        }
    }
    if (!TakesSales(state)) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    OpenReceipt& receipt = state.receipt;
    if (!discount.IsZero()) {
        // An empty total has nothing to spread over and would be the divisor below; a discount
        // larger than the total is refused too.
        if (receipt.total.IsZero() || (receipt.total + discount).IsNegative()) {
            return CommandAnswer::Refused(Refusal::NotAllowed);
        }
        // Spread over the VAT groups in proportion; the last group takes the rounding rest.
        Money spread;
        int lastGroup = -1;
        std::array<Money, kVatGroups> shares{};
        for (size_t i = 0; i < shares.size(); ++i) {
            // Groups without sales get no share, and so the rounding rest cannot land on one of
            // them.
            if (receipt.groupTotals[i].IsZero()) {
                continue;
            }
            const auto share = base::Divide(discount * receipt.groupTotals[i], receipt.total);
            shares[i] = share ? share->Round2() : Money();
            spread += shares[i];
            lastGroup = static_cast<int>(i);
        }
        if (lastGroup >= 0) {
            // Three groups of 10.00 and a discount of -1.00 get -0.33 each, together -0.99; the
            // last takes the missing -0.01 and ends at -0.34. The groups then still add up to the
            // total.
            shares[static_cast<size_t>(lastGroup)] += discount - spread;
        }
        for (size_t i = 0; i < shares.size(); ++i) {
            receipt.groupTotals[i] += shares[i];
        }
        // Printed before the total changes, so the line shows the sum the discount or surcharge
        // applies to.
        receipt.lines.push_back("SUBTOTAL " + Fixed2(receipt.total));
        receipt.lines.push_back((discount.IsNegative() ? "DISCOUNT " : "ADAOS ") + Fixed2(discount));
        receipt.total += discount;
    } else {
        receipt.lines.push_back("SUBTOTAL " + Fixed2(receipt.total));
    }
    const auto& groups = receipt.groupTotals;
    // The order of the answer differs from the array: the total, then the fifth group, then groups
    // one to four.
    return CommandAnswer::Values({Fixed2(receipt.total), Fixed2(groups[4]), Fixed2(groups[0]),
                                  Fixed2(groups[1]), Fixed2(groups[2]), Fixed2(groups[3])});
}

// "[<text>]<TAB><mode>,<amount>" as the driver sends it, also "<mode>,<amount>", "<mode><amount>"
// and "," (the rest in cash). Mode 0 or none is cash; an empty or zero amount (zero here) pays
// the rest.
bool ParsePayment(std::string_view data, int& mode, Money& amount) {
    const size_t tab = data.find('\t');
    // Text before the tab is dropped; it is neither checked nor printed.
    const std::string rest = base::Trim(tab == std::string_view::npos ? data : data.substr(tab + 1));
    std::string modeText;
    std::string amountText;
    if (const size_t comma = rest.find(','); comma != std::string::npos) {
        modeText = base::Trim(rest.substr(0, comma));
        amountText = base::Trim(rest.substr(comma + 1));
    } else if (!rest.empty()) {
        // Without a comma the first character is the mode and the rest the amount: "25.00" is mode
        // 2 with 5.00, not cash of 25.00.
        modeText = rest.substr(0, 1);
        amountText = rest.substr(1);
    }
    mode = kCashMode;
    if (!modeText.empty()) {
        const auto number = ParseWhole(modeText);
        if (!number || *number < 0 || *number > kPaymentModes) {
            return false;
        }
        // Mode 0 becomes kCashMode here, so callers get a mode from 1 up and can index the
        // payments with `mode - 1`.
        mode = *number == 0 ? kCashMode : *number;
    }
    amount = Money();
    if (!amountText.empty()) {
        const auto parsed = ParseAmount(amountText);
        if (!parsed || parsed->IsNegative()) {
            return false;
        }
        amount = *parsed;
    }
    return true;
}

// Takes one payment, of which a receipt may need several. With 30.00 to pay, 20.00 in cash answers
// D and 10.00 still due; another 15.00 answers R and 5.00 change.
CommandAnswer Payment(RegisterState& state, const CommandRequest& request) {
    int mode = kCashMode;
    Money amount;
    if (!ParsePayment(request.data, mode, amount)) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    OpenReceipt& receipt = state.receipt;
    // Once payment has covered the total, further payments are refused. A receipt with a zero
    // total still takes one, because payment has not started yet.
    if (!FiscalOpen(state) || (receipt.paymentStarted && receipt.paid >= receipt.total)) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    const Money due = receipt.total - receipt.paid;
    const Money paying = (amount.IsZero() ? due : amount).Round2();
    if (mode != kCashMode && paying > due) {
        return CommandAnswer::Refused(Refusal::NotAllowed);  // only cash gives change
    }
    // From here on TakesSales is false: no more sales or subtotals, even if only part is paid.
    receipt.paymentStarted = true;
    receipt.paid += paying;
    const Money change = receipt.paid > receipt.total ? receipt.paid - receipt.total : Money();
    // Change is taken off, so the modes add up to the receipt's total. In the example above the
    // second payment counts as 10.00, though its printed line shows 15.00.
    receipt.payments[static_cast<size_t>(mode - 1)] += paying - change;
    receipt.lines.push_back(PaymentName(mode) + " " + Fixed2(paying));
    if (receipt.paid < receipt.total) {
        return CommandAnswer::Values({"D", Fixed2(receipt.total - receipt.paid)});
    }
    if (!change.IsZero()) {
        receipt.lines.push_back("REST " + Fixed2(change));
    }
    return CommandAnswer::Values({"R", Fixed2(change)});
}

// Moves the finished receipt into the day's figures and the ledger. Day totals by group, day
// payments and cash grow here and not during the sales, so an open receipt does not show in them.
CommandAnswer CloseFiscalReceipt(RegisterState& state, const CommandRequest&) {
    OpenReceipt& receipt = state.receipt;
    // A receipt that comes to zero may close without payment; any other must be covered in full.
    const bool paid = receipt.paid >= receipt.total && (receipt.paymentStarted || receipt.total.IsZero());
    if (!FiscalOpen(state) || !paid) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    for (size_t i = 0; i < receipt.groupTotals.size(); ++i) {
        state.dayTotals[i] += receipt.groupTotals[i];
    }
    for (size_t i = 0; i < receipt.payments.size(); ++i) {
        state.dayPayments[i] += receipt.payments[i];
    }
    // Only the cash mode changes the drawer, and it is already net of change.
    state.cash += receipt.payments[kCashMode - 1];
    ++state.dayFiscalReceipts;
    std::vector<std::string> lines = receipt.lines;
    lines.push_back("TOTAL " + Fixed2(receipt.total));
    // `receipt` refers to state.receipt, which is emptied below; the number is copied because the
    // answer still needs it.
    const int number = receipt.number;
    AddLedgerEntry(state, "fiscal", std::move(lines), Fixed2(receipt.total), number);
    state.receipt = OpenReceipt{};
    return CommandAnswer::Values({std::to_string(state.documents), std::to_string(number)});
}

// Allowed at any point before closing, even after part or all was paid. The ledger keeps the lines
// and the total reached, while day totals, payments and cash stay untouched.
CommandAnswer CancelReceipt(RegisterState& state, const CommandRequest&) {
    if (!FiscalOpen(state)) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    std::vector<std::string> lines = state.receipt.lines;
    lines.push_back("BON ANULAT");
    AddLedgerEntry(state, "cancelled", std::move(lines), Fixed2(state.receipt.total), state.receipt.number);
    state.receipt = OpenReceipt{};
    return {};
}

// What the fiscal receipt in progress holds: open (1 or 0), its sales, their sum and what was
// paid so far; zeros when none is open. Prints nothing.
CommandAnswer FiscalTransactionStatus(RegisterState& state, const CommandRequest&) {
    const OpenReceipt& receipt = state.receipt;
    // No open receipt is an ordinary answer here, not a refusal, so a driver can ask at any time.
    // An open non-fiscal receipt also reads as zeros.
    if (!FiscalOpen(state)) {
        return CommandAnswer::Values({"0", "0", "0.00", "0.00"});
    }
    return CommandAnswer::Values(
        {"1", std::to_string(receipt.sales), Fixed2(receipt.total), Fixed2(receipt.paid)});
}

// Needs no operator or password, and the fiscal receipt count stays as it is: the document number
// serves as the receipt's number. One receipt can be open at a time, of either kind.
CommandAnswer OpenNonFiscalReceipt(RegisterState& state, const CommandRequest&) {
    if (state.receipt.kind != ReceiptKind::None) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    ++state.documents;
    state.receipt = OpenReceipt{};
    state.receipt.kind = ReceiptKind::NonFiscal;
    state.receipt.number = state.documents;
    if (const int logo = LogoHeight(state); logo > 0) {
        state.receipt.lines.push_back("[LOGO " + std::to_string(logo) + " RANDURI]");
    }
    return CommandAnswer::Values({std::to_string(state.documents)});
}

// Takes text on a non-fiscal receipt only; a fiscal one has its own command.
CommandAnswer NonFiscalText(RegisterState& state, const CommandRequest& request) {
    if (state.receipt.kind != ReceiptKind::NonFiscal) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    state.receipt.lines.push_back(request.data.substr(0, kMaxTextLength));
    return {};
}

CommandAnswer CloseNonFiscalReceipt(RegisterState& state, const CommandRequest&) {
    if (state.receipt.kind != ReceiptKind::NonFiscal) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    // The amount is left empty, as such a receipt has no total, and neither day totals nor cash
    // change.
    AddLedgerEntry(state, "non_fiscal", state.receipt.lines, "", state.receipt.number);
    state.receipt = OpenReceipt{};
    return CommandAnswer::Values({std::to_string(state.documents)});
}

}  // namespace

// Ties each command number to its handler. The handlers share the one receipt in the state: an
// opening command must come first, and closing or cancelling empties it for the next.
void AddReceiptCommands(CommandTable& table) {
    table.Add({48, "receipt_Fiscal_Open", OpenFiscalReceipt, false, PrintsAlways, true});
    table.Add({58, "receipt_Fiscal_Sale", Sale, false, PrintsAlways, true});
    table.Add({49, "receipt_Sale_Item", ItemSale, false, PrintsAlways, true});
    table.Add({54, "fiscal_text", FiscalText, false, PrintsAlways});
    table.Add({57, "cif_client", ClientCif, false, PrintsAlways});
    table.Add({51, "subtotal", Subtotal, false, PrintsAlways});
    table.Add({53, "receipt_Fiscal_Total", Payment, true, PrintsAlways});
    table.Add({56, "close_fiscal_receipt", CloseFiscalReceipt, false, PrintsAlways});
    table.Add({130, "cancelreceipt", CancelReceipt, false, PrintsAlways});
    table.Add({76, "fiscal_transaction_status", FiscalTransactionStatus});
    table.Add({38, "open_non_fiscal_receipt", OpenNonFiscalReceipt, false, PrintsAlways});
    table.Add({42, "non_fiscal_text", NonFiscalText, false, PrintsAlways});
    table.Add({39, "close_non_fiscal_receipt", CloseNonFiscalReceipt, false, PrintsAlways});
}

}  // namespace tambo::emulator
