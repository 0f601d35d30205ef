/*
 * Checks the command texts built for reports and the date range offered for them. Periodic reports
 * have one command per combination of bound type and detail, while standard reports are looked up
 * by key and may give several lines to send in order. Everything here is plain text and date work,
 * with no register involved.
 */
#include "reports/report_commands.h"

#include <gtest/gtest.h>

namespace tambo::reports {
namespace {

using namespace std::chrono;

// Dates are written as day, month and two-digit year, each padded to two digits, so 7 March 2024
// is 070324; Z numbers are not padded. The literals are split after \x08 so that the digits behind
// it are not read as part of the hex escape.
TEST(ReportCommands, PeriodicLinesCarryTheBoundsAsEntered) {
    struct Case {
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {ReportByDateLine(2024y / March / 1d, 2024y / March / 31d, PeriodDetail::Summary),
         "79,010324\x08"
         "310324"},
        {ReportByDateLine(2024y / March / 1d, 2024y / March / 7d, PeriodDetail::Detailed),
         "94,010324\x08"
         "070324"},
        // No check of the order: the register gets what the user chose.
        {ReportByDateLine(2025y / January / 9d, 2024y / December / 31d, PeriodDetail::Summary),
         "79,090125\x08"
         "311224"},
        {ReportByZLine(1, 1, PeriodDetail::Summary),
         "95,1\x08"
         "1"},
        {ReportByZLine(12, 15, PeriodDetail::Detailed),
         "73,12\x08"
         "15"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.line, c.expected);
    }
}

// The day of today must not matter: going back one month from 31 March would otherwise land on 31
// February. January also has to step back a year.
TEST(ReportCommands, PreviousMonthIsTheWholeCalendarMonthBefore) {
    struct Case {
        year_month_day today, start, end;
    };
    const Case cases[] = {
        {2025y / January / 15d, 2024y / December / 1d, 2024y / December / 31d},
        {2024y / March / 31d, 2024y / February / 1d, 2024y / February / 29d},
        {2023y / March / 1d, 2023y / February / 1d, 2023y / February / 28d},
        {2024y / December / 31d, 2024y / November / 1d, 2024y / November / 30d},
    };
    for (const Case& c : cases) {
        const DateRange range = PreviousMonth(c.today);
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.end, c.end);
    }
}

// Every report is given the password, but only the second line of z_operators may carry it.
TEST(ReportCommands, StandardReportsSendTheirLines) {
    struct Case {
        std::string_view key;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"x_plu", {"111,0"}},
        {"x_departments", {"165,0"}},
        {"x_operators", {"105,"}},
        {"z_plu", {"111,Z"}},
        {"z_operators",
         {"104,",
          "104,0\x08"
          "4321"}},
    };
    for (const Case& c : cases) {
        const StandardReportInfo* info = FindStandardReport(c.key);
        ASSERT_NE(info, nullptr) << c.key;
        std::vector<std::string> lines;
        std::string error;
        ASSERT_TRUE(StandardReportLines(info->report, "4321", lines, error)) << error;
        EXPECT_EQ(lines, c.lines) << c.key;
    }
    // A key has to match in full; the bare prefix finds nothing.
    EXPECT_EQ(FindStandardReport("x"), nullptr);
}

TEST(ReportCommands, ZOperatorReportWithoutPasswordIsRefusedWithTheSettingsName) {
    std::vector<std::string> lines;
    std::string error;
    EXPECT_FALSE(StandardReportLines(StandardReport::ZOperators, "", lines, error));
    EXPECT_NE(error.find("ZOperatorReportPassword"), std::string::npos) << error;
    // Not even the first line, which needs no password, may be left for the caller to send.
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tambo::reports
