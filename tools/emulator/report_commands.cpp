// Daily reports, cash in and out, day information, fiscal memory queries and reports sent to
// the computer as text.
#include "base/text.h"
#include "emulator/command_table.h"
#include "emulator/command_text.h"

namespace tambo::emulator {
namespace {

// The index counts from 0, so index 0 with the default rates gives "TOTAL A 19.00%". The exempt
// group must be handled first: it has index 4, while vatRates holds only four entries.
std::string GroupCaption(const RegisterState& state, size_t index) {
    if (index + 1 == kExemptGroup) {
        return "TOTAL SCUTIT";
    }
    return std::string("TOTAL ") + VatLetter(static_cast<int>(index) + 1) + " " + state.vatRates[index] + "%";
}

// Lays out the X and the Z report alike from the running day fields, so a Z has to call it before
// those are cleared. VAT groups are listed even at zero, payment modes only when used. The closing
// total adds up the VAT groups, not the payments.
std::vector<std::string> DayLines(const RegisterState& state, const std::string& title, int number) {
    std::vector<std::string> lines{title, "NR. " + std::to_string(number),
                                   FormatDateTime(RegisterNow(state))};
    for (size_t i = 0; i < state.dayTotals.size(); ++i) {
        lines.push_back(GroupCaption(state, i) + " " + Fixed2(state.dayTotals[i]));
    }
    for (size_t i = 0; i < state.dayPayments.size(); ++i) {
        if (!state.dayPayments[i].IsZero()) {
            lines.push_back(PaymentName(static_cast<int>(i) + 1) + " " + Fixed2(state.dayPayments[i]));
        }
    }
    lines.push_back("DEPUNERI " + Fixed2(state.dayCashIn));
    lines.push_back("RETRAGERI " + Fixed2(state.dayCashOut));
    lines.push_back("BONURI FISCALE " + std::to_string(state.dayFiscalReceipts));
    lines.push_back("TOTAL " + Fixed2(Sum(state.dayTotals)));
    return lines;
}

// The group without VAT (index 4) goes first, ahead of the groups A to D.
CommandAnswer DayTotalsAnswer(int number, const std::array<Money, kVatGroups>& totals) {
    return CommandAnswer::Values({std::to_string(number), Fixed2(totals[4]), Fixed2(totals[0]),
                                  Fixed2(totals[1]), Fixed2(totals[2]), Fixed2(totals[3])});
}

// Type "0", "1", "1N" or "Z" closes the day (Z); "2", "3" or "X" only reads it (X).
CommandAnswer Reports(RegisterState& state, const CommandRequest& request) {
    const std::string type = base::ToUpperAscii(base::Trim(request.data));
    // Only the first character decides, so "1N" closes the day just as "1" does. An empty request
    // becomes '\0', matches neither kind and is refused.
    const char kind = type.empty() ? '\0' : type[0];
    const bool z = kind == '0' || kind == '1' || kind == 'Z';
    const bool x = kind == '2' || kind == '3' || kind == 'X';
    if (!z && !x) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    // Both refusals below come before the document counter moves, so a refused report leaves the
    // state as it was.
    if (state.receipt.kind != ReceiptKind::None) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    // Closure 1800 is still accepted, when the counter stands at 1799; after that a Z is refused
    // while an X can still be read.
    if (z && state.zCounter >= kFiscalMemoryRecords) {
        return CommandAnswer::Refused(Refusal::NotAllowed);
    }
    ++state.documents;
    if (x) {
        const int number = state.zCounter + 1;  // the period still open
        AddLedgerEntry(state, "x_report", DayLines(state, "RAPORT X", number), Fixed2(Sum(state.dayTotals)),
                       number);
        return DayTotalsAnswer(number, state.dayTotals);
    }
    // Copied because the day totals are reset below, yet the ledger total and the answer still
    // need them.
    const std::array<Money, kVatGroups> totals = state.dayTotals;
    ++state.zCounter;
    ZReport record;
    record.number = state.zCounter;
    record.at = RegisterNow(state);
    record.totals = totals;
    record.fiscalReceipts = state.dayFiscalReceipts;
    state.zReports.push_back(record);
    // Has to stay between the increment of zCounter and the resets: it prints the new Z number
    // together with the day's amounts.
    AddLedgerEntry(state, "z_report", DayLines(state, "RAPORT Z", state.zCounter), Fixed2(Sum(totals)),
                   state.zCounter);
    // Only daily figures restart. The cash in the drawer, the document and receipt counters, the
    // article sales and the period totals of the departments carry over into the next day.
    state.dayTotals = {};
    state.dayPayments = {};
    state.dayCashIn = Money();
    state.dayCashOut = Money();
    state.dayFiscalReceipts = 0;
    state.daySales = false;
    state.zOverdue = false;
    for (auto& [number, department] : state.departments) {
        department.quantity = Money();
        department.total = Money();
    }
    return DayTotalsAnswer(state.zCounter, totals);
}

// Answers twelve comma-separated fields: nine payment amounts, each followed by its comma, then
// the number the next Z will get, the documents and the invoices. On a new state the last three
// are "1,0,0".
CommandAnswer InfoCurrentDay(RegisterState& state, const CommandRequest&) {
    CommandAnswer answer;
    for (const Money& payment : state.dayPayments) {
        answer.data += Fixed2(payment) + ",";
    }
    answer.data += std::to_string(state.zCounter + 1) + "," + std::to_string(state.documents) + "," +
                   std::to_string(state.invoices);
    return answer;
}

// False only for an amount that parses as zero, the one valid request CashInOut answers without
// producing a document. Text that does not parse counts as printing.
bool CashPrints(const RegisterState&, std::string_view data) {
    const auto amount = ParseAmount(data);
    return !amount || !amount->IsZero();
}

// Positive amounts go into the drawer, negative ones out of it; "0" only asks.
CommandAnswer CashInOut(RegisterState& state, const CommandRequest& request) {
    const auto amount = ParseAmount(request.data);
    // Captures the state by reference and reads the amounts when called, so the last call reports
    // the balances after booking and the "F" answers the unchanged ones.
    const auto answer = [&state](const char* code) {
        return CommandAnswer::Values(
            {code, Fixed2(state.cash), Fixed2(state.dayCashIn), Fixed2(state.dayCashOut)});
    };
    if (!amount) {
        CommandAnswer refused = answer("F");
        refused.refusal = Refusal::Syntax;
        return refused;
    }
    // Tested before the open receipt, so the drawer can be queried in the middle of a sale.
    if (amount->IsZero()) {
        return answer("P");
    }
    if (state.receipt.kind != ReceiptKind::None) {
        CommandAnswer refused = answer("F");
        refused.refusal = Refusal::NotAllowed;
        return refused;
    }
    const Money value = amount->Round2();
    // Taking out exactly what is there is allowed and leaves zero. With 50.00 in the drawer, -60
    // answers "F" with the balances, but without setting a refusal as the cases above do.
    if (value.IsNegative() && value.Abs() > state.cash) {
        return answer("F");
    }
    ++state.documents;
    // The value keeps its sign here, while the day's withdrawals are summed as positive amounts:
    // -20 on a drawer of 50.00 leaves 30.00 and adds 20.00 to dayCashOut.
    state.cash += value;
    if (value.IsNegative()) {
        state.dayCashOut += value.Abs();
        AddLedgerEntry(state, "cash_out", {"RETRAGERE NUMERAR " + Fixed2(value.Abs())}, Fixed2(value.Abs()),
                       state.documents);
    } else {
        state.dayCashIn += value;
        AddLedgerEntry(state, "cash_in", {"DEPUNERE NUMERAR " + Fixed2(value)}, Fixed2(value),
                       state.documents);
    }
    return answer("P");
}

// "0" reads the article sales, "Z" (or "1") also clears them.
CommandAnswer ArticleReport(RegisterState& state, const CommandRequest& request) {
    const std::string type = base::ToUpperAscii(base::Trim(request.data));
    const bool clear = type == "Z" || type == "1";
    // The whole text is compared here, unlike in Reports, so "1N" is a syntax error. An empty
    // request reads without clearing.
    if (!clear && type != "0" && !type.empty()) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    std::vector<std::string> lines{clear ? "RAPORT Z ARTICOLE" : "RAPORT X ARTICOLE"};
    for (auto& [number, article] : state.articles) {
        if (!article.soldQuantity.IsZero() || !article.soldAmount.IsZero()) {
            lines.push_back(std::to_string(number) + " " + article.name + " " + Fixed3(article.soldQuantity) +
                            " " + Fixed2(article.soldAmount));
        }
        // Runs after the article's line was built, so the report shows the figures it resets.
        // Price and stock are left alone.
        if (clear) {
            article.soldQuantity = Money();
            article.soldAmount = Money();
        }
    }
    ++state.documents;
    AddLedgerEntry(state, "report", std::move(lines), "", state.documents);
    return CommandAnswer::Values({"P"});
}

CommandAnswer OperatorReport(RegisterState& state, const CommandRequest&) {
    ++state.documents;
    // The state keeps no totals per operator, so operator 1 is shown with the whole day's sales,
    // summed over the VAT groups.
    AddLedgerEntry(state, "report", {"RAPORT X OPERATORI", "OPERATOR 1 " + Fixed2(Sum(state.dayTotals))}, "",
                   state.documents);
    return {};
}

// With no operator totals in the state to reset, only the document counter and the ledger change.
// The first value of the request names the operator; without one the line says "TOTI".
CommandAnswer ResetOperator(RegisterState& state, const CommandRequest& request) {
    ++state.documents;
    const std::string which = ValueAt(SplitValues(request.data), 0);
    AddLedgerEntry(state, "report", {"RAPORT Z OPERATORI", "OPERATOR " + (which.empty() ? "TOTI" : which)},
                   "", state.documents);
    return {};
}

CommandAnswer DepartmentReport(RegisterState& state, const CommandRequest&) {
    std::vector<std::string> lines{"RAPORT X DEPARTAMENTE"};
    for (const auto& [number, department] : state.departments) {
        // Departments without sales since the last Z are left out, because Reports zeroes these
        // totals at each closure.
        if (!department.total.IsZero()) {
            lines.push_back(std::to_string(number) + " " + department.name + " " +
                            Fixed3(department.quantity) + " " + Fixed2(department.total));
        }
    }
    ++state.documents;
    AddLedgerEntry(state, "report", std::move(lines), "", state.documents);
    return {};
}

CommandAnswer FinalFiscalRecord(RegisterState& state, const CommandRequest&) {
    // Counts the records still available: with 3 stored Z reports, 1797 are free.
    const int free = kFiscalMemoryRecords - static_cast<int>(state.zReports.size());
    // Without a stored closure there is no last record to read, so the answer keeps its seven
    // fields with zero amounts and the register's current date.
    if (state.zReports.empty()) {
        return CommandAnswer::Values({std::to_string(state.zCounter), std::to_string(free), "0.00", "0.00",
                                      "0.00", "0.00", FormatDate(RegisterNow(state))});
    }
    const ZReport& last = state.zReports.back();
    return CommandAnswer::Values({std::to_string(last.number), std::to_string(free), Fixed2(last.totals[0]),
                                  Fixed2(last.totals[1]), Fixed2(last.totals[2]), Fixed2(last.totals[3]),
                                  FormatDate(last.at)});
}

// The Z reports between two bounds of a request "<first>,<options>,<last>" or "<first>,<last>".
bool SelectZReports(const RegisterState& state, std::string_view first, std::string_view last, bool byDate,
                    std::vector<const ZReport*>& selected) {
    // Emptied before parsing, so a caller that gets false also holds no leftovers from an earlier
    // selection.
    selected.clear();
    const auto from = byDate ? ParseShortDateDay(first) : ParseWhole(first);
    const auto to = byDate ? ParseShortDateDay(last) : ParseWhole(last);
    if (!from || !to) {
        return false;
    }
    for (const ZReport& report : state.zReports) {
        // Dates become day numbers so they compare as plain integers; the time of the closure
        // plays no part. Both bounds are inclusive, and a first bound above the last selects
        // nothing but still returns true.
        const int key = byDate ? DayNumber(report.at.year, report.at.month, report.at.day) : report.number;
        if (key >= *from && key <= *to) {
            // These pointers reach into state.zReports and become invalid once a closure appends
            // to it, so use them within the same command.
            selected.push_back(&report);
        }
    }
    return true;
}

CommandAnswer FiscalMemoryTotals(const RegisterState& state, const CommandRequest& request, bool byDate) {
    const auto values = SplitValues(request.data);
    const std::string first = ValueAt(values, 0);
    // With three or more values the middle one is the options field and is skipped: "1,0,5" and
    // "1,5" both select Z 1 to 5.
    const std::string last = ValueAt(values, values.size() >= 3 ? 2 : 1);
    std::vector<const ZReport*> selected;
    if (!SelectZReports(state, first, last, byDate, selected)) {
        CommandAnswer refused = CommandAnswer::Values({"F"});
        refused.refusal = Refusal::Syntax;
        return refused;
    }
    // Adds the selected closures group by group. An empty selection leaves all sums at zero and is
    // marked by the "E" below, not by a refusal.
    std::array<Money, kVatGroups> totals{};
    for (const ZReport* report : selected) {
        for (size_t i = 0; i < totals.size(); ++i) {
            totals[i] += report->totals[i];
        }
    }
    // "E": the fiscal memory holds no Z report in that range.
    return CommandAnswer::Values({selected.empty() ? "E" : "P", Fixed2(totals[4]), Fixed2(totals[0]),
                                  Fixed2(totals[1]), Fixed2(totals[2]), Fixed2(totals[3])});
}

CommandAnswer FiscalMemoryByNumber(RegisterState& state, const CommandRequest& request) {
    return FiscalMemoryTotals(state, request, false);
}

CommandAnswer FiscalMemoryByDate(RegisterState& state, const CommandRequest& request) {
    return FiscalMemoryTotals(state, request, true);
}

CommandAnswer PrepareTextReport(RegisterState& state, const CommandRequest&) {
    // Stays set until a period report with valid bounds uses it up; one refused for its syntax
    // returns before clearing it.
    state.stream.prepared = true;
    return {};
}

// Returns at least two lines in every case, which PeriodReport relies on when it takes the first
// one as its answer. Detailed and brief reports end with the same summary; the detailed one adds a
// block for each Z before it.
std::vector<std::string> PeriodReportText(const RegisterState& state,
                                          const std::vector<const ZReport*>& reports, bool detailed) {
    std::vector<std::string> text{detailed ? "RAPORT PERIODIC DETALIAT" : "RAPORT PERIODIC SUMAR",
                                  "SERIA " + state.serialNumber};
    if (reports.empty()) {
        text.push_back("NU EXISTA RAPOARTE Z IN PERIOADA");
        return text;
    }
    std::array<Money, kVatGroups> totals{};
    int receipts = 0;
    for (const ZReport* report : reports) {
        if (detailed) {
            text.push_back("RAPORT Z NR. " + std::to_string(report->number) + " " +
                           FormatDateTime(report->at));
            for (size_t i = 0; i < totals.size(); ++i) {
                text.push_back("  " + GroupCaption(state, i) + " " + Fixed2(report->totals[i]));
            }
            text.push_back("  BONURI FISCALE " + std::to_string(report->fiscalReceipts));
        }
        // Summed in both forms, since the closing lines need the totals even when the single
        // closures are not listed.
        for (size_t i = 0; i < totals.size(); ++i) {
            totals[i] += report->totals[i];
        }
        receipts += report->fiscalReceipts;
    }
    // Taking front and back is valid only because the empty case returned above. They are the
    // lowest and highest numbers, as closures are stored in counting order.
    text.push_back("Z " + std::to_string(reports.front()->number) + " - " +
                   std::to_string(reports.back()->number));
    for (size_t i = 0; i < totals.size(); ++i) {
        text.push_back(GroupCaption(state, i) + " " + Fixed2(totals[i]));
    }
    text.push_back("BONURI FISCALE " + std::to_string(receipts));
    text.push_back("TOTAL " + Fixed2(Sum(totals)));
    return text;
}

// Each line: 1Ah, its number, TAB, the font, one format character, the text, line feed.
std::string ReportWireLine(int number, const std::string& text) {
    return "\x1A" + std::to_string(number) + "\t1 " + text + "\n";
}

// Unlike a text line it has no number between 1Ah and TAB, and an E where the font would be.
const std::string kReportEndMarker = "\x1A\tE\n";

// A report between two bounds: as text to the computer after 153, printed otherwise.
CommandAnswer PeriodReport(RegisterState& state, const CommandRequest& request, bool byDate, bool detailed) {
    const auto values = SplitValues(request.data);
    std::vector<const ZReport*> selected;
    // Just two values are read here, with no options field between them. Bad bounds return before
    // the stream is touched, so an earlier transfer keeps its place.
    if (!SelectZReports(state, ValueAt(values, 0), ValueAt(values, 1), byDate, selected)) {
        return CommandAnswer::Refused(Refusal::Syntax);
    }
    std::vector<std::string> text = PeriodReportText(state, selected, detailed);
    CommandAnswer answer;
    answer.rawText = true;
    // Starting a report discards lines still waiting from a previous one.
    state.stream.active = true;
    state.stream.next = 0;
    state.stream.lines.clear();
    // On the printed path the text goes to the ledger and the computer gets the end marker at
    // once, with no lines queued behind it.
    if (!state.stream.prepared) {
        ++state.documents;
        AddLedgerEntry(state, "report", std::move(text), "", state.documents);
        answer.data = kReportEndMarker;
        return answer;
    }
    // One preparation covers one report; the next is printed unless 153 is sent again.
    state.stream.prepared = false;
    for (size_t i = 1; i < text.size(); ++i) {
        state.stream.lines.push_back(ReportWireLine(static_cast<int>(i) + 1, text[i]));
    }
    state.stream.lines.push_back(kReportEndMarker);
    answer.data = ReportWireLine(1, text.front());
    return answer;
}

CommandAnswer DetailedReportByNumber(RegisterState& state, const CommandRequest& request) {
    return PeriodReport(state, request, false, true);
}

CommandAnswer BriefReportByNumber(RegisterState& state, const CommandRequest& request) {
    return PeriodReport(state, request, false, false);
}

CommandAnswer DetailedReportByDate(RegisterState& state, const CommandRequest& request) {
    return PeriodReport(state, request, true, true);
}

CommandAnswer BriefReportByDate(RegisterState& state, const CommandRequest& request) {
    return PeriodReport(state, request, true, false);
}

// Tells the truth only before PeriodReport runs, since that clears the flag.
bool PrintsUnlessSentAsText(const RegisterState& state, std::string_view) {
    return !state.stream.prepared;
}

}  // namespace

// The print check given with a command has to agree with its handler. The commands added without
// one (110, 64, 114, 146 and 153) leave the document counter and the ledger untouched, while the
// four period reports depend on whether text was prepared.
void AddReportCommands(CommandTable& table) {
    table.Add({69, "reports", Reports, false, PrintsAlways});
    table.Add({110, "info_current_day", InfoCurrentDay});
    table.Add({70, "receipt_CashIn_CashOut", CashInOut, true, CashPrints});
    table.Add({111, "z_plu", ArticleReport, true, PrintsAlways});
    table.Add({105, "operator_report", OperatorReport, false, PrintsAlways});
    table.Add({104, "reset_operator", ResetOperator, false, PrintsAlways});
    table.Add({165, "department_report", DepartmentReport, false, PrintsAlways});
    table.Add({64, "final_fiscal_record", FinalFiscalRecord});
    table.Add({114, "information_from_fm_by_number", FiscalMemoryByNumber, true});
    table.Add({146, "information_from_fm_by_date", FiscalMemoryByDate, true});
    table.Add({153, "PREPARE_SEND_REPORTS_IN_TEXT", PrepareTextReport});
    table.Add({73, "get_z_report_by_number", DetailedReportByNumber, false, PrintsUnlessSentAsText});
    table.Add({95, "brief_get_z_report_by_number", BriefReportByNumber, false, PrintsUnlessSentAsText});
    table.Add({94, "get_z_report_by_date", DetailedReportByDate, false, PrintsUnlessSentAsText});
    table.Add({79, "get_z_report_by_date", BriefReportByDate, false, PrintsUnlessSentAsText});
}

}  // namespace tambo::emulator
