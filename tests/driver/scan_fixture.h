/*
 * Runs the folder driver on its own thread against the emulated register, and lets a test drop
 * jobs, wait for the outcome and count what was printed or told. SetUp makes the scan folder and
 * its job folders and puts the path in the settings, all of which must be there before StartScan
 * builds the driver. From then on the test and the driver share the view and the recorder, whose
 * list is kept under a lock. TearDown stops the driver before the register goes away.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_view.h"
#include "base/text.h"
#include "driver/job_folders.h"
#include "driver/scan_thread.h"
#include "register_fixture.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "wait.h"

namespace tambo::driver::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the driver filed, with the job's answer file and the filed job as they were at that
// moment (a later job of the same name replaces both).
class FilingRecorder final : public ScanOwner {
  public:
    struct Filed {
        FiledJob job;
        std::string answer;
        std::string bytes;
    };

    void JobFiled(const FiledJob& job) override {
        // The files are read during the callback and before the lock is taken, so Jobs() does not
        // wait for the disk. The failed flag picks the folder that holds the filed job.
        Filed filed{job, tambo::testing::ReadBytes(scanFolder / kBonANSWER / job.name),
                    tambo::testing::ReadBytes(scanFolder / (job.failed ? kBonERR : kBonOK) / job.name)};
        std::lock_guard lock(m_lock);
        m_filed.push_back(std::move(filed));
    }
    std::vector<Filed> Jobs() const {
        std::lock_guard lock(m_lock);
        return m_filed;
    }
    size_t Count() const { return Jobs().size(); }

    // Set before the driver starts, since JobFiled reads it on the driver's thread without the
    // lock.
    fs::path scanFolder;

  private:
    mutable std::mutex m_lock;
    std::vector<Filed> m_filed;
};

// The folder driver in this process against the emulated register, with short waits.
class ScanThreadFixture : public receipt::testing::RegisterFixture {
  protected:
    void SetUp() override {
        RegisterFixture::SetUp();
        scanFolder = dir / "Bonuri";
        fs::create_directory(scanFolder);
        std::string error;
        ASSERT_TRUE(CreateJobFolders(scanFolder, error)) << error;
        settings.Get(base::keys::kScanFolder).SetValue(scanFolder.string());
        owner.scanFolder = scanFolder;
    }

    void TearDown() override {
        // The driver's thread uses the link of the base fixture, so it has to end first.
        StopScan();
        RegisterFixture::TearDown();
    }

    static ScanTimings ShortTimings() {
        ScanTimings t;
        t.notifyPause = 10ms;
        t.passPause = 50ms;
        t.idleWait = 50ms;
        t.unreachableWait = 50ms;
        t.initPause = 50ms;
        t.initPoll = 10ms;
        t.settleTime = 200ms;
        t.registerWait = 50ms;
        return t;
    }

    // Starts the driver and waits until it scans.
    void StartScan(FilingOps filing = SystemFilingOps()) {
        // The view keeps the lines of earlier starts. Waiting for one more than before makes a
        // restart wait for its own message.
        const size_t before = Count("scanare pornita");
        scan = std::make_unique<Thread_scanare>(*link, view, loop, owner, ShortTimings());
        scan->SetFilingOps(std::move(filing));
        scan->Start({});
        ASSERT_TRUE(tambo::testing::WaitUntil([&] { return Count("scanare pornita") > before; }, 60s))
            << EventText();
    }

    void StopScan() {
        // A test may stop the driver itself; TearDown then finds nothing left to stop.
        if (scan) {
            scan->RequestStop();
            scan->Join();
            scan.reset();
        }
    }

    // Written elsewhere and renamed in, as a caller should.
    fs::path DropJob(const std::string& name, const std::vector<std::string>& lines) {
        // Lies outside the scan folder, so the driver cannot see a half-written job. The rename
        // puts the whole file in place in one step and replaces a waiting job of the same name.
        const fs::path staging = dir / (name + ".part");
        tambo::testing::WriteBytes(staging, base::JoinCrLf(lines));
        fs::rename(staging, scanFolder / name);
        return scanFolder / name;
    }

    bool WaitForFile(const fs::path& path, std::chrono::milliseconds timeout = 30s) {
        return tambo::testing::WaitForPath(path, timeout);
    }

    // How many event lines and notifications hold the text.
    size_t Count(const std::string& text) const {
        const auto lines = view.Lines();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.text.find(text) != std::string::npos;
        }));
    }

    size_t LedgerCount(const std::string& kind) const {
        const auto ledger = emu.Ledger();
        return static_cast<size_t>(
            std::count_if(ledger.begin(), ledger.end(), [&](const auto& e) { return e.kind == kind; }));
    }

    std::string EventText() const {
        std::string text;
        for (const auto& line : view.Lines()) {
            text += line.source + ": " + line.text + "\n";
        }
        return text;
    }

    // One article with quantity 1, paid in full, so the total of the receipt equals the price
    // given.
    static std::vector<std::string> Receipt(const std::string& article, const std::string& price) {
        return {"S,1,______,_,__;" + article + ";" + price + ";1;1;1;1;0;0;buc",
                "T,1,______,_,__;0;" + price + ";;;;"};
    }

    fs::path scanFolder;
    tambo::testing::RecordingView view;
    tambo::testing::TestEventLoop loop;
    FilingRecorder owner;
    // Declared last so that it is destroyed first, while the view, the loop and the owner it
    // refers to still exist.
    std::unique_ptr<Thread_scanare> scan;
};

}  // namespace tambo::driver::testing
