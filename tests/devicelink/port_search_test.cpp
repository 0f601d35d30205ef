/*
 * Runs the port search against pseudo-terminals and emulated registers, and judges it by the calls
 * its listener receives. The search works on the test event loop's thread, while the test thread
 * presses buttons, waits with a time limit and reads copies of the recorded events. Tests compare
 * positions in that event list to prove order, for instance that every probe ended before the
 * final result. The fixture owns the ports, the loop and the search; the search has to go first,
 * and only afterwards is it checked that no listener call came from a foreign thread.
 */
#include "devicelink/port_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/data_protection.h"
#include "base/logging.h"
#include "base/settings.h"
#include "devicelink/device_link.h"
#include "devicelink/tserial.h"
#include "emulator/emulator.h"
#include "emulator/pseudo_terminal.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "wait.h"

namespace tambo::devicelink {
namespace {

using namespace std::chrono_literals;
using ::tambo::testing::WaitUntil;

constexpr auto kPatience = 10s;       // generous bound for what should happen soon
constexpr int kLongProbeMs = 60'000;  // a read that only a stop can end within the test

// One recorded listener call. The kind decides which of the other fields carry a value; the rest
// keep their defaults.
struct Event {
    enum Kind { Rows, State, Found, Button, Exit, Progress, Finished };
    explicit Event(Kind k) : kind(k) {}
    Kind kind;
    int row = -1;       // State, Found; the row count for Rows
    std::string text;   // State, Button
    bool flag = false;  // Button and Exit enabled, Progress visible
    // Position and maximum are set for Progress only.
    int position = 0;
    int maximum = 0;
    // Meaningful for Finished only. The default equals a real result, so check the kind before
    // reading it.
    PortSearchResult result = PortSearchResult::Retry;
};

// Every call of the search, in order, with the thread it came on.
class RecordingListener final : public PortSearchListener {
  public:
    void RowsFilled(const std::vector<std::string>& ports) override {
        Add(Make(Event::Rows, static_cast<int>(ports.size())));
    }
    void RowStateChanged(int row, const std::string& state) override { Add(Make(Event::State, row, state)); }
    void RowFound(int row) override { Add(Make(Event::Found, row)); }
    void StopRetryButtonChanged(const std::string& caption, bool enabled) override {
        Add(Make(Event::Button, -1, caption, enabled));
    }
    void ExitButtonChanged(bool enabled) override { Add(Make(Event::Exit, -1, {}, enabled)); }
    void ProgressChanged(int position, int maximum, bool visible) override {
        Event e = Make(Event::Progress, -1, {}, visible);
        e.position = position;
        e.maximum = maximum;
        Add(e);
    }
    void Finished(PortSearchResult result) override {
        Event e = Make(Event::Finished);
        e.result = result;
        Add(e);
    }

    // Returns a copy, so a test can walk the list while the search goes on adding to it. The other
    // readers of the list go through here and must not hold the lock themselves, since the mutex
    // is not recursive.
    std::vector<Event> Events() const {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    std::vector<PortSearchResult> Results() const {
        std::vector<PortSearchResult> out;
        for (const auto& e : Events()) {
            if (e.kind == Event::Finished) {
                out.push_back(e.result);
            }
        }
        return out;
    }
    // The states one row went through, in order.
    std::vector<std::string> States(int row) const {
        std::vector<std::string> out;
        for (const auto& e : Events()) {
            if (e.kind == Event::State && e.row == row) {
                out.push_back(e.text);
            }
        }
        return out;
    }
    int Count(const std::function<bool(const Event&)>& match) const {
        const auto events = Events();
        return static_cast<int>(std::count_if(events.begin(), events.end(), match));
    }
    // Forgets the events but not an off-loop call, so a violation from an earlier round still
    // fails the test at TearDown.
    void Clear() {
        std::lock_guard lock(m_lock);
        m_events.clear();
    }
    bool CalledOffLoop() const {
        std::lock_guard lock(m_lock);
        return m_offLoop;
    }
    // Must run before the search starts: a default thread id equals no running thread, so any
    // earlier call would count as off the loop.
    void SetLoopThread(std::thread::id id) {
        std::lock_guard lock(m_lock);
        m_loopThread = id;
    }

  private:
    static Event Make(Event::Kind kind, int row = -1, std::string text = {}, bool flag = false) {
        Event e(kind);
        e.row = row;
        e.text = std::move(text);
        e.flag = flag;
        return e;
    }
    void Add(Event event) {
        std::lock_guard lock(m_lock);
        // Once set it stays set, so a single call from a foreign thread is enough to fail the
        // test, whatever follows.
        m_offLoop = m_offLoop || std::this_thread::get_id() != m_loopThread;
        m_events.push_back(std::move(event));
    }

    mutable std::mutex m_lock;
    std::vector<Event> m_events;
    std::thread::id m_loopThread;
    bool m_offLoop = false;
};

bool IsChecking(const Event& e) {
    return e.kind == Event::State && e.text == kStateChecking;
}
// Leaves out progress calls at position 0 and those that hide the bar. The tests expect one such
// step for each probe that ended, stopped ones included.
bool IsStep(const Event& e) {
    return e.kind == Event::Progress && e.position > 0 && e.flag;
}
bool IsButton(const Event& e, const std::string& caption) {
    return e.kind == Event::Button && e.text == caption;
}

// Positions in the event list of every event that matches.
std::vector<int> IndexesOf(const std::vector<Event>& events, const std::function<bool(const Event&)>& match) {
    // Filled in ascending order, so front() is the earliest match and back() the latest.
    std::vector<int> out;
    for (size_t i = 0; i < events.size(); ++i) {
        if (match(events[i])) {
            out.push_back(static_cast<int>(i));
        }
    }
    return out;
}

// True when another program could take the port now: no probe holds it.
bool PortIsFree(const std::string& path) {
    Tserial port;
    // Open returns an error code, with 0 for success; a port still held by a probe gives a
    // different code.
    return port.Open(path, 115200, 0) == 0;
}

// A port held the way another program holds it (flock), which binds root too.
class HeldPort {
  public:
    // The flock belongs to this open file description, not to the process, so it also shuts out a
    // probe that opens the same path from within this test program. O_NOCTTY keeps the terminal
    // from becoming the controlling one.
    explicit HeldPort(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            throw std::runtime_error("cannot hold " + path);
        }
    }
    // Closing the only descriptor drops the lock as well.
    ~HeldPort() { ::close(m_fd); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

  private:
    int m_fd;
};

class PortSearchTest : public ::testing::Test {
  protected:
    PortSearchTest()
        : log(dir.Path(), clock),
          settings(log, dir.Path(), base::DataProtector(), [](const char*) { return std::string(); }),
          link(settings, log) {
        // The loop's thread id can be learned only on that thread, so the listener is told from
        // inside the loop, before any test can start a search.
        loop.RunSync([this] { listener.SetLoopThread(std::this_thread::get_id()); });
    }

    void TearDown() override {
        // Ends the search before the check, so calls made while it shuts down are judged too.
        search.reset();
        EXPECT_FALSE(listener.CalledOffLoop()) << "a listener call came off the loop's thread";
    }

    void StartSearch(std::vector<std::string> ports) {
        // The list is captured by value and handed out anew at each listing, so a retry sees the
        // same ports; the counter tells how often the search asked.
        search = std::make_unique<PortSearch>(link, loop, listener, [this, ports] {
            ++listings;
            return ports;
        });
        search->Start();
    }

    // A pseudo-terminal nobody answers on.
    std::string SilentPort() {
        // Kept in the fixture because the device path lasts only as long as the pseudo-terminal
        // behind it.
        auto& pty = silent.emplace_back(std::make_unique<emulator::PseudoTerminal>());
        std::string error;
        // EXPECT and not ASSERT, because the fatal form can't be used in a function that returns a
        // value.
        EXPECT_TRUE(pty->Open(115200, error)) << error;
        return pty->SlavePath();
    }

    emulator::Emulator& Register() {
        // Held by pointer, so the returned reference stays valid when later registers make the
        // vector grow. It ends with registers.clear().
        auto& emu = registers.emplace_back(std::make_unique<emulator::Emulator>());
        std::string error;
        EXPECT_TRUE(emu->Start(error)) << error;
        return *emu;
    }

    bool WaitFinished() {
        // Any recorded result counts, so a second search on the same listener needs Clear() first
        // or this returns at once.
        return WaitUntil([this] { return !listener.Results().empty(); }, kPatience);
    }
    bool WaitAllChecking(int rows) {
        // Counts events, not distinct rows, and adds up over several searches until the listener
        // is cleared.
        return WaitUntil([&] { return listener.Count(IsChecking) >= rows; }, kPatience);
    }

    tambo::testing::TempDir dir;
    base::SystemClock clock;
    base::Logger log;
    base::Settings settings;
    DeviceLink link;
    std::vector<std::unique_ptr<emulator::PseudoTerminal>> silent;
    std::vector<std::unique_ptr<emulator::Emulator>> registers;
    tambo::testing::TestEventLoop loop;
    RecordingListener listener;
    int listings = 0;                    // touched on the loop thread only
    std::unique_ptr<PortSearch> search;  // last: it is stopped before the ports and the loop go
};

TEST_F(PortSearchTest, NoPortAtAllEndsAtOnceOnRetry) {
    StartSearch({});
    // Start returns after the loop ran it, and with no port nothing is left to wait for.
    EXPECT_EQ(listener.Results(), std::vector{PortSearchResult::Retry});
    PortSearchSnapshot s = search->Snapshot();
    EXPECT_EQ(s.buttonCaption, kCaptionRetry);
    EXPECT_TRUE(s.buttonEnabled);
    EXPECT_TRUE(s.exitEnabled);
    EXPECT_FALSE(s.progressVisible);
    EXPECT_FALSE(s.searching);
    EXPECT_TRUE(s.rows.empty());
    EXPECT_EQ(listener.Count([](const Event& e) { return e.kind == Event::State; }), 0) << "no probe runs";

    search->PressStopRetry();  // "Reincearca" lists the ports again
    // Read on the loop thread, where the listing function changes it. The expected 2 is one
    // listing from Start and one from the press.
    loop.RunSync([this] { EXPECT_EQ(listings, 2); });
    EXPECT_EQ(listener.Results().size(), 2u);

    search->PressExit();  // idle: closes at once
    EXPECT_EQ(listener.Results().back(), PortSearchResult::Cancel);
}

// Both ports answer; the one whose answer comes first wins and the other one's read is
// cancelled: without the cancel it would answer too, well before its read time ran out.
TEST_F(PortSearchTest, FirstReportWinsAndStopsTheOtherProbe) {
    for (const int fast : {0, 1}) {
        SCOPED_TRACE(fast);
        // Without this the second round would find the first round's result, stop waiting at once
        // and see two results.
        listener.Clear();
        // With a 60 s read limit the slow probe can't end by a time-out, so its early end can come
        // only from the cancel.
        link.Timings().probeReadTimeoutMs = kLongProbeMs;
        std::vector<std::string> ports;
        for (int row = 0; row < 2; ++row) {
            emulator::Emulator& emu = Register();
            // The gap between 400 ms and 4 s leaves room to cancel the slow probe before its
            // register answers.
            emu.SetAnswerDelay(row == fast ? 400ms : 4s);
            ports.push_back(emu.PortPath());
        }
        StartSearch(ports);
        ASSERT_TRUE(WaitFinished());
        search.reset();  // its end came after every probe ended

        const int slow = 1 - fast;
        EXPECT_EQ(listener.Results(), std::vector{PortSearchResult::Ok});
        EXPECT_EQ(listener.States(fast), (std::vector<std::string>{kStateChecking, kStateFound}));
        EXPECT_EQ(listener.States(slow), std::vector<std::string>{kStateChecking}) << "keeps its last state";
        EXPECT_EQ(listener.Count([&](const Event& e) { return e.kind == Event::Found; }), 1);
        EXPECT_EQ(listener.Count([&](const Event& e) { return e.kind == Event::Found && e.row == fast; }), 1);
        // One frame and no more: its answer was still pending when the other port won, so the
        // probe never got as far as a second frame.
        EXPECT_EQ(registers[slow]->Received().size(), 1u) << "the slow probe had sent its first frame";
        for (const auto& port : ports) {
            EXPECT_TRUE(PortIsFree(port)) << port;
        }
        // The next round indexes the registers from 0 again, so the old ones must go, and only
        // after the search that used their ports.
        registers.clear();
    }
}

TEST_F(PortSearchTest, FoundPortAndSpeedAreHandedBack) {
    emulator::Emulator& emu = Register();
    // Starts from a synced state, so the last check of this test proves that the search itself
    // took it away.
    link.Sequence().MarkSynced();
    StartSearch({SilentPort(), emu.PortPath()});
    ASSERT_TRUE(WaitFinished());
    const PortSearchSnapshot s = search->Snapshot();
    EXPECT_EQ(listener.Results(), std::vector{PortSearchResult::Ok});
    EXPECT_EQ(s.foundPort, emu.PortPath());
    EXPECT_EQ(s.foundSpeed, "115200");
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_TRUE(s.rows[1].found);
    EXPECT_EQ(s.rows[1].state, kStateFound);
    EXPECT_FALSE(s.rows[0].found);
    EXPECT_FALSE(s.searching);
    EXPECT_FALSE(s.progressVisible);
    EXPECT_TRUE(s.exitEnabled);
    EXPECT_EQ(s.runningProbes, 0);
    EXPECT_EQ(emu.ExecutedCount(90), 1) << "one diagnostic command, no repeat";
    EXPECT_FALSE(link.Sequence().Synced()) << "the probe's numbers may be the register's last now";
}

TEST_F(PortSearchTest, BusyPortShowsItsTextAndTheOtherPortIsFound) {
    const std::string busy = SilentPort();
    // Taken before the search starts and kept to the end of the test, so the probe of row 0 can't
    // get the port at any time. Code 5 is the one for a busy port.
    HeldPort held(busy);
    emulator::Emulator& emu = Register();
    emu.SetAnswerDelay(300ms);  // the busy row is long settled when the find stops the search
    StartSearch({busy, emu.PortPath()});
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(listener.Results(), std::vector{PortSearchResult::Ok});
    EXPECT_EQ(listener.States(0), (std::vector<std::string>{kStateChecking, ConnectionErrorText(busy, 5)}));
    EXPECT_NE(ConnectionErrorText(busy, 5).find("Port ocupat de alta aplicatie."), std::string::npos);
    EXPECT_EQ(search->Snapshot().foundPort, emu.PortPath());
}

// Each broken port ends in its own row's text while the search goes on and still finds the
// register, which keeps the line busy with SYN until they have all failed.
TEST_F(PortSearchTest, BrokenPortsEndInTheirRowsOnly) {
    const std::string missing = (dir / "no-such-port").string();
    const std::string busy = SilentPort();
    HeldPort held(busy);
    const std::string quiet = SilentPort();
    emulator::Emulator& garbage = Register();
    garbage.SetBabble(50ms, 3s);
    emulator::Emulator& vanishing = Register();
    vanishing.DisconnectMidAnswer();
    emulator::Emulator& good = Register();
    // The register must be the last to settle: a find stops the probes still running and leaves
    // their rows at the checking text, so the expected failure texts would never show. Its 3500 ms
    // outlasts the 3 s given to the babbling register.
    good.SetSynKeepAlive(100ms, 3500ms);

    // The ports are passed on in this order, so an index here is also the row number in the
    // listener's events.
    struct Row {
        std::string port;
        std::string last;  // the row's final state
    } rows[] = {
        {missing, ConnectionErrorText(missing, 2)},
        {busy, ConnectionErrorText(busy, 5)},
        {quiet, "Fara raspuns: ERROR Reading :Timeout"},
        {garbage.PortPath(), "Fara raspuns: ERROR Reading :Timeout"},
        {vanishing.PortPath(), "Fara raspuns: ERROR Reading :COM Error, disconnected"},
        {good.PortPath(), kStateFound},
    };
    std::vector<std::string> ports;
    for (const Row& row : rows) {
        ports.push_back(row.port);
    }
    StartSearch(ports);
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(listener.Results(), std::vector{PortSearchResult::Ok});
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].port);
        const auto states = listener.States(static_cast<int>(i));
        // Guards front() and back(), which are undefined on an empty vector.
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), kStateChecking);
        EXPECT_EQ(states.back(), rows[i].last);
    }
    EXPECT_EQ(search->Snapshot().foundPort, good.PortPath());
}

TEST_F(PortSearchTest, StopWaitsForEveryProbeThenOffersRetry) {
    link.Timings().probeReadTimeoutMs = kLongProbeMs;
    const std::vector<std::string> ports = {SilentPort(), SilentPort(), SilentPort()};
    StartSearch(ports);
    // The stop has to come while all three reads are pending, otherwise the test would not show
    // that it ends them.
    ASSERT_TRUE(WaitAllChecking(3));
    search->PressStopRetry();
    ASSERT_TRUE(WaitFinished()) << "a stop ends pending reads at once";
    EXPECT_EQ(listener.Results(), std::vector{PortSearchResult::Retry});

    const auto events = listener.Events();
    const auto stopping = IndexesOf(events, [](const Event& e) { return IsButton(e, kCaptionStopping); });
    const auto retry = IndexesOf(events, [](const Event& e) { return IsButton(e, kCaptionRetry); });
    const auto steps = IndexesOf(events, IsStep);
    // These counts are fatal because the lines below index into the lists.
    ASSERT_EQ(stopping.size(), 1u);
    ASSERT_EQ(retry.size(), 1u);
    ASSERT_EQ(steps.size(), 3u) << "every probe ended";
    EXPECT_FALSE(events[stopping[0]].flag) << "the button is disabled while probes end";
    EXPECT_TRUE(events[retry[0]].flag);
    EXPECT_LT(stopping[0], steps.front());
    EXPECT_GT(retry[0], steps.back()) << "\"Reincearca\" only once all probes ended";
    const auto exits = IndexesOf(events, [](const Event& e) { return e.kind == Event::Exit; });
    ASSERT_GE(exits.size(), 2u);
    // The last two changes of the exit button are compared, whatever came before them: disabled
    // when the stop began, enabled once it was over.
    EXPECT_FALSE(events[exits[exits.size() - 2]].flag) << "Iesire disabled while stopping";
    EXPECT_TRUE(events[exits.back()].flag);
    for (int row = 0; row < 3; ++row) {
        // A stopped probe reports no text, so the row keeps the one it had when the stop came.
        EXPECT_EQ(listener.States(row), std::vector<std::string>{kStateChecking})
            << "a stop shows no failure";
        EXPECT_TRUE(PortIsFree(ports[row])) << "a stopped probe leaves no port open";
    }

    // "Reincearca" starts a new search over the ports listed again.
    search->PressStopRetry();
    loop.RunSync([this] { EXPECT_EQ(listings, 2); });
    // The events were not cleared, so the three rows of the first search and the three of the
    // second add up to 6.
    ASSERT_TRUE(WaitUntil([&] { return listener.Count(IsChecking) == 6; }, kPatience));
    const PortSearchSnapshot s = search->Snapshot();
    EXPECT_TRUE(s.searching);
    EXPECT_EQ(s.buttonCaption, kCaptionStop);
    // The 60 s reads are still pending, so no probe has ended and the search is caught in its
    // running state. TearDown then has to stop it.
    EXPECT_EQ(s.progress, 0);
    EXPECT_TRUE(s.progressVisible);
}

TEST_F(PortSearchTest, ExitDuringSearchCancelsOnceEveryProbeEnded) {
    link.Timings().probeReadTimeoutMs = kLongProbeMs;
    StartSearch({SilentPort(), SilentPort()});
    ASSERT_TRUE(WaitAllChecking(2));
    search->PressExit();
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(listener.Results(), std::vector{PortSearchResult::Cancel});
    const auto events = listener.Events();
    const auto finished = IndexesOf(events, [](const Event& e) { return e.kind == Event::Finished; });
    const auto steps = IndexesOf(events, IsStep);
    ASSERT_EQ(steps.size(), 2u);
    // The result must follow the last probe's end; an exit that reported Cancel straight from the
    // key press would come before the steps.
    EXPECT_GT(finished[0], steps.back());
    EXPECT_EQ(search->Snapshot().runningProbes, 0);
}

// All probes go at once: every row shows "Se verifica..." before any probe ends, and the whole
// search costs about one read time-out.
TEST_F(PortSearchTest, EightSilentPortsAreProbedAtOnce) {
    std::vector<std::string> ports;
    for (int i = 0; i < 8; ++i) {
        ports.push_back(SilentPort());
    }
    StartSearch(ports);
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(listener.Results(), std::vector{PortSearchResult::Retry});

    const auto events = listener.Events();
    const auto checking = IndexesOf(events, IsChecking);
    // Collects every sign that a probe ended, be it a progress step or a row text other than the
    // checking one.
    const auto ends = IndexesOf(
        events, [](const Event& e) { return IsStep(e) || (e.kind == Event::State && !IsChecking(e)); });
    ASSERT_EQ(checking.size(), 8u);
    ASSERT_FALSE(ends.empty());
    // Probing one port after another would put the end of row 0 ahead of the checking text of row
    // 1 and fail here.
    EXPECT_LT(checking.back(), ends.front()) << "a probe ended before all had started";
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(listener.States(row).back(), "Fara raspuns: ERROR Reading :Timeout");
    }
    const PortSearchSnapshot s = search->Snapshot();
    // The position stays at the maximum after the search, one step for each of the 8 ports,
    // although the bar itself is hidden.
    EXPECT_EQ(s.progress, 8);
    EXPECT_EQ(s.progressMaximum, 8);
    EXPECT_FALSE(s.progressVisible);
    EXPECT_EQ(s.buttonCaption, kCaptionRetry);
}

}  // namespace
}  // namespace tambo::devicelink
