/*
 * Checks how a command's parameters are looked up, filled from a line or an answer, and written
 * out again as request data or as an answer block. The commands come from a real catalogue whose
 * logger writes into a temporary directory, so the tests can also see which failures are logged.
 * An important difference runs through them: a field that came empty is set to an empty value,
 * while a field that never came stays Unset.
 */
#include "devicelink/command_parameter.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/logging.h"
#include "devicelink/catalogue.h"
#include "temp_dir.h"

namespace tambo::devicelink {
namespace {

using tambo::testing::ReadBytes;
using tambo::testing::TempDir;

class ParametersTest : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, not in the order written here. The logger
    // needs the directory and the clock, and the catalogue needs the logger, so the declarations
    // below must keep this order.
    ParametersTest() : log(dir.Path(), clock), catalogue(&log) {}

    // Gives the catalogue's own entry, cleared of earlier values. Asking twice for one code gives
    // the same object and clears it again, so a test must not expect the first values to survive.
    ComandaDatecs& Command(int code) {
        std::string error;
        ComandaDatecs* c = catalogue.CommandWithCommandCode(code, error);
        EXPECT_NE(c, nullptr) << error;
        c->Reset();
        return *c;
    }
    std::string ErrorLog() { return ReadBytes(dir / "error.log"); }

    TempDir dir;
    base::ManualClock clock;
    base::Logger log;
    Catalogue catalogue;
};

TEST_F(ParametersTest, LookupByNameIgnoresCaseAndLogsMissesExceptCode) {
    ComandaDatecs& open = Command(48);
    std::string error;
    CommandParameter* p = open.OutputParameters.ParameterWithName("fiscreceipt", error);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Name, "FiscReceipt");

    // Command 48 has no output called Code. The lookup fails and sets the error like any other
    // miss, but nothing is logged.
    EXPECT_EQ(open.OutputParameters.ParameterWithName("Code", error), nullptr);
    EXPECT_EQ(error, "CommandParameterList::ParameterWithName Name:Code not found");
    EXPECT_EQ(ErrorLog(), "") << "the existence test on Code leaves no trace";

    EXPECT_EQ(open.OutputParameters.ParameterWithName("Amount", error), nullptr);
    EXPECT_EQ(error, "CommandParameterList::ParameterWithName Name:Amount not found");
    EXPECT_NE(ErrorLog().find("Error:" + error), std::string::npos);
}

TEST_F(ParametersTest, LookupByIndexBeyondTheEnd) {
    ComandaDatecs& open = Command(48);
    std::string error;
    EXPECT_NE(open.OutputParameters.ParameterWithIndex(1, error), nullptr);
    // Two outputs have indexes 0 and 1, so 2 is the first one out of range. The error names the
    // highest valid index, not the count.
    EXPECT_EQ(open.OutputParameters.ParameterWithIndex(2, error), nullptr);
    EXPECT_EQ(error, " CommandParameterList::ParameterWithIndex Index:2 and MaxIndex=1");
    EXPECT_NE(ErrorLog().find(error), std::string::npos);
}

TEST_F(ParametersTest, AssignInputsAndRequestData) {
    ComandaDatecs& open = Command(48);
    std::string error;
    // The literal is split because \x08 followed directly by 1 would be read as one longer hex
    // escape.
    ASSERT_TRUE(
        open.AssignInputs("1\x08"
                          "1",
                          error))
        << error;
    EXPECT_EQ(open.InputParameters[0].Value, "1");
    EXPECT_EQ(open.InputParameters[1].Value, "1");
    EXPECT_EQ(open.RequestData(), "1,1");

    open.Reset();
    // Only 08h separates inputs. The first one takes "1,1" with its comma, the second is set to an
    // empty text, and joining the two with a comma gives "1,1,".
    ASSERT_TRUE(open.AssignInputs("1,1\x08", error));
    EXPECT_EQ(open.RequestData(), "1,1,") << "an empty trailing input still gets its comma";
    EXPECT_FALSE(open.InputParameters[1].Unset);

    open.Reset();
    // An empty line assigns nothing, so the first input stays Unset, but the request still has the
    // comma between the two inputs.
    ASSERT_TRUE(open.AssignInputs("", error));
    EXPECT_TRUE(open.InputParameters[0].Unset);
    EXPECT_EQ(open.RequestData(), ",");

    open.Reset();
    EXPECT_FALSE(
        open.AssignInputs("1\x08"
                          "2\x08"
                          "3",
                          error));
    // The text is built from the word Input, the command name and the lookup's own error, which
    // begins with a space; hence the two blanks.
    EXPECT_EQ(error,
              "Input receipt_Fiscal_Open  CommandParameterList::ParameterWithIndex Index:2 and MaxIndex=1");
}

TEST_F(ParametersTest, ParseAnswerKeepsEmptyFieldsAndRefusesExtraOnes) {
    ComandaDatecs& cash = Command(70);
    std::string error;
    ASSERT_TRUE(ParseAnswerData(70, "", cash.OutputParameters, false, cash.Name, "P,12,,3", error)) << error;
    EXPECT_EQ(cash.OutputParameters.ValueOf("Code"), "P");
    EXPECT_EQ(cash.OutputParameters.ValueOf("Cash"), "12");
    EXPECT_EQ(cash.OutputParameters[2].Value, "");
    EXPECT_FALSE(cash.OutputParameters[2].Unset);
    EXPECT_EQ(cash.OutputParameters.ValueOf("CashOut"), "3");

    cash.Reset();
    // Five fields for four outputs: the fifth asks for index 4, and that failed lookup is the
    // error reported.
    EXPECT_FALSE(ParseAnswerData(70, "", cash.OutputParameters, false, cash.Name, "P,1,2,3,4", error));
    EXPECT_EQ(error,
              "receipt_CashIn_CashOut  CommandParameterList::ParameterWithIndex Index:4 and MaxIndex=3");

    cash.Reset();
    // Empty data means no fields at all, not one empty field, so even the first output stays
    // Unset.
    ASSERT_TRUE(ParseAnswerData(70, "", cash.OutputParameters, false, cash.Name, "", error));
    for (size_t i = 0; i < cash.OutputParameters.Count(); ++i) {
        EXPECT_TRUE(cash.OutputParameters[i].Unset);
    }

    ComandaDatecs& unit = Command(196);
    // With extra fields allowed, the first three of five fill the outputs, and "extra" and "more"
    // are dropped without an error.
    ASSERT_TRUE(
        ParseAnswerData(196, "", unit.OutputParameters, true, unit.Name, "P,1,buc,extra,more", error));
    EXPECT_EQ(unit.OutputParameters.ValueOf("Text"), "buc");
}

TEST_F(ParametersTest, ArticleReadKeepsCommasInTheName) {
    ComandaDatecs& plu = Command(107);
    std::string error;
    // Name, line feed, barcode; only the commas before the line feed belong to the name.
    const std::string data = "P,12,0,A,3.50,0,0,Paine, alba, feliata\n5941234,2,1,7";
    // The R at the start of the request text turns on the special split. The name with its two
    // commas and the barcode form one field, which makes eleven fields for the eleven outputs.
    ASSERT_TRUE(ParseAnswerData(107, "R12", plu.OutputParameters, true, plu.Name, data, error)) << error;
    EXPECT_EQ(plu.OutputParameters.ValueOf("NameAndBarcode"), "Paine, alba, feliata\n5941234");
    EXPECT_EQ(plu.OutputParameters.ValueOf("Dept"), "2");
    EXPECT_EQ(plu.OutputParameters.ValueOf("FracQty"), "1");
    EXPECT_EQ(plu.OutputParameters.ValueOf("StockQty"), "7");

    // Without a read command the commas split as usual.
    plu.Reset();
    // The same data now splits into thirteen fields. The name ends at its first comma, the later
    // fields move up by two places, and the last two are dropped because extra fields are allowed.
    ASSERT_TRUE(ParseAnswerData(107, "P12", plu.OutputParameters, true, plu.Name, data, error)) << error;
    EXPECT_EQ(plu.OutputParameters.ValueOf("NameAndBarcode"), "Paine");
}

TEST_F(ParametersTest, ProgrammingTextSplitsAtLineBreaks) {
    ComandaDatecs& text = Command(149);
    std::string error;
    // Command 149 is split at line breaks and not at commas. The closing line break does not start
    // another field, whereas "a\nb" gives two fields for one output and is refused.
    ASSERT_TRUE(ParseAnswerData(149, "", text.OutputParameters, false, text.Name, "SC TEST, SRL\r\n", error))
        << error;
    EXPECT_EQ(text.OutputParameters.ValueOf("Text"), "SC TEST, SRL");
    text.Reset();
    EXPECT_FALSE(ParseAnswerData(149, "", text.OutputParameters, false, text.Name, "a\nb", error));
}

TEST_F(ParametersTest, AnswerBlockWithAndWithoutLinkedCommand) {
    ComandaDatecs& close = Command(56);
    std::string error;
    ASSERT_TRUE(ParseAnswerData(56, "", close.OutputParameters, false, close.Name, "17,5", error));
    EXPECT_EQ(close.AnswerBlockText(),
              "[Answer]\nCommandName=close_fiscal_receipt\nAllreceipt=17\nFiscReceipt=5");

    ComandaDatecs& z = Command(69);
    ComandaDatecs& day = Command(110);
    ASSERT_TRUE(
        ParseAnswerData(69, "", z.OutputParameters, false, z.Name, "12,0.00,19.00,0.00,0.00,0.00", error));
    ASSERT_TRUE(ParseAnswerData(110, "", day.OutputParameters, false, day.Name,
                                "1.00,0,2.00,0,0,0,0,0,0,12,40,3", error));
    // The linked command's outputs are printed straight after the command's own, under the one
    // heading with the name of the first command.
    z.LinkedCommand = &day;
    const std::string block = z.AnswerBlockText();
    // The link is removed as soon as the text exists; the block is a separate string and no longer
    // needs it.
    z.LinkedCommand = nullptr;
    EXPECT_EQ(block.rfind("[Answer]\nCommandName=reports\nnRep=12\n", 0), 0u) << block;
    EXPECT_NE(block.find("TaxD=0.00\nCard=1.00\nNOT_USED=0\nNumerar=2.00\n"), std::string::npos) << block;
    EXPECT_EQ(block.find("ZRepNo"), std::string::npos) << block;
    // The last field shown is the ninth value, 0. The values 12, 40 and 3 behind it are hidden, so
    // the block does not end with 3.
    EXPECT_EQ(block.back(), '0') << "no final line feed";
    EXPECT_EQ(day.OutputParameters.ValueOf("DocNo"), "40") << "hidden values stay readable by name";
}

TEST_F(ParametersTest, CopyKeepsValuesAfterTheCommandIsReused) {
    ComandaDatecs& close = Command(56);
    std::string error;
    ASSERT_TRUE(ParseAnswerData(56, "", close.OutputParameters, false, close.Name, "17,5", error));
    // The copy is a list of its own. Reset clears the command's outputs for the next use, while
    // the copy keeps both the value and the mark that it was set.
    const auto copy = close.OutputParameters.Copy();
    close.Reset();
    EXPECT_EQ(copy->ValueOf("FiscReceipt"), "5");
    EXPECT_FALSE((*copy)[0].Unset);
    EXPECT_TRUE(close.OutputParameters[0].Unset);
}

}  // namespace
}  // namespace tambo::devicelink
