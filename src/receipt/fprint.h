#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/money.h"
#include "receipt/device_session.h"

namespace tambo::receipt {

inline constexpr std::int64_t kAbsoluteAmountOffset = 1000000;
inline constexpr std::string_view kMergedDiscountMarker = "|C,1,______,_,__";

// The letter of an FPrint line (C F H I K L P S T X Z), or '\0' when it is none.
char FPrintLineLetter(std::string_view line);

// One FPrint line to one device command line (possibly empty: nothing to send). lineValue and
// discountShare are filled by S, T and L lines.
bool ConvertFPrintLine(DeviceSession& session, std::string_view line, base::Money& lineValue,
                       base::Money& discountShare, std::string& deviceLine, std::string& error);

// Internal discount type: 1 percent surcharge, 2 percent discount, 3 value surcharge,
// 4 value discount. value is as the line gives it, trimmed; a negative one is made positive (fixed 2),
// and value types are divided by 100 (fixed 2) when divideValuesBy100 is set.
bool GetDiscountTypeAndValueFromFprintLine(const std::vector<std::string>& fields, bool divideValuesBy100,
                                           int& type, std::string& value, std::string& error);

// Position 1..4 of the rate among TaxA..TaxD, 5 for zero without a zero rate, -1 otherwise.
int FindVatGroupByPercent(const VatRateTable& rates, std::string_view text);
bool CheckVatGroupIndex(const VatRateTable& rates, std::string_view group, std::string& error);

// The data part of a device command line (what follows the code and its comma) with every
// readable spelling of the 08h separator turned into 08h: "[\t]" (four characters) and
// bracket-TAB-bracket always, "^" only in lines not made from FPrint whose data is longer than
// 2 characters and does not start with "PA". One trailing 08h is dropped.
std::string NormalizeDeviceLineData(std::string_view data, bool fromFPrint);

// A job line (FPrint, raw device line or "export_xml" name) to the catalogue's command with its
// inputs assigned; the catalogue's skip entry for nothing to send; nullptr on failure.
devicelink::ComandaDatecs* CommandBuilder(DeviceSession& session, std::string_view jobLine,
                                          base::Money& lineValue, base::Money& discountShare,
                                          std::string& error);

}  // namespace tambo::receipt
