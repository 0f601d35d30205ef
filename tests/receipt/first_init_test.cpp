// The first initialisation thread end to end against the emulated register: a new register
// is prepared and loaded, a known one only loaded; stop requests, a busy port and a silent
// register end the run with the device link lock free again.
#include "receipt/first_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "register_fixture.h"

namespace tambo::receipt::testing {
namespace {

// Request frames of a whole first initialisation of a new register: the check, the Z report,
// the article report, 10 units, 50 departments, the marker, the empty article list, 99
// departments and 10 units.
constexpr size_t kFreshRunFrames = 1 + 1 + 1 + 10 + 50 + 1 + 1 + 99 + 10;

class FirstInitTest : public RegisterFixture {
  protected:
    // Tells whether the run finished in time. Join comes after the wait in either case, so Result
    // and Message are read once the thread has ended.
    bool RunToEnd(u_thread_read_plu& init, std::chrono::milliseconds timeout = 20s) {
        init.Start();
        const bool finished = WaitUntil([&init] { return init.Finished(); }, timeout);
        init.Join();
        return finished;
    }

    bool LockIsFree() {
        std::unique_lock lock(link->Lock(), std::try_to_lock);
        return lock.owns_lock();
    }

    // Shared by all runs of a test, so notices add up: one notice after two runs means that only
    // one of them gave it.
    RecordingHooks hooks;
};

TEST_F(FirstInitTest, NewRegisterIsPreparedThenLoadedUnderTheLock) {
    u_thread_read_plu init(*link, registry, hooks);
    // Set before Start so that the run stops inside its notice. That gives the test a fixed point,
    // after the check and before the Z report, at which to look at the lock and the frames.
    hooks.HoldNotify();
    init.Start();
    // The run holds the lock while it talks to the register, the notice included.
    const bool noticed = hooks.WaitForNotice(10s);
    EXPECT_FALSE(LockIsFree());
    EXPECT_EQ(emu.Received().size(), 1u) << "the user hears of it before the Z report";
    hooks.ReleaseNotify();
    // Asserted only after ReleaseNotify: a fatal failure returns from the test at once, and before
    // the release the run would still be held in its notice.
    ASSERT_TRUE(noticed);
    ASSERT_TRUE(WaitUntil([&init] { return init.Finished(); }, 20s));
    init.Join();

    EXPECT_TRUE(init.Result()) << init.Message();
    EXPECT_EQ(init.Message(), "");
    EXPECT_TRUE(LockIsFree());

    const auto notices = hooks.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "Prima initializare poate dura cateva minute");
    EXPECT_EQ(notices[0].caption, "Tambo - Va rugam asteptati");
    EXPECT_EQ(notices[0].level, base::NotifyLevel::Information);
    const auto logs = hooks.Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].text,
              "Va rugam asteptati prima initializare a casei, aceasta operatiune poate dura 1-2 minute");
    EXPECT_EQ(logs[0].level, base::EventKind::Progress);

    const auto frames = emu.Received();
    // 174 frames in a fixed order: 0 the check, 1 the Z report, 2 the article report, 3 to 12 the
    // units, 13 to 62 the departments, 63 the marker, 64 the article list, 65 to 163 the
    // departments read back, 164 to 173 the units read back.
    ASSERT_EQ(frames.size(), kFreshRunFrames);
    EXPECT_EQ(frames[0].command, 131);
    EXPECT_EQ(frames[0].data, "R99");
    EXPECT_EQ(frames[1].command, 69);
    EXPECT_EQ(frames[1].data, "1N");
    EXPECT_EQ(frames[2].command, 111);
    // The marker is the last thing the preparation writes. A preparation that breaks off earlier
    // leaves department 99 without it, and the check of the next start reads that department
    // first.
    EXPECT_EQ(frames[63].data, "P99,TAMBO\n ,0,9,1");
    EXPECT_EQ(frames[64].command, 107);
    EXPECT_EQ(frames[64].data, "F");
    EXPECT_EQ(frames[65].data, "R1");
    EXPECT_EQ(frames.back().command, 196);
    EXPECT_EQ(frames.back().data, "R10,");
    EXPECT_EQ(emu.Ledger().at(0).kind, "z_report");

    EXPECT_TRUE(registry.Articles().empty());
    EXPECT_EQ(registry.Departments().size(), 99u);
    ASSERT_EQ(registry.Units().size(), 10u);
    EXPECT_EQ(registry.Units()[9].name, "POR");
    EXPECT_EQ(registry.Departments()[98].name, "TAMBO");
    EXPECT_EQ(init.Progress(), "Incarcare Unitate Masura 10");
}

TEST_F(FirstInitTest, KnownRegisterIsOnlyLoaded) {
    {
        u_thread_read_plu first(*link, registry, hooks);
        ASSERT_TRUE(RunToEnd(first));
        ASSERT_TRUE(first.Result()) << first.Message();
    }
    // Articles sold in between come back with the next start.
    ASSERT_EQ(port.Open(emu.PortPath(), 115200, 0), 0);
    {
        std::lock_guard lock(link->Lock());
        DeviceSession session = Session();
        int article = 0;
        std::string error;
        ASSERT_TRUE(registry.FindOrProgramArticle(session, "paine", "1", "buc", article, error)) << error;
        ASSERT_TRUE(registry.FindOrProgramArticle(session, "apa", "5", "kg", article, error)) << error;
    }
    // The second run opens the port itself, so the test has to let go of it first;
    // BusyPortGivesThePortErrorText shows what happens otherwise.
    port.Close();
    emu.ClearReceived();
    const size_t ledgerBefore = emu.Ledger().size();
    const int zBefore = emu.State().zCounter;

    // A new, empty registry: whatever it holds after the second run was read from the register and
    // not left over from the first.
    ArticleRegistry reloaded;
    u_thread_read_plu second(*link, reloaded, hooks);
    ASSERT_TRUE(RunToEnd(second));
    EXPECT_TRUE(second.Result()) << second.Message();
    EXPECT_TRUE(LockIsFree());

    EXPECT_EQ(ProgrammingFrames(), 0u) << "no Z report and nothing programmed";
    EXPECT_EQ(emu.Ledger().size(), ledgerBefore);
    EXPECT_EQ(emu.State().zCounter, zBefore);
    EXPECT_EQ(hooks.Notices().size(), 1u) << "only the first start told the user to wait";
    // One check, three article requests, 99 departments and 10 units, 113 in all. The article list
    // takes one request more than it has articles, which is also why an empty list takes one.
    EXPECT_EQ(emu.Received().size(), 1u + 3u + 99u + 10u);

    ASSERT_EQ(reloaded.Articles().size(), 2u);
    EXPECT_EQ(reloaded.Articles()[0].name, "PAINE");
    EXPECT_EQ(reloaded.Articles()[0].department, 1);
    EXPECT_EQ(reloaded.Articles()[1].name, "APA");
    EXPECT_EQ(reloaded.Articles()[1].department, 10);
    EXPECT_EQ(reloaded.Departments().size(), 99u);
    EXPECT_EQ(reloaded.Units().size(), 10u);
}

TEST_F(FirstInitTest, StopDuringTheReadsEndsTheRunBetweenTwoExchanges) {
    constexpr int kArticles = 60;
    {
        u_thread_read_plu first(*link, registry, hooks);
        ASSERT_TRUE(RunToEnd(first));
        ASSERT_TRUE(first.Result()) << first.Message();
    }
    emu.ModifyState([](emulator::RegisterState& state) {
        for (int number = 1; number <= kArticles; ++number) {
            emulator::Article article;
            article.number = number;
            article.name = "ARTICOL " + std::to_string(number);
            // Spreads the articles over departments 1 to 50: article 49 goes to 50, article 50 to
            // 1, and article 60 to 1 + 10 = 11, the value checked at the end.
            article.department = 1 + number % 50;
            state.articles[number] = article;
        }
    });
    emu.ClearReceived();
    // Slow answers keep the run going long after the stop request.
    emu.SetAnswerDelay(10ms);
    u_thread_read_plu init(*link, registry, hooks);
    init.Start();
    // Ten frames are the check and nine article requests, so the stop lands well inside the
    // article list, which would take 61 requests.
    ASSERT_TRUE(emu.WaitForFrames(10, 10s));
    init.RequestStop();
    // Read after the request, so at most one exchange can still be under way; that is the one
    // extra frame allowed below.
    const size_t seenAtStop = emu.Received().size();
    ASSERT_TRUE(WaitUntil([&init] { return init.Finished(); }, 5s));
    init.Join();

    EXPECT_FALSE(init.Result());
    EXPECT_EQ(init.Message(), "Initializare oprita");
    EXPECT_TRUE(LockIsFree());
    const auto frames = emu.Received();
    EXPECT_LE(frames.size(), seenAtStop + 1) << "at most the exchange under way is finished";
    EXPECT_LT(frames.size(), 1u + kArticles + 1u);
    for (const auto& frame : frames) {
        EXPECT_FALSE(frame.repeated) << "no request is left without its answer";
    }
    EXPECT_EQ(init.Progress().rfind("Incarcare articol ", 0), 0u);

    // The same object runs again, to the end, on the link the stopped run left behind.
    emu.SetAnswerDelay(0ms);
    ASSERT_TRUE(RunToEnd(init));
    ASSERT_TRUE(init.Result()) << init.Message();
    // Exactly 60, although the stopped run had already read some of them: a new run replaces a
    // partial list and does not add to it.
    ASSERT_EQ(registry.Articles().size(), static_cast<size_t>(kArticles));
    EXPECT_EQ(registry.Articles().back().name, "ARTICOL 60");
    EXPECT_EQ(registry.Articles().back().department, 11);
    ASSERT_EQ(registry.Departments().size(), 99u);
    EXPECT_EQ(registry.Departments()[98].name, "TAMBO");
    EXPECT_EQ(registry.Units().size(), 10u);
}

TEST_F(FirstInitTest, StopBeforeThePreparationLeavesTheRegisterUntouched) {
    u_thread_read_plu init(*link, registry, hooks);
    hooks.HoldNotify();
    // The notice comes after the check of department 99 and before the first change to the
    // register, so a stop made while it is held must prevent the whole preparation.
    init.Start();
    const bool noticed = hooks.WaitForNotice(10s);
    init.RequestStop();
    hooks.ReleaseNotify();
    ASSERT_TRUE(noticed);
    ASSERT_TRUE(WaitUntil([&init] { return init.Finished(); }, 5s));
    init.Join();

    EXPECT_FALSE(init.Result());
    EXPECT_EQ(init.Message(), "Initializare oprita");
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(emu.Received().size(), 1u) << "only the check of department 99";
    EXPECT_TRUE(emu.Ledger().empty()) << "no Z report";
}

TEST_F(FirstInitTest, DestroyingARunningInitialisationFinishesThePreparationThenStops) {
    emu.SetAnswerDelay(20ms);
    {
        u_thread_read_plu init(*link, registry, hooks);
        init.Start();
        // The second frame is the Z report, so the preparation has begun when init goes out of
        // scope. Its 63 frames, 1 + 1 + 10 + 50 + 1, must all follow, and the destructor has to
        // wait for them, since the counts are read right after it.
        ASSERT_TRUE(emu.WaitForFrames(2, 10s));
    }
    EXPECT_TRUE(LockIsFree());
    EXPECT_EQ(Frames(131, "P99").size(), 1u) << "the register is prepared all the same";
    EXPECT_EQ(emu.Received().size(), 1u + 63u) << "the check and the preparation; no reads";
}

TEST_F(FirstInitTest, BusyPortGivesThePortErrorText) {
    devicelink::Tserial other;
    ASSERT_EQ(other.Open(emu.PortPath(), 115200, 0), 0);
    u_thread_read_plu init(*link, registry, hooks);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunToEnd(init));

    EXPECT_FALSE(init.Result());
    EXPECT_EQ(init.Message(), devicelink::ConnectionErrorText(emu.PortPath(), 5));
    EXPECT_EQ(init.Message().rfind("Eroare conectare port " + emu.PortPath() + ". ", 0), 0u);
    EXPECT_NE(init.Message().find("#5#"), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms) << "a second attempt 500 ms later";
    EXPECT_TRUE(emu.Received().empty());
    EXPECT_TRUE(hooks.Notices().empty());
    EXPECT_TRUE(LockIsFree());
}

TEST_F(FirstInitTest, SilentRegisterFailsWithTheExchangeText) {
    emu.SetSilent(-1);
    u_thread_read_plu init(*link, registry, hooks);
    ASSERT_TRUE(RunToEnd(init));
    EXPECT_FALSE(init.Result());
    EXPECT_EQ(init.Message(), "ERROR Reading :Timeout");
    // A check without an answer must not pass for a new register: the run ends before the notice,
    // so no preparation starts.
    EXPECT_TRUE(hooks.Notices().empty());
    EXPECT_TRUE(LockIsFree());
}

TEST_F(FirstInitTest, RefusedPreparationIsTheMessage) {
    emu.SetResultCode(131, "F");
    u_thread_read_plu init(*link, registry, hooks);
    ASSERT_TRUE(RunToEnd(init));
    EXPECT_FALSE(init.Result());
    // The check of department 99 is refused too: its F answer fails the exchange.
    EXPECT_EQ(init.Message(), "Result code different from P(erformed), received:F");
    EXPECT_TRUE(hooks.Notices().empty());
    EXPECT_TRUE(LockIsFree());

    // An empty code lifts the refusal of 131. The check now passes, the notice appears, and the
    // first unit is refused instead; the message then names the command line that failed as well
    // as the reason.
    emu.SetResultCode(131, "");
    emu.SetResultCode(196, "F");
    ASSERT_TRUE(RunToEnd(init));
    EXPECT_FALSE(init.Result());
    EXPECT_EQ(init.Message(), "196,P1,BUC\t3:Result code different from P(erformed), received:F");
    EXPECT_EQ(hooks.Notices().size(), 1u);
    EXPECT_TRUE(LockIsFree());
}

}  // namespace
}  // namespace tambo::receipt::testing
