#pragma once

#include <string>

#include "devicelink/device_link.h"
#include "devicelink/tserial.h"
#include "fuzz_support.h"
#include "receipt/device_session.h"
#include "receipt/vat_rate_table.h"

namespace tambo::fuzz {

// The article registry programs the register; here every name is article 12.
class FixedArticle final : public receipt::ArticleLookup {
  public:
    bool FindOrProgramArticle(receipt::DeviceSession&, const std::string& name, const std::string& vatGroup,
                              const std::string&, int& article, std::string& error) override {
        if (name.empty() || vatGroup.empty()) {
            error = "no article for an empty name or VAT group";
            return false;
        }
        article = 12;
        return true;
    }
};

// A session whose port is never opened: building commands sends nothing.
struct SessionFixture {
    SessionFixture() : link(install.settings, install.log) {
        rates.rates = {"19.00", "9.00", "5.00", "0.00"};
        rates.requested = true;
    }

    receipt::DeviceSession Session() { return receipt::DeviceSession{link, port, articles, rates}; }

    Installation install;
    devicelink::DeviceLink link;
    devicelink::Tserial port;
    FixedArticle articles;
    receipt::VatRateTable rates;
};

}  // namespace tambo::fuzz
