#pragma once

#include <array>
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/money.h"

namespace tambo::emulator {

using base::Money;

// VAT groups 1..4 are the rates TaxA..TaxD, group 5 sells without VAT.
inline constexpr int kVatGroups = 5;
inline constexpr int kExemptGroup = 5;
// Payment modes 1..9 in the order the day information reports them; 3 is cash.
inline constexpr int kPaymentModes = 9;
inline constexpr int kCashMode = 3;
inline constexpr int kDepartments = 99;
inline constexpr int kUnits = 20;
inline constexpr int kFiscalMemoryRecords = 1800;
inline constexpr char kInactiveRate[] = "100.02";

// What the register printed and closed, in order; tests read it to see what a receipt did.
struct LedgerEntry {
    // "fiscal", "non_fiscal", "z_report", "x_report", "cash_in", "cash_out", "cancelled", "report"
    std::string kind;
    std::vector<std::string> lines;
    std::string total;  // fixed two decimals; empty for documents without an amount
    int number = 0;     // fiscal receipt number, Z number or document number
};

// An option read and written by name with command 255; values are whole numbers.
struct PrinterOptionRule {
    const char* name;
    int defaultValue;
    int min;
    int max;
    bool writable;
};

// The options the register knows, with their defaults and ranges.
const std::vector<PrinterOptionRule>& PrinterOptionRules();
// Exact name, as the register spells it; nullptr for an unknown option.
const PrinterOptionRule* FindPrinterOption(std::string_view name);

// The register's own calendar time, independent of the time zone of the host.
struct CivilTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

struct Article {
    int number = 0;
    char taxGroup = 'A';
    Money price;
    std::string name;
    std::string barcode;
    int department = 0;
    Money soldQuantity;
    Money soldAmount;
    Money stock;
};

struct Department {
    int number = 0;
    std::string name;
    int vatGroup = 1;  // 1..5
    Money price;
    int maxDigits = 9;
    int unit = 1;
    Money quantity;
    Money total;
    Money periodQuantity;
    Money periodTotal;
};

struct Unit {
    int number = 0;
    std::string name;
    int decimals = 3;
};

// One daily closure as the fiscal memory keeps it.
struct ZReport {
    int number = 0;
    CivilTime at;
    std::array<Money, kVatGroups> totals{};  // per VAT group, index 0 = group 1
    int fiscalReceipts = 0;
};

enum class ReceiptKind { None, Fiscal, NonFiscal };

struct OpenReceipt {
    ReceiptKind kind = ReceiptKind::None;
    int number = 0;
    int operatorNumber = 0;
    std::vector<std::string> lines;
    std::array<Money, kVatGroups> groupTotals{};
    Money total;
    Money paid;
    bool paymentStarted = false;
    std::array<Money, kPaymentModes> payments{};  // net of change, per mode
    int sales = 0;
};

// A report sent as text lines, one per 11h byte, after its first line answered the request.
struct ReportStream {
    bool prepared = false;  // the computer asked for the next report as text
    bool active = false;
    std::vector<std::string> lines;  // wire form, each ending with 0Ah, end marker included
    size_t next = 0;
    int sequence = 0;
    int command = 0;
};

struct RegisterState {
    std::string firmware = "ED311 1.00 15Jan19";
    std::string checksum = "7A3F";
    std::string switches = "00000000";
    std::string country = "RO";
    std::string serialNumber = "DY412345";

    bool paperOut = false;
    bool zOverdue = false;
    bool printingAllowed = true;         // key 26; clear while the register is not in PC mode
    std::string operatorPassword = "1";  // the one password every operator opens receipts with

    std::array<std::string, 4> vatRates{"19.00", "9.00", "5.00", "0.00"};

    Money cash;
    Money dayCashIn;
    Money dayCashOut;
    std::array<Money, kVatGroups> dayTotals{};
    std::array<Money, kPaymentModes> dayPayments{};
    int dayFiscalReceipts = 0;
    bool daySales = false;  // programming departments, units and rates waits for the next Z

    int zCounter = 0;        // number of the last Z report
    int documents = 0;       // every printed document
    int fiscalReceipts = 0;  // fiscal receipts, cancelled ones included
    int invoices = 0;

    OpenReceipt receipt;
    ReportStream stream;

    std::map<int, std::string> textLines;  // header lines 40..44 and the other programmable texts
    std::map<int, Article> articles;
    int lastArticleRead = 0;
    std::map<int, Department> departments;
    std::map<int, Unit> units;
    std::map<int, std::string> logoRows;  // upper-case hexadecimal, 96 digits a row
    std::map<int, std::string> systemParameters;
    std::map<char, std::string> clicheOptions;
    std::map<std::string, std::string> printerOptions;  // by name, as command 255 answers them
    bool logoLoading = false;  // a logo transfer began with START and has not been stored yet
    std::string logoText;      // Base64 received since START
    std::string logoBitmap;    // the BMP file of the last complete logo transfer
    int settingsUpdates = 0;   // how often the register took its new settings and logo (UPDATE)

    std::vector<ZReport> zReports;
    std::vector<LedgerEntry> ledger;

    // Added to the host's local time to give the register's clock.
    std::chrono::seconds clockOffset{0};

    RegisterState();
};

CivilTime RegisterNow(const RegisterState& state);
// Moves the register's clock so that it reads `time` now and runs on from there.
void SetRegisterTime(RegisterState& state, const CivilTime& time);
// Days since 1970-01-01 of a calendar date, for comparing dates of the fiscal memory.
int DayNumber(int year, int month, int day);

char VatLetter(int group);            // 'A'..'D', ' ' for the group without VAT
int VatGroupFromLetter(char letter);  // 0 when not a group letter

}  // namespace tambo::emulator
