#pragma once
// The emulated register's fiscal memory around March 2024, for the export tests.
#include <vector>

#include "emulator/emulator.h"

namespace tambo::xmlexport {

inline emulator::ZReport ZReportAt(int number, emulator::CivilTime at, const char* groupA) {
    emulator::ZReport report;
    report.number = number;
    report.at = at;
    report.totals[0] = *base::Money::Parse(groupA);
    report.fiscalReceipts = number * 2;
    return report;
}

// Z 1 closes February (leap day), Z 2 and 3 are March's (the 31st in its last second), Z 4 is
// April's first.
inline void StoreZReportsAroundMarch2024(emulator::Emulator& emulator) {
    emulator.ModifyState([](emulator::RegisterState& state) {
        state.zReports = {
            ZReportAt(1, {2024, 2, 29, 20, 0, 0}, "10.00"), ZReportAt(2, {2024, 3, 1, 8, 0, 0}, "20.50"),
            ZReportAt(3, {2024, 3, 31, 23, 59, 59}, "30.25"), ZReportAt(4, {2024, 4, 1, 0, 0, 0}, "40.00")};
        state.zCounter = 4;
    });
}

}  // namespace tambo::xmlexport
