/*
 * Builds the text of the register's report commands; sending them is left to the caller. A
 * standard report is looked up by key in a fixed table, and StandardReportLines turns its enum
 * value into one or more lines. The two period reports share one layout: a command number chosen
 * by the detail level, then two bounds joined by the separator byte. PreviousMonth yields a range
 * whose ends fit ReportByDateLine.
 */
#include "reports/report_commands.h"

#include <cstdio>

namespace tambo::reports {
namespace {

constexpr char kBoundSeparator = '\x08';

}  // namespace

const std::vector<StandardReportInfo>& StandardReports() {
    // Built once, on the first call, and const afterwards, so the pointers FindStandardReport
    // hands out stay valid while the program runs.
    static const std::vector<StandardReportInfo> reports = {
        {StandardReport::XPlu, "x_plu", "Raport X PLU"},
        {StandardReport::XDepartments, "x_departments", "Raport X Departamente"},
        {StandardReport::XOperators, "x_operators", "Raport X Operatori Vanzari"},
        {StandardReport::ZPlu, "z_plu", "Raport Z PLU"},
        {StandardReport::ZOperators, "z_operators", "Raport Z Operatori Vanzari"},
    };
    return reports;
}

const StandardReportInfo* FindStandardReport(std::string_view key) {
    for (const StandardReportInfo& info : StandardReports()) {
        if (info.key == key) {
            return &info;
        }
    }
    return nullptr;
}

bool StandardReportLines(StandardReport report, std::string_view operatorPassword,
                         std::vector<std::string>& lines, std::string& error) {
    switch (report) {
        case StandardReport::XPlu:
            lines = {"111,0"};
            return true;
        case StandardReport::XDepartments:
            lines = {"165,0"};
            return true;
        case StandardReport::XOperators:
            lines = {"105,"};
            return true;
        case StandardReport::ZPlu:
            lines = {"111,Z"};
            return true;
        case StandardReport::ZOperators:
            // Checked before lines is assigned, so on failure the caller's vector keeps what it
            // held.
            if (operatorPassword.empty()) {
                error =
                    "Parola operatorului pentru Raport Z Operatori Vanzari nu este setata "
                    "(setarea ZOperatorReportPassword)";
                return false;
            }
            lines = {"104,", "104,0" + std::string(1, kBoundSeparator) + std::string(operatorPassword)};
            return true;
    }
    // Reached only by a value outside the enum, since every case above returns.
    error = "Raport necunoscut";
    return false;
}

std::string DdMmYy(std::chrono::year_month_day date) {
    char text[16];
    // The remainders hold each part to two digits, so the text is six characters: 5 March 2024
    // gives "050324".
    const unsigned year = static_cast<unsigned>(static_cast<int>(date.year())) % 100;
    std::snprintf(text, sizeof text, "%02u%02u%02u", static_cast<unsigned>(date.day()) % 100,
                  static_cast<unsigned>(date.month()) % 100, year);
    return text;
}

// The summary for January 2024 is "79,010124", the separator byte, then "310124".
std::string ReportByDateLine(std::chrono::year_month_day start, std::chrono::year_month_day end,
                             PeriodDetail detail) {
    return std::string(detail == PeriodDetail::Detailed ? "94," : "79,") + DdMmYy(start) + kBoundSeparator +
           DdMmYy(end);
}

std::string ReportByZLine(int firstZ, int lastZ, PeriodDetail detail) {
    return std::string(detail == PeriodDetail::Detailed ? "73," : "95,") + std::to_string(firstZ) +
           kBoundSeparator + std::to_string(lastZ);
}

DateRange PreviousMonth(std::chrono::year_month_day today) {
    using namespace std::chrono;
    // Subtracting from a year_month carries the year, so January 2025 gives December 2024. Leaving
    // the day out avoids dates that do not exist, such as 31 February when today is 31 March.
    const year_month previous = year_month(today.year(), today.month()) - months(1);
    return {year_month_day(previous / day(1)),
            year_month_day(year_month_day_last(previous.year(), month_day_last(previous.month())))};
}

}  // namespace tambo::reports
