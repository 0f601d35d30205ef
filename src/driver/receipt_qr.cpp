/*
 * Prints a QR code for a closed fiscal receipt by loading it into the register as a logo and
 * printing a short non-fiscal receipt. The receipt number comes from the close answer, the time
 * and Z number from two queries, and together with the serial they form the QR text. That text
 * becomes a module matrix, then raster lines sent one by one. The logo must be switched off
 * afterwards, or later receipts would carry it too.
 */
#include "driver/receipt_qr.h"

#include <qrencode.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

#include "base/text.h"
#include "devicelink/comanda_datecs.h"

namespace tambo::driver {

namespace {

constexpr int kRasterDots = 384;
// 384 dots make 48 bytes, sent as 96 hex digits a row.
constexpr int kRowBytes = kRasterDots / 8;
constexpr int kDotsPerModule = 3;
// At 3 dots a module, 144 rows hold at most 48 modules. QR sizes grow in steps of 4, so 45 modules
// (135 rows) fit and 49 (147 rows) do not.
constexpr int kMaxLogoRows = 144;
// The literal is split after \x08 because a hex escape takes in all hex digits that follow, and
// the zeros would become part of it. P14 carries the logo height, so zero rows switch it off.
constexpr std::string_view kLogoOffLine =
    "150,P14\x08"
    "000";
constexpr std::string_view kPrintModeLine =
    "150,P17\x08"
    "04";

// The library allocates the code, so its own function has to free it.
struct QrCodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

std::string HexUpper(const std::array<std::uint8_t, kRowBytes>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

// Left-padded with zeros to at least `width` digits; longer numbers keep all their digits.
std::string Padded(int value, size_t width) {
    // Widened before the sign is dropped, since the lowest int has no positive counterpart in int.
    const long long wide = value;
    std::string digits = std::to_string(wide < 0 ? -wide : wide);
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return (wide < 0 ? "-" : "") + digits;
}

bool ParseAnswerInt(const devicelink::ComandaDatecs& command, std::string_view name, int& value) {
    return base::ParseInt(base::Trim(command.OutputParameters.ValueOf(name)), value);
}

// Closes a non-fiscal receipt left open and switches the logo off; always false.
bool CleanUpAfterLogo(receipt::JobRunner& runner, bool nonFiscalOpen) {
    devicelink::ComandaDatecs* command = nullptr;
    // Errors of the cleanup are dropped so that the caller's error keeps telling the first
    // failure.
    std::string ignored;
    if (nonFiscalOpen) {
        runner.SendJobLine("39,", command, true, ignored);
    }
    runner.SendJobLine(kLogoOffLine, command, true, ignored);
    return false;
}

}  // namespace

// Reads day, month and a year counted from 2000, so "31-12-24 18:05:09" becomes 2024. On failure
// the time may be partly filled and must not be used.
bool ParseQrDateTime(const std::string& text, QrDateTime& time, std::string& error) {
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &time.day, &time.month, &time.year, &time.hour,
                    &time.minute, &time.second) != 6) {
        error = "Format data/ora Daisy invalid: " + text;
        return false;
    }
    // The upper limit keeps the full year at 9999 or below, four digits as the QR text expects.
    const bool yearInRange = time.year >= 0 && time.year <= 7999;
    if (yearInRange) {
        time.year += 2000;
    }
    // Checked before the calendar types see them: they keep only a byte of day and month.
    const bool inRange =
        yearInRange && time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= 31;
    // The ranges alone would let 30 February through; ok() knows month lengths and leap years, so
    // 29-02-24 passes and 29-02-23 fails.
    if (!inRange || !std::chrono::year_month_day{std::chrono::year{time.year},
                                                 std::chrono::month{static_cast<unsigned>(time.month)},
                                                 std::chrono::day{static_cast<unsigned>(time.day)}}
                         .ok()) {
        error = "Data/ora Daisy invalida: data inexistenta " + Padded(time.day, 2) + "." +
                Padded(time.month, 2) + "." + std::to_string(time.year);
        return false;
    }
    if (time.hour < 0 || time.hour > 23 || time.minute < 0 || time.minute > 59 || time.second < 0 ||
        time.second > 59) {
        error = "Data/ora Daisy invalida: ora inexistenta " + Padded(time.hour, 2) + ":" +
                Padded(time.minute, 2) + ":" + Padded(time.second, 2);
        return false;
    }
    return true;
}

bool BuildQrMatrix(std::string_view text, TQRMatrix& matrix, std::string& error) {
    matrix = TQRMatrix{};
    if (text.empty()) {
        error = "Textul QR este gol.";
        return false;
    }
    const std::string utf8 = base::AnsiToUtf8(text);
    // Version 0 lets the library choose the smallest size that fits, and level L, the lowest error
    // correction, keeps the code small enough for the raster.
    const std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeString8bit(utf8.c_str(), 0, QR_ECLEVEL_L));
    if (code == nullptr) {
        error = "Biblioteca QR nu a putut genera codul.";
        return false;
    }
    try {
        const size_t count = static_cast<size_t>(code->width) * static_cast<size_t>(code->width);
        matrix.Modules.resize(count);
        for (size_t i = 0; i < count; ++i) {
            // The library keeps other flags in the higher bits of each byte; bit 0 alone tells
            // dark from light.
            matrix.Modules[i] = code->data[i] & 1;
        }
        // Width is set after the modules are filled, so a failed build leaves an empty matrix.
        matrix.Width = code->width;
    } catch (const std::bad_alloc&) {
        matrix = TQRMatrix{};
        error = "Memorie insuficienta pentru matricea QR.";
        return false;
    }
    return true;
}

bool BuildQrLogoLines(std::string_view text, std::vector<std::string>& lines, int& rows, std::string& error) {
    lines.clear();
    rows = 0;
    TQRMatrix matrix;
    if (!BuildQrMatrix(text, matrix, error)) {
        return false;
    }
    const int height = kDotsPerModule * matrix.Width;
    if (height > kMaxLogoRows) {
        error = "QR-ul nu incape in rasterul logo Daisy.";
        return false;
    }
    // Centres the code across the paper: 29 modules are 87 dots wide, which leaves a margin of 148
    // dots on the left.
    const int margin = (kRasterDots - height) / 2;
    for (int r = 0; r < height; ++r) {
        std::array<std::uint8_t, kRowBytes> row{};
        const int y = r / kDotsPerModule;
        for (int x = 0; x < matrix.Width; ++x) {
            if (!matrix.Dark(x, y)) {
                continue;
            }
            for (int dot = margin + kDotsPerModule * x; dot < margin + kDotsPerModule * (x + 1); ++dot) {
                // The leftmost dot is the highest bit of its byte: dot 148 falls in byte 18 and
                // sets 0x08.
                row[static_cast<size_t>(dot / 8)] |= static_cast<std::uint8_t>(0x80 >> (dot % 8));
            }
        }
        lines.push_back("115," + std::to_string(r) + "\x08" + HexUpper(row));
    }
    // The height follows the rows, so the logo is switched on once its whole raster has been sent.
    lines.push_back("150,P14\x08" + std::to_string(height));
    lines.push_back("43,L1");
    rows = height;
    return true;
}

std::string ComposeQrText(const std::string& serial, int year, int month, int day, int hour, int minute,
                          int second, int zPeriod, int receiptNumber) {
    const std::string y = Padded(year, 4), mo = Padded(month, 2), d = Padded(day, 2);
    const std::string h = Padded(hour, 2), mi = Padded(minute, 2), s = Padded(second, 2);
    const std::string t = y + "-" + mo + "-" + d + "T" + h + ":" + mi + ":" + s;
    // The id joins serial, date, time, Z period and receipt number without separators. Period 42
    // and receipt 7 end it with "00420007"; numbers above 9999 make it longer.
    const std::string idB = serial + y + mo + d + h + mi + s + Padded(zPeriod, 4) + Padded(receiptNumber, 4);
    return R"({"t":")" + t + R"(","idB":")" + idB + R"(","sf":")" + serial + R"("})";
}

bool PrintReceiptQr(receipt::JobRunner& runner, const devicelink::ComandaDatecs* closeCommand,
                    const std::string& deviceSerial, receipt::ReceiptHooks& hooks, std::string& error) {
    if (closeCommand == nullptr) {
        error = "Lipseste raspunsul comenzii 56.";
        return false;
    }
    // Read before anything is sent: the command objects are shared and reused.
    int receiptNumber = 0;
    if (!ParseAnswerInt(*closeCommand, "FiscReceipt", receiptNumber)) {
        error = "Nu pot determina numarul bonului fiscal.";
        return false;
    }

    devicelink::ComandaDatecs* command = nullptr;
    if (!runner.SendJobLine("62,", command, true, error)) {
        return false;
    }
    // Copied out because the next command may reuse the object behind the pointer.
    const std::string dateTime = command != nullptr ? command->OutputParameters.ValueOf("DateTime") : "";
    if (dateTime.empty()) {
        error = "Comanda 62 nu a returnat data si ora.";
        return false;
    }
    QrDateTime time;
    if (!ParseQrDateTime(dateTime, time, error)) {
        return false;
    }

    if (!runner.SendJobLine("64,", command, true, error)) {
        return false;
    }
    int lastZ = 0;
    if (command == nullptr || !ParseAnswerInt(*command, "Number", lastZ)) {
        error = "Nu pot determina numarul Z curent.";
        return false;
    }
    // The answer gives the last closed Z, while the receipt belongs to the period still open: 41
    // gives 42.
    const int zPeriod = lastZ + 1;

    const std::string text = ComposeQrText(deviceSerial, time.year, time.month, time.day, time.hour,
                                           time.minute, time.second, zPeriod, receiptNumber);
    std::vector<std::string> lines;
    int rows = 0;
    // The whole raster is built before the first upload, so a text that does not fit fails with
    // the register's logo untouched.
    if (!BuildQrLogoLines(text, lines, rows, error)) {
        return false;
    }

    for (const std::string& line : lines) {
        if (!runner.SendJobLine(line, command, true, error)) {
            // A partly uploaded logo keeps its old height; the next job's preparation zeroes it.
            return false;
        }
    }
    // The logo is on from here: a failure switches it off again, so receipts do not print it.
    std::string ignored;
    // A refused print mode does not stop the QR; its error is ignored.
    runner.SendJobLine(kPrintModeLine, command, true, ignored);
    // The flag passed to the cleanup tells whether a non-fiscal receipt may be open: not when
    // opening it failed, but yes when closing it did.
    if (!runner.SendJobLine("38,", command, true, error)) {
        return CleanUpAfterLogo(runner, false);
    }
    if (!runner.SendJobLine("39,", command, true, error)) {
        return CleanUpAfterLogo(runner, true);
    }
    // Should this fail, the cleanup tries once more. The result is still false, although the QR is
    // already on paper by then.
    if (!runner.SendJobLine(kLogoOffLine, command, true, error)) {
        return CleanUpAfterLogo(runner, false);
    }

    hooks.Log("QR Daisy tiparit | Z=" + std::to_string(zPeriod) + " | Bon=" + std::to_string(receiptNumber),
              base::EventKind::Success);
    return true;
}

}  // namespace tambo::driver
