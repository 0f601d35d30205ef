// The scan thread's side of the job journal: a job goes on record before its first line goes
// out, its record follows it to the close, and whatever the last run left on record is settled
// against the register before any other job runs.
#include "base/logging.h"
#include "driver/job_settlement.h"
#include "driver/scan_thread.h"

namespace tambo::driver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrintingStopped = "Printare Oprita";
constexpr const char* kUnfiledCaption = "Bon nemutat";

}  // namespace

bool Thread_scanare::JournalReady(std::string& error) {
    return m_journal.Loaded() || m_journal.Load(error);
}

bool Thread_scanare::BeginJournal(const fs::path& job, std::string& error) {
    error.clear();
    if (!JournalReady(error)) {
        return false;
    }
    // Cleaned now rather than when the job runs, so the file on record is the file that runs.
    std::string ignored;
    receipt::RemoveMessagesFromFile(job, ignored);
    JournalEntry entry;
    entry.path = job;
    if (!RegularFileIdentity(job, entry.file)) {
        return false;  // gone meanwhile: nothing to run
    }
    std::vector<JobLine> lines;
    ReadJobLines(m_link.Log(), job, lines);
    entry.parts = ClassifyJob(*m_session, lines);
    if (!ReadRegisterCounters(*m_session, entry.before, error)) {
        error = "Contoarele casei nu pot fi citite, bonul asteapta: " + error;
        return false;
    }
    return m_journal.Begin(entry, error);
}

void Thread_scanare::MarkClosing() {
    if (!m_runner->State().status.FiscalReceiptOpen()) {
        return;  // nothing for CloseReceipt to send
    }
    std::string error;
    const devicelink::ComandaDatecs* open = m_link.Commands().CommandWithCommandCode(48, error);
    const std::string allreceipt = open ? open->OutputParameters.ValueOf("Allreceipt") : std::string();
    const std::string fiscReceipt = open ? open->OutputParameters.ValueOf("FiscReceipt") : std::string();
    if (!m_journal.SetStep(JobStep::Closing, allreceipt, fiscReceipt, error)) {
        // Not fatal: a receipt that gets closed still shows in the day's payment totals.
        m_link.Log().LogError(error);
    }
}

void Thread_scanare::MarkFailed() {
    std::string error;
    if (!m_journal.SetStep(JobStep::Failed, {}, {}, error)) {
        m_link.Log().LogError(error);
    }
}

bool Thread_scanare::LeftForSettlement(const fs::path& job, const std::string& error) {
    // Only a job whose caller handles errors gives up on a lost answer; that line may have printed
    // or moved cash, and its caller would send it again if told it failed.
    if (!m_runner->LastLineUnanswered()) {
        return false;
    }
    Log(error + "\nCasa nu a raspuns: bonul " + job.filename().string() +
            " ramane in folder pana cand casa arata daca a fost printat",
        base::EventKind::Error);
    return true;
}

void Thread_scanare::FileAndForget(const fs::path& job, bool failed) {
    const FileOutcome outcome = FileJob(job.parent_path(), job, failed, *this, m_filing);
    FiledJob filed{job.filename().string(), failed, outcome != FileOutcome::Kept, {}, {}};
    if (m_sent && m_sent->path == job) {
        filed.waitedSeconds = m_sent->waitedSeconds;
        filed.ranSeconds = static_cast<double>(m_clock.SteadyMs() - m_sent->sentMs) / 1000.0;
    }
    m_sent.reset();
    m_owner.JobFiled(filed);
    std::string error;
    if (outcome != FileOutcome::Kept) {
        if (!m_journal.Finish(error)) {
            Log(error, base::EventKind::Error);
        }
        return;
    }
    UnfiledJob unfiled{job, {}, !failed};
    RegularFileIdentity(job, unfiled.file);
    if (!m_journal.FinishUnfiled(unfiled, error)) {
        Log(error, base::EventKind::Error);
    }
    const std::string name = job.filename().string();
    const std::string text = "Bonul " + name + (failed ? " nu a fost printat (eroare)" : " a fost printat") +
                             ", dar nu a putut fi mutat in " + (failed ? kBonERR : kBonOK) +
                             " si nici sters din folderul de scanare. Nu va fi trimis din nou; "
                             "mutati-l sau stergeti-l manual.";
    Log(text, base::EventKind::Error);
    Notify(text, kUnfiledCaption, base::NotifyLevel::Error);
}

void Thread_scanare::FileSettledJob(const JournalEntry& entry, bool printed, const std::string& why) {
    Log(why, printed ? base::EventKind::Success : base::EventKind::Error);
    if (!printed) {
        Notify(why, kPrintingStopped, base::NotifyLevel::Error);
    }
    FileAndForget(entry.path, !printed);
}

bool Thread_scanare::SettleUnfinishedJob() {
    std::string error;
    if (!JournalReady(error)) {
        Log(error, base::EventKind::Error);
        Notify(error, kPrintingStopped, base::NotifyLevel::Error);
        return false;
    }
    if (!m_journal.Current()) {
        return true;
    }
    const JournalEntry entry = *m_journal.Current();
    FileIdentity file;
    if (!RegularFileIdentity(entry.path, file) || !file.SameFile(entry.file)) {
        // Filed before its record was cleared; a file of that name now is a new job.
        if (!m_journal.Finish(error)) {
            Log(error, base::EventKind::Error);
            return false;
        }
        return true;
    }
    RegisterNow now;
    const devicelink::FiscalPrinterStatus& status = m_runner->State().status;
    now.fiscalReceiptOpen = status.FiscalReceiptOpen();
    now.nonFiscalReceiptOpen = status.IsSet(25);
    if (!ReadRegisterCounters(*m_session, now.counters, error)) {
        Log("Bon intrerupt, contoarele casei nu pot fi citite: " + error, base::EventKind::Error);
        return false;
    }
    const Verdict verdict = SettleJob(entry, now);
    if (now.fiscalReceiptOpen) {
        devicelink::ComandaDatecs* cancel = nullptr;
        if (!m_runner->SendJobLine("130,", cancel, true, error)) {
            Log(error, base::EventKind::Error);
            return false;
        }
    }
    const std::string name = entry.path.filename().string();
    switch (verdict) {
        case Verdict::RunAgain:
            Log("Bonul " + name + " a fost intrerupt inainte sa fie printat; se trimite din nou",
                base::EventKind::Plain);
            if (!m_journal.Finish(error)) {
                Log(error, base::EventKind::Error);
                return false;
            }
            return true;
        case Verdict::Printed: {
            const auto answer = SettledAnswerCommand(m_link.Commands(), entry, now);
            WriteAnswerForLastCommand(*m_session, entry.path.parent_path(), name, answer.get(),
                                      m_deviceSerial);
            FileSettledJob(entry, true,
                           "Bonul " + name + " fusese printat inainte de oprire; nu se trimite din nou");
            return true;
        }
        case Verdict::Failed:
            FileAndForget(entry.path, true);
            return true;
        case Verdict::PartlyPrinted:
            FileSettledJob(entry, false,
                           "Bonul " + name +
                               " a fost printat doar in parte inainte de oprire si nu se trimite din nou. "
                               "Verificati pe casa de marcat ce s-a printat.");
            return true;
    }
    return true;
}

}  // namespace tambo::driver
