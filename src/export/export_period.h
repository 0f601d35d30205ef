#pragma once

#include <string>

namespace tambo::xmlexport {

// What the fiscal-memory export covers, as the export window holds it.
enum class ExportKind : int { Monthly = 0, ByDate = 1, ByZ = 2 };

struct YearMonth {
    int year = 0;
    int month = 0;  // 1 to 12

    bool operator==(const YearMonth&) const = default;
};

// The bounds are texts, as the window's controls give them: month and year in decimal for a
// monthly export, "ddMMyy" dates for an export by date, the first and last Z number by Z.
struct ExportPeriod {
    ExportKind kind = ExportKind::Monthly;
    std::string first;
    std::string second;
};

ExportPeriod MonthlyPeriod(YearMonth month);
YearMonth PreviousMonth(YearMonth month);
// "YYYYMM", the form of "DateLastAutoXML".
std::string YearMonthText(YearMonth month);
// The first and last day of the month as "ddMMyy".
std::string FirstDayText(YearMonth month);
std::string LastDayText(YearMonth month);

// The bounds as the check command and the export take them: a month 1-12 and a year, two
// "ddMMyy" dates or two Z numbers, digits only. False with the reason otherwise.
bool ValidPeriodBounds(const ExportPeriod& period, std::string& error);

// The register's check that Z reports exist in the period: 146 by date, 114 by Z number, with
// the Options input "4" between the bounds. False (and the reason) for bounds that are not a
// month, two dates or two Z numbers.
bool CheckCommandText(const ExportPeriod& period, std::string& command, std::string& error);

// "luna 03/2024", "perioada 01.03.2024 - 31.03.2024", "raportul Z 7", "intervalul Z 12 - 15".
std::string PeriodDescription(const ExportPeriod& period);
// The manual export's folder: "Export_XML_Luna_03_2024", "Export_XML_Data_01_03_2024__31_03_2024",
// "Export_XML_Z12_Z15".
std::string ExportFolderName(const ExportPeriod& period);

enum class CheckResult { ReportsExist, NoReports, Error };
// The check command's "Code": "P" reports exist, "E" none in the period, anything else an error.
CheckResult JudgeCheckCode(const std::string& code);

// The automatic monthly export is due when a destination takes it, the current month is past
// "DateLastAutoXML" (text comparison) and the previous month is not that month. `toExport` is the
// previous month.
bool WeNeedToSendXMLReports(YearMonth current, const std::string& dateLastAutoXml, bool anyExportDestination,
                            YearMonth& toExport);

}  // namespace tambo::xmlexport
