/*
 * Holds the state behind a cash deposit or withdrawal and builds its command. QueryStarted resets
 * the cash figure, QueryEnded stores the register's answer or the reason it is unknown, and
 * Validate checks a typed amount against it. A withdrawal therefore needs a successful QueryEnded
 * first: until then the available cash is zero and every positive amount is too large.
 */
#include "reports/cash_operation.h"

#include <algorithm>

#include "base/text.h"

namespace tambo::reports {

using base::Money;

std::string CashOperation::Title() const {
    return m_kind == CashKind::Deposit ? "Depunere numerar in casa" : "Retragere numerar in casa";
}

Rgb CashOperation::ButtonColour() const {
    return m_kind == CashKind::Deposit ? Rgb{210, 255, 166} : Rgb{254, 186, 188};
}

devicelink::CallFlags CashOperation::QueryFlags() {
    devicelink::CallFlags flags;
    flags.acceptNotPerformed = true;
    flags.checkPrinterState = false;
    return flags;
}

void CashOperation::QueryStarted() {
    m_available = Money();
    m_cashLine = std::string(kCashQuerying);
}

void CashOperation::QueryEnded(bool success, const std::string& error, const std::string& cashValue) {
    // Cleared before the outcome is looked at, so a failed query or an unreadable value cannot
    // leave an older figure for Validate.
    m_available = Money();
    if (!success) {
        m_cashLine = error;
        return;
    }
    const std::optional<Money> cash = Money::Parse(base::Trim(cashValue));
    if (!cash) {
        m_cashLine = "Valoarea numerarului din casa nu poate fi citita: '" + cashValue + "'";
        return;
    }
    m_available = *cash;
    m_cashLine = "Numerar disponibil in casa: " + cash->ToPlain() + " lei";
}

// Passing through the two-decimal text makes Validate judge the amount OperationLine will print:
// 0.004 becomes 0 and is refused as no amount.
Money CashOperation::Rounded(Money typed) {
    return Money::Parse(typed.ToFixed2()).value_or(Money());
}

ActionButton CashOperation::Validate(Money typed) const {
    const Money amount = Rounded(typed);
    if (amount.IsZero()) {
        return {"Introduceti suma", false};
    }
    if (amount.IsNegative()) {
        return {"Valoare introdusa este invalida", false};
    }
    if (m_kind == CashKind::Withdrawal && amount > m_available) {
        return {"Valoare este prea mare", false};
    }
    return {(m_kind == CashKind::Deposit ? "Depune " : "Retrage ") + amount.ToPlain() + " lei", true};
}

// For 20.5 a withdrawal gives "70,-20.50" and a deposit "70,20.50".
std::string CashOperation::OperationLine(Money typed) const {
    return "70," + (m_kind == CashKind::Withdrawal ? -typed : typed).ToFixed2();
}

bool ParseCashAmount(std::string_view text, Money& amount, std::string& error) {
    std::string normal = base::Trim(text);
    std::replace(normal.begin(), normal.end(), ',', '.');
    const std::optional<Money> parsed = Money::Parse(normal);
    if (normal.empty() || !parsed) {
        error = "Suma '" + std::string(text) + "' nu este o valoare";
        return false;
    }
    // Written only on success. The sign is not examined here; Validate turns negative amounts
    // away.
    amount = *parsed;
    return true;
}

}  // namespace tambo::reports
