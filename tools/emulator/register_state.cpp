/*
 * Builds the register's initial state and converts between calendar dates, seconds and VAT
 * letters. The clock is not stored as a time: the state holds an offset in seconds, which setting
 * the clock computes against the host's local time and reading it adds back, so the clock runs on
 * with the host. Printer options come from one rule table shared by the lookup and the
 * constructor, which gives every option in it a stored default.
 */
#include "emulator/register_state.h"

#include <time.h>

namespace tambo::emulator {
namespace {

std::chrono::seconds HostUtcOffset(std::chrono::system_clock::time_point at) {
    const time_t t = std::chrono::system_clock::to_time_t(at);
    // Zeroed first, so a failed conversion yields an offset of 0. The offset is the one in force
    // at that instant, daylight saving included.
    struct tm local {};
    localtime_r(&t, &local);
    return std::chrono::seconds(local.tm_gmtoff);
}

// Host local time as seconds counted like UTC, so calendar arithmetic needs no time zone.
std::chrono::sys_seconds HostLocalSeconds() {
    const auto now = std::chrono::system_clock::now();
    return std::chrono::floor<std::chrono::seconds>(now) + HostUtcOffset(now);
}

std::chrono::sys_seconds ToSeconds(const CivilTime& time) {
    using namespace std::chrono;
    // A day past the month's end rolls over, 31 April counting as 1 May, but the month must be
    // 1..12.
    const sys_days day = year{time.year} / month{static_cast<unsigned>(time.month)} /
                         std::chrono::day{static_cast<unsigned>(time.day)};
    return day + hours{time.hour} + minutes{time.minute} + seconds{time.second};
}

}  // namespace

RegisterState::RegisterState() {
    textLines[40] = "SC EMULATOR DEMO SRL";
    textLines[41] = "CIF RO12345674";
    textLines[42] = "STR. EXEMPLU NR. 1";
    textLines[43] = "BUCURESTI";
    textLines[44] = "";
    // A register always holds all its departments and units; programming only renames them.
    for (int i = 1; i <= kDepartments; ++i) {
        Department department;
        department.number = i;
        department.name = "DEPARTAMENT " + std::to_string(i);
        departments[i] = department;
    }
    static const char* const kDefaultUnits[] = {"BUC", "KG", "L", "M"};
    for (int i = 1; i <= kUnits; ++i) {
        Unit unit;
        unit.number = i;
        // Units 1 to 4 get the listed names, the rest numbered ones, such as UM5 for i = 5.
        unit.name = i <= 4 ? kDefaultUnits[i - 1] : "UM" + std::to_string(i);
        units[i] = unit;
    }
    systemParameters[14] = "000";
    for (const PrinterOptionRule& rule : PrinterOptionRules()) {
        printerOptions[rule.name] = std::to_string(rule.defaultValue);
    }
}

const std::vector<PrinterOptionRule>& PrinterOptionRules() {
    // Built on the first call, so even a RegisterState with static lifetime finds the table
    // filled.
    static const std::vector<PrinterOptionRule> kRules = {
        {"PrnQuality", 10, 0, 20, true},         {"EmptyLineAfterTotal", 0, 0, 1, true},
        {"DblHeigh_totalinreg", 0, 0, 1, true},  {"Bold_payments", 0, 0, 1, true},
        {"ItemsCount", 0, 0, 1, true},           {"LogoPrint", 0, 0, 1, true},
        {"UserIsVatRegistered", 1, 0, 1, false},  // set when the register is fiscalised
    };
    return kRules;
}

const PrinterOptionRule* FindPrinterOption(std::string_view name) {
    for (const PrinterOptionRule& rule : PrinterOptionRules()) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

CivilTime RegisterNow(const RegisterState& state) {
    using namespace std::chrono;
    const sys_seconds now = HostLocalSeconds() + state.clockOffset;
    // floor rounds down even before 1970, so the time of day left over is never negative.
    const sys_days day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> clock{now - day};
    CivilTime out;
    out.year = static_cast<int>(ymd.year());
    out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    out.hour = static_cast<int>(clock.hours().count());
    out.minute = static_cast<int>(clock.minutes().count());
    out.second = static_cast<int>(clock.seconds().count());
    return out;
}

void SetRegisterTime(RegisterState& state, const CivilTime& time) {
    // With the host at 10:00:00, setting 12:30:00 on the same day stores 9000 seconds.
    state.clockOffset = ToSeconds(time) - HostLocalSeconds();
}

int DayNumber(int year, int month, int day) {
    using namespace std::chrono;
    const sys_days days = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                          std::chrono::day{static_cast<unsigned>(day)};
    return static_cast<int>(days.time_since_epoch().count());
}

char VatLetter(int group) {
    // Group 3 gives 'C'; the blank also stands for numbers outside 1..5.
    return group >= 1 && group <= 4 ? static_cast<char>('A' + group - 1) : ' ';
}

int VatGroupFromLetter(char letter) {
    if (letter >= 'A' && letter <= 'D') {
        return letter - 'A' + 1;
    }
    if (letter >= 'a' && letter <= 'd') {
        return letter - 'a' + 1;
    }
    // Blank is what VatLetter gives for group 5; E is accepted as well.
    if (letter == ' ' || letter == 'E' || letter == 'e') {
        return kExemptGroup;
    }
    return 0;
}

}  // namespace tambo::emulator
