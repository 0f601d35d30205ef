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

std::string Thread_scanare::JournalProblem() const {
    std::lock_guard lock(m_journalProblemLock);
    return m_journalProblem;
}

void Thread_scanare::JournalWritten(bool ok, const std::string& error) {
    std::lock_guard lock(m_journalProblemLock);
    m_journalProblem = ok ? std::string() : error;
}

bool Thread_scanare::JournalReady(std::string& error) {
    if (m_journal.Loaded()) {
        return true;
    }
    const bool loaded = m_journal.Load(error);
    JournalWritten(loaded, error);
    return loaded;
}

bool Thread_scanare::BeginJournal(const receipt::JobFile& job, std::string& error) {
    error.clear();
    if (!JournalReady(error)) {
        return false;
    }
    JournalEntry entry;
    entry.path = job.path;
    entry.file = job.identity;
    entry.name = job.name;
    entry.runs = job.runs;
    entry.callerHandlesErrors = job.callerHandlesErrors;
    // The same lines the run takes: the record describes the job that runs.
    entry.parts = ClassifyJob(*m_session, JobLinesOf(job));
    // Receipts alone need no counters; cash, reports and other documents are told by them.
    entry.counted = entry.parts.order.find_first_not_of('F') != std::string::npos;
    if (entry.counted && !ReadRegisterCounters(*m_session, entry.before, error)) {
        error = "Contoarele casei nu pot fi citite, bonul asteapta: " + error;
        return false;
    }
    const bool written = m_journal.Begin(entry, error);
    JournalWritten(written, error);
    return written;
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

bool Thread_scanare::LeftForSettlement(const receipt::JobFile& job, const std::string& error) {
    // The line may have printed or moved cash, and the register could not be asked: the record
    // and the register's counters settle it at the next pass.
    if (!m_runner->LastLineUnanswered()) {
        return false;
    }
    Log(error + "\nCasa nu a raspuns: bonul " + job.name +
            " ramane in lucru pana cand casa arata daca a fost printat",
        base::EventKind::Error);
    return true;
}

void Thread_scanare::FileAndForget(const JobFolderSet& folders, const receipt::JobFile& job, bool failed) {
    const FileOutcome outcome = FileJob(folders, job, failed, *this, m_filing);
    const fs::path path = job.path;
    const std::string name = job.name;
    FiledJob filed{name, failed, outcome != FileOutcome::Kept, {}, {}};
    if (m_sent && m_sent->path == path) {
        filed.waitedSeconds = m_sent->waitedSeconds;
        filed.ranSeconds = static_cast<double>(m_clock.SteadyMs() - m_sent->sentMs) / 1000.0;
    }
    m_sent.reset();
    UnfiledJob unfiled{path, job.identity, !failed};
    m_claims.Forget(path);  // `job` is gone from here on
    m_owner.JobFiled(filed);
    std::string error;
    if (outcome != FileOutcome::Kept) {
        if (m_journal.Current() && !m_journal.Finish(error)) {
            Log(error, base::EventKind::Error);
        }
        return;
    }
    RegularFileIdentity(path, unfiled.file);
    if (!m_journal.FinishUnfiled(unfiled, error)) {
        Log(error, base::EventKind::Error);
    }
    const std::string text = "Bonul " + name + (failed ? " nu a fost printat (eroare)" : " a fost printat") +
                             ", dar nu a putut fi mutat in " + (failed ? kBonERR : kBonOK) +
                             ". Nu va fi trimis din nou; ramane in " + path.parent_path().string() +
                             " si se muta de indata ce folderul il primeste.";
    Log(text, base::EventKind::Error);
    Notify(text, kUnfiledCaption, base::NotifyLevel::Error);
}

void Thread_scanare::RetryUnfiled(const JobFolderSet& folders) {
    std::string error;
    if (m_journal.Unfiled().empty() || !m_journal.ForgetChangedUnfiled(error)) {
        return;
    }
    const std::vector<UnfiledJob> unfiled = m_journal.Unfiled();
    receipt::ReceiptHooks quiet;  // the first try told why
    for (const UnfiledJob& entry : unfiled) {
        receipt::JobFile job;  // its echo file, if any, was written at the first try
        job.path = entry.path;
        job.name = entry.path.filename().string();
        if (FileJob(folders, job, !entry.printed, quiet, m_filing) == FileOutcome::Moved) {
            Log("Bonul " + job.name + " a fost mutat in " + (entry.printed ? kBonOK : kBonERR),
                base::EventKind::Success);
            if (!m_journal.ForgetUnfiled(entry.path, error)) {
                Log(error, base::EventKind::Error);
            }
        }
    }
}

void Thread_scanare::FileSettledJob(const JobFolderSet& folders, const receipt::JobFile& job, bool printed,
                                    const std::string& why) {
    Log(why, printed ? base::EventKind::Success : base::EventKind::Error);
    if (!printed) {
        Notify(why, kPrintingStopped, base::NotifyLevel::Error);
        std::string ignored;
        if (job.file && job.file->Writable()) {
            job.file->Append(base::EncodeJobFileText("\r\n\r\n#" + why, job.encoding), ignored);
        }
    }
    FileAndForget(folders, job, !printed);
}

bool Thread_scanare::SettleUnfinishedJob(const JobFolderSet& folders) {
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
    receipt::JobFile* job = m_claims.Find(entry.path);
    if (job == nullptr && entry.path.parent_path() == m_scanFolder && RegularFileIdentity(entry.path, file) &&
        file.SameFile(entry.file) && m_claims.Claim(folders, entry.name, error)) {
        job = &m_claims.Jobs().back();  // left in the scan folder by an older version: taken now
    }
    if (job == nullptr || !RegularFileIdentity(job->path, file) || !file.SameFile(entry.file)) {
        // Filed before its record was cleared (or kept by an older version in the scan folder,
        // where a file of that name now is a new job).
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
    Verdict verdict = SettleJob(entry, now);
    if (now.fiscalReceiptOpen) {
        devicelink::ComandaDatecs* cancel = nullptr;
        if (!m_runner->SendJobLine("130,", cancel, true, error) || m_runner->ReceiptLeftOpen()) {
            Log(error, base::EventKind::Error);
            return false;
        }
    }
    const std::string name = entry.name;
    if (verdict == Verdict::RunAgain && (entry.callerHandlesErrors || entry.runs + 1 >= kMaxRuns)) {
        const std::string why =
            entry.callerHandlesErrors
                ? "Bonul " + name +
                      " a fost intrerupt si nu a fost printat; nu se trimite din nou (#WeHandleErrors)"
                : "Bonul " + name + " a fost intrerupt de " + std::to_string(entry.runs + 1) +
                      " ori fara sa fie printat; nu se mai trimite";
        FileSettledJob(folders, *job, false, why);
        return true;
    }
    switch (verdict) {
        case Verdict::RunAgain:
            Log("Bonul " + name + " a fost intrerupt inainte sa fie printat; se trimite din nou",
                base::EventKind::Plain);
            job->runs = entry.runs + 1;
            if (!m_journal.Finish(error)) {
                Log(error, base::EventKind::Error);
                return false;
            }
            return true;
        case Verdict::Printed: {
            const auto answer = SettledAnswerCommand(m_link.Commands(), entry, now);
            WriteAnswerForLastCommand(*m_session, folders.answer, name, answer.get(), m_deviceSerial);
            FileSettledJob(folders, *job, true,
                           "Bonul " + name + " fusese printat inainte de oprire; nu se trimite din nou");
            return true;
        }
        case Verdict::Failed:
            FileAndForget(folders, *job, true);
            return true;
        case Verdict::PartlyPrinted:
            FileSettledJob(folders, *job, false,
                           "Bonul " + name +
                               " a fost printat doar in parte inainte de oprire si nu se trimite din nou. "
                               "Verificati pe casa de marcat ce s-a printat.");
            return true;
    }
    return true;
}

}  // namespace tambo::driver
