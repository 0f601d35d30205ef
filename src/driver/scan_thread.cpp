/*
 * Runs the thread that takes job files from a scan folder, sends them to the fiscal register and
 * files them by result. Start launches Execute, which repeats InitialisationPhase until the
 * register is ready, then ScanPass until a stop is asked for. A pass opens the folders, locks the
 * port, checks the register, then either settles a job left on record or takes one through RunJob.
 * m_claims holds the jobs in hand, m_journal the record of the job being run, and m_runner the
 * register status and last command that later steps read. The view is reached through OnMain only.
 */
#include "driver/scan_thread.h"

#include <algorithm>
#include <condition_variable>
#include <exception>

#include "base/helpers.h"
#include "base/logging.h"
#include "base/settings.h"
#include "base/text.h"
#include "devicelink/catalogue.h"
#include "driver/job_folders.h"
#include "driver/job_settlement.h"
#include "driver/receipt_qr.h"
#include "receipt/first_init.h"

namespace tambo::driver {
namespace {

namespace fs = std::filesystem;
using devicelink::ComandaDatecs;

constexpr const char* kPrintingStopped = "Printare Oprita";
constexpr const char* kCommunicationError =
    "Eroare comunicare cu imprimanta fiscala, verificati daca este in modul CONEXIUNE PC";

}  // namespace

// Turns the extension setting into file masks, with blank pieces dropped and spaces trimmed. For
// example "bon; .txt;;a*.inp" gives "*.bon", "*.txt" and "a*.inp": no dot at all gets "*." in
// front, a leading dot gets "*", and the rest is taken as written. A blank setting falls back to
// the two default masks.
std::vector<std::string> BuildMasks(const std::string& extensions) {
    std::string text = base::Trim(extensions);
    if (text.empty()) {
        text = "*.bon;*.inp";
    }
    std::vector<std::string> masks;
    for (const auto piece : base::SplitKeepEmpty(text, ';')) {
        const std::string item = base::Trim(piece);
        if (item.empty()) {
            continue;
        }
        if (item.find('.') == std::string::npos) {
            masks.push_back("*." + item);
        } else if (item.front() == '.') {
            masks.push_back("*" + item);
        } else {
            masks.push_back(item);
        }
    }
    return masks;
}

// The scan folder is read from the settings once, here, while the extensions and the QR switch are
// read again at each pass by RefreshSettings.
Thread_scanare::Thread_scanare(devicelink::DeviceLink& link, base::AppView& view, base::EventLoop& loop,
                               ScanOwner& owner, ScanTimings timings)
    : m_link(link),
      m_view(view),
      m_loop(loop),
      m_owner(owner),
      m_timings(timings),
      m_journal(link.Log().AppFolder() / kJobJournalFile),
      m_filing(SystemFilingOps()) {
    m_scanFolder = Setting(base::keys::kScanFolder);
    m_appFolder = link.Log().AppFolder();
    m_session =
        std::make_unique<receipt::DeviceSession>(receipt::DeviceSession{m_link, m_port, m_registry, m_vat});
    m_hold = std::make_unique<receipt::ConfiguredPortHold>(m_link, m_port);
}

// The stop comes before the join: Join alone would wait for a thread that nobody has told to end.
Thread_scanare::~Thread_scanare() {
    RequestStop();
    Join();
}

std::string Thread_scanare::Setting(const base::SettingKey& key) const {
    return m_link.Settings().Get(key).GetValue();
}

// The watcher and the pickup are made before the thread, because Execute uses both without
// checking that they exist. onFinished is called on the scan thread itself as its last act, so it
// must not call Join.
void Thread_scanare::Start(std::function<void()> onFinished) {
    m_onFinished = std::move(onFinished);
    m_watcher = std::make_unique<FolderWatcher>(m_scanFolder);
    m_pickup = std::make_unique<JobPickup>(m_scanFolder, m_watcher.get(), m_clock, m_timings.settleTime);
    m_thread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void Thread_scanare::RequestStop() {
    m_thread.request_stop();
    // The watcher exists only after Start, and the destructor may come here without one. The stop
    // is requested before Wake, so a wait ended this way finds the stop already set.
    if (m_watcher) {
        m_watcher->Wake();
    }
    // Ends a wait for the register's answer at once; this port is never opened again. A job cut
    // short stays in the journal and is settled at the next start.
    m_port.Cancel();
}

void Thread_scanare::Join() {
    // Not joinable before Start or after an earlier Join, so calling this again, as the destructor
    // does, does nothing.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Nobody notifies this local condition variable and its predicate stays false, so only the timeout
// or a stop request ends the wait. A stop requested earlier makes it return at once.
void Thread_scanare::Pause(std::chrono::milliseconds duration) {
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    wake.wait_for(guard, m_stop, duration, [] { return false; });
}

void Thread_scanare::WaitForFiles(std::chrono::milliseconds duration) {
    if (!m_stop.stop_requested()) {
        m_watcher->Wait(duration);
    }
}

// Holds up the scan thread for notifyPause after each message, so a message sent in the middle of
// a job delays that job; Log has no such pause.
void Thread_scanare::Notify(const std::string& text, const std::string& caption, base::NotifyLevel level) {
    OnMain([&] { m_view.ShowTrayNotification(text, caption, level); });
    Pause(m_timings.notifyPause);
}

void Thread_scanare::Log(const std::string& text, base::EventKind kind) {
    OnMain([&] { m_view.ShowEventLine("Driver", text, kind, false); });
}

std::string Thread_scanare::ManualClientCode() {
    std::string code;
    // The lambda fills a local that is read on the next line, so OnMain has to have run the work
    // by the time it returns. The other calls that capture locals by reference rest on the same
    // rule.
    OnMain([&] { code = m_owner.ManualClientCode(); });
    return code;
}

void Thread_scanare::ClearManualClientCode() {
    OnMain([&] { m_owner.ClearManualClientCode(); });
}

void Thread_scanare::StatusChanged(const std::string& statusText) {
    OnMain([&] { m_view.ShowPrinterStatus(statusText); });
}

// Hands over the runner's last command as the one that closed the receipt, so this belongs right
// after the close, before another line is sent.
bool Thread_scanare::PrintReceiptQr(receipt::DeviceSession&, std::string& error) {
    return driver::PrintReceiptQr(*m_runner, m_runner->State().lastCommand, m_deviceSerial, *this, error);
}

void Thread_scanare::GenerateZReportForMail(receipt::DeviceSession& session, const std::string& zNumber) {
    // Called directly on the calling thread, not through OnMain as the owner's other calls in
    // these methods are.
    m_owner.ZReportPrinted(session, zNumber);
}

void Thread_scanare::RefreshSettings() {
    const std::string extensions = Setting(base::keys::kExtensiiBon);
    // The masks are rebuilt only when the setting's text differs from the one they were made from,
    // or when there are none yet.
    if (m_masks.empty() || extensions != m_extensions) {
        m_extensions = extensions;
        m_masks = BuildMasks(extensions);
    }
    const std::string qr = Setting(base::keys::kPrintQr);
    m_printQr = qr == "1" || qr == "-1";
}

bool Thread_scanare::HoldsTheApplicationFolder(const base::Folder& scan, std::string& error) const {
    // The program's own files (the job journal, the key stores, the settings) would be taken for
    // jobs, or replaced by whoever writes the scan folder.
    base::FileIdentity scanIdentity;
    if (!scan.Identity(scanIdentity)) {
        return false;
    }
    std::error_code ec;
    // Climbs from the application folder to the root and compares folder identities, not path
    // texts, so a different spelling of the same folder still matches. With the application in
    // /a/b/c and the scan folder /a/b, the second step matches. The application folder itself
    // counts too, and a folder that can't be opened is passed over while the climb goes on.
    for (fs::path folder = fs::absolute(m_appFolder, ec);; folder = folder.parent_path()) {
        base::Folder open;
        base::FileIdentity identity;
        std::string ignored;
        if (base::Folder::Open(folder, open, ignored) && open.Identity(identity) &&
            identity.SameFile(scanIdentity)) {
            error = "folderul de scanare " + m_scanFolder.string() + " contine folderul aplicatiei " +
                    m_appFolder.string() + "; alegeti alt folder de scanare";
            return true;
        }
        // The root is its own parent; without this test the climb would never end.
        if (folder == folder.parent_path() || folder.empty()) {
            return false;
        }
    }
}

std::optional<fs::path> Thread_scanare::FindJob() {
    return m_pickup->FindJob(m_masks, m_journal);
}

bool Thread_scanare::OpenFolders(JobFolderSet& folders) {
    std::string error;
    base::Folder scan;
    const bool holdsApp =
        base::Folder::Open(m_scanFolder, scan, error) && HoldsTheApplicationFolder(scan, error);
    // Job folders are opened only once the scan folder is known not to hold the application's, so
    // a refused scan folder is left untouched.
    if (!holdsApp && OpenJobFolders(m_scanFolder, folders, error)) {
        m_folderProblem.clear();
        return true;
    }
    // Runs at each pass, so the same problem is told once and a different text is told anew.
    // Success clears m_folderProblem, so a problem that comes back later is told again.
    if (error != m_folderProblem) {
        // Nothing is taken from the scan folder, nor written into it, until this is mended.
        m_folderProblem = error;
        const std::string text = "Bonurile nu sunt preluate: " + error;
        Log(text, base::EventKind::Error);
        Notify(text, kPrintingStopped, base::NotifyLevel::Error);
    }
    return false;
}

void Thread_scanare::Execute(std::stop_token stop) {
    // Set before anything else, since Pause and WaitForFiles watch this token.
    m_stop = stop;
    m_runner = std::make_unique<receipt::JobRunner>(*m_session, *m_hold, *this, stop,
                                                    receipt::JobTimings{m_timings.registerWait});
    std::string journalError;
    // A failed load is only logged here: JournalReady tries again before a job is settled or
    // begun, and refuses both while the journal can't be read.
    if (!m_journal.Load(journalError)) {
        Log(journalError, base::EventKind::Error);
    }
    try {
        RefreshSettings();
        while (!stop.stop_requested() && !m_initialised) {
            InitialisationPhase(stop);
        }
        while (!stop.stop_requested()) {
            ScanPass(stop);
        }
    } catch (const std::exception& e) {
        // An exception that gets this far ends scanning, but the port is still released and
        // onFinished still called below. What a job throws is caught earlier, in ScanPass.
        m_link.Log().LogError(std::string("ScanThread: ") + e.what());
    }
    m_hold->Release();
    m_finished = true;
    if (m_onFinished) {
        m_onFinished();
    }
}

bool Thread_scanare::InitialisationPhase(std::stop_token stop) {
    std::string error;
    m_hold->Lock();
    if (!ConnectAndCheck(error, true)) {
        m_hold->Release();
        // The phase repeats until it succeeds, so an unchanged error is logged only once.
        // ConnectAndCheck empties m_lastLogged when the port or its error code changes, which lets
        // the next error be logged even if its text is the same.
        if (error != m_lastLogged) {
            Log(error, base::EventKind::Error);
            m_lastLogged = error;
        }
        Pause(m_timings.initPause);
        return false;
    }
    // Before anything else reaches the register: what became of the job the last run had in hand.
    JobFolderSet folders;
    if (OpenFolders(folders) && !m_claimsLoaded) {
        m_claims.Load(folders, m_journal);
        m_claimsLoaded = true;
    }
    // Has to come before GetReceiptReady, which cancels or closes an open receipt: the settlement
    // reads from the status whether one is open in order to judge what became of the job.
    if (m_claimsLoaded && !SettleUnfinishedJob(folders)) {
        m_hold->Release();
        Pause(m_timings.initPause);
        return false;
    }
    Log("Se face initializarea casei", base::EventKind::Success);
    Notify("Se face initializarea casei", "Tambo - Initializare", base::NotifyLevel::Information);
    // With no job given, the 24-hour check is skipped, so a Z report that is due does not keep the
    // start from completing.
    if (!GetReceiptReady(nullptr, error)) {
        m_hold->Release();
        Log(error, base::EventKind::Error);
        Pause(m_timings.initPause);
        return false;
    }
    // The port is let go before the reader starts; the reader gets the link, the registry and the
    // hooks, but not this thread's m_port.
    m_hold->Release();

    receipt::u_thread_read_plu init(m_link, m_registry, *this);
    init.Start();
    // Polls instead of joining straight away so that a stop can be passed on to the reader. The
    // Join below is needed in either case, because the reader is a local object that works with
    // members of this one.
    while (!init.Finished() && !stop.stop_requested()) {
        Pause(m_timings.initPoll);
    }
    if (stop.stop_requested()) {
        init.RequestStop();
    }
    init.Join();
    if (init.Result()) {
        m_initialised = true;
        Log("Initializare cu succes, scanare pornita", base::EventKind::Success);
        Notify("Initializare cu succes, scanare pornita " + init.Message(), "Tambo - Scanare Pornita",
               base::NotifyLevel::Information);
    } else if (!stop.stop_requested()) {
        Log("Eroare initializare casa: " + init.Message(), base::EventKind::Error);
        Notify("Eroare initializare casa: " + init.Message(), kPrintingStopped, base::NotifyLevel::Error);
    }
    const bool active = m_initialised;
    OnMain([&] {
        m_view.SetScanningActive(active);
        m_owner.ScanningActiveChanged(active);
    });
    if (!m_initialised) {
        Pause(m_timings.initPause);
    }
    return m_initialised;
}

void Thread_scanare::ScanPass(std::stop_token stop) {
    RefreshSettings();
    JobFolderSet folders;
    const bool foldersOk = OpenFolders(folders);
    if (foldersOk && !m_claimsLoaded) {
        m_claims.Load(folders, m_journal);  // the jobs taken before the last stop come first
        m_claimsLoaded = true;
    }
    if (foldersOk) {
        // Needs only the folders and not the register, so it is done before the port is locked.
        RetryUnfiled(folders);
    }
    const std::optional<fs::path> candidate = foldersOk ? FindJob() : std::nullopt;
    const bool jobWaiting = foldersOk && (candidate.has_value() || !m_claims.Jobs().empty());
    m_hold->Lock();
    bool checkFailed = false;
    std::string error;
    // With a job waiting its own check below is the one that counts: a busy main thread (the
    // window) never holds up the job's first frame.
    bool visible = false;
    if (!jobWaiting) {
        OnMain([&] { visible = m_view.IsMainWindowVisible(); });
    }
    // Only a pass without a waiting job gets here with visible set, so checkFailed stays false
    // whenever a job waits.
    if (visible) {
        checkFailed = !ConnectAndCheck(error, false);
        if (checkFailed) {
            WaitForFiles(m_timings.unreachableWait);
        }
        WaitForFiles(m_timings.idleWait);
    }
    bool filed = false;
    if (jobWaiting && !stop.stop_requested() && !checkFailed && ConnectAndCheck(error, true)) {
        try {
            // A job still on record is settled first; the next pass takes the next job.
            const bool unsettled = m_journal.Current().has_value();
            if (SettleUnfinishedJob(folders) && !unsettled) {
                filed = RunNextJob(folders, candidate);
            }
        } catch (const std::exception& e) {
            // An exception from one job ends only this pass: the port is still released below, and
            // a record it left behind is settled at the next pass.
            m_link.Log().LogError(std::string("ScanThread|RunJob: ") + e.what());
        }
    }
    m_hold->Release();
    const std::string bytes = m_runner->State().status.Bytes();
    // The owner hears of a status only when its bytes differ from those last reported; an empty
    // status, with nothing read yet, is not reported.
    if (!bytes.empty() && bytes != m_reportedStatus) {
        m_reportedStatus = bytes;
        OnMain([&] { m_owner.PrinterStatusChanged(bytes); });
    }
    // More jobs waiting after one was filed: straight on to the next.
    if (!stop.stop_requested() && !(filed && (!m_claims.Jobs().empty() || FindJob()))) {
        WaitForFiles(m_timings.passPause);
    }
}

// Runs the first claimed job the register's state allows, and claims a new file only when all the
// claimed ones are held. Returns true only if a job was filed; false makes ScanPass pause, so a
// held or postponed job is not tried again in a tight loop. Of several held jobs, the first one's
// reason is told.
bool Thread_scanare::RunNextJob(const JobFolderSet& folders, const std::optional<fs::path>& candidate) {
    std::string heldText;
    for (receipt::JobFile& job : m_claims.Jobs()) {
        std::string text;
        if (!Held(job, text)) {
            // Returned at once because filing removes the job from m_claims: neither this
            // reference nor the loop may be used afterwards.
            return RunJob(folders, job);
        }
        if (heldText.empty()) {
            heldText = text;
        }
    }
    // Every job in hand waits for the register: one more may be one that need not (a report
    // while the Z is due, a job whose caller handles errors).
    if (candidate) {
        std::string error;
        const std::string name = candidate->filename().string();
        if (!m_claims.Claim(folders, name, error)) {
            // Never run from where others can change it: told once, passed over until it changes.
            FileIdentity identity;
            // Skipped by identity as well as name, so a changed file gets another chance. If the
            // identity can't be read, for instance because the file is gone, nothing is told.
            if (RegularFileIdentity(*candidate, identity)) {
                m_pickup->Skip(name, identity);
                const std::string text = "Bonul " + name +
                                         " nu a putut fi preluat din folderul de scanare (" + error +
                                         ") si nu se tipareste";
                Log(text, base::EventKind::Error);
                Notify(text, kPrintingStopped, base::NotifyLevel::Error);
            }
        } else if (std::string text; !Held(m_claims.Jobs().back(), text)) {
            return RunJob(folders, m_claims.Jobs().back());
        } else if (heldText.empty()) {
            heldText = text;
        }
    }
    if (!heldText.empty()) {
        TellHeld(heldText);
    }
    return false;
}

// Opens the port, asks for the register's serial number with "90,0" and makes sure its identity is
// known. The caller must hold the port lock. showErrors silences only the notice for an unanswered
// "90,0"; a port that can't be opened is announced either way.
bool Thread_scanare::ConnectAndCheck(std::string& error, bool showErrors) {
    const auto page = [&](const std::string& text) {
        const auto p = static_cast<base::ConnectionPage>(devicelink::ClassifyConnectionError(text));
        OnMain([&] { m_view.SetConnectionPage(p); });
    };
    if (!m_hold->Open(error)) {
        const std::string port = Setting(base::keys::kSerialComPort);
        const int code = m_hold->LastOpenCode();
        // New when the code or the port differs from the last failure, or when a good check came
        // in between. COM3 failing twice with code 5 is new once; a switch to COM4 with the same
        // code is new again.
        const bool newError = !(m_portErrorShown && code == m_portErrorCode && port == m_portErrorPort);
        if (newError) {
            m_lastLogged.clear();
        }
        Notify(error, kPrintingStopped, base::NotifyLevel::Error);
        m_portErrorShown = true;
        m_portErrorCode = code;
        m_portErrorPort = port;
        m_port.Close();
        page(error);
        return false;
    }
    ComandaDatecs* command = nullptr;
    if (!m_runner->SendJobLine("90,0", command, true, error)) {
        page(error);
        if (showErrors) {
            Notify(kCommunicationError, kPrintingStopped, base::NotifyLevel::Error);
        }
        return false;
    }
    m_deviceSerial = command->OutputParameters.ValueOf("SerialNumber");
    OnMain([&] { m_view.SetConnectionPage(base::ConnectionPage::Connected); });
    m_portErrorShown = false;
    if (!ShowDeviceIdentity(error)) {
        page(error);
        return false;
    }
    return true;
}

bool Thread_scanare::ShowDeviceIdentity(std::string& error) {
    bool known = true;
    OnMain([&] { known = m_owner.DeviceIdentityKnown(); });
    if (known) {
        return true;
    }
    // The main thread reads on the configured port itself, so this thread lets go of it meanwhile
    // (the lock stays held: no other user comes between).
    m_port.Close();
    OnMain([&] { m_owner.ReadDeviceIdentity(); });
    // Tells only whether the port opened again, not whether the identity was read; if it is still
    // unknown, the next check asks for it again.
    return m_hold->Open(error);
}

// An open state is dealt with first, and then that one line's result is the answer; the setup
// lines below go out only when none of the tested states applies. A null job means the call comes
// from the start-up.
bool Thread_scanare::GetReceiptReady(const receipt::JobFile* job, std::string& error) {
    const devicelink::FiscalPrinterStatus& status = m_runner->State().status;
    ComandaDatecs* command = nullptr;
    if (status.IsSet(23)) {
        return m_runner->SendJobLine("130,", command, false, error);
    }
    // Report jobs pass, since the Z report that ends this state is itself printed from a job.
    if (status.IsSet(12) && job != nullptr && !job->reportOnly) {
        error = "Depasire 24h de la ultimul Z";
        Notify(error, "Trebuie Listat Z", base::NotifyLevel::Error);
        return false;
    }
    if (status.IsSet(25)) {
        return m_runner->SendJobLine("39,", command, false, error);
    }
    std::string ignored;
    // The literals are split because a \x escape takes in all the hex digits after it: "\x08000"
    // would be read as one character code. The setup lines are tried without regard to their
    // result, so a refusal does not hold up the job.
    m_runner->SendJobLine(
        "150,P14\x08"
        "000",
        command, true, ignored);
    m_runner->SendJobLine(
        "150,P17\x08"
        "04",
        command, true, ignored);
    if (m_printQr) {
        m_runner->SendJobLine(
            "150,P17\x08"
            "01",
            command, true, ignored);
    }
    return true;
}

// A failed read empties the rates and clears m_vatValid, so RunJob reads them again before the
// next job instead of using old ones.
bool Thread_scanare::ReadVatRates() {
    m_vat.requested = true;
    ComandaDatecs* command = nullptr;
    std::string error;
    if (!receipt::SendDeviceLine(*m_session, "97,", command, error)) {
        m_vat.rates = {};
        m_vatValid = false;
        return false;
    }
    const char* names[] = {"TaxA", "TaxB", "TaxC", "TaxD"};
    for (size_t i = 0; i < 4; ++i) {
        m_vat.rates[i] = base::Trim(command->OutputParameters.ValueOf(names[i]));
    }
    m_vatRead = true;
    m_vatValid = true;
    return true;
}

// True when the register's state keeps this job waiting, with the reason in text; text means
// something only then. With key 10 set and key 4 clear, a report job runs and a receipt waits;
// with both set, both wait. A job whose caller handles errors is never held.
bool Thread_scanare::Held(const receipt::JobFile& job, std::string& text) const {
    const devicelink::FiscalPrinterStatus& status = m_runner->State().status;
    int severity = 0;
    if (!devicelink::PrinterStateGate(status, severity, text) || job.callerHandlesErrors) {
        return false;
    }
    // The due Z report (key 10, when no mechanism error comes first) is printed from a job:
    // holding report jobs too would keep the register waiting for ever.
    return !(status.IsSet(10) && !status.IsSet(4) && job.reportOnly);
}

void Thread_scanare::TellHeld(const std::string& text) {
    Notify(text, kPrintingStopped, base::NotifyLevel::Error);
    Log(text, base::EventKind::Error);
    Notify(text, kPrintingStopped, base::NotifyLevel::Error);
}

// Notes how long the file waited and when it was sent. The wait uses the system clock, to match
// the file's time stamp; the run time uses the steady clock, which clock changes don't touch. A
// file written 2.5 s ago gives 2.5, one stamped 3 s ahead gives 0.
void Thread_scanare::JobSent(const receipt::JobFile& job) {
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(job.writtenNs)));
    const auto waited = std::chrono::system_clock::now() - written;
    // A file stamped in the future (another computer's clock on a share) counts as no wait.
    m_sent =
        SentJob{job.path, m_clock.SteadyMs(), std::max(0.0, std::chrono::duration<double>(waited).count())};
}

// Takes one claimed job from preparation to filing. True means the job was filed, printed or
// failed, and `job` no longer exists; false means it stays in hand for a later pass.
bool Thread_scanare::RunJob(const JobFolderSet& folders, receipt::JobFile& job) {
    PrepareJobFolders(folders, job.name);
    m_link.Log().LogDuration("Start Serial Connection");
    std::error_code ec;
    if (fs::exists(m_appFolder / "refresh.vat", ec)) {
        m_vatRead = false;
    }
    if ((!m_vatRead || !m_vatValid) && !ReadVatRates()) {
        Notify("Eroare citire COTE TVA", kPrintingStopped, base::NotifyLevel::Error);
        return false;
    }
    std::string error;
    m_link.Log().LogDuration("Start Get Receipt Ready");
    // Comes before BeginJournal, so that a cancel or close sent here does not fall between the
    // counters saved for the job and the job's own first line.
    if (!GetReceiptReady(&job, error)) {
        return false;
    }
    m_link.Log().LogDuration("Stop Get Receipt Ready");
    if (!BeginJournal(job, error)) {
        Log(error, base::EventKind::Error);
        Notify(error, kPrintingStopped, base::NotifyLevel::Error);
        return false;
    }
    // A job that runs again keeps its first m_sent, so the time reported at filing covers all its
    // runs.
    if (!m_sent || m_sent->path != job.path) {
        JobSent(job);
    }
    if (!m_runner->ProcessJob(job, error)) {
        if (m_stop.stop_requested() || LeftForSettlement(job, error)) {
            return false;  // stays on record: settled at the next pass or start
        }
        return JobFailed(folders, job, error);
    }
    // The closing step has to be on record before the close goes out: if the answer is then lost,
    // the settlement still finds the receipt numbers from before it.
    MarkClosing();
    if (!m_runner->CloseReceipt(error)) {
        if (m_stop.stop_requested() || LeftForSettlement(job, error)) {
            return false;
        }
        return JobFailed(folders, job, error);
    }
    Log("Trimis cu success", base::EventKind::Success);
    std::string drawerError;
    bool drawerOk = true;
    OnMain([&] { drawerOk = m_owner.OpenCashDrawer(drawerError); });
    // The receipt is already closed, so a drawer that does not open is logged and the job still
    // counts as printed.
    if (!drawerOk) {
        Log(drawerError, base::EventKind::Error);
    }
    // Written before FileAndForget, which ends the life of `job` and its name.
    WriteAnswerForLastCommand(*m_session, folders.answer, job.name, m_runner->State().lastCommand,
                              m_deviceSerial);
    FileAndForget(folders, job, false);
    return true;
}

// Ends a failed run in one of three ways: released to run again, kept on record while a receipt
// may still be open, or filed as failed. Only the last returns true.
bool Thread_scanare::JobFailed(const JobFolderSet& folders, receipt::JobFile& job, const std::string& error) {
    MarkFailed();
    const bool runAgain = m_runner->RunAgainAsked();  // asked by the run, before the cancel's own line
    std::string cancelError;
    const bool noReceiptOpen = !m_hold->Held() || m_runner->CancelOpenReceipt(cancelError);
    // job.runs counts the earlier runs. Were kMaxRuns 3, a job would get its second and third run
    // with runs at 1 and 2, and the third failure, 2 + 1, would file it. SettleUnfinishedJob
    // applies the same limit to interrupted jobs.
    if (runAgain && !job.callerHandlesErrors && noReceiptOpen && job.runs + 1 < kMaxRuns) {
        // Nothing of it was fiscalised: it runs again from the start at the next pass, from the
        // same value, and its file loses the error this run appended.
        ++job.runs;
        std::string ignored;
        if (job.file && job.file->Writable()) {
            job.file->Replace(job.bytes, ignored);
        }
        Log(error + "\nCasa nu a putut arata ce s-a tiparit din bonul " + job.name +
                "; bonul deschis a fost anulat si se trimite din nou",
            base::EventKind::Error);
        // The record must go, or the next pass would settle the job instead of running it. If it
        // can't be cleared, the job is not run again but filed as failed below.
        if (m_journal.Finish(ignored)) {
            return false;
        }
    }
    if (!noReceiptOpen) {
        // Only a cancel the register carried out shows the receipt never closed: until then the
        // job stays on record and the cancel is tried again at the next pass.
        Log(error + "\nBonul " + job.name + " ramane in lucru pana cand casa anuleaza bonul deschis",
            base::EventKind::Error);
        return false;
    }
    std::string text = error;
    if (runAgain && !job.callerHandlesErrors) {
        const std::string bounded = "#Bonul a fost anulat si trimis din nou de " +
                                    std::to_string(job.runs + 1) + " ori fara succes; nu se mai trimite";
        text += "\r\n" + bounded;
        std::string ignored;
        if (job.file && job.file->Writable()) {
            job.file->Append(base::EncodeJobFileText("\r\n" + bounded, job.encoding), ignored);
        }
    }
    Log(text, base::EventKind::Error);
    // `job` is gone after this line; the notice uses text, a string of its own, and its pause no
    // longer delays the filing.
    FileAndForget(folders, job, true);
    Notify("Bonul nu a fost printat " + text, "Bonul nu poate fi printat", base::NotifyLevel::Error);
    return true;
}

}  // namespace tambo::driver
