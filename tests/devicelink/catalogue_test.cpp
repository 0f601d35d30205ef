/*
 * Holds the command catalogue to a full written list: names, numbers of parameters and the flags
 * that steer how a command is sent and its answer read. Commands are found by code or by name, and
 * the entry returned is the catalogue's own object, which is filled with inputs and then turned
 * into request data. The last test covers the step before that, taking the command code from the
 * start of a text line.
 */
#include "devicelink/catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tambo::devicelink {
namespace {

TEST(Catalogue, LookupsByCodeAndName) {
    Catalogue catalogue;
    std::string error;
    // Code 48 has its parameters checked here and is left out of the table in the next test.
    ComandaDatecs* open = catalogue.CommandWithCommandCode(48, error);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->Name, "receipt_Fiscal_Open");
    EXPECT_EQ(open->InputParameters.Count(), 2u);
    EXPECT_EQ(open->OutputParameters.Count(), 2u);

    // A miss gives a null pointer and an error text; the code asked for is part of the text.
    EXPECT_EQ(catalogue.CommandWithCommandCode(106, error), nullptr);
    EXPECT_EQ(error, "CommandWithCommandCode| Command Code:106 not found");

    // Codes 94 and 79 share this name, and the lookup by name gives 79. Code 94 has to be looked
    // up by its number.
    ComandaDatecs* byName = catalogue.CommandWithName("get_z_report_by_date", error);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->Code, 79);
    EXPECT_EQ(catalogue.CommandWithName("Receipt_Fiscal_Open", error), nullptr) << "letter case counts";
    EXPECT_EQ(error, "CommandWithCommandCode| Command Name:Receipt_Fiscal_Open not found");
    EXPECT_EQ(catalogue.Skip().Code, kSkipCode);
}

TEST(Catalogue, EntriesAndFlags) {
    Catalogue catalogue;
    const struct {
        int code;
        const char* name;
        size_t inputs;
        size_t outputs;
        // One letter per flag: R OpensReceiptFirst, S CheckPrinterState, T RawTextAnswer, X
        // AllowExtraAnswerFields, N AcceptNotPerformed. A works the other way round and marks an
        // entry whose AllowedAfterSale is false.
        const char* flags;  // R S T X N A
    } cases[] = {
        {51, "subtotal", 1, 6, "S"},
        {90, "Diagnostic_Information", 1, 5, ""},
        {149, "Programming_Text", 1, 1, ""},
        {111, "z_plu", 1, 1, ""},
        {69, "reports", 1, 6, "S"},
        {110, "info_current_day", 1, 12, "SA"},
        {70, "receipt_CashIn_CashOut", 1, 4, "SA"},
        {97, "info_Get_ActiveTaxRates", 0, 4, ""},
        {96, "configure_ActiveTaxRates", 5, 5, ""},
        {130, "cancelreceipt", 0, 0, "S"},
        {76, "fiscal_transaction_status", 0, 4, ""},
        {58, "receipt_Fiscal_Sale", 1, 0, "RS"},
        {54, "fiscal_text", 1, 0, "RS"},
        {196, "ProgrammingUnitsOfMeasure", 2, 3, "X"},
        {131, "DepartmentProgramming", 1, 10, "X"},
        {107, "PLUProgramming", 1, 11, "XN"},
        {53, "receipt_Fiscal_Total", 2, 2, "S"},
        {64, "final_fiscal_record", 0, 7, ""},
        {56, "close_fiscal_receipt", 0, 2, "S"},
        {153, "PREPARE_SEND_REPORTS_IN_TEXT", 0, 0, ""},
        {95, "brief_get_z_report_by_number", 2, 1, "T"},
        {73, "get_z_report_by_number", 2, 1, "T"},
        {114, "information_from_fm_by_number", 3, 6, ""},
        {146, "information_from_fm_by_date", 3, 6, ""},
        {94, "get_z_report_by_date", 2, 1, "T"},
        {79, "get_z_report_by_date", 2, 1, "T"},
        {105, "operator_report", 0, 0, ""},
        {104, "reset_operator", 2, 0, ""},
        {165, "department_report", 1, 0, ""},
        {57, "cif_client", 1, 0, "R"},
        {115, "set_graphical_logo", 2, 0, "A"},
        {150, "set_system_parameter", 2, 0, "A"},
        {43, "cliche_print_options", 1, 0, "A"},
        {38, "open_non_fiscal_receipt", 0, 1, "SA"},
        {39, "close_non_fiscal_receipt", 0, 1, "A"},
        {42, "non_fiscal_text", 1, 0, "S"},
        {62, "current_date_time", 0, 1, "A"},
        {255, "printer_option", 3, 2, "A"},
        {202, "logo_transfer", 1, 1, "A"},
        {49, "receipt_Sale_Item", 8, 1, "RS"},
        {999999, "skip", 0, 0, ""},
    };
    // The exact size makes a new catalogue entry fail here until it gets a row of its own.
    EXPECT_EQ(catalogue.Entries().size(), std::size(cases) + 1);  // 48 is checked above
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::string error;
        const ComandaDatecs* e = catalogue.CommandWithCommandCode(c.code, error);
        ASSERT_NE(e, nullptr);
        const std::string flags = c.flags;
        EXPECT_EQ(e->Name, c.name);
        EXPECT_EQ(e->InputParameters.Count(), c.inputs);
        EXPECT_EQ(e->OutputParameters.Count(), c.outputs);
        // Compared as a number, 1 or 0, unlike the flags below it.
        EXPECT_EQ(e->OpensReceiptFirst, flags.find('R') != std::string::npos ? 1 : 0);
        EXPECT_EQ(e->CheckPrinterState, flags.find('S') != std::string::npos);
        EXPECT_EQ(e->RawTextAnswer, flags.find('T') != std::string::npos);
        EXPECT_EQ(e->AllowExtraAnswerFields, flags.find('X') != std::string::npos);
        EXPECT_EQ(e->AcceptNotPerformed, flags.find('N') != std::string::npos);
        // Here a missing letter means true: "S" alone leaves the command allowed after a sale,
        // "SA" does not.
        EXPECT_EQ(e->AllowedAfterSale, flags.find('A') == std::string::npos);
        EXPECT_FALSE(e->AllowRedefinition);
    }
    std::string error;
    // The loop above has already found 110, so the pointer is used without another check. The
    // reference stays good because the entry belongs to the catalogue.
    const auto& day = catalogue.CommandWithCommandCode(110, error)->OutputParameters;
    EXPECT_EQ(day[0].Kind, kKindPaymentSum);
    EXPECT_EQ(day[8].Name, "Alte metode");
    // Field 9 is hidden and fields 0 and 8 are not the same kind of thing: a hidden field keeps
    // its value but is left out of the printed answer block.
    EXPECT_EQ(day[9].Kind, kKindHidden);
    EXPECT_EQ(day[11].Name, "InvoiceNo");
}

// The data parts of the option, logo and newer-protocol sale lines once their "[\t]" tokens
// are 08h bytes (one trailing 08h dropped), and the request data that goes on the wire.
TEST(Catalogue, NewerProtocolLinesFillTheirInputs) {
    Catalogue catalogue;
    // In these literals \b is the 08h byte that separates the values. "PrnQuality\b" gives two
    // values, the name and an empty one, yet the request has all three inputs of command 255
    // joined by commas: "PrnQuality,,".
    const struct {
        int code;
        const char* data;
        const char* requestData;
        const char* valueName;
        const char* value;
    } cases[] = {
        {255, "PrnQuality\b", "PrnQuality,,", "Value", ""},
        {255, "PrnQuality\b\b12", "PrnQuality,,12", "Value", "12"},
        {255, "UserIsVatRegistered\b", "UserIsVatRegistered,,", "VarName", "UserIsVatRegistered"},
        {202, "START", "START", "Data", "START"},
        {202, "Qk0+EgAAAAAAAD4AAAAoAAAAgAEAAGAAAAABAAEAAAAAAAASAAAAAAAAAAAAAAAAAAAAAAAA",
         "Qk0+EgAAAAAAAD4AAAAoAAAAgAEAAGAAAAABAAEAAAAAAAASAAAAAAAAAAAAAAAAAAAAAAAA", "Data",
         "Qk0+EgAAAAAAAD4AAAAoAAAAgAEAAGAAAAABAAEAAAAAAAASAAAAAAAAAAAAAAAAAAAAAAAA"},
        {49, "Produs TEST\b5\b1\b1\b0\b0\b1\bbuc.", "Produs TEST,5,1,1,0,0,1,buc.", "Unit", "buc."},
        {49, "Storno\b1\b-1\b1\b0\b0\b1\bbuc.", "Storno,1,-1,1,0,0,1,buc.", "Price", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        std::string error;
        ComandaDatecs* command = catalogue.CommandWithCommandCode(c.code, error);
        ASSERT_NE(command, nullptr) << error;
        // Several rows use the same command object, so the values of the row before must be
        // cleared first.
        command->Reset();
        ASSERT_TRUE(command->AssignInputs(c.data, error)) << error;
        EXPECT_EQ(command->RequestData(), c.requestData);
        EXPECT_EQ(command->InputParameters.ValueOf(c.valueName), c.value);
    }
    std::string error;
    ComandaDatecs* option = catalogue.CommandWithCommandCode(255, error);
    option->Reset();
    // The last 08h opens one more, empty value. Command 255 has three inputs, so even an empty
    // fourth is refused.
    EXPECT_FALSE(option->AssignInputs("PrnQuality\b\b12\b", error)) << "a fourth value has no input";
    EXPECT_THAT(error, ::testing::StartsWith("Input printer_option "));
}

TEST(Catalogue, ReadCommandCodeFromLine) {
    const struct {
        const char* line;
        bool ok;
        int code;
        const char* error;
    } cases[] = {
        {"153,", true, 153, ""},
        {"69,3", true, 69, ""},
        {"58,+1*1.000,@3.50$0", true, 58, ""},
        {" 97 ", true, 97, ""},
        {"   ", false, 0, "ReadCommandCodeFromLine| : Line is empty \n\t|Text=   "},
        {"5", false, 0,
         "ReadCommandCodeFromLine| : Text length is < 2 not enough to read command \n\t|Text=5"},
        {"ab,1", false, 0,
         "ReadCommandCodeFromLine| : Not a valid integer command code found \n\t|Text=ab,1"},
        {",1", false, 0, "ReadCommandCodeFromLine| : Not a valid integer command code found \n\t|Text=,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Starts at -1 so that the failing rows show the code being set to 0 and not left alone.
        int code = -1;
        std::string error;
        EXPECT_EQ(ReadCommandCodeFromLine(c.line, code, error), c.ok);
        EXPECT_EQ(code, c.code);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
    }
    std::string codeText, error;
    // The overload with a text result only cuts the code out and does not convert it, so "ab"
    // passes here and fails above.
    ASSERT_TRUE(ReadCommandCodeFromLine("ab,1", codeText, error));
    EXPECT_EQ(codeText, "ab");
}

}  // namespace
}  // namespace tambo::devicelink
