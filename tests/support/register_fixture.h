#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devicelink/device_link.h"
#include "emulator/emulator.h"
#include "receipt/article_registry.h"
#include "receipt/job_runner.h"
#include "receipt/link_hold.h"
#include "receipt/receipt_hooks.h"
#include "receipt/vat_rate_table.h"
#include "settings_fixture.h"
#include "temp_dir.h"
#include "wait.h"

namespace tambo::receipt::testing {

using namespace std::chrono_literals;
using ::tambo::testing::WaitUntil;

// The units the driver gives a new register, in unit-number order, and the VAT letters of
// groups 1..5 as departments carry them.
inline const std::vector<std::string> kDriverUnitNames = {"BUC", "KG", "GR",  "L",   "ML",
                                                          "M",   "MP", "SET", "BAX", "POR"};
inline const std::vector<std::string> kGroupLetters = {"A", "B", "C", "D", ""};

// What the registry tells the user, kept for the test to read from any thread.
class RecordingHooks final : public ReceiptHooks {
  public:
    struct Notice {
        std::string text;
        std::string caption;
        base::NotifyLevel level{};
    };
    struct LogLine {
        std::string text;
        base::EventKind level{};
    };

    void Notify(const std::string& text, const std::string& caption, base::NotifyLevel level) override {
        std::unique_lock lock(m_lock);
        m_notices.push_back({text, caption, level});
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holdNotify; });
    }
    void Log(const std::string& text, base::EventKind level) override {
        std::lock_guard lock(m_lock);
        m_logs.push_back({text, level});
    }
    std::vector<Notice> Notices() const {
        std::lock_guard lock(m_lock);
        return m_notices;
    }
    std::vector<LogLine> Logs() const {
        std::lock_guard lock(m_lock);
        return m_logs;
    }

    // Notify keeps the calling thread inside it until ReleaseNotify, so a test can look at what
    // that thread holds meanwhile.
    void HoldNotify() {
        std::lock_guard lock(m_lock);
        m_holdNotify = true;
    }
    void ReleaseNotify() {
        std::lock_guard lock(m_lock);
        m_holdNotify = false;
        m_changed.notify_all();
    }
    bool WaitForNotice(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, timeout, [this] { return !m_notices.empty(); });
    }

  private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_holdNotify = false;
    std::vector<Notice> m_notices;
    std::vector<LogLine> m_logs;
};

// An emulated register on a pseudo-terminal, the driver's settings pointing at it, and a
// private application folder.
class RegisterFixture : public tambo::testing::SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        std::string error;
        ASSERT_TRUE(emu.Start(error)) << error;
        settings.Get(base::keys::kSerialComPort).SetValue(emu.PortPath());
        link = std::make_unique<devicelink::DeviceLink>(settings, log);
        SyncLink();
    }

    // A running program's link synced its numbers with the register on its first exchange;
    // the tests count the frames that come after.
    void SyncLink() {
        devicelink::Tserial first;
        ASSERT_EQ(first.Open(emu.PortPath(), 115200, 0), 0);
        std::string error;
        devicelink::ComandaDatecs* date = link->Commands().CommandWithCommandCode(62, error);
        ASSERT_NE(date, nullptr) << error;
        date->Reset();
        ASSERT_TRUE(link->ExecuteCommand(first, *date, nullptr, error)) << error;
        ASSERT_TRUE(link->Sequence().Synced());
        first.Close();
        emu.ClearReceived();
    }

    // The driver's end, for calling the registry directly.
    void OpenPort() { ASSERT_EQ(port.Open(emu.PortPath(), 115200, 0), 0); }
    DeviceSession Session() { return DeviceSession{*link, port, registry, rates}; }

    // Request frames of one command whose data starts with prefix, in order.
    std::vector<emulator::ReceivedFrame> Frames(int command, std::string_view prefix = {}) const {
        std::vector<emulator::ReceivedFrame> out;
        for (const auto& frame : emu.Received()) {
            if (frame.command == command && std::string_view(frame.data).substr(0, prefix.size()) == prefix) {
                out.push_back(frame);
            }
        }
        return out;
    }

    // Frames that change the register's set-up or close its day.
    size_t ProgrammingFrames() const {
        return Frames(69).size() + Frames(111).size() + Frames(131, "P").size() + Frames(196, "P").size();
    }

    // The register as the driver leaves it at start-up: prepared, and the registry loaded.
    void PrepareAndLoad() {
        DeviceSession session = Session();
        std::string error;
        ASSERT_TRUE(registry.ProgramDeviceForDriver(session, error)) << error;
        Load();
    }

    void Load() {
        DeviceSession session = Session();
        std::string error;
        ASSERT_TRUE(registry.ReadArticles(session, {}, error)) << error;
        ASSERT_TRUE(registry.ReadDepartments(session, {}, error)) << error;
        ASSERT_TRUE(registry.ReadUnits(session, {}, error)) << error;
    }

    // A job runner on a prepared, loaded register, with the port open and the lock held.
    void StartJobRunner(ReceiptHooks& hooks) {
        std::string error;
        session = std::make_unique<DeviceSession>(Session());
        hold = std::make_unique<ConfiguredPortHold>(*link, port);
        ASSERT_TRUE(hold->Acquire(error)) << error;
        PrepareAndLoad();
        rates.rates = emu.State().vatRates;
        rates.requested = true;
        runner = std::make_unique<JobRunner>(*session, *hold, hooks, stop.get_token(), JobTimings{300ms});
    }

    void TearDown() override {
        runner.reset();
        hold.reset();
    }

    emulator::Emulator emu;
    std::unique_ptr<devicelink::DeviceLink> link;
    devicelink::Tserial port;
    ArticleRegistry registry;
    VatRateTable rates;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<ConfiguredPortHold> hold;
    std::stop_source stop;
    std::unique_ptr<JobRunner> runner;
};

}  // namespace tambo::receipt::testing
