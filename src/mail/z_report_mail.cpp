/*
 * Reads a Z report from the cash register and leaves it in the "OutBox" as a mail job.
 * GenerateZReportForMail first makes sure someone wants Z reports, then creates the job folder,
 * fills it with destinations, body, attachment and subject, and last removes the in-progress
 * marker, which releases it to the sending thread. The two sides share nothing here but that
 * folder, so the order of the steps is what keeps a half-written job from being sent.
 */
#include "mail/z_report_mail.h"

#include <algorithm>
#include <ctime>

#include "base/helpers.h"
#include "base/local_time.h"
#include "base/text.h"
#include "receipt/command_threads.h"

namespace tambo::mail {

namespace {
constexpr char kPrefix[] = "GenerateZReportForMail:";
}

ZReportMail::ZReportMail(base::Settings& settings, base::Logger& log, const base::Clock& clock,
                         DestinationSource destinations)
    : m_settings(settings),
      m_log(log),
      m_clock(clock),
      m_destinations(std::move(destinations)),
      m_folders(log, clock) {}

std::string ZReportMail::Subject(const std::string& zNumber) const {
    // The date is that of this call, not one taken from the report.
    const std::tm tm = base::LocalTime(m_clock.Now());
    char date[16];
    std::strftime(date, sizeof date, "%d.%m.%Y", &tm);
    return m_settings.Get(base::keys::kEMailSubject).GetValue() + " Raport Z " + zNumber + " - " + date;
}

bool ZReportMail::ReadReport(receipt::DeviceSession& session, const std::string& zNumber, std::string& text,
                             std::string& error) {
    devicelink::ComandaDatecs* command = nullptr;
    if (!receipt::SendDeviceLine(session, "153,", command, error)) {
        error = "GetZFromCashRegister Ask Prepare Report :" + error;
        return false;
    }
    // The register is asked to prepare before it is asked for the report. The number goes in
    // twice, parted by the byte 0x08: "12" gives "95,12", that byte, then "12". command now stands
    // for this second request, whose "Answer" is read below.
    if (!receipt::SendDeviceLine(session, "95," + zNumber + "\x08" + zNumber, command, error)) {
        error = "GetZFromCashRegister Ask Report :" + error;
        return false;
    }
    receipt::CommandRunResult result;
    if (!receipt::StreamReportLines(session.link, session.port, command->OutputParameters.ValueOf("Answer"),
                                    {}, {}, result)) {
        error = result.error;
        return false;
    }
    // Lines are appended, so the caller has to pass an empty text.
    for (const std::string& line : result.lines) {
        text += line + "\r\n";
    }
    return true;
}

void ZReportMail::GenerateZReportForMail(receipt::DeviceSession& session, const std::string& zNumber) {
    const std::vector<DestinationEmailAddress> destinations =
        m_destinations ? m_destinations() : std::vector<DestinationEmailAddress>{};
    // Also true for an empty list. Leaving here means that no folder is made and the register is
    // not asked.
    if (std::none_of(destinations.begin(), destinations.end(), [](const auto& d) { return d.zReports; })) {
        return;
    }
    const std::string number = base::Trim(zNumber);
    const std::string name = MakeDocumentName(DocumentKind::ZReport, number);
    MailJob job;
    std::string text;
    std::string error;
    // Until "in_work" goes, last, the sender leaves the job alone; a failure leaves it unsent.
    if (!m_folders.CreateOutBoxFolderDocumentName(name, job, error) ||
        !MailFolders::WriteDestinations(DocumentKind::ZReport, destinations, job.folder, error) ||
        !ReadReport(session, number, text, error)) {
        m_log.LogError(kPrefix + error);
        return;
    }
    // The same text serves as body and as a ".txt" attachment, which ContentTypeOf sends as
    // text/plain.
    if (!MailFolders::WriteBody(job.folder, text, error) ||
        !base::WriteTextFile(text, job.attachments / (name + ".txt"), error) ||
        !MailFolders::WriteSubject(job.folder, Subject(number), error)) {
        m_log.LogError(std::string(kPrefix) + " " + error);
        return;
    }
    if (!MailFolders::DeleteInProgressFile(job.folder, error)) {
        m_log.LogError(kPrefix + error);
    }
}

}  // namespace tambo::mail
