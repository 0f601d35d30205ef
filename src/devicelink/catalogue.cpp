/*
 * Builds the table of device commands and finds entries in it by code or by name. The constructor
 * fills the table through Declare, which returns the stored entry so that flags can be set on it
 * straight away. Those flags and some output names steer the exchange code: they decide how an
 * answer is read and when it counts as a failure. The two line readers extract the command code
 * with which a text line can be looked up. Entries are shared objects owned by the catalogue, and
 * callers get plain pointers to them.
 */
#include "catalogue.h"

#include <stdexcept>

#include "base/text.h"

namespace tambo::devicelink {

// The order of both lists matters: AssignInputs fills the inputs by position and RequestData joins
// them in the same order. An output named "Code" has a special effect: except for commands 114 and
// 146, Judge takes a value other than "P" as not performed.
ComandaDatecs& Catalogue::Declare(std::string name, int code, int opensReceiptFirst,
                                  std::initializer_list<const char*> inputs,
                                  std::initializer_list<const char*> outputs) {
    auto command = std::make_unique<ComandaDatecs>(std::move(name), code, opensReceiptFirst, m_log);
    for (const char* in : inputs) {
        command->InputParameters.Add(in);
    }
    for (const char* out : outputs) {
        command->OutputParameters.Add(out);
    }
    // A code can be declared once; a repeated one throws out of the constructor, so a clash shows
    // as soon as a catalogue is created.
    if (m_entries.count(code) != 0) {
        if (command->AllowRedefinition) {
            return *m_entries.at(code);
        }
        throw std::logic_error("Command:" + std::to_string(code) + " already defined");
    }
    // The map holds pointers, so this reference stays valid while further entries are added.
    return *m_entries.emplace(code, std::move(command)).first->second;
}

Catalogue::Catalogue(base::Logger* log) : m_log(log) {
    // CheckPrinterState makes Judge run the printer-state gate after the answer, provided the
    // caller passed a status object and did not override the flag. A command that was carried out
    // can then still fail, for example because the paper is out.
    Declare("subtotal", 51, 0, {"Command"}, {"SubTotal", "Tax_Free", "Tax1", "Tax2", "Tax3", "Tax4"})
        .CheckPrinterState = true;
    Declare("Diagnostic_Information", 90, 0, {"Calculate"},
            {"FirmwareRev", "CheckSum", "Sw", "Country", "SerialNumber"});
    Declare("Programming_Text", 149, 0, {"Input"}, {"Text"});
    Declare("z_plu", 111, 0, {"RepType"}, {"Code"});
    Declare("reports", 69, 0, {"Type"}, {"nRep", "TotEXEPTAT", "TaxA", "TaxB", "TaxC", "TaxD"})
        .CheckPrinterState = true;
    {
        // The outputs are added one by one because Declare's lists carry names only, while these
        // need a kind as well.
        ComandaDatecs& day = Declare("info_current_day", 110, 0, {"All"}, {});
        for (const char* payment : {"Card", "NOT_USED", "Numerar", "Tichete masa", "Tichete valorice",
                                    "Voucher", "Credit", "Plata moderna", "Alte metode"}) {
            day.OutputParameters.Add(payment, kKindPaymentSum);
        }
        for (const char* counter : {"ZRepNo", "DocNo", "InvoiceNo"}) {
            day.OutputParameters.Add(counter, kKindHidden);
        }
        day.CheckPrinterState = true;
        day.AllowedAfterSale = false;
    }
    {
        // Judge treats this command with Amount "0" as a cash query and skips the device error
        // number check for it. The check of "Code" still applies.
        ComandaDatecs& cash =
            Declare("receipt_CashIn_CashOut", 70, 0, {"Amount"}, {"Code", "Cash", "CashIn", "CashOut"});
        cash.CheckPrinterState = true;
        cash.AllowedAfterSale = false;
    }
    // The VAT page reads these outputs by name, so renaming one here breaks its refresh.
    Declare("info_Get_ActiveTaxRates", 97, 0, {}, {"TaxA", "TaxB", "TaxC", "TaxD"});
    // Password comes first, so a line that gives no password must still leave an empty first
    // piece, or each rate would move one input to the left.
    Declare("configure_ActiveTaxRates", 96, 0, {"Password", "TaxA", "TaxB", "TaxC", "TaxD"},
            {"Code", "TaxA", "TaxB", "TaxC", "TaxD"});
    Declare("cancelreceipt", 130, 0, {}, {}).CheckPrinterState = true;
    // Prints nothing: what the receipt in progress holds, for an answer that did not say whether
    // its command was carried out.
    Declare("fiscal_transaction_status", 76, 0, {}, {"Open", "Items", "Amount", "Tender"});
    Declare("receipt_Fiscal_Open", 48, 0, {"OperatorNum", "Password"}, {"Allreceipt", "FiscReceipt"})
        .CheckPrinterState = true;
    Declare("receipt_Fiscal_Sale", 58, 1, {"Command"}, {}).CheckPrinterState = true;
    Declare("fiscal_text", 54, 1, {"Text"}, {}).CheckPrinterState = true;
    Declare("ProgrammingUnitsOfMeasure", 196, 0, {"Command", "Text"}, {"Code", "Number", "Text"})
        .AllowExtraAnswerFields = true;
    Declare("DepartmentProgramming", 131, 0, {"Command"},
            {"Code", "DeptNum", "NameAndTaxGroup", "Price", "Amount", "Total", "PerAmount", "PerTotal",
             "MaxDigits", "Measure"})
        .AllowExtraAnswerFields = true;
    {
        // With AcceptNotPerformed, a result code other than "P" sets ResultNotPerformed but does
        // not fail the exchange. LastOutcome still becomes Refused, so a caller can see success
        // together with Refused. The flags of a single call can override this.
        ComandaDatecs& plu = Declare("PLUProgramming", 107, 0, {"Command"},
                                     {"Code", "PLU", "Time", "TaxGroup", "UnitPrice", "SaleQty", "SaleAmount",
                                      "NameAndBarcode", "Dept", "FracQty", "StockQty"});
        plu.AllowExtraAnswerFields = true;
        plu.AcceptNotPerformed = true;
    }
    // The result is named "PaidCode" and not "Code", so Judge does not demand a "P" in it.
    Declare("receipt_Fiscal_Total", 53, 0, {"PaidMode", "Amount"}, {"PaidCode", "Amount"}).CheckPrinterState =
        true;
    Declare("final_fiscal_record", 64, 0, {}, {"Number", "SpaceGr", "Tax1", "Tax2", "Tax3", "Tax4", "Date"});
    Declare("close_fiscal_receipt", 56, 0, {}, {"Allreceipt", "FiscReceipt"}).CheckPrinterState = true;
    Declare("PREPARE_SEND_REPORTS_IN_TEXT", 153, 0, {}, {});
    // RawTextAnswer makes the exchange read up to a line feed and store the text undecoded, with
    // no status or result check. The output must be named "Answer", because the text is stored
    // under that name.
    Declare("brief_get_z_report_by_number", 95, 0, {"Start", "Stop"}, {"Answer"}).RawTextAnswer = true;
    Declare("get_z_report_by_number", 73, 0, {"Start", "Stop"}, {"Answer"}).RawTextAnswer = true;
    // Judge and CarriedOut exempt codes 114 and 146 from the "P" rule, so "Code" may hold other
    // values here without failing the exchange.
    Declare("information_from_fm_by_number", 114, 0, {"StartZ", "Options", "StopZ"},
            {"Code", "Tax0", "Tax1", "Tax2", "Tax3", "Tax4"});
    Declare("information_from_fm_by_date", 146, 0, {"Start", "Options", "Stop"},
            {"Code", "Tax0", "Tax1", "Tax2", "Tax3", "Tax4"});
    Declare("get_z_report_by_date", 94, 0, {"Start", "Stop"}, {"Answer"}).RawTextAnswer = true;
    // This name is declared twice, under 94 and 79. CommandWithName returns 79, the lower code; 94
    // can be reached only by its code.
    Declare("get_z_report_by_date", 79, 0, {"Start", "Stop"}, {"Answer"}).RawTextAnswer = true;
    Declare("operator_report", 105, 0, {}, {});
    Declare("reset_operator", 104, 0, {"operator", "password"}, {});
    Declare("department_report", 165, 0, {"type"}, {});
    Declare("cif_client", 57, 1, {"cif"}, {});
    Declare("set_graphical_logo", 115, 0, {"RowNumber", "HexBitmapData"}, {}).AllowedAfterSale = false;
    Declare("set_system_parameter", 150, 0, {"OperationAndParameter", "Value"}, {}).AllowedAfterSale = false;
    Declare("cliche_print_options", 43, 0, {"OptionAndValue"}, {}).AllowedAfterSale = false;
    {
        ComandaDatecs& open = Declare("open_non_fiscal_receipt", 38, 0, {}, {"Allreceipt"});
        open.CheckPrinterState = true;
        open.AllowedAfterSale = false;
    }
    Declare("close_non_fiscal_receipt", 39, 0, {}, {"Allreceipt"}).AllowedAfterSale = false;
    Declare("non_fiscal_text", 42, 0, {"Text"}, {}).CheckPrinterState = true;
    Declare("current_date_time", 62, 0, {}, {"DateTime"}).AllowedAfterSale = false;
    // The newer protocol's commands: their answers start with an error code, 0 when done.
    // An empty Value reads the option; Index stays empty for options that are not arrays.
    Declare("printer_option", 255, 0, {"VarName", "Index", "Value"}, {"ErrorCode", "VarValue"})
        .AllowedAfterSale = false;
    // START, then the logo as Base64 in pieces, then STOPP; UPDATE applies the new settings.
    Declare("logo_transfer", 202, 0, {"Data"}, {"ErrorCode"}).AllowedAfterSale = false;
    Declare("receipt_Sale_Item", 49, 1,
            {"PluName", "TaxCd", "Price", "Quantity", "DiscountType", "DiscountValue", "Department", "Unit"},
            {"ErrorCode"})
        .CheckPrinterState = true;
    // Skip() fetches this entry with at(), which throws if the declaration is removed.
    Declare("skip", kSkipCode, 0, {}, {});
}

// The pointer stays owned by the catalogue and must not be deleted. error is written only when the
// code is unknown.
ComandaDatecs* Catalogue::CommandWithCommandCode(int code, std::string& error) {
    const auto it = m_entries.find(code);
    if (it == m_entries.end()) {
        error = "CommandWithCommandCode| Command Code:" + std::to_string(code) + " not found";
        return nullptr;
    }
    return it->second.get();
}

ComandaDatecs* Catalogue::CommandWithName(std::string_view name, std::string& error) {
    // The map is keyed by code, so a name lookup walks the entries in ascending code order and
    // compares case-sensitively.
    for (auto& [code, command] : m_entries) {
        if (command->Name == name) {
            return command.get();
        }
    }
    error = "CommandWithCommandCode| Command Name:" + std::string(name) + " not found";
    return nullptr;
}

bool ReadCommandCodeFromLine(std::string_view line, std::string& codeText, std::string& error) {
    const std::string trimmed = base::Trim(line);
    if (trimmed.empty()) {
        error = "ReadCommandCodeFromLine| : Line is empty \n\t|Text=" + std::string(line);
        return false;
    }
    // The length is that of the untrimmed line: "5" is refused, while "5 " passes and gives "5".
    if (line.size() < 2) {
        error = "ReadCommandCodeFromLine| : Text length is < 2 not enough to read command \n\t|Text=" +
                std::string(line);
        return false;
    }
    // Only the first comma counts, so later ones stay in the data: "96,1,2" gives "96". Without a
    // comma the whole trimmed line is the code, as in "130". Text before a comma is not trimmed
    // here; the integer overload does that.
    const size_t comma = line.find(',');
    codeText = comma == std::string_view::npos ? trimmed : std::string(line.substr(0, comma));
    return true;
}

bool ReadCommandCodeFromLine(std::string_view line, int& code, std::string& error) {
    code = 0;
    std::string codeText;
    // The string argument selects the other overload, so this is not a recursive call.
    if (!ReadCommandCodeFromLine(line, codeText, error)) {
        return false;
    }
    if (!base::ParseInt(base::Trim(codeText), code)) {
        // Set again because the parse was given code to write to; a failure therefore always
        // leaves 0.
        code = 0;
        error = "ReadCommandCodeFromLine| : Not a valid integer command code found \n\t|Text=" +
                std::string(line);
        return false;
    }
    return true;
}

}  // namespace tambo::devicelink
