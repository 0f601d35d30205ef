#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "mail/destinations.h"
#include "mail/mail_folders.h"

namespace tambo::xmlexport {

inline constexpr char kTempXmlFolder[] = "TEMP_XML";
inline constexpr char kDeclarationPdfName[] = "A4200_De_Semnat.p7b.pdf";

// The automatic monthly export's bookkeeping, on the main thread: its temporary folder, the
// mail jobs it leaves for the sender, "DateLastAutoXML" and the automatic-export flag, which
// every ending clears. A job is released (its "in_work" removed) only once it is complete, and
// "DateLastAutoXML" moves only when a job was released or the month gave no file at all.
class AutoExportMail {
  public:
    using DestinationSource = std::function<std::vector<mail::DestinationEmailAddress>()>;
    // Leaves "A4200_De_Semnat.p7b.pdf" in the folder it is given, or fails with the reason.
    using PdfMaker = std::function<bool(const std::filesystem::path& folder, std::string& error)>;

    AutoExportMail(base::Settings& settings, base::Logger& log, const base::Clock& clock,
                   DestinationSource destinations, PdfMaker makePdf);

    void SetAutomaticExport(bool on) { m_automatic = on; }
    // Steps of the mail's making (the declaration, the archive, the queued mail) as they start.
    void SetStageListener(std::function<void(const std::string&)> listener) { m_stage = std::move(listener); }
    bool AutomaticExport() const { return m_automatic; }

    // Whether any destination takes the monthly export.
    bool HasMonthlyDestination() const {
        std::vector<mail::DestinationEmailAddress> destinations;
        return AnyMonthlyDestination(destinations);
    }
    // "TEMP_XML" in the mail root, emptied: deleted with its contents and made again.
    bool ClearXMLTempFolder(std::filesystem::path& folder, std::string& error);
    void FinishedXMLFileExtractSuccess(int month, int year);
    void FinishedEmailXMLNoReports(int month, int year);
    // The automatic export ended with an error.
    void FinishedWithError(const std::string& error);

  private:
    bool TempFolder(std::filesystem::path& folder, std::string& error);
    bool AnyMonthlyDestination(std::vector<mail::DestinationEmailAddress>& destinations) const;
    bool CreateJob(int month, int year, const std::vector<mail::DestinationEmailAddress>& destinations,
                   mail::MailJob& job, std::string& error);
    std::string Subject(int month, int year) const;
    void MarkMonthDone(int month, int year);
    void Stage(const std::string& text) const {
        if (m_stage) {
            m_stage(text);
        }
    }

    base::Settings& m_settings;
    base::Logger& m_log;
    mail::MailFolders m_folders;
    DestinationSource m_destinations;
    PdfMaker m_makePdf;
    std::function<void(const std::string&)> m_stage;
    bool m_automatic = false;
};

}  // namespace tambo::xmlexport
