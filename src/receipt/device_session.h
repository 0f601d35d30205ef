#pragma once

#include <string>
#include <string_view>

#include "devicelink/device_link.h"
#include "receipt/vat_rate_table.h"

namespace tambo::receipt {

struct DeviceSession;

// Finds the register's article for a sale, programming a new one when the name is new.
class ArticleLookup {
  public:
    virtual ~ArticleLookup() = default;
    // vatGroup: "1".."5"; unit: as written in the sale line.
    virtual bool FindOrProgramArticle(DeviceSession& session, const std::string& name,
                                      const std::string& vatGroup, const std::string& unit, int& article,
                                      std::string& error) = 0;
};

// One thread's conversation with the register: the shared link (held locked by that thread),
// the port it has open, the article registry and the VAT rates read in this run.
struct DeviceSession {
    devicelink::DeviceLink& link;
    devicelink::Tserial& port;
    ArticleLookup& articles;
    const VatRateTable& vatRates;
};

// Builds a device command line (code, ",", 08h-separated values) with CommandBuilder and
// exchanges it. No receipt logic (no automatic opening); the error is the builder's or the
// exchange's text as it stands.
bool SendDeviceLine(DeviceSession& session, std::string_view line, devicelink::ComandaDatecs*& command,
                    std::string& error);
// The same with flags for this exchange only; the shared command object keeps its own.
bool SendDeviceLine(DeviceSession& session, std::string_view line, devicelink::ComandaDatecs*& command,
                    std::string& error, const devicelink::CallFlags& flags);

}  // namespace tambo::receipt
