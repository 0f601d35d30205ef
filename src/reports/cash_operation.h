#pragma once

#include <string>
#include <string_view>

#include "base/money.h"
#include "devicelink/command_exchange.h"

namespace tambo::reports {

enum class CashKind { Deposit = 0, Withdrawal = 1 };

struct Rgb {
    int red;
    int green;
    int blue;
};

struct ActionButton {
    std::string caption;
    bool enabled = false;
};

inline constexpr std::string_view kCashQueryLine = "70,0";
inline constexpr std::string_view kCashQuerying = "Se obtine valoare numerar din casa...";

// The cash window without the window: what it shows, which amounts it lets through and the
// command it sends. The register's answers come in through QueryEnded.
class CashOperation {
  public:
    explicit CashOperation(CashKind kind) : m_kind(kind) {}

    CashKind Kind() const { return m_kind; }
    std::string Title() const;
    Rgb ButtonColour() const;

    // The query runs with a result code other than "P" accepted and without the printer-state
    // check, for that call only.
    static devicelink::CallFlags QueryFlags();
    // Showing the window: the cash is unknown (0) until the query answers.
    void QueryStarted();
    // cashValue: the answer's "Cash". A failed query leaves the cash at 0 and shows its text.
    void QueryEnded(bool success, const std::string& error, const std::string& cashValue);
    base::Money AvailableCash() const { return m_available; }
    const std::string& CashLine() const { return m_cashLine; }

    // The typed amount rounded to two decimals, and what the action button says about it.
    static base::Money Rounded(base::Money typed);
    ActionButton Validate(base::Money typed) const;
    // "70," + the amount with two decimals, negative for a withdrawal.
    std::string OperationLine(base::Money typed) const;

  private:
    CashKind m_kind;
    base::Money m_available;
    std::string m_cashLine = std::string(kCashQuerying);
};

// A caller's amount text ("150", "20.5", "20,50"): false with a reason when it is no amount.
bool ParseCashAmount(std::string_view text, base::Money& amount, std::string& error);

}  // namespace tambo::reports
