#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/register_state.h"

namespace tambo::emulator {

// The data split at every separator, empty pieces kept; empty data gives no piece.
std::vector<std::string> SplitValues(std::string_view data, char separator = ',');
// Piece `index` trimmed, or empty when there are fewer pieces.
std::string ValueAt(const std::vector<std::string>& values, size_t index);

// Trimmed decimal amount with "." ("12", "-3.5"); none for anything else.
std::optional<Money> ParseAmount(std::string_view text);
// Trimmed whole number, optional sign; none for anything else.
std::optional<int> ParseWhole(std::string_view text);

std::string Fixed2(Money value);
std::string Fixed3(Money value);
Money Percent(Money base, Money percent);  // round2(base * percent / 100)

template <size_t N>
Money Sum(const std::array<Money, N>& values) {
    Money total;
    for (const Money& value : values) {
        total += value;
    }
    return total;
}

std::string FormatDate(const CivilTime& time);      // dd-mm-yy
std::string FormatDateTime(const CivilTime& time);  // dd-mm-yy HH:MM:SS
// "ddMMyy" as the reports by date write their bounds; none when it is not a real date.
std::optional<int> ParseShortDateDay(std::string_view text);

std::string PaymentName(int mode);

// Closes a document: adds it to the ledger. Every printed document counts one more document.
void AddLedgerEntry(RegisterState& state, std::string kind, std::vector<std::string> lines, std::string total,
                    int number);

}  // namespace tambo::emulator
