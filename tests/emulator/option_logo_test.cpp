// Printer options (255), the logo transfer (202) and the newer protocol's sale (49) as the
// program sends them: command lines run by a command thread, through the driver's catalogue and
// exchange, against the emulated register on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/logo_text.h"
#include "receipt/command_threads.h"
#include "register_fixture.h"
#include "test_event_loop.h"

namespace tambo::receipt::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The four-character field token of device command lines.
constexpr char kField[] = "[\\t]";
// The tests compare this with StartsWith, so only the beginning of the error text has to match.
// Refusals of a malformed or out-of-range line are expected to begin this way, and those of a line
// sent in the wrong state with the constant below.
constexpr char kRefusedBySyntax[] = "ErrorCode:GeneralError";
constexpr char kRefusedAsNotAllowed[] = "ErrorCode:NotAllowedCommand";

// An empty value makes a read and anything else a write: "255,PrnQuality[\t][\t]" asks,
// "255,PrnQuality[\t][\t]12[\t]" sets 12. The field between name and value is the index, left
// empty here. Writing an empty value cannot be expressed with this helper.
std::string OptionLine(const std::string& name, const std::string& value = "") {
    return "255," + name + kField + kField + (value.empty() ? "" : value + kField);
}

// The same command carries the control words START, STOPP and UPDATE and the pieces of base64
// text, all in its single field.
std::string LogoLine(const std::string& data) {
    return "202," + data + kField;
}

// A sale of the newer protocol: name, VAT group, price, quantity, discount type and value,
// department 1, unit.
std::string SaleLine(const std::string& name, const std::string& group, const std::string& price,
                     const std::string& quantity, const std::string& discountType = "0",
                     const std::string& discount = "0") {
    // The name follows the command's comma directly, every later field is preceded by the token,
    // and one more token closes the line: "49,Paine[\t]1[\t]2[\t]1[\t]0[\t]0[\t]1[\t]buc.[\t]".
    std::string line = "49," + name;
    for (const std::string& field :
         {group, price, quantity, discountType, discount, std::string("1"), std::string("buc.")}) {
        line += kField + field;
    }
    return line + kField;
}

// Appends the lowest byte first, as BMP headers need: 4670 (0x123E) in 4 bytes becomes 3E 12 00
// 00. The count must not exceed 4, because shifting a 32-bit value by 32 or more is undefined.
void PutLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

// Cases fill this by position, so the member order matters: {48, 1, 768} is 48 rows, 1 bit, 768
// dots wide. A headerHeight of 0 means the header tells the true height.
struct BitmapShape {
    std::uint32_t height = 96;
    std::uint16_t bitsPerPixel = 1;
    std::uint32_t width = 384;
    std::int32_t headerHeight = 0;  // what the header says, when it lies about the rows
};

// A 1-bit BMP of 384 x 96: 62-byte header (file header, information header, black and white
// palette) and 96 rows of 48 bytes with a pattern, so that every byte counts.
std::string LogoBitmap(BitmapShape shape = {}) {
    // This is the size of the pixel data in bytes, not a number of rows: 384 / 8 * 96 = 4608. It
    // ignores bitsPerPixel, so a shape with 2 bits differs from the good file in that header field
    // alone.
    const std::uint32_t rows = shape.width / 8 * shape.height;
    std::string file = "BM";
    PutLittleEndian(file, 62 + rows, 4);
    PutLittleEndian(file, 0, 4);
    // Offset of the pixel data from the start of the file: 14 bytes of file header, 40 of
    // information header and 8 of palette.
    PutLittleEndian(file, 62, 4);
    PutLittleEndian(file, 40, 4);
    PutLittleEndian(file, shape.width, 4);
    // A negative height passes through the cast as two's complement, so -96 is stored as A0 FF FF
    // FF. In a BMP that marks rows kept from the top down; the amount of pixel data still follows
    // shape.height.
    PutLittleEndian(
        file,
        static_cast<std::uint32_t>(shape.headerHeight != 0 ? shape.headerHeight
                                                           : static_cast<std::int32_t>(shape.height)),
        4);
    PutLittleEndian(file, 1, 2);
    PutLittleEndian(file, shape.bitsPerPixel, 2);
    PutLittleEndian(file, 0, 4);
    PutLittleEndian(file, rows, 4);
    PutLittleEndian(file, 2835, 4);
    PutLittleEndian(file, 2835, 4);
    PutLittleEndian(file, 2, 4);
    PutLittleEndian(file, 2, 4);
    PutLittleEndian(file, 0x00000000, 4);
    PutLittleEndian(file, 0x00FFFFFF, 4);
    for (std::uint32_t i = 0; i < rows; ++i) {
        // The integer division i / 48 gives the row at the normal width and shifts the pattern
        // from row to row. Byte 48, the first of the second row, is 48 * 7 + 13 = 349, cut to 93.
        file += static_cast<char>((i * 7 + i / 48 * 13) & 0xFF);
    }
    return file;
}

// The command lines of a complete transfer, as the logo window builds them.
std::vector<std::string> TransferLines(const std::string& bitmap) {
    return config::LogoCommandLines(base::EncodeBase64(bitmap));
}

// Each batch gets a command thread of its own, while the link, loop and hooks are shared by all
// batches of a test. What one batch leaves in the register, such as an open receipt, is therefore
// still there for the next.
class NewerProtocolCommands : public RegisterFixture {
  protected:
    // Runs the lines in one command thread to its end handler.
    std::shared_ptr<Thread_Command_Execution> Run(const std::vector<std::string>& lines) {
        auto thread = Thread_Command_Execution::Create(CommandThreadContext{*link, loop, hooks, {}}, "");
        for (const std::string& line : lines) {
            thread->AddLine(line);
        }
        // Atomic, so that the end handler may set it from another thread than the one waiting. The
        // wait uses EXPECT and not ASSERT because ASSERT can only return from a void function, and
        // this one must hand back the thread.
        std::atomic<bool> ended = false;
        thread->Start([&](CommandThread&) { ended = true; });
        EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 20s)) << "the batch never ended";
        return thread;
    }

    // A failed ASSERT leaves this helper only. The test is marked as failed, but the caller goes
    // on with its next statement.
    void RunGood(const std::vector<std::string>& lines) {
        auto thread = Run(lines);
        ASSERT_TRUE(thread->Success()) << thread->ErrorText();
    }

    // The placeholder keeps a failed read from indexing an empty result list, and it equals none
    // of the option values the tests compare with.
    std::string ReadOption(const std::string& name) {
        auto thread = Run({OptionLine(name)});
        EXPECT_TRUE(thread->Success()) << name << ": " << thread->ErrorText();
        return thread->Results().empty() ? "<failed>" : thread->Results()[0]->ValueOf("VarValue");
    }

    std::vector<emulator::LedgerEntry> FiscalReceipts() const { return emu.Ledger("fiscal"); }

    tambo::testing::TestEventLoop loop;
    RecordingHooks hooks;
};

// The written value has to differ from the initial one, otherwise reading it back would prove
// nothing about the write.
struct OptionCase {
    const char* name;
    const char* initial;
    const char* written;
};

const OptionCase kOptions[] = {
    {"PrnQuality", "10", "12"},  {"EmptyLineAfterTotal", "0", "1"}, {"DblHeigh_totalinreg", "0", "1"},
    {"Bold_payments", "0", "1"}, {"ItemsCount", "0", "1"},          {"LogoPrint", "0", "1"},
};

// The receipt-look page: one batch reads all options, one writes them and ends with UPDATE, and
// the next read finds what was written.
TEST_F(NewerProtocolCommands, OptionsAreReadWrittenAndReadBack) {
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    for (const OptionCase& c : kOptions) {
        reads.push_back(OptionLine(c.name));
        writes.push_back(OptionLine(c.name, c.written));
    }
    writes.push_back(LogoLine("UPDATE"));

    auto before = Run(reads);
    ASSERT_TRUE(before->Success()) << before->ErrorText();
    // Asserted before the loop because results are matched to options by position, one result for
    // each line in the order sent.
    ASSERT_EQ(before->Results().size(), std::size(kOptions));
    for (size_t i = 0; i < std::size(kOptions); ++i) {
        EXPECT_EQ(before->Results()[i]->ValueOf("VarValue"), kOptions[i].initial) << kOptions[i].name;
        EXPECT_EQ(before->Results()[i]->ValueOf("ErrorCode"), "0") << kOptions[i].name;
    }
    EXPECT_EQ(ReadOption("UserIsVatRegistered"), "1");

    RunGood(writes);
    // The single UPDATE at the end of the batch counts once, however many options were written
    // before it.
    EXPECT_EQ(emu.SettingsUpdates(), 1);
    auto after = Run(reads);
    ASSERT_TRUE(after->Success()) << after->ErrorText();
    ASSERT_EQ(after->Results().size(), std::size(kOptions));
    for (size_t i = 0; i < std::size(kOptions); ++i) {
        EXPECT_EQ(after->Results()[i]->ValueOf("VarValue"), kOptions[i].written) << kOptions[i].name;
        // The emulator is asked directly as well, so a wrong value cannot hide behind an error in
        // how the answer is parsed.
        EXPECT_EQ(emu.PrinterOption(kOptions[i].name), kOptions[i].written) << kOptions[i].name;
    }

    // And back again, so a written 0 is not taken for a read.
    RunGood({OptionLine("PrnQuality", "0"), OptionLine("LogoPrint", "0")});
    EXPECT_EQ(ReadOption("PrnQuality"), "0");
    EXPECT_EQ(ReadOption("LogoPrint"), "0");
    // The last frame naming PrnQuality comes from the ReadOption call above, which was sent after
    // the write of 0. That makes it the one to check for the shape of a read.
    const auto frames = Frames(255, "PrnQuality");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().data, "PrnQuality,,") << "a read goes out with an empty index and value";
}

// The expected error is only the start of the text; the name becomes the suffix of the test's
// name, so it may hold only letters and digits.
struct RefusedLine {
    const char* name;
    std::string line;
    const char* errorStart;
};

class RefusedOptionLine : public NewerProtocolCommands, public ::testing::WithParamInterface<RefusedLine> {};

TEST_P(RefusedOptionLine, FailsWithTheRegistersStatusAndChangesNothing) {
    const RefusedLine& c = GetParam();
    // A copy taken before the batch, to compare with the whole option table afterwards and catch a
    // change to any option, not just the one named in the line.
    const auto options = emu.State().printerOptions;
    // The second line is a valid read that must not run: the batch stops at the first refusal. The
    // empty results and the count of 0 executed commands both depend on that.
    auto thread = Run({c.line, OptionLine("PrnQuality")});
    EXPECT_FALSE(thread->Success());
    EXPECT_TRUE(thread->Results().empty());
    EXPECT_THAT(thread->ErrorText(), StartsWith(c.errorStart));
    EXPECT_EQ(emu.State().printerOptions, options);
    EXPECT_EQ(emu.ExecutedCount(255), 0);
}

// Each line has one thing wrong. "Index" carries 12, a value the register accepts elsewhere, so
// the 3 in the index field is what gets it refused. The VAT registration line is well formed,
// which is why it expects the other error.
INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedOptionLine,
    ::testing::Values(
        RefusedLine{"UnknownName", OptionLine("PrintQuality"), kRefusedBySyntax},
        RefusedLine{"UnknownNameWritten", OptionLine("PrintQuality", "1"), kRefusedBySyntax},
        RefusedLine{"QualityAboveRange", OptionLine("PrnQuality", "21"), kRefusedBySyntax},
        RefusedLine{"QualityBelowRange", OptionLine("PrnQuality", "-1"), kRefusedBySyntax},
        RefusedLine{"NotANumber", OptionLine("PrnQuality", "abc"), kRefusedBySyntax},
        RefusedLine{"FlagOtherThanZeroOrOne", OptionLine("LogoPrint", "2"), kRefusedBySyntax},
        RefusedLine{"Index", std::string("255,PrnQuality") + kField + "3" + kField + "12" + kField,
                    kRefusedBySyntax},
        RefusedLine{"ReadOnlyVatRegistration", OptionLine("UserIsVatRegistered", "0"), kRefusedAsNotAllowed}),
    [](const auto& info) { return std::string(info.param.name); });

// The first line opens a receipt, so a write that succeeds at other times is refused for the state
// and not for its syntax. The option is checked in the emulator at once and read over the line
// after command 130.
TEST_F(NewerProtocolCommands, OptionsStayWhileAReceiptIsOpen) {
    auto thread = Run({"48,1,1", OptionLine("ItemsCount", "1")});
    EXPECT_FALSE(thread->Success());
    EXPECT_THAT(thread->ErrorText(), StartsWith(kRefusedAsNotAllowed));
    EXPECT_EQ(emu.PrinterOption("ItemsCount"), "0");
    RunGood({"130,"});
    EXPECT_EQ(ReadOption("ItemsCount"), "0");
}

// The logo window's whole transfer leaves the register holding exactly the file sent, with logo
// printing on; the next receipt starts with it.
TEST_F(NewerProtocolCommands, LogoTransferStoresExactlyTheBitmapSent) {
    const std::string bitmap = LogoBitmap();
    // Fixes the size the refused cases are built around: 62 bytes of header and 4608 of pixels,
    // 4670 in all.
    ASSERT_EQ(bitmap.size(), 62u + 4608u);
    const std::vector<std::string> lines = TransferLines(bitmap);
    // 4670 bytes make 1557 base64 groups, or 6228 characters. At no more than 72 characters a
    // frame, that takes at least 87 data lines.
    ASSERT_GT(lines.size(), 60u) << "the text goes in many pieces";

    RunGood(lines);
    EXPECT_EQ(emu.LogoBitmap(), bitmap);
    EXPECT_EQ(emu.PrinterOption("LogoPrint"), "1");
    EXPECT_EQ(emu.SettingsUpdates(), 1);
    // One line fewer than the batch, because the line that switches LogoPrint on is command 255
    // and the others are 202.
    EXPECT_EQ(Frames(202).size(), lines.size() - 1);
    for (const auto& frame : Frames(202)) {
        EXPECT_LE(frame.data.size(), 72u) << frame.data;
    }

    RunGood({"48,1,1", SaleLine("Paine", "1", "2", "1"), "53,0" + std::string(kField) + "0" + kField, "56"});
    const auto receipts = FiscalReceipts();
    ASSERT_EQ(receipts.size(), 1u);
    ASSERT_FALSE(receipts[0].lines.empty());
    EXPECT_EQ(receipts[0].lines.front(), "[LOGO 96 RANDURI]");
}

// Only the last entry of lines may be refused; those before it must succeed. For a case built by
// Transfer that last line is STOPP, so bad data is accepted piece by piece and refused when the
// transfer closes.
struct RefusedTransfer {
    const char* name;
    std::vector<std::string> lines;
    const char* errorStart;
};

// START, the text in pieces, STOPP: the transfer without its closing option and UPDATE lines.
std::vector<std::string> Transfer(const std::string& base64) {
    std::vector<std::string> lines = config::LogoCommandLines(base64);
    // Relies on LogoCommandLines ending with exactly the option line and UPDATE. If its closing
    // lines change, this count must change too, or the refused cases would no longer end at STOPP.
    lines.resize(lines.size() - 2);
    return lines;
}

std::string Base64Of(const std::string& bytes) {
    return base::EncodeBase64(bytes);
}

class RefusedLogoTransfer : public NewerProtocolCommands,
                            public ::testing::WithParamInterface<RefusedTransfer> {};

// A refused transfer keeps the logo stored before it, and logo printing is not switched on.
TEST_P(RefusedLogoTransfer, KeepsTheLogoStoredBefore) {
    const RefusedTransfer& c = GetParam();
    // The header height of -96 makes this file differ from the default bitmap the cases are
    // derived from, so a logo replaced by mistake would show. It also proves that top-down rows
    // are accepted.
    const std::string stored = LogoBitmap({96, 1, 384, -96});  // rows top-down
    RunGood(Transfer(Base64Of(stored)));
    ASSERT_EQ(emu.LogoBitmap(), stored);

    std::vector<std::string> lines = c.lines;
    // This line would succeed if it were reached. LogoPrint staying at 0 shows that the refusal
    // stopped the batch before it.
    lines.push_back(OptionLine("LogoPrint", "1"));
    auto thread = Run(lines);
    EXPECT_FALSE(thread->Success());
    EXPECT_THAT(thread->ErrorText(), StartsWith(c.errorStart));
    // Counted from c.lines, without the option line appended above: for START and STOPP, one
    // result is expected.
    EXPECT_EQ(thread->Results().size(), c.lines.size() - 1) << "the last line of the case is refused";
    EXPECT_EQ(emu.LogoBitmap(), stored);
    EXPECT_EQ(emu.PrinterOption("LogoPrint"), "0");
}

// Takes a copy, so the caller's text stays whole. The text must not be empty, since pop_back on an
// empty string is undefined.
std::string Truncated(std::string text) {
    text.pop_back();
    return text;
}

// Several cases keep all but one property right. The 48-row bitmap of width 768 still has 768 / 8
// * 48 = 4608 bytes, and the 'x' file has the full 4670. "Base64CutShort" damages the text by
// losing its final padding character, while "OneByteShort" is sound base64 of a file with 4669
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Transfers, RefusedLogoTransfer,
    ::testing::Values(
        RefusedTransfer{"DataWithoutStart", {LogoLine("Qk0+EgAA")}, kRefusedAsNotAllowed},
        RefusedTransfer{"StopWithoutStart", {LogoLine("STOPP")}, kRefusedAsNotAllowed},
        RefusedTransfer{
            "UpdateDuringTransfer", {LogoLine("START"), LogoLine("UPDATE")}, kRefusedAsNotAllowed},
        RefusedTransfer{"EmptyTransfer", {LogoLine("START"), LogoLine("STOPP")}, kRefusedBySyntax},
        RefusedTransfer{"CharacterOutsideBase64", Transfer("Qk0*EgAA"), kRefusedBySyntax},
        RefusedTransfer{"Base64CutShort", Transfer(Truncated(Base64Of(LogoBitmap()))), kRefusedBySyntax},
        RefusedTransfer{"PaddingInTheMiddle", Transfer("Qk0=EgAA"), kRefusedBySyntax},
        RefusedTransfer{"NotABitmap", Transfer(Base64Of(std::string(62 + 4608, 'x'))), kRefusedBySyntax},
        RefusedTransfer{"OneByteShort", Transfer(Base64Of(Truncated(LogoBitmap()))), kRefusedBySyntax},
        RefusedTransfer{"NinetyFiveRows", Transfer(Base64Of(LogoBitmap({95, 1}))), kRefusedBySyntax},
        RefusedTransfer{"TwiceAsWideHalfAsHigh", Transfer(Base64Of(LogoBitmap({48, 1, 768}))),
                        kRefusedBySyntax},
        RefusedTransfer{"HeaderSaysNinetyFiveRows", Transfer(Base64Of(LogoBitmap({96, 1, 384, 95}))),
                        kRefusedBySyntax},
        RefusedTransfer{"TwoBitsADot", Transfer(Base64Of(LogoBitmap({96, 2}))), kRefusedBySyntax}),
    [](const auto& info) { return std::string(info.param.name); });

// "Print BON test Valoare 0": the VAT group follows the shop's VAT registration, and the product
// and its storno close a fiscal receipt of 0.00.
TEST_F(NewerProtocolCommands, ZeroValueTestReceiptClosesAtZero) {
    for (const char* registered : {"1", "0"}) {
        SCOPED_TRACE(registered);
        // Set in the emulator's state because the register refuses to have this option written by
        // command, as the read-only case above checks.
        emu.ModifyState([&](emulator::RegisterState& state) {
            state.printerOptions["UserIsVatRegistered"] = registered;
        });
        const std::string group = ReadOption("UserIsVatRegistered") == "0" ? "5" : "1";
        // The ledger keeps the receipt of the first pass, so the second pass has to compare with a
        // count taken before its own sale.
        const size_t closedBefore = FiscalReceipts().size();
        RunGood({"48,1," + settings.Get(base::keys::kOperatorPassword).GetValue(),
                 "49,Produs TEST" + std::string(kField) + group + kField + "1" + kField + "1" + kField + "0" +
                     kField + "0" + kField + "1" + kField + "buc." + kField,
                 "49,Storno" + std::string(kField) + group + kField + "-1" + kField + "1" + kField + "0" +
                     kField + "0" + kField + "1" + kField + "buc." + kField,
                 "53,0" + std::string(kField) + "0" + kField, "56"});
        EXPECT_FALSE(emu.ReceiptOpen());
        const auto receipts = FiscalReceipts();
        ASSERT_EQ(receipts.size(), closedBefore + 1);
        const auto& receipt = receipts.back();
        EXPECT_EQ(receipt.total, "0.00");
        // Group 5 prints a blank in place of a letter, so its expected lines end in two spaces.
        const char letter = group == "1" ? 'A' : ' ';
        EXPECT_THAT(receipt.lines,
                    ::testing::Contains("Produs TEST 1.000 x 1.00 = 1.00 " + std::string(1, letter)));
        EXPECT_THAT(receipt.lines,
                    ::testing::Contains("Storno 1.000 x -1.00 = -1.00 " + std::string(1, letter)));
        EXPECT_EQ(receipt.lines.back(), "TOTAL 0.00");
    }
    // Two passes with two sales each, the product and its storno.
    EXPECT_EQ(emu.ExecutedCount(49), 4);
    // The 1.00 and -1.00 of each pass fall in the same VAT group, so the totals must come back to
    // zero and not merely cancel across groups.
    for (const auto& total : emu.State().dayTotals) {
        EXPECT_TRUE(total.IsZero());
    }
}

// The total is taken after the discount or surcharge, while firstLine is the sale line as printed
// before it.
struct ItemSaleCase {
    const char* name;
    std::string line;
    const char* total;
    const char* firstLine;
};

class ItemSale : public NewerProtocolCommands, public ::testing::WithParamInterface<ItemSaleCase> {};

TEST_P(ItemSale, ClosesAtTheLinesValue) {
    const ItemSaleCase& c = GetParam();
    RunGood({"48,1,1", c.line, "53,0" + std::string(kField) + "0" + kField, "56"});
    const auto receipts = FiscalReceipts();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].total, c.total);
    ASSERT_FALSE(receipts[0].lines.empty());
    // The sale comes first on the receipt because LogoPrint starts at 0; with logo printing on,
    // the logo line would stand here.
    EXPECT_EQ(receipts[0].lines.front(), c.firstLine);
    // SaleLine always names department 1, and this is the test's only receipt, so the department's
    // total equals the receipt's.
    EXPECT_EQ(emu.State().departments.at(1).total.ToFixed2(), c.total) << "department 1 sold it";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ItemSale,
    ::testing::Values(
        ItemSaleCase{"Plain", SaleLine("Paine", "1", "10", "1"), "10.00", "Paine 1.000 x 10.00 = 10.00 A"},
        ItemSaleCase{"Quantity", SaleLine("Mere", "2", "4", "2.5"), "10.00", "Mere 2.500 x 4.00 = 10.00 B"},
        ItemSaleCase{"SurchargePercent", SaleLine("Paine", "1", "10", "1", "1", "10"), "11.00",
                     "Paine 1.000 x 10.00 = 10.00 A"},
        ItemSaleCase{"DiscountPercent", SaleLine("Paine", "1", "10", "1", "2", "10"), "9.00",
                     "Paine 1.000 x 10.00 = 10.00 A"},
        ItemSaleCase{"SurchargeValue", SaleLine("Paine", "1", "10", "1", "3", "1.5"), "11.50",
                     "Paine 1.000 x 10.00 = 10.00 A"},
        ItemSaleCase{"DiscountValue", SaleLine("Paine", "1", "10", "1", "4", "2"), "8.00",
                     "Paine 1.000 x 10.00 = 10.00 A"},
        ItemSaleCase{"NameWithComma", SaleLine("Lapte, 1L", "5", "6", "1"), "6.00",
                     "Lapte, 1L 1.000 x 6.00 = 6.00  "}),
    [](const auto& info) { return std::string(info.param.name); });

// Refused sales leave the open receipt as it was. Each batch opens its own receipt: a new
// command thread knows no open receipt and would open one before a sale.
TEST_F(NewerProtocolCommands, RefusedItemSalesChangeNothing) {
    // The storno of -4 is well formed but would bring the receipt from 3.00 to -1.00, so it is
    // refused for the state. The other lines each hold a field the register cannot accept, such as
    // discount type 5 when 4 is the highest used.
    const struct {
        const char* name;
        std::string line;
        const char* errorStart;
    } cases[] = {
        {"StornoBelowZero", SaleLine("Storno", "1", "-4", "1"), kRefusedAsNotAllowed},
        {"UnknownVatGroup", SaleLine("Paine", "7", "1", "1"), kRefusedBySyntax},
        {"ZeroQuantity", SaleLine("Paine", "1", "1", "0"), kRefusedBySyntax},
        {"UnknownDiscountType", SaleLine("Paine", "1", "1", "1", "5", "1"), kRefusedBySyntax},
        {"PriceNotANumber", SaleLine("Paine", "1", "unu", "1"), kRefusedBySyntax},
        {"NoName", SaleLine("", "1", "1", "1"), kRefusedBySyntax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto thread = Run({"48,1,1", SaleLine("Apa", "1", "3", "1"), c.line});
        EXPECT_FALSE(thread->Success());
        // Opening the receipt and selling Apa succeed; the third line gives no result.
        EXPECT_EQ(thread->Results().size(), 2u);
        EXPECT_THAT(thread->ErrorText(), StartsWith(c.errorStart));
        const auto state = emu.State();
        EXPECT_EQ(state.receipt.total.ToFixed2(), "3.00");
        EXPECT_EQ(state.receipt.sales, 1);
        // Drops the open receipt without a fiscal ledger entry, so the next case can open its own
        // and the ledger is still empty at the end.
        RunGood({"130,"});
    }
    // Only the Apa sale of each case counts as executed; a refused sale does not.
    EXPECT_EQ(emu.ExecutedCount(49), static_cast<int>(std::size(cases)));
    EXPECT_TRUE(FiscalReceipts().empty());
}

}  // namespace
}  // namespace tambo::receipt::testing
