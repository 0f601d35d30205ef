#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "mail/destinations.h"
#include "mail/mail_folders.h"
#include "receipt/device_session.h"

namespace tambo::mail {

// The Z report just printed, read again from the register as text and queued as a mail for the
// destinations that take Z reports. Runs on the thread that printed the report, on its open link
// and under its lock; every failure only goes to the error log.
class ZReportMail {
  public:
    // A copy of the destinations, taken where the list lives (the main thread).
    using DestinationSource = std::function<std::vector<DestinationEmailAddress>()>;

    ZReportMail(base::Settings& settings, base::Logger& log, const base::Clock& clock,
                DestinationSource destinations);

    void GenerateZReportForMail(receipt::DeviceSession& session, const std::string& zNumber);

  private:
    bool ReadReport(receipt::DeviceSession& session, const std::string& zNumber, std::string& text,
                    std::string& error);
    std::string Subject(const std::string& zNumber) const;

    base::Settings& m_settings;
    base::Logger& m_log;
    const base::Clock& m_clock;
    DestinationSource m_destinations;
    MailFolders m_folders;
};

}  // namespace tambo::mail
