/*
 * Holds the calendar and text rules of an export period, with no state of its own. Bounds stay
 * texts throughout: ValidPeriodBounds checks their form, CheckCommandText builds the register's
 * command from them only after that, and the description and folder name are made from the same
 * bounds. WeNeedToSendXMLReports compares months in the YearMonthText form to decide whether the
 * automatic export is due.
 */
#include "export/export_period.h"

#include <chrono>
#include <cstdio>

#include "base/text.h"

namespace tambo::xmlexport {

namespace {

// Divides the inputs after the command's comma. It is not a digit, so a bound that passed
// validation cannot contain it.
constexpr char kSeparator = '\x08';

// Both sizes are inclusive. Signs, spaces and decimal points fail, and so does an empty text
// whenever minSize is at least 1.
bool AllDigits(const std::string& text, size_t minSize, size_t maxSize) {
    if (text.size() < minSize || text.size() > maxSize) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The calendar library settles leap years: February 2024 gives 29, February 2023 gives 28. The
// month must already be 1 to 12.
int LastDay(YearMonth month) {
    using namespace std::chrono;
    const year_month_day_last last{year{month.year} / std::chrono::month{static_cast<unsigned>(month.month)} /
                                   std::chrono::last};
    return static_cast<int>(static_cast<unsigned>(last.day()));
}

// The remainders keep each field to two digits: day 1 of March 2024 gives "010324". The century is
// lost here.
std::string DayText(int day, YearMonth month) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", day % 100, month.month % 100, month.year % 100);
    return text;
}

// The year range matches the two-digit years of the command and the "20" that FullDate puts back.
// On false, month may be partly filled.
bool MonthOf(const ExportPeriod& period, YearMonth& month) {
    return base::ParseInt(period.first, month.month) && base::ParseInt(period.second, month.year) &&
           month.month >= 1 && month.month <= 12 && month.year >= 2000 && month.year <= 2099;
}

// "ddMMyy" written with the given separator and a four-digit year: 01.03.2024 or 01_03_2024.
std::string FullDate(const std::string& ddMMyy, char separator) {
    // A text of another length is returned as it is, which keeps the substr calls within bounds.
    if (ddMMyy.size() != 6) {
        return ddMMyy;
    }
    return ddMMyy.substr(0, 2) + separator + ddMMyy.substr(2, 2) + separator + "20" + ddMMyy.substr(4, 2);
}

// "3" becomes "03" and "12" stays; a text that is not a number comes back unchanged.
std::string TwoDigits(const std::string& number) {
    int value = 0;
    if (!base::ParseInt(number, value)) {
        return number;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace

ExportPeriod MonthlyPeriod(YearMonth month) {
    return {ExportKind::Monthly, std::to_string(month.month), std::to_string(month.year)};
}

YearMonth PreviousMonth(YearMonth month) {
    return month.month == 1 ? YearMonth{month.year - 1, 12} : YearMonth{month.year, month.month - 1};
}

// Zero padding gives years of four digits a fixed width, so comparing texts orders months by date:
// "202312" is less than "202401".
std::string YearMonthText(YearMonth month) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", month.year, month.month);
    return text;
}

std::string FirstDayText(YearMonth month) {
    return DayText(1, month);
}

std::string LastDayText(YearMonth month) {
    return DayText(LastDay(month), month);
}

bool ValidPeriodBounds(const ExportPeriod& period, std::string& error) {
    switch (period.kind) {
        case ExportKind::Monthly: {
            YearMonth month;
            if (!MonthOf(period, month)) {
                error = "Luna sau anul exportului nu sunt valide";
                return false;
            }
            return true;
        }
        case ExportKind::ByDate:
            if (!AllDigits(period.first, 6, 6) || !AllDigits(period.second, 6, 6)) {
                error = "Datele exportului nu sunt valide";
                return false;
            }
            return true;
        case ExportKind::ByZ:
            // Nine digits at most keep the number within a 32-bit int.
            if (!AllDigits(period.first, 1, 9) || !AllDigits(period.second, 1, 9)) {
                error = "Numerele Z ale exportului nu sunt valide";
                return false;
            }
            return true;
    }
    // Reached only by a kind outside the enum's three values, such as one cast from an int.
    error = "Tip de export necunoscut";
    return false;
}

bool CheckCommandText(const ExportPeriod& period, std::string& command, std::string& error) {
    // Only digits reach the command: a separator or comma in a bound would add inputs of its own.
    if (!ValidPeriodBounds(period, error)) {
        return false;
    }
    if (period.kind == ExportKind::Monthly) {
        YearMonth month;
        MonthOf(period, month);
        // March 2024 gives "146,010324", then "4", then "310324", with the separator between them.
        // MonthOf cannot fail here, as the validation above made the same call.
        command = "146," + FirstDayText(month) + kSeparator + "4" + kSeparator + LastDayText(month);
    } else {
        command = (period.kind == ExportKind::ByDate ? "146," : "114,") + period.first + kSeparator + "4" +
                  kSeparator + period.second;
    }
    return true;
}

std::string PeriodDescription(const ExportPeriod& period) {
    switch (period.kind) {
        case ExportKind::Monthly:
            return "luna " + TwoDigits(period.first) + "/" + period.second;
        case ExportKind::ByDate:
            return "perioada " + FullDate(period.first, '.') + " - " + FullDate(period.second, '.');
        case ExportKind::ByZ:
            return period.first == period.second ? "raportul Z " + period.first
                                                 : "intervalul Z " + period.first + " - " + period.second;
    }
    return {};
}

std::string ExportFolderName(const ExportPeriod& period) {
    switch (period.kind) {
        case ExportKind::Monthly:
            return "Export_XML_Luna_" + TwoDigits(period.first) + "_" + period.second;
        case ExportKind::ByDate:
            return "Export_XML_Data_" + FullDate(period.first, '_') + "__" + FullDate(period.second, '_');
        case ExportKind::ByZ:
            return "Export_XML_Z" + period.first + "_Z" + period.second;
    }
    return {};
}

// The comparison is exact: an empty code or a lower-case "p" is an error.
CheckResult JudgeCheckCode(const std::string& code) {
    if (code == "P") {
        return CheckResult::ReportsExist;
    }
    return code == "E" ? CheckResult::NoReports : CheckResult::Error;
}

// In March 2024 with "202401" stored, February is due; once "202402" is stored it is not, and a
// stored "202403" also blocks it. toExport is set even when the answer is false.
bool WeNeedToSendXMLReports(YearMonth current, const std::string& dateLastAutoXml, bool anyExportDestination,
                            YearMonth& toExport) {
    toExport = PreviousMonth(current);
    return anyExportDestination && YearMonthText(current) > dateLastAutoXml &&
           YearMonthText(toExport) != dateLastAutoXml;
}

}  // namespace tambo::xmlexport
