// The receipt QR code: its text, the module matrix, the logo raster rows, and the whole
// printing on the emulated register over a pty.
#include "driver/receipt_qr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/text.h"
#include "devicelink/comanda_datecs.h"
#include "receipt/link_hold.h"
#include "register_fixture.h"
#include "temp_dir.h"

namespace tambo::driver {
namespace {

using namespace std::chrono_literals;
using receipt::testing::RecordingHooks;
using tambo::testing::WriteBytes;

// Stands between a row number, or the P14 parameter, and its value in the lines BuildQrLogoLines
// makes. The emulated register reports the same place as a comma, so the comparison with Sent()
// has to replace it.
constexpr char kSeparator = '\x08';

// The smallest text of 8-bit data that gives a code of that many modules a side.
std::string TextOfWidth(int width) {
    // Lengths are tried upwards, so the first match is the shortest text of that width. A
    // lower-case letter keeps the data in 8-bit mode, since the alphanumeric set of QR codes has
    // capitals only; capitals would need a longer text for the same width.
    for (size_t length = 1; length < 400; ++length) {
        const std::string text(length, 'a');
        TQRMatrix matrix;
        std::string error;
        if (BuildQrMatrix(text, matrix, error) && matrix.Width == width) {
            return text;
        }
    }
    // No length from 1 to 399 gives the width. BuildQrLogoLines refuses an empty text, so a test
    // cannot go on with this result by mistake.
    return {};
}

// The dots of one raster row, leftmost first, read back from its hexadecimal digits.
std::vector<bool> RowDots(const std::string& hex) {
    // Two digits make one byte and eight dots, the highest bit being the leftmost: "81" reads as
    // dark, six light, dark. A full row of 96 digits gives 384 dots; a single digit left at the
    // end would be ignored.
    std::vector<bool> dots;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int byte = std::stoi(hex.substr(i, 2), nullptr, 16);
        for (int bit = 7; bit >= 0; --bit) {
            dots.push_back(((byte >> bit) & 1) != 0);
        }
    }
    return dots;
}

// The idB field is the serial number, the date and time as 14 digits, then the Z number and the
// receipt number, each padded to at least four digits. Padding never cuts: 12 and 345 give 0012
// 0345, while 1 and 12345 give 0001 12345, one digit longer.
TEST(QrText, ComposeQrText) {
    const struct {
        int z;
        int receipt;
        const char* idBEnd;
    } cases[] = {
        {12, 345, "00120345"},
        {1, 12345, "000112345"},
        {10000, 7, "100000007"},
        {0, 0, "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idBEnd);
        EXPECT_EQ(ComposeQrText("DY412345", 2024, 3, 5, 14, 7, 9, c.z, c.receipt),
                  std::string(R"({"t":"2024-03-05T14:07:09","idB":"DY41234520240305140709)") + c.idBEnd +
                      R"(","sf":"DY412345"})");
    }
}

// The day comes first and the two-digit year is added to 2000, so 1-1-0 is the first of January
// 2000; leading zeros are not required. The failures fall into three kinds with their own texts:
// wrong layout, a date that does not exist, and a time that does not exist. Day 257 is there
// because it would become 1 if it were cut to eight bits before the check.
TEST(QrText, ParseQrDateTime) {
    const struct {
        const char* text;
        std::optional<QrDateTime> parsed;
        const char* error;
    } cases[] = {
        {"05-03-24 14:07:09", QrDateTime{2024, 3, 5, 14, 7, 9}, ""},
        {"29-02-24 23:59:59", QrDateTime{2024, 2, 29, 23, 59, 59}, ""},
        {"1-1-0 0:0:0", QrDateTime{2000, 1, 1, 0, 0, 0}, ""},
        {"05-03-24 14:07", std::nullopt, "Format data/ora Daisy invalid: 05-03-24 14:07"},
        {"05/03/24 14:07:09", std::nullopt, "Format data/ora Daisy invalid: 05/03/24 14:07:09"},
        {"", std::nullopt, "Format data/ora Daisy invalid: "},
        {"29-02-23 10:00:00", std::nullopt, "Data/ora Daisy invalida: data inexistenta 29.02.2023"},
        {"05-13-24 10:00:00", std::nullopt, "Data/ora Daisy invalida: data inexistenta 05.13.2024"},
        {"257-03-24 10:00:00", std::nullopt, "Data/ora Daisy invalida: data inexistenta 257.03.2024"},
        {"05-03-24 24:00:00", std::nullopt, "Data/ora Daisy invalida: ora inexistenta 24:00:00"},
        {"05-03-24 10:60:00", std::nullopt, "Data/ora Daisy invalida: ora inexistenta 10:60:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QrDateTime time;
        std::string error;
        ASSERT_EQ(ParseQrDateTime(c.text, time, error), c.parsed.has_value()) << error;
        if (c.parsed) {
            const QrDateTime& e = *c.parsed;
            // Compared as vectors of int so that a mismatch prints all six numbers side by side.
            EXPECT_EQ(
                std::vector<int>({time.year, time.month, time.day, time.hour, time.minute, time.second}),
                std::vector<int>({e.year, e.month, e.day, e.hour, e.minute, e.second}));
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

TEST(QrMatrix, ModulesOfAnEncodedText) {
    TQRMatrix matrix;
    std::string error;
    ASSERT_TRUE(BuildQrMatrix(ComposeQrText("DY412345", 2024, 3, 5, 14, 7, 9, 12, 345), matrix, error))
        << error;
    // Version 1, the smallest QR code, has 21 modules a side.
    ASSERT_GE(matrix.Width, 21);
    EXPECT_EQ((matrix.Width - 17) % 4, 0) << "a QR width is 17 + 4 x version";
    ASSERT_EQ(matrix.Modules.size(), static_cast<size_t>(matrix.Width * matrix.Width));
    for (const auto m : matrix.Modules) {
        ASSERT_TRUE(m == 0 || m == 1);
    }
    // The three finder patterns: a dark 7x7 ring, a light ring, a dark 3x3 centre.
    for (const auto& [ox, oy] :
         {std::pair{0, 0}, std::pair{matrix.Width - 7, 0}, std::pair{0, matrix.Width - 7}}) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                const bool ring = x == 0 || y == 0 || x == 6 || y == 6;
                const bool centre = x >= 2 && x <= 4 && y >= 2 && y <= 4;
                // Of the 49 modules of a finder pattern 24 form the ring and 9 the centre; the 16
                // between them must be light, so this checks light modules as well as dark ones.
                EXPECT_EQ(matrix.Dark(ox + x, oy + y), ring || centre) << ox + x << "," << oy + y;
            }
        }
    }
    // Coordinates outside the matrix count as light instead of reaching past the vector.
    EXPECT_FALSE(matrix.Dark(-1, 0));
    EXPECT_FALSE(matrix.Dark(0, matrix.Width));
}

// The second text is too long for any QR code: version 40, the largest, holds 2953 bytes at its
// lowest error correction level.
TEST(QrMatrix, Failures) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "Textul QR este gol."},
        {std::string(3000, 'x'), "Biblioteca QR nu a putut genera codul."},  // beyond version 40
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TQRMatrix matrix;
        // A width set beforehand shows that a failure clears the result, so a caller that reuses a
        // matrix does not keep an old size with no modules.
        matrix.Width = 3;
        std::string error;
        EXPECT_FALSE(BuildQrMatrix(c.text, matrix, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(matrix.Width, 0);
        EXPECT_TRUE(matrix.Modules.empty());
    }
}

// The same text goes through both functions, and each dot of the raster is compared with the
// module it should show. The widths are those of versions 1, 2, 4 and 7.
TEST(QrLogo, RowsDrawTheMatrixThreeDotsAModuleCentred) {
    for (const int width : {21, 25, 33, 45}) {
        SCOPED_TRACE(width);
        const std::string text = TextOfWidth(width);
        ASSERT_FALSE(text.empty());
        TQRMatrix matrix;
        std::vector<std::string> lines;
        int rows = 0;
        std::string error;
        ASSERT_TRUE(BuildQrMatrix(text, matrix, error)) << error;
        ASSERT_TRUE(BuildQrLogoLines(text, lines, rows, error)) << error;

        ASSERT_EQ(rows, 3 * width);
        // The two lines after the rows set the logo height to the number of rows and send 43 with
        // L1; both must come after the last row.
        ASSERT_EQ(lines.size(), static_cast<size_t>(rows) + 2);
        EXPECT_EQ(lines[static_cast<size_t>(rows)],
                  "150,P14" + std::string(1, kSeparator) + std::to_string(rows));
        EXPECT_EQ(lines.back(), "43,L1");
        // The division rounds down, so with an odd number of rows the spare dot falls on the
        // right: width 21 makes 63 rows, 160 light dots on the left and 161 on the right.
        const int margin = (384 - rows) / 2;
        for (int r = 0; r < rows; ++r) {
            const std::string head = "115," + std::to_string(r) + kSeparator;
            const std::string& line = lines[static_cast<size_t>(r)];
            ASSERT_EQ(line.substr(0, head.size()), head);
            const std::string hex = line.substr(head.size());
            // Each digit holds four dots, so 96 digits fill the 384 dots of a row.
            ASSERT_EQ(hex.size(), 96u);
            ASSERT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
            const std::vector<bool> dots = RowDots(hex);
            for (int d = 0; d < 384; ++d) {
                const bool inside = d >= margin && d < margin + rows;
                // Three dots and three rows share one module: with margin 160, dots 160 to 162 of
                // rows 0 to 2 all show module 0,0. The test for inside has to come first, because
                // -1 / 3 is 0 in C++ and the dot just left of the margin would otherwise read
                // column 0.
                const bool expected = inside && matrix.Dark((d - margin) / 3, r / 3);
                ASSERT_EQ(dots[static_cast<size_t>(d)], expected) << "row " << r << " dot " << d;
            }
        }
    }
}

TEST(QrLogo, Width25GivesSeventyFiveRowsWithMargin154) {
    const std::string text = TextOfWidth(25);
    std::vector<std::string> lines;
    int rows = 0;
    std::string error;
    ASSERT_TRUE(BuildQrLogoLines(text, lines, rows, error)) << error;
    EXPECT_EQ(rows, 75);
    // The top-left finder pattern starts the first row: its first dark dot is the margin.
    const std::vector<bool> first = RowDots(lines[0].substr(lines[0].find(kSeparator) + 1));
    // Works out the margin from the drawn row instead of from the formula: (384 - 75) / 2 gives
    // 154. A row without a dark dot would stop at 384 and fail the comparison.
    size_t leftmost = 0;
    while (leftmost < first.size() && !first[leftmost]) {
        ++leftmost;
    }
    EXPECT_EQ(leftmost, 154u);
}

// A code of 49 modules would need 147 rows and is refused, while one of 45 needs 135 and is taken.
TEST(QrLogo, Failures) {
    const std::string version8 = TextOfWidth(49);
    ASSERT_FALSE(version8.empty());
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {version8, "QR-ul nu incape in rasterul logo Daisy."},
        {"", "Textul QR este gol."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Left-over lines and a row count show that a failure empties both outputs, so a caller
        // cannot send part of an earlier logo.
        std::vector<std::string> lines = {"left over"};
        int rows = 7;
        std::string error;
        EXPECT_FALSE(BuildQrLogoLines(c.text, lines, rows, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(rows, 0);
    }
    // The largest code that fits: version 7, 144 rows.
    std::vector<std::string> lines;
    int rows = 0;
    std::string error;
    EXPECT_TRUE(BuildQrLogoLines(TextOfWidth(45), lines, rows, error)) << error;
    EXPECT_EQ(rows, 135);
}

// A receipt printed on the emulated register, then its QR code.
class PrintReceiptQrTest : public receipt::testing::RegisterFixture {
  protected:
    // PrintReceiptQr takes the receipt number from the answer to command 56, so a real receipt is
    // printed and closed first. ProcessCurrentFile leaves the receipt open; CloseReceipt then
    // sends the 56 that becomes the last command.
    void SetUp() override {
        RegisterFixture::SetUp();
        StartJobRunner(hooks);
        std::string error;
        const auto job = dir / "a.bon";
        WriteBytes(job, base::JoinCrLf(
                            {"S,1,______,_,__;Paine;3.50;1;1;1;1;0;0;buc", "T,1,______,_,__;0;3.50;;;;"}));
        ASSERT_TRUE(runner->ProcessCurrentFile(job, error)) << error;
        ASSERT_TRUE(runner->CloseReceipt(error)) << error;
        close = runner->State().lastCommand;
        ASSERT_NE(close, nullptr);
        ASSERT_EQ(close->Code, 56);
        // Drops the requests of the receipt itself, so that Sent() starts with the first one of
        // the QR printing.
        emu.ClearReceived();
    }

    // Each request as command and data, in order.
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const auto& frame : emu.Received()) {
            // A request sent again after a lost or late answer would otherwise appear twice and
            // make the order checks depend on timing.
            if (!frame.repeated) {
                out.push_back(std::to_string(frame.command) + ":" + frame.data);
            }
        }
        return out;
    }

    std::string Serial() const { return emu.State().serialNumber; }

    RecordingHooks hooks;    // the job's
    RecordingHooks qrHooks;  // the QR printing's
    // Answer to the closing of the receipt, set in SetUp. The fixture does not own it.
    devicelink::ComandaDatecs* close = nullptr;
};

TEST_F(PrintReceiptQrTest, PrintsTheCodeOnANonFiscalReceiptAndSwitchesTheLogoOff) {
    emu.SetDateTime({2024, 3, 5, 14, 7, 9});
    const auto before = std::chrono::steady_clock::now();
    const int receiptNumber = emu.State().ledger.back().number;
    // The counter holds the Z reports already made, so a receipt printed now belongs to the next
    // one.
    const int zPeriod = emu.State().zCounter + 1;
    std::string error;

    ASSERT_TRUE(PrintReceiptQr(*runner, close, Serial(), qrHooks, error)) << error;

    // The register's clock runs on: the text used the time it read, at most a few seconds on.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - before);
    std::vector<std::string> lines;
    int rows = 0;
    // The exact second used in the text is unknown, so each possible one is tried until the rows
    // match. The elapsed time is cut to whole seconds, hence one more: after 0.9 s it counts as 0,
    // although the register may already have moved from second 9 to 10.
    for (int s = 0; s <= elapsed.count() + 1 && rows == 0; ++s) {
        std::vector<std::string> candidate;
        int candidateRows = 0;
        ASSERT_TRUE(
            BuildQrLogoLines(ComposeQrText(Serial(), 2024, 3, 5, 14, 7, 9 + s, zPeriod, receiptNumber),
                             candidate, candidateRows, error));
        const auto logo = emu.State().logoRows;
        // Sizes are compared first, so that at(r) below is asked just for rows the register has.
        bool same = logo.size() == static_cast<size_t>(candidateRows);
        for (int r = 0; same && r < candidateRows; ++r) {
            const std::string& line = candidate[static_cast<size_t>(r)];
            same = logo.at(r) == line.substr(line.find(kSeparator) + 1);
        }
        if (same) {
            lines = candidate;
            rows = candidateRows;
        }
    }
    ASSERT_GT(rows, 0) << "the register holds the rows of the receipt's QR text";

    // Two requests without data come before the first row; 62 reads the register's clock, whose
    // time goes into the text.
    std::vector<std::string> expected = {"62:", "64:"};
    for (int r = 0; r < rows; ++r) {
        // Taking off the first four characters removes "115,", which Sent() writes as "115:", and
        // the separator becomes the comma the register reports.
        expected.push_back("115:" + base::ReplaceAll(lines[static_cast<size_t>(r)].substr(4), "\x08", ","));
    }
    // The height is set once all rows are stored, 38 and 39 open and close the non-fiscal receipt,
    // and the height goes back to 000 after the closing. That order keeps the code off the
    // receipts that follow.
    const std::vector<std::string> tail = {
        "150:P14," + std::to_string(rows), "43:L1", "150:P17,04", "38:", "39:", "150:P14,000"};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Sent(), expected);

    const auto state = emu.State();
    EXPECT_EQ(state.systemParameters.at(14), "000") << "logo off again";
    ASSERT_EQ(state.ledger.back().kind, "non_fiscal");
    ASSERT_FALSE(state.ledger.back().lines.empty());
    EXPECT_EQ(state.ledger.back().lines.front(), "[LOGO " + std::to_string(rows) + " RANDURI]");
    const auto logs = qrHooks.Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().text,
              "QR Daisy tiparit | Z=" + std::to_string(zPeriod) + " | Bon=" + std::to_string(receiptNumber));
    EXPECT_EQ(logs.back().level, base::EventKind::Success);
}

// A missing or unreadable receipt number must be found before the first request, so neither the
// register's logo nor its paper is touched and nothing is logged.
TEST_F(PrintReceiptQrTest, WithoutAReceiptNumberNothingIsSent) {
    devicelink::ComandaDatecs noNumber("close_fiscal_receipt", 56, 0);
    noNumber.OutputParameters.Add("Allreceipt");
    noNumber.OutputParameters.Add("FiscReceipt");
    // Starts with a digit on purpose: a conversion that stops at the first wrong character would
    // accept it as receipt 5.
    noNumber.OutputParameters[1].SetValue("5a");
    devicelink::ComandaDatecs noOutputs("close_fiscal_receipt", 56, 0);
    const struct {
        const char* name;
        const devicelink::ComandaDatecs* command;
        const char* error;
    } cases[] = {
        {"no close command", nullptr, "Lipseste raspunsul comenzii 56."},
        {"FiscReceipt not a number", &noNumber, "Nu pot determina numarul bonului fiscal."},
        {"no FiscReceipt", &noOutputs, "Nu pot determina numarul bonului fiscal."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(PrintReceiptQr(*runner, c.command, Serial(), qrHooks, error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(qrHooks.Logs().empty());
}

// One command at a time is refused, and the requests that follow it are compared. Up to 43 nothing
// follows. When 38 is refused no receipt is open, so just the logo is switched off; when 39 is
// refused the closing is tried once more before that.
TEST_F(PrintReceiptQrTest, AFailureStopsAndCleansUpWhatItStarted) {
    const std::string logoOff = "150:P14,000";
    const struct {
        int refused;
        std::vector<std::string> after;  // requests after the refused one
        bool logoRowsStored;
        bool leftOpen;  // the register refuses the closing again
    } cases[] = {
        {62, {}, false, false},
        {64, {}, false, false},
        {115, {}, false, false},  // a partial logo keeps its old height; the next job zeroes it
        {43, {}, true, false},
        {38, {logoOff}, true, false},
        {39, {"39:", logoOff}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        emu.ClearReceived();
        // Removes what the previous case stored, so that the rows and the height found afterwards
        // come from this case alone.
        emu.ModifyState([](emulator::RegisterState& s) {
            s.logoRows.clear();
            s.systemParameters.erase(14);
        });
        emu.SetErrorNumber(c.refused, 2);
        std::string error;

        EXPECT_FALSE(PrintReceiptQr(*runner, close, Serial(), qrHooks, error));
        // Lifted before the checks, because the last case needs 39 to work again to close the
        // receipt it left open.
        emu.SetErrorNumber(c.refused, 0);

        EXPECT_EQ(error, "Undefined Error:2");
        const std::vector<std::string> sent = Sent();
        size_t refusedAt = 0;
        // Compares the whole command number before the colon, so the same digits inside the data
        // of another request do not match.
        while (refusedAt < sent.size() &&
               sent[refusedAt].substr(0, sent[refusedAt].find(':')) != std::to_string(c.refused)) {
            ++refusedAt;
        }
        ASSERT_LT(refusedAt, sent.size());
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(refusedAt) + 1, sent.end()),
                  c.after);
        EXPECT_EQ(emu.State().logoRows.empty(), !c.logoRowsStored);
        EXPECT_EQ(emu.State().receipt.kind != emulator::ReceiptKind::None, c.leftOpen);
        // The register refused both closings, so the receipt is still open and is closed here by a
        // line sent directly.
        if (c.leftOpen) {
            devicelink::ComandaDatecs* command = nullptr;
            ASSERT_TRUE(runner->SendJobLine("39,", command, true, error)) << error;
        }
    }
    // The hooks gather the lines of all six cases, so one look at the end shows that no failed
    // printing was reported as done.
    for (const auto& line : qrHooks.Logs()) {
        EXPECT_EQ(line.text.find("QR Daisy tiparit"), std::string::npos);
    }
}

}  // namespace
}  // namespace tambo::driver
