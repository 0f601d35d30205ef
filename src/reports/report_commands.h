#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::reports {

inline constexpr std::string_view kXReportLine = "69,3";
inline constexpr std::string_view kZReportLine = "69,1N";

enum class StandardReport { XPlu, XDepartments, XOperators, ZPlu, ZOperators };

struct StandardReportInfo {
    StandardReport report;
    std::string_view key;  // the name callers of the HTTP API use
    std::string_view caption;
};

// The reports window's standard reports, in the order of its buttons.
const std::vector<StandardReportInfo>& StandardReports();
const StandardReportInfo* FindStandardReport(std::string_view key);

// The command lines of a standard report, sent one after the other; the Z operator report needs
// the register's operator password and fails without it.
bool StandardReportLines(StandardReport report, std::string_view operatorPassword,
                         std::vector<std::string>& lines, std::string& error);

enum class PeriodDetail { Summary, Detailed };

// "79," / "94," + ddMMyy + 08h + ddMMyy; the register reads the bounds as given.
std::string ReportByDateLine(std::chrono::year_month_day start, std::chrono::year_month_day end,
                             PeriodDetail detail);
// "95," / "73," + first + 08h + last.
std::string ReportByZLine(int firstZ, int lastZ, PeriodDetail detail);
std::string DdMmYy(std::chrono::year_month_day date);

struct DateRange {
    std::chrono::year_month_day start;
    std::chrono::year_month_day end;
};
// The calendar month before the one of today (in January: December of the year before).
DateRange PreviousMonth(std::chrono::year_month_day today);

// The lowest and highest Z numbers the reports window lets the user pick.
inline constexpr int kMinZNumber = 1;
inline constexpr int kMaxZNumber = 2500;

}  // namespace tambo::reports
