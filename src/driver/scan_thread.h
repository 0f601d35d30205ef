#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/app_view.h"
#include "base/clock.h"
#include "base/setting_keys.h"
#include "devicelink/device_link.h"
#include "driver/folder_watcher.h"
#include "driver/job_claims.h"
#include "driver/job_folders.h"
#include "driver/job_journal.h"
#include "driver/job_pickup.h"
#include "receipt/article_registry.h"
#include "receipt/job_runner.h"
#include "receipt/link_hold.h"

namespace tambo::driver {

struct ScanTimings {
    std::chrono::milliseconds notifyPause{2000};
    std::chrono::milliseconds passPause{300};
    std::chrono::milliseconds idleWait{1000};
    std::chrono::milliseconds unreachableWait{3000};
    std::chrono::milliseconds initPause{1000};
    std::chrono::milliseconds initPoll{100};
    // A job file that no event showed closed or moved in is taken once it stayed unchanged
    // (size and time) this long.
    std::chrono::milliseconds settleTime{1000};
    // Between two looks at a register that waits for the cashier (paper, PC mode, a Z report).
    std::chrono::milliseconds registerWait{2000};
    // Between two rounds of the mail sender (it lives beside the driver, its wait is kept here).
    std::chrono::milliseconds mailInterval{5000};
};

// The job masks of an ExtensiiBon text ("*.bon;*.inp" when empty).
std::vector<std::string> BuildMasks(const std::string& extensions);

// A job that left the queue: filed in BonOK or BonERR, or left where it was when it could not be
// moved. The times are known only for a job this run sent: from the file's last write to its
// first line, and from there to its filing.
struct FiledJob {
    std::string name;
    bool failed = false;
    bool filed = true;
    std::optional<double> waitedSeconds;
    std::optional<double> ranSeconds;
};

// What the program outside the scan thread does when it is told something.
class ScanOwner {
  public:
    virtual ~ScanOwner() = default;
    // On the scan thread, so a busy main thread never holds up the filing.
    virtual void JobFiled(const FiledJob& job) { (void)job; }
    virtual void ZReportPrinted(receipt::DeviceSession& session, const std::string& zNumber) {
        (void)session, (void)zNumber;
    }
    // On the main thread: the status bytes of the register's last answer.
    virtual void PrinterStatusChanged(const std::string& statusBytes) { (void)statusBytes; }
    // On the main thread: the first initialisation succeeded (or not) and scanning runs.
    virtual void ScanningActiveChanged(bool active) { (void)active; }
    // On the main thread, after each receipt: the USB cash drawer when one is set up.
    virtual bool OpenCashDrawer(std::string& error) {
        (void)error;
        return true;
    }
    // On the main thread: the customer's fiscal code typed for the next receipt, and its clearing
    // once that receipt is printed.
    virtual std::string ManualClientCode() { return {}; }
    virtual void ClearManualClientCode() {}
    // On the main thread: whether the printer's model and serial number are shown. When not, the
    // scan thread closes its port and ReadDeviceIdentity reads them on the main thread.
    virtual bool DeviceIdentityKnown() const { return true; }
    virtual void ReadDeviceIdentity() {}
};

// The resident driver: takes job files from the scan folder one per pass, runs them on the
// register and files them. Everything it shows goes through the view on the main thread.
class Thread_scanare final : public receipt::ReceiptHooks {
  public:
    Thread_scanare(devicelink::DeviceLink& link, base::AppView& view, base::EventLoop& loop, ScanOwner& owner,
                   ScanTimings timings = {});
    ~Thread_scanare() override;
    Thread_scanare(const Thread_scanare&) = delete;
    Thread_scanare& operator=(const Thread_scanare&) = delete;

    // onFinished runs on the scan thread as its last act (post it to the main thread).
    void Start(std::function<void()> onFinished);
    void RequestStop();
    void Join();
    bool Finished() const { return m_finished.load(); }

    // Cleared by whoever programs new VAT rates, so the next job reads them again.
    void InvalidateVatRates() { m_vatValid = false; }
    // How jobs are opened and leave the working place; a seam for tests, set before Start.
    void SetFilingOps(FilingOps ops) { m_filing = std::move(ops); }
    // Why the job journal cannot be written (a full disk), empty while it can: no job runs
    // meanwhile. From any thread.
    std::string JournalProblem() const;

    // ReceiptHooks: what a running job tells the user.
    void Notify(const std::string& text, const std::string& caption, base::NotifyLevel level) override;
    void Log(const std::string& text, base::EventKind kind) override;
    std::string ManualClientCode() override;
    void ClearManualClientCode() override;
    void StatusChanged(const std::string& statusText) override;
    bool PrintReceiptQr(receipt::DeviceSession& session, std::string& error) override;
    void GenerateZReportForMail(receipt::DeviceSession& session, const std::string& zNumber) override;

  private:
    void Execute(std::stop_token stop);
    bool InitialisationPhase(std::stop_token stop);
    void ScanPass(std::stop_token stop);
    // Opens the scan folder's job folders; a refusal is told once, until it changes.
    bool OpenFolders(JobFolderSet& folders);
    // The scan folder is the application folder or holds it: refused, error says why.
    bool HoldsTheApplicationFolder(const base::Folder& scan, std::string& error) const;
    // Runs the oldest claimed job the register's state lets through, else claims one more;
    // true when a job left the queue.
    bool RunNextJob(const JobFolderSet& folders, const std::optional<std::filesystem::path>& candidate);
    bool RunJob(const JobFolderSet& folders, receipt::JobFile& job);
    // A run that ended without a receipt printed: filed as failed (true), or kept to run again or
    // on record until the register cancels its receipt.
    bool JobFailed(const JobFolderSet& folders, receipt::JobFile& job, const std::string& error);
    bool Held(const receipt::JobFile& job, std::string& text) const;
    void TellHeld(const std::string& text);
    bool ConnectAndCheck(std::string& error, bool showErrors);
    bool ShowDeviceIdentity(std::string& error);
    bool GetReceiptReady(const receipt::JobFile* job, std::string& error);
    bool ReadVatRates();
    std::optional<std::filesystem::path> FindJob();
    void JobSent(const receipt::JobFile& job);
    // The job journal (scan_journal.cpp).
    bool JournalReady(std::string& error);
    bool BeginJournal(const receipt::JobFile& job, std::string& error);
    void MarkClosing();
    void MarkFailed();
    // After a line whose answer never came: true when the job stays on record for the register's
    // counters to settle at the next pass.
    bool LeftForSettlement(const receipt::JobFile& job, const std::string& error);
    void FileAndForget(const JobFolderSet& folders, const receipt::JobFile& job, bool failed);
    bool SettleUnfinishedJob(const JobFolderSet& folders);
    void FileSettledJob(const JobFolderSet& folders, const receipt::JobFile& job, bool printed,
                        const std::string& why);
    // Jobs that could not be moved out are tried again once the folders take them.
    void RetryUnfiled(const JobFolderSet& folders);
    void RefreshSettings();
    void Pause(std::chrono::milliseconds duration);
    void WaitForFiles(std::chrono::milliseconds duration);
    void OnMain(const std::function<void()>& task) { m_loop.RunSync(task); }
    std::string Setting(const base::SettingKey& key) const;

    devicelink::DeviceLink& m_link;
    base::AppView& m_view;
    base::EventLoop& m_loop;
    ScanOwner& m_owner;
    ScanTimings m_timings;

    std::filesystem::path m_scanFolder;
    std::filesystem::path m_appFolder;
    std::string m_extensions;
    std::vector<std::string> m_masks;
    bool m_printQr = false;

    devicelink::Tserial m_port;
    receipt::ArticleRegistry m_registry;
    receipt::VatRateTable m_vat;
    std::unique_ptr<receipt::DeviceSession> m_session;
    std::unique_ptr<receipt::ConfiguredPortHold> m_hold;
    std::unique_ptr<receipt::JobRunner> m_runner;
    std::unique_ptr<FolderWatcher> m_watcher;
    base::SystemClock m_clock;
    std::unique_ptr<JobPickup> m_pickup;
    JobJournal m_journal;
    FilingOps m_filing;
    JobClaims m_claims{m_link.Log(), m_filing};
    bool m_claimsLoaded = false;
    std::string m_folderProblem;  // the refusal last told, empty while the folders are sound
    mutable std::mutex m_journalProblemLock;
    std::string m_journalProblem;
    void JournalWritten(bool ok, const std::string& error);

    bool m_vatRead = false;
    std::atomic<bool> m_vatValid{false};
    bool m_initialised = false;
    std::string m_deviceSerial;
    bool m_portErrorShown = false;
    int m_portErrorCode = 0;
    std::string m_portErrorPort;
    std::string m_lastLogged;
    std::string m_reportedStatus;
    // The job whose first line went out in this run, for its times at filing.
    struct SentJob {
        std::filesystem::path path;
        std::int64_t sentMs = 0;
        double waitedSeconds = 0;
    };
    // Runs of one job in a row: one cancelled and run again ends in BonERR after this many.
    static constexpr int kMaxRuns = 5;
    std::optional<SentJob> m_sent;

    std::stop_token m_stop;
    std::atomic<bool> m_finished{false};
    std::function<void()> m_onFinished;
    std::jthread m_thread;  // last: stops and joins before the members it uses go away
};

}  // namespace tambo::driver
