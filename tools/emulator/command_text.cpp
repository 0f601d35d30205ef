/*
 * Converts between the text of emulator commands and typed values, and appends entries to the
 * ledger in the register's state. The amount, number and date parsers trim their input first and
 * return nullopt for blank or unreadable text, so a caller can tell a missing value from zero.
 */
#include "emulator/command_text.h"

#include <cstdio>

#include "base/text.h"

namespace tambo::emulator {

std::vector<std::string> SplitValues(std::string_view data, char separator) {
    const auto pieces = base::SplitKeepEmpty(data, separator);
    return std::vector<std::string>(pieces.begin(), pieces.end());
}

// A missing value and a blank one both come back as an empty string, so callers need no check on
// the count.
std::string ValueAt(const std::vector<std::string>& values, size_t index) {
    return index < values.size() ? base::Trim(values[index]) : std::string();
}

std::optional<Money> ParseAmount(std::string_view text) {
    const std::string trimmed = base::Trim(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return Money::Parse(trimmed);
}

std::optional<int> ParseWhole(std::string_view text) {
    const std::string trimmed = base::Trim(text);
    int value = 0;
    if (trimmed.empty() || !base::ParseInt(trimmed, value)) {
        return std::nullopt;
    }
    return value;
}

std::string Fixed2(Money value) {
    return value.ToFixed2();
}

std::string Fixed3(Money value) {
    return value.ToFixed3();
}

// Multiplies before dividing, then rounds to two decimals: 19 percent of 9.99 is 189.81 / 100,
// which gives 1.90. A failed division yields a default Money.
Money Percent(Money base, Money percent) {
    const auto share = base::Divide(base * percent, Money::FromUnits(100));
    return share ? share->Round2() : Money();
}

std::string FormatDate(const CivilTime& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d", time.day, time.month, time.year % 100);
    return text;
}

std::string FormatDateTime(const CivilTime& time) {
    // The leading space separates the time from the date that is put in front of it.
    char text[16];
    std::snprintf(text, sizeof text, " %02d:%02d:%02d", time.hour, time.minute, time.second);
    return FormatDate(time) + text;
}

std::optional<int> ParseShortDateDay(std::string_view text) {
    const std::string trimmed = base::Trim(text);
    // Checking for exactly six digits first means the stoi calls below cannot throw.
    if (trimmed.size() != 6 || trimmed.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int day = std::stoi(trimmed.substr(0, 2));
    const int month = std::stoi(trimmed.substr(2, 2));
    const int year = 2000 + std::stoi(trimmed.substr(4, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // The range test lets 310224 through, as day 31 and month 2 are each possible; this check
    // refuses it because February has no such day.
    if (!date.ok()) {
        return std::nullopt;
    }
    return DayNumber(year, month, day);
}

std::string PaymentName(int mode) {
    static const char* const kNames[kPaymentModes] = {"CARD",         "MOD PLATA 2",      "NUMERAR",
                                                      "TICHETE MASA", "TICHETE VALORICE", "VOUCHER",
                                                      "CREDIT",       "PLATA MODERNA",    "ALTE METODE"};
    // Modes count from 1, so mode 1 is "CARD"; one outside the table, such as 12, becomes "MOD
    // PLATA 12".
    return mode >= 1 && mode <= kPaymentModes ? kNames[mode - 1] : "MOD PLATA " + std::to_string(mode);
}

void AddLedgerEntry(RegisterState& state, std::string kind, std::vector<std::string> lines, std::string total,
                    int number) {
    LedgerEntry entry;
    entry.kind = std::move(kind);
    entry.lines = std::move(lines);
    entry.total = std::move(total);
    entry.number = number;
    state.ledger.push_back(std::move(entry));
}

}  // namespace tambo::emulator
