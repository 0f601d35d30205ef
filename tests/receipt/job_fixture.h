#pragma once

#include <string>
#include <vector>

#include "register_fixture.h"

namespace tambo::receipt::testing {

// FPrint line headers, and a sale line of one piece with the other fields valid.
inline const std::string kSaleHeader = "S,1,______,_,__;";
inline const std::string kDiscountHeader = "C,1,______,_,__;";
inline const std::string kPaymentHeader = "T,1,______,_,__;";
inline const std::string kSubtotalLine = "L,1,______,_,__;;;;;;";

inline std::string SaleLine(const std::string& name, const std::string& price) {
    return kSaleHeader + name + ";" + price + ";1;1;1;1;0;0;buc";
}

// A job runner on the emulated register, ready to run job files, with what it tells the user
// recorded.
class JobFixture : public RegisterFixture {
  protected:
    void SetUp() override {
        RegisterFixture::SetUp();
        StartJobRunner(hooks);
        emu.ClearReceived();
    }

    // What the register fiscalised, in order.
    std::vector<emulator::LedgerEntry> Receipts() const {
        std::vector<emulator::LedgerEntry> fiscal;
        for (const auto& entry : emu.Ledger()) {
            if (entry.kind == "fiscal") {
                fiscal.push_back(entry);
            }
        }
        return fiscal;
    }

    bool SentAnySale() const { return !Frames(48).empty() || !Frames(58).empty(); }

    RecordingHooks hooks;
};

}  // namespace tambo::receipt::testing
