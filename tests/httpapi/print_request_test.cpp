/*
 * Checks the way from a JSON print request to a list of FPrint lines. The syntax field picks the
 * path: fprint lines are checked as they stand, simplu lines may first be converted from their ^
 * form, and tambo is refused. The Convert helper parses a body and fills the outputs with old
 * values before calling ConvertPrintRequest, so that leftovers show. The fixture gives each test
 * its own folder and logger, because a failed simplu conversion is also traced through error.log.
 */
#include "httpapi/print_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/text.h"
#include "receipt/fprint.h"
#include "temp_dir.h"

namespace tambo::httpapi {
namespace {

class PrintRequestTest : public ::testing::Test {
  protected:
    PrintRequestTest() : log(dir.Path(), clock) {}

    Json Parse(const std::string& text) {
        Json root;
        std::string error;
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void. After a failed
        // parse the test goes on with whatever root holds, but is already marked as failed.
        EXPECT_TRUE(ParseJsonObject(text, root, error)) << error;
        return root;
    }

    // Converts a request body; the lines start stale so a conversion must replace them.
    bool Convert(const std::string& body, std::vector<std::string>& lines, std::string& syntax,
                 std::string& error) {
        const Json root = Parse(body);
        lines = {"stale"};
        syntax = "stale";
        error = "stale";
        return ConvertPrintRequest(log, &root, &lines, syntax, error);
    }

    // Reads the file anew at each call, so a test can compare its state before and after a
    // conversion.
    std::string ErrorLog() const { return testing::ReadBytes(dir / "error.log"); }

    // The logger takes the folder and the clock in its constructor, so both must be declared
    // before it. It is also destroyed before them.
    testing::TempDir dir;
    base::ManualClock clock;
    base::Logger log;
};

// Empty pieces are kept so that an index is always a field position: "T,1,______,_,__;0;3.5;;;;"
// gives 7 pieces. Piece 0 is the part before the first semicolon, with the command letter. The
// pieces are copied into strings of their own and do not depend on line.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    for (std::string_view piece : base::SplitKeepEmpty(line, ';')) {
        out.emplace_back(piece);
    }
    return out;
}

// The second command is empty and is dropped. The third has a blank on either side and must come
// out trimmed, equal to total.
TEST_F(PrintRequestTest, FPrintDropsEmptyCommands) {
    const std::string sale = "S,1,______,_,__;Paine;3.5;1;1;1;1;0;0;BUC";
    const std::string total = "T,1,______,_,__;0;3.5;;;;";
    std::vector<std::string> lines;
    std::string syntax;
    std::string error;
    ASSERT_TRUE(Convert(R"({"syntax":"fprint","commands":[")" + sale + R"(",""," )" + total + R"( "]})",
                        lines, syntax, error))
        << error;
    EXPECT_EQ(syntax, "fprint");
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(lines, (std::vector<std::string>{sale, total}));
}

// Amounts arrive as whole numbers and leave as decimals: price 350 becomes 3.5 and quantity 1000
// becomes 1. The unit BUC moves from the fifth place to the last field. In the payment the type 1
// becomes id 0, and 350 becomes 3.5 again.
TEST_F(PrintRequestTest, SimpluConvertsNorvexLines) {
    std::vector<std::string> lines;
    std::string syntax;
    std::string error;
    ASSERT_TRUE(Convert(R"({"syntax":"simplu","commands":["S^Paine^350^1000^BUC^1","P^1^350"]})", lines,
                        syntax, error))
        << error;
    EXPECT_EQ(syntax, "simplu");
    ASSERT_EQ(lines.size(), 2U);

    EXPECT_EQ(receipt::FPrintLineLetter(lines[0]), 'S');
    const std::vector<std::string> sale = Fields(lines[0]);
    // Stops the test here when fields are missing, before sale[4] would read past the end.
    ASSERT_GE(sale.size(), 5U);
    EXPECT_EQ(sale[1], "Paine");
    EXPECT_EQ(sale[2], "3.5");  // price
    EXPECT_EQ(sale[3], "1");    // quantity
    EXPECT_EQ(sale[4], "1");    // department
    EXPECT_EQ(sale.back(), "BUC");

    EXPECT_EQ(receipt::FPrintLineLetter(lines[1]), 'T');
    const std::vector<std::string> payment = Fields(lines[1]);
    ASSERT_GE(payment.size(), 3U);
    EXPECT_EQ(payment[1], "0");  // payment id
    EXPECT_EQ(payment[2], "3.5");
}

// One request may mix both forms: a line that is already FPrint passes unchanged, and its
// neighbour is converted. The order of the commands is kept.
TEST_F(PrintRequestTest, SimpluKeepsFPrintLinesAsTheyAre) {
    const std::string text = "F,1,______,_,__;Multumim";
    std::vector<std::string> lines;
    std::string syntax;
    std::string error;
    ASSERT_TRUE(
        Convert(R"({"syntax":"simplu","commands":[")" + text + R"(","P^1^350"]})", lines, syntax, error))
        << error;
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], text);
    EXPECT_EQ(receipt::FPrintLineLetter(lines[1]), 'T');
}

TEST_F(PrintRequestTest, SimpluRefusesLinesThatStayUnconverted) {
    struct Case {
        std::string command;
        bool logged;  // a Norvex line whose conversion failed leaves its reason in the error log
    };
    // In the first row the price "abc" is no number, so the conversion starts and fails. The other
    // two rows are not in the ^ form and leave no conversion error in the log.
    const Case cases[] = {{"S^P^abc^1^B^1", true}, {"69,3", false}, {"hello", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The log grows from case to case. Searching from its earlier size looks only at the text
        // this case added.
        const size_t logged = ErrorLog().size();
        std::vector<std::string> lines;
        std::string syntax;
        std::string error;
        EXPECT_FALSE(Convert(R"({"syntax":"simplu","commands":["P^1^350",")" + c.command + R"("]})", lines,
                             syntax, error));
        EXPECT_EQ(error, "Simplu conversion failed. Line 2 is not a valid FPrint command: " + c.command);
        EXPECT_EQ(syntax, "simplu");
        EXPECT_EQ(ErrorLog().find("ConvertNorvexToFPrintSaleCommand", logged) != std::string::npos, c.logged);
    }
}

TEST_F(PrintRequestTest, SyntaxIsTrimmedAndLowerCased) {
    for (const char* written : {"  FPRINT ", "FPrint", "\tfprint\r\n"}) {
        SCOPED_TRACE(written);
        std::vector<std::string> lines;
        std::string syntax;
        std::string error;
        // The member name has blanks around it too. JsonEscape is needed because a raw tab or line
        // break inside a JSON string would be refused by the parser before the syntax is looked
        // at.
        ASSERT_TRUE(
            Convert(R"({" syntax ":")" + JsonEscape(written) + R"(","commands":["X,1,______,_,__;"]})", lines,
                    syntax, error))
            << error;
        EXPECT_EQ(syntax, "fprint");
        EXPECT_EQ(lines, std::vector<std::string>{"X,1,______,_,__;"});
    }
}

// The syntax column gives what the output holds after the refusal: empty when the field is
// missing, blank or not a string, otherwise the trimmed lower-case text, even for a value that is
// not allowed. The contents of lines after a refusal are not checked.
TEST_F(PrintRequestTest, RefusedRequests) {
    struct Case {
        std::string body;
        std::string error;
        std::string syntax;
    };
    const Case cases[] = {
        {R"({"commands":["X,1,______,_,__;"]})", "Missing required field: syntax", ""},
        {R"({"syntax":"   ","commands":["X,1,______,_,__;"]})", "Missing required field: syntax", ""},
        {R"({"syntax":7,"commands":["X,1,______,_,__;"]})", "Missing required field: syntax", ""},
        {R"({"Syntax":"fprint","commands":["X,1,______,_,__;"]})", "Missing required field: syntax", ""},
        {R"({"syntax":" Tambo ","commands":["X,1,______,_,__;"]})",
         "Tambo syntax conversion is not implemented yet", "tambo"},
        {R"({"syntax":"json","commands":["X,1,______,_,__;"]})",
         "Invalid syntax. Allowed values are: fprint, simplu, tambo", "json"},
        {R"({"syntax":"fprint","commands":["69,3"]})", "Line 1 is not a valid FPrint command: 69,3",
         "fprint"},
        {R"({"syntax":"fprint","commands":["X,1,______,_,__;","54,Total of the receipt"]})",
         "Line 2 is not a valid FPrint command: 54,Total of the receipt", "fprint"},
        {R"({"syntax":"fprint","commands":[5,"X,1,______,_,__;"]})", "commands[0] must be a string",
         "fprint"},
        {R"({"syntax":"fprint","commands":["  ","",""]})",
         "commands array does not contain any non-empty command", "fprint"},
        {R"({"syntax":"simplu","commands":[" "]})", "commands array does not contain any non-empty command",
         "simplu"},
        {R"({"syntax":"fprint"})", "Missing or invalid field: commands. Expected JSON array.", "fprint"},
        {R"({"syntax":"fprint","commands":"X,1,______,_,__;"})",
         "Missing or invalid field: commands. Expected JSON array.", "fprint"},
        {R"({"syntax":"simplu","commands":[]})", "commands array is empty", "simplu"},
        {R"({"syntax":"fprint","commands":["X,1,______,_,__;",null]})", "commands[1] is NULL", "fprint"},
        {R"({"syntax":"fprint","commands":["X,1,______,_,__;","",["x"]]})", "commands[2] must be a string",
         "fprint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::vector<std::string> lines;
        std::string syntax;
        std::string error;
        EXPECT_FALSE(Convert(c.body, lines, syntax, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(syntax, c.syntax);
    }
}

// A missing root must also clear the old syntax. The last call reuses the same variables with good
// arguments and shows that the earlier error text does not stay behind.
TEST_F(PrintRequestTest, MissingArgumentsAreReported) {
    const Json root = Parse(R"({"syntax":"fprint","commands":["X,1,______,_,__;"]})");
    std::vector<std::string> lines;
    std::string syntax = "stale";
    std::string error;
    EXPECT_FALSE(ConvertPrintRequest(log, nullptr, &lines, syntax, error));
    EXPECT_EQ(error, "JSON root object is NULL");
    EXPECT_TRUE(syntax.empty());
    EXPECT_FALSE(ConvertPrintRequest(log, &root, nullptr, syntax, error));
    EXPECT_EQ(error, "Output FPrint list is NULL");
    EXPECT_TRUE(ConvertPrintRequest(log, &root, &lines, syntax, error)) << error;
    EXPECT_TRUE(error.empty());
}

TEST_F(PrintRequestTest, ExtractCommandsConvertsToTheCodePage) {
    const Json root = Parse(R"({"commands":["  F,1,______,_,__;P\u00e2ine \u0219i  ",1]})");
    std::vector<std::string> lines = {"stale"};
    std::string error;
    EXPECT_FALSE(ExtractCommands(root, lines, error));
    EXPECT_EQ(error, "commands[1] must be a string");

    const Json good = Parse(R"({"commands":["  F,1,______,_,__;P\u00e2ine \u0219i  "]})");
    // The list still holds whatever the failed call left in it. The result must be exactly one
    // line, so the function has to replace the content and not append to it.
    ASSERT_TRUE(ExtractCommands(good, lines, error)) << error;
    EXPECT_EQ(lines, std::vector<std::string>{"F,1,______,_,__;P\xe2ine \xbai"});
}

TEST(ValidateFPrintLinesTest, Lists) {
    struct Case {
        std::vector<std::string> lines;
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {{}, false, "FPrint command list is empty"},
        {{"X,1,______,_,__;", "", "   "}, true, ""},
        {{"  Z,1,______,_,__;  "}, true, ""},
        {{"X,1,______,_,__;", "X,1"}, false, "Line 2 is not a valid FPrint command: X,1"},
        {{"", "Q,1,______,_,__"}, false, "Line 2 is not a valid FPrint command: Q,1,______,_,__"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.lines));
        std::string error;
        // The list is passed as const, so validation can accept blanks around a line but cannot
        // trim them away for the caller.
        EXPECT_EQ(ValidateFPrintLines(&c.lines, error), c.ok);
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    EXPECT_FALSE(ValidateFPrintLines(nullptr, error));
    EXPECT_EQ(error, "FPrint command list is NULL");
}

}  // namespace
}  // namespace tambo::httpapi
