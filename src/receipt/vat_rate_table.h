#pragma once

#include <array>
#include <string>

namespace tambo::receipt {

// "100.02" marks a rate that is not active on the register.
inline constexpr const char* kInactiveVatRate = "100.02";

// The register's four active VAT rates TaxA..TaxD as read with command 97, and whether they
// were asked for in this run (set when asked, whatever the answer).
struct VatRateTable {
    std::array<std::string, 4> rates;
    bool requested = false;
};

}  // namespace tambo::receipt
