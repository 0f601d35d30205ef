/*
 * Lets the connection tests drive a real controller against an emulated register, with no window
 * and no hardware. A test changes the controller and its monitor through OnLoop, on the event
 * loop's thread, and what they show lands in a recording view that can be read from the test's
 * thread. Frames counts what reached the register, so a test can also prove that nothing was sent.
 * Tests check started first, because a constructor cannot end a test. A helper for a port that
 * exists but cannot be opened completes the set.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller.h"
#include "base/clock.h"
#include "base/data_protection.h"
#include "base/logging.h"
#include "base/settings.h"
#include "emulator/emulator.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "wait.h"

namespace tambo::app::testing {

using namespace std::chrono_literals;

// What the connection panel and editor showed, recorded from any thread; event lines and
// notifications go to a RecordingView.
class ConnectionView final : public base::AppView {
  public:
    // The pages and messages keep their whole history in order, while the other fields hold only
    // the latest value. A test can thus compare the full list of pages, or take pages.back() for
    // the current one.
    struct State {
        std::vector<int> pages;
        std::string model, serial, cif, header;
        bool editMode = false;
        bool saveVisible = false;
        std::string chosenPort, caption;
        std::vector<std::string> messages;
    };

    void ShowEventLine(const std::string& source, const std::string& message, base::EventKind kind,
                       bool replaceLast) override {
        lines.ShowEventLine(source, message, kind, replaceLast);
    }
    void ShowTrayNotification(const std::string& message, const std::string& title,
                              base::NotifyLevel level) override {
        lines.ShowTrayNotification(message, title, level);
    }
    void SetScanningActive(bool active) override { lines.SetScanningActive(active); }
    void SetConnectionPage(base::ConnectionPage page) override {
        Change([&](State& s) { s.pages.push_back(static_cast<int>(page)); });
    }
    void ShowPrinterModel(const std::string& model) override {
        Change([&](State& s) { s.model = model; });
    }
    void ShowPrinterSerial(const std::string& serial) override {
        Change([&](State& s) { s.serial = serial; });
    }
    void ShowShopCif(const std::string& cif) override {
        Change([&](State& s) { s.cif = cif; });
    }
    void ShowHeaderLines(const std::string& header) override {
        Change([&](State& s) { s.header = header; });
    }
    void SetConnectionEditMode(bool on) override {
        Change([&](State& s) { s.editMode = on; });
    }
    void SetSaveConnectionVisible(bool visible) override {
        Change([&](State& s) { s.saveVisible = visible; });
    }
    void SetChosenPort(const std::string& port) override {
        Change([&](State& s) { s.chosenPort = port; });
    }
    void SetEditConnectionCaption(const std::string& caption) override {
        Change([&](State& s) { s.caption = caption; });
    }
    void ShowMessageBox(const std::string& text) override {
        Change([&](State& s) { s.messages.push_back(text); });
    }

    // Returns a copy, so a test can compare several fields of one moment while the loop's thread
    // goes on changing the view.
    State Now() const {
        std::lock_guard lock(m_lock);
        return m_state;
    }
    bool WaitFor(const std::function<bool(const State&)>& condition,
                 std::chrono::milliseconds timeout) const {
        // The condition gets a copy and runs with the lock released, so a slow condition does not
        // hold up the view.
        return tambo::testing::WaitUntil([&] { return condition(Now()); }, timeout);
    }

    tambo::testing::RecordingView lines;

  private:
    // Each change runs with m_lock held. The mutex is not recursive, so a change must not call
    // Now() or WaitFor().
    void Change(const std::function<void(State&)>& change) {
        std::lock_guard lock(m_lock);
        change(m_state);
    }

    mutable std::mutex m_lock;
    State m_state;
};

// A controller over a test loop, its settings in a private folder and an emulated register on
// a pseudo-terminal (reached through a symbolic link, so the link and the device are two names).
struct ConnectionRig {
    explicit ConnectionRig(bool portConfigured = true)
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(), [](const char*) { return std::string(); }),
          emu(emulator::EmulatorOptions{.linkPath = dir / "casa"}) {
        std::string error;
        // The register is started only if the settings could be read; error then holds the text of
        // the step that failed.
        started = settings.Init(error) && emu.Start(error);
        EXPECT_TRUE(started) << error;
        if (portConfigured) {
            // Set before the controller exists, so the controller finds the port configured from
            // its creation. PortPath is the symbolic link, SlavePath the device behind it.
            settings.Get(base::keys::kSerialComPort).SetValue(emu.PortPath());
        }
        driver::ScanTimings timings;
        timings.notifyPause = 0ms;
        controller = std::make_unique<Controller>(log, settings, view, loop, timings);
    }
    ~ConnectionRig() {
        // Everything the controller started ends with it; the loop is gone by then.
        loop.Quit();
        loop.WaitEnded(20s);
        // Released only after the loop has ended, and while the settings, the register and the
        // view it refers to are still alive.
        controller.reset();
    }

    // Blocks until the task has run, so the task may capture the test's locals by reference. An
    // ASSERT inside it leaves only the task, not the test.
    void OnLoop(const std::function<void(Controller&, ConnectionMonitor&)>& task) {
        loop.RunSync([&] { task(*controller, controller->Monitor()); });
    }
    bool PollRunning() {
        bool running = false;
        OnLoop([&](Controller&, ConnectionMonitor& m) { running = m.StatusPollRunning(); });
        return running;
    }
    bool WaitPollEnded() {
        return tambo::testing::WaitUntil([&] { return !PollRunning(); }, 20s);
    }
    void SetPort(const std::string& port) { settings.Get(base::keys::kSerialComPort).SetValue(port); }
    std::string Port() { return settings.Get(base::keys::kSerialComPort).GetValue(); }
    // Counts over everything received since the register started and is never reset: two frames
    // after one poll become four after a second poll of the same kind.
    size_t Frames(int command) const {
        size_t count = 0;
        for (const auto& frame : emu.Received()) {
            count += frame.command == command ? 1 : 0;
        }
        return count;
    }
    // A failed exchange gives up in a fraction of a second.
    void ShortTimeouts() {
        // A reference to the link's own timings, so the change applies to the exchanges that
        // follow. It must come before the poll or test that is meant to fail fast.
        auto& timings = controller->Link().Timings();
        timings.readTimeoutMs = 100;
        timings.repeats = 1;
    }

    // The order of the members matters: they are built from top to bottom and destroyed in
    // reverse. The folder and the clock come before the logger and settings that use them, and the
    // controller comes after all it refers to.
    tambo::testing::TempDir dir;
    base::SystemClock clock;
    base::Logger log;
    base::Settings settings;
    emulator::Emulator emu;
    ConnectionView view;
    tambo::testing::TestEventLoop loop;
    std::unique_ptr<Controller> controller;
    bool started = false;
};

// A Unix socket file: opening it as a port fails with ENXIO, which the port layer reports as
// Windows error 31 (the device is there but its port cannot be used).
class SocketFile {
  public:
    explicit SocketFile(const std::filesystem::path& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the array is copied into a zeroed structure, so the path keeps its
        // terminating zero.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // Stays false when either the socket or the bind failed. Tests assert it, since without
        // the file they would meet a missing port and not an unusable one.
        bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    // Closing the descriptor does not remove the socket file; that stays in its folder.
    ~SocketFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor a second time.
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

    bool bound = false;

  private:
    int m_fd;
};

}  // namespace tambo::app::testing
