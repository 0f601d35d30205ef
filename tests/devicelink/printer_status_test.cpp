/*
 * Checks how the six status bytes of a fiscal printer turn into numbered flags, a display list, an
 * error text and a verdict on whether printing may go on. Tests build the bytes with Status and
 * either feed them to a FiscalPrinterStatus, which the gate and text functions then read, or hand
 * them straight to DeviceErrorNumber and CommandRefusedByStatus. A flag's key is the byte index
 * times ten plus the bit number, so key 26 is bit 6 of the third byte.
 */
#include "devicelink/printer_status.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tambo::devicelink {
namespace {

// The casts are required, since braces refuse to narrow an int to char. The result is six
// characters long whatever the values, zero included.
std::string Status(int b0, int b1, int b2, int b3, int b4, int b5) {
    return {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
            static_cast<char>(b3), static_cast<char>(b4), static_cast<char>(b5)};
}

TEST(PrinterStatus, NormalBytesSetOnlyBit7ItemsAndPrintingAllowed) {
    FiscalPrinterStatus status;
    status.Update(Status(0x80, 0x80, 0xC0, 0x80, 0x80, 0x80));
    for (int byte = 0; byte < 6; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            // The last digit runs from 0 to 7, so keys ending in 8 or 9 never occur. 0xC0 has bits
            // 7 and 6 set, which gives keys 27 and 26.
            const int key = byte * 10 + bit;
            SCOPED_TRACE(key);
            EXPECT_EQ(status.IsSet(key), bit == 7 || key == 26);
        }
    }
    int severity = -5;
    std::string text;
    EXPECT_FALSE(PrinterStateGate(status, severity, text));
    std::string error;
    // True here means no error, the reverse of the gate above, where true means a problem was
    // found.
    EXPECT_TRUE(DeviceErrorNumber(status.Bytes(), error));
    EXPECT_FALSE(status.FiscalReceiptOpen());
}

TEST(PrinterStatus, UpdateTellsTheListOnlyOnChangeAndRefusesWrongLength) {
    int calls = 0;
    std::vector<StatusListLine> lines;
    FiscalPrinterStatus status([&](const std::vector<StatusListLine>& l) {
        ++calls;
        lines = l;
    });
    const std::string normal = Status(0x80, 0x80, 0xC0, 0x80, 0x80, 0xA0);
    status.Update(normal);
    status.Update(normal);
    EXPECT_EQ(calls, 1);
    // Shown items in key order; key 26 set (ticked) and normal: no marker.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().Text, "Eroare Sintaxa");
    bool found26 = false;
    for (const auto& l : lines) {
        if (l.Text == "Printarea permisa") {
            found26 = true;
            EXPECT_TRUE(l.Ticked);
        }
    }
    EXPECT_TRUE(found26);

    // The third byte goes from 0xC0 to 0x80, which clears key 26. That departs from normal, so its
    // line gains the " * " prefix and loses its tick.
    status.Update(Status(0x80, 0x80, 0x80, 0x80, 0x80, 0xA0));  // printing not allowed
    EXPECT_EQ(calls, 2);
    bool marked = false;
    for (const auto& l : lines) {
        if (l.Text == " * Printarea permisa") {
            marked = true;
            EXPECT_FALSE(l.Ticked);
        }
    }
    EXPECT_TRUE(marked);

    try {
        status.Update("\x80\x80");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ERROR Status Update : Status Info does not match size 6");
    }
    // Bits stop at 7, so byte 3 has no key 38. Item throws by default and returns null when its
    // second argument is true.
    EXPECT_THROW(status.Item(38), std::runtime_error);
    EXPECT_EQ(status.Item(38, true), nullptr);
}

TEST(PrinterStatus, DeviceErrorNumber) {
    // The error number is the fourth byte masked with 0x7E and not shifted: 0xD2 and 0x53 both
    // reduce to 0x52, and 0xFE gives 126.
    const struct {
        int byte3;
        bool ok;
        const char* error;
    } cases[] = {
        {0x80, true, ""},
        {0x81, true, ""},  // bits 7 and 0 do not count
        {0x52, false, "DAILY_Z_REPORT_NOT_PRINTED"},
        {0xD2, false, "DAILY_Z_REPORT_NOT_PRINTED"},
        {0x53, false, "DAILY_Z_REPORT_NOT_PRINTED"},
        {0x84, false, "Undefined Error:4"},
        {0xFE, false, "Undefined Error:126"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte3);
        std::string error;
        EXPECT_EQ(DeviceErrorNumber(Status(0x80, 0x80, 0xC0, c.byte3, 0x80, 0x80), error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        }
    }
    std::string error;
    // Three bytes stop just short of index 3, where the error number sits.
    EXPECT_FALSE(DeviceErrorNumber("\x80\x80\x80", error));
    EXPECT_EQ(error, "Status does not contain error number");
}

// Keys that say the command of the answer was refused, against state keys that only describe
// the register (the command may well have been carried out).
TEST(PrinterStatus, CommandRefusedByStatusReadsOnlyTheCommandErrorKeys) {
    const struct {
        int key;
        bool refused;
    } cases[] = {
        {0, true},   {1, true},   {11, true},  {16, true},  {2, false},  {4, false},  {5, false},
        {10, false}, {15, false}, {20, false}, {23, false}, {25, false}, {45, false}, {50, false},
    };
    const std::string normal = Status(0x80, 0x80, 0xC0, 0x80, 0x80, 0x80);
    EXPECT_FALSE(CommandRefusedByStatus(normal));
    EXPECT_FALSE(CommandRefusedByStatus(""));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string bytes = normal;
        // Key 16 picks index 1 and mask 0x40, turning 0x80 into 0xC0. Or-ing keeps the baseline
        // bits, so each case differs from it by one flag.
        bytes[static_cast<size_t>(c.key / 10)] |= static_cast<char>(1 << (c.key % 10));
        EXPECT_EQ(CommandRefusedByStatus(bytes), c.refused);
    }
    std::string noPrinting = normal;
    noPrinting[2] = static_cast<char>(0x80);  // key 26 clear: a state, not a refusal
    EXPECT_FALSE(CommandRefusedByStatus(noPrinting));
}

TEST(PrinterStatus, GateRulesInOrder) {
    // Keys 4 and 20 together must give the mechanism error, though key 20 alone is plain paper
    // out, so the pair has to be tested first. In the last row key 23 (0x88) excuses the cleared
    // key 26, and the check moves on to key 5, the general error.
    const struct {
        const char* name;
        std::string bytes;
        int severity;
        const char* text;
    } cases[] = {
        {"paper out with mechanism error", Status(0x90, 0x80, 0xC1, 0x80, 0x80, 0x80), kSeverityStop,
         "ErrorCode:PrintingMechanismError\n#Lipsa hartie sau eroare mecanism printare, inlocuiti rola si "
         "apasati "
         "tasta C pe casa."},
        {"Z overdue", Status(0x80, 0x81, 0xC0, 0x80, 0x80, 0x80), kSeverityWait,
         "ErrorCode:DailyZNeedsToBePrinted\n#Trebuie listat raportul Z"},
        {"clock", Status(0x84, 0x80, 0xC0, 0x80, 0x80, 0x80), kSeverityStop,
         "ErrorCode:TheRealTimeClockIsNotSynchronized\n#Ceas real-time nu este sincronizat"},
        {"paper out", Status(0x80, 0x80, 0xC1, 0x80, 0x80, 0x80), kSeverityRetry,
         "ErrorCode:EndOfPaper\n#Lispa hartie. Inlocuiti rola si apasati tasta C pe casa."},
        {"not allowed", Status(0x80, 0x82, 0xC0, 0x80, 0x80, 0x80), kSeverityRetry,
         "ErrorCode:NotAllowedCommand\n#Comanda interzisa sau casa nu este in mod conexiune pc, \nTasta 'M' "
         "pana "
         "ajungeti la 'PC' tasta 9 si CLK."},
        {"printing not allowed", Status(0x80, 0x80, 0x80, 0x80, 0x80, 0x80), kSeverityRetry,
         "ErrorCode:PrintingIsNotAllowed\n#Printarea nu este permisa sau casa nu este in mod conexiune "
         "pc.\nTasta "
         "'M' pana ajungeti la 'PC' tasta 9 si CLK."},
        {"general error", Status(0xA0, 0x80, 0xC0, 0x80, 0x80, 0x80), kSeverityStop,
         "ErrorCode:GeneralError\n#Eroare Generala"},
        {"general error while printing not allowed but receipt open",
         Status(0xA0, 0x80, 0x88, 0x80, 0x80, 0x80), kSeverityStop,
         "ErrorCode:GeneralError\n#Eroare Generala"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FiscalPrinterStatus status;
        status.Update(c.bytes);
        int severity = -5;
        std::string text;
        EXPECT_TRUE(PrinterStateGate(status, severity, text));
        EXPECT_EQ(severity, c.severity);
        EXPECT_EQ(text, c.text);
        std::string same;
        // PrinterStateText must agree with the gate's wording but reports no severity.
        PrinterStateText(status, same);
        EXPECT_EQ(same, c.text);
    }
}

TEST(PrinterStatus, OpenReceiptOrNonFiscalKeepsPrintingAllowed) {
    // Key 26 is clear in both values, which alone would give PrintingIsNotAllowed. Either key
    // excuses it, but only key 23 counts as an open fiscal receipt.
    for (int byte2 : {0x88, 0xA0}) {  // key 23, key 25
        FiscalPrinterStatus status;
        status.Update(Status(0x80, 0x80, byte2, 0x80, 0x80, 0x80));
        int severity = 0;
        std::string text;
        EXPECT_FALSE(PrinterStateGate(status, severity, text)) << text;
        EXPECT_EQ(status.FiscalReceiptOpen(), byte2 == 0x88);
    }
}

}  // namespace
}  // namespace tambo::devicelink
