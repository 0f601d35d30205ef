// The export's periods: the register's check command, the texts and folder names, and when the
// automatic monthly export is due.
#include "export/export_period.h"

#include <gtest/gtest.h>

namespace tambo::xmlexport {
namespace {

// Monthly and ByDate share the 146 form with ddmmyy bounds, and ByZ uses 114 with plain Z numbers.
// A month is expanded to its first and last day, so {2024, 2} gives 010224 and 290224, the leap
// day included.
TEST(ExportPeriod, CheckCommandDescriptionAndFolderPerKind) {
    const struct {
        ExportPeriod period;
        // The literals are split after each \x08 because a hex escape takes every hex digit that
        // follows: "\x084" would be one escape, not a separator and a 4.
        const char* command;
        const char* description;
        const char* folder;
    } cases[] = {
        {MonthlyPeriod({2024, 3}),
         "146,010324\x08"
         "4\x08"
         "310324",
         "luna 03/2024", "Export_XML_Luna_03_2024"},
        {MonthlyPeriod({2024, 2}),
         "146,010224\x08"
         "4\x08"
         "290224",
         "luna 02/2024", "Export_XML_Luna_02_2024"},
        {MonthlyPeriod({2023, 12}),
         "146,011223\x08"
         "4\x08"
         "311223",
         "luna 12/2023", "Export_XML_Luna_12_2023"},
        {{ExportKind::ByDate, "010324", "310324"},
         "146,010324\x08"
         "4\x08"
         "310324",
         "perioada 01.03.2024 - 31.03.2024",
         "Export_XML_Data_01_03_2024__31_03_2024"},
        {{ExportKind::ByZ, "7", "7"},
         "114,7\x08"
         "4\x08"
         "7",
         "raportul Z 7",
         "Export_XML_Z7_Z7"},
        {{ExportKind::ByZ, "12", "15"},
         "114,12\x08"
         "4\x08"
         "15",
         "intervalul Z 12 - 15",
         "Export_XML_Z12_Z15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        std::string command;
        std::string error;
        ASSERT_TRUE(CheckCommandText(c.period, command, error)) << error;
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(PeriodDescription(c.period), c.description);
        EXPECT_EQ(ExportFolderName(c.period), c.folder);
    }
}

// For Monthly, first holds the month and last the year. The rows cover an empty bound, five digits
// instead of six, six characters with a comma among them, month 13 and a year that is no number.
TEST(ExportPeriod, BoundsThatAreNotNumbersNeverReachTheCommand) {
    const ExportPeriod bad[] = {
        {ExportKind::ByZ,
         "7\x08"
         "1",
         "7"},  // a separator would add an input of its own
        {ExportKind::ByZ, "", "7"},
        {ExportKind::ByDate, "01032", "310324"},
        {ExportKind::ByDate, "01,324", "310324"},
        {ExportKind::Monthly, "13", "2024"},
        {ExportKind::Monthly, "3", "x"},
    };
    for (const ExportPeriod& period : bad) {
        std::string command;
        std::string error;
        EXPECT_FALSE(CheckCommandText(period, command, error)) << period.first;
        EXPECT_FALSE(error.empty());
        // The output stays empty on failure, so a caller that overlooks the result holds no
        // half-built command.
        EXPECT_TRUE(command.empty());
    }
}

// An empty answer has to be Error and not NoReports: the automatic export records a month without
// reports as done, so a lost answer would skip that month.
TEST(ExportPeriod, CheckCodeDecides) {
    EXPECT_EQ(JudgeCheckCode("P"), CheckResult::ReportsExist);
    EXPECT_EQ(JudgeCheckCode("E"), CheckResult::NoReports);
    EXPECT_EQ(JudgeCheckCode("F"), CheckResult::Error);
    EXPECT_EQ(JudgeCheckCode(""), CheckResult::Error);
}

// The export is due when somebody takes it and the month before the current one is later than the
// stored month. In January 2024 that month is 202312: stored 202311 makes it due, stored 202312
// does not.
TEST(ExportPeriod, AutomaticMonthlyExportIsDueOncePerMonth) {
    const struct {
        YearMonth current;
        const char* dateLastAutoXml;
        bool destination;
        bool due;
    } cases[] = {
        {{2024, 3}, "202402", true, false},  // February is already done
        {{2024, 4}, "202402", true, true},   // March is due
        {{2024, 4}, "202403", true, false},
        {{2024, 4}, "201701", false, false},  // nobody takes the export
        {{2024, 1}, "202311", true, true},    // December of the year before
        {{2024, 1}, "202312", true, false},
        {{2024, 4}, "202404", true, false},  // a stored month from the future stops it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dateLastAutoXml) + " in " + YearMonthText(c.current));
        YearMonth month;
        EXPECT_EQ(WeNeedToSendXMLReports(c.current, c.dateLastAutoXml, c.destination, month), c.due);
        // The month is filled in even when nothing is due.
        EXPECT_EQ(month, PreviousMonth(c.current));
    }
    EXPECT_EQ(PreviousMonth({2024, 1}), (YearMonth{2023, 12}));
    // The month is padded to two digits, which keeps text order and calendar order the same.
    EXPECT_EQ(YearMonthText({2024, 3}), "202403");
}

}  // namespace
}  // namespace tambo::xmlexport
