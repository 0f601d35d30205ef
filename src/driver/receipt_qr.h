#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "receipt/job_runner.h"

namespace tambo::driver {

struct TQRMatrix {
    int Width = 0;
    std::vector<std::uint8_t> Modules;  // Width * Width, row by row, 1 = dark

    bool Dark(int x, int y) const {
        return x >= 0 && y >= 0 && x < Width && y < Width &&
               Modules[static_cast<size_t>(y) * static_cast<size_t>(Width) + static_cast<size_t>(x)] != 0;
    }
};

bool BuildQrMatrix(std::string_view text, TQRMatrix& matrix, std::string& error);
// The logo rows ("115," + row + 08h + 96 hex digits), then "150,P14" 08h + rows and "43,L1".
bool BuildQrLogoLines(std::string_view text, std::vector<std::string>& lines, int& rows, std::string& error);

// The answer "DateTime" of "62," ("dd-mm-yy hh:mm:ss", two-digit year).
struct QrDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// error: "Format data/ora Daisy invalid: " + text, or "Data/ora Daisy invalida: " + reason.
bool ParseQrDateTime(const std::string& dateTime, QrDateTime& time, std::string& error);

// {"t":"yyyy-mm-ddThh:nn:ss","idB":"<serial><yyyymmddhhnnss><Z><receipt>","sf":"<serial>"},
// with Z and receipt left-padded with zeros to at least 4 digits.
std::string ComposeQrText(const std::string& serial, int year, int month, int day, int hour, int minute,
                          int second, int zPeriod, int receiptNumber);

// After a closed fiscal receipt: draws its QR code as the logo, prints it on a non-fiscal
// receipt and switches the logo off again. Every line goes with the caller-handles-errors flag.
bool PrintReceiptQr(receipt::JobRunner& runner, const devicelink::ComandaDatecs* closeCommand,
                    const std::string& deviceSerial, receipt::ReceiptHooks& hooks, std::string& error);

}  // namespace tambo::driver
