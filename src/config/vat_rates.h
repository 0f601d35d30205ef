#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tambo::config {

inline constexpr std::string_view kVatRatesQueryLine = "97,";
inline constexpr std::string_view kVatInvalid = "Valoare incorecta";
// Added to the register's refusal of new rates: it takes them only after the day's Z report.
inline constexpr std::string_view kVatChangeHint =
    " Asigurati-va ca ati listat raportul Z inainte de schimbare.";

// How a rate the register reports is shown: 100.00, 100.01 and 100.02 are named.
std::string DisplayVatRate(std::string_view value);

// A rate box as typed: the text to send, or false with "Valoare incorecta". The names shown for
// the special rates are accepted back; a comma is a decimal point and a percent sign is dropped.
bool CheckVatRate(std::string_view typed, std::string& sent, std::string& error);

// "96," + 08h and the rate for each of A..D; invalidBox tells which box failed (0..3).
bool BuildVatRatesLine(const std::array<std::string, 4>& boxes, std::string& line, int& invalidBox,
                       std::string& error);

}  // namespace tambo::config
