/*
 * Runs the article clearing against an emulated register and records what it asks of its owner and
 * its view in one shared log, so that the order across both can be compared. A successful run
 * marks itself running, stops the driver, turns the button off, and after the register work undoes
 * these steps. A failed run stops half-way on purpose and keeps its mark. The clearing is started,
 * queried and destroyed through OnLoop, while the test waits on the log.
 */
#include "config/article_clearing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "page_fixture.h"

namespace tambo::config {
namespace {

using testing::kPatience;

// The controller's side, as the clearing drives it.
class RecordingOwner final : public ArticleClearingOwner, public ArticleClearingView {
  public:
    explicit RecordingOwner(tambo::testing::CallLog& calls) : m_calls(calls) {}
    void SetArticleClearingRunning(bool running) override {
        m_calls.Add(running ? "running" : "not running");
    }
    bool DriverStarted() const override { return driverStarted; }
    // The stop takes effect at once, so a later DriverStarted() answers false without any real
    // driver. The pending action becomes part of the entry, which is why the tests look for "stop
    // 0".
    void RequestDriverStop(int pendingAction) override {
        m_calls.Add("stop " + std::to_string(pendingAction));
        driverStarted = false;
    }
    // Only logged: driverStarted stays false, as the tests look at the request and not at its
    // result.
    void StartDriverWhenScanEnded() override { m_calls.Add("start driver"); }
    void ButtonEnabled(bool enabled) override { m_calls.Add(enabled ? "button on" : "button off"); }
    void ShowMessage(const std::string& text) override { m_calls.Add("message " + text); }

    bool driverStarted = true;

  private:
    tambo::testing::CallLog& m_calls;
};

class ArticleClearingTest : public testing::PageFixture {
  protected:
    void SetUp() override {
        PageFixture::SetUp();
        emu.ModifyState([](emulator::RegisterState& state) {
            for (int number = 1; number <= 3; ++number) {
                emulator::Article article;
                article.number = number;
                article.name = "ARTICOL " + std::to_string(number);
                state.articles[number] = article;
            }
        });
        // The same object is passed twice, as owner and as view, which brings both kinds of calls
        // into one ordered log.
        clearing = std::make_unique<ArticleClearing>(Context(), owner, owner);
    }
    void TearDown() override {
        // The clearing goes first and on the loop, while the base fixture that supplied its
        // context is still set up.
        OnLoop([&] { clearing.reset(); });
        PageFixture::TearDown();
    }
    std::filesystem::path Marker() const { return dir / "z_operation"; }

    RecordingOwner owner{calls};
    std::unique_ptr<ArticleClearing> clearing;
};

TEST_F(ArticleClearingTest, ZReportThenEmptyRegisterThenDriverBack) {
    tambo::testing::WriteBytes(Marker(), "41");  // an earlier Z report's marker
    OnLoop([&] { clearing->Start(); });
    // "button on" is the last step of a successful run, so once it appears the list below is
    // complete.
    ASSERT_TRUE(calls.WaitFor("button on", kPatience));
    EXPECT_EQ(calls.Entries(), (std::vector<std::string>{"running", "stop 0", "button off", "not running",
                                                         "start driver", "button on"}));
    EXPECT_EQ(emu.ExecutedCount(69), 1);
    EXPECT_TRUE(emu.State().articles.empty());
    EXPECT_EQ(FrameData(107), std::vector<std::string>{"DA"});
    // The new Z report writes the marker too; the clearing takes it away.
    EXPECT_FALSE(std::filesystem::exists(Marker()));
    OnLoop([&] { EXPECT_FALSE(clearing->Running()); });
}

// Only the stop is left out. The driver is still started at the end, even though it was not
// running before.
TEST_F(ArticleClearingTest, StoppedDriverIsNotStoppedAgain) {
    owner.driverStarted = false;
    OnLoop([&] { clearing->Start(); });
    ASSERT_TRUE(calls.WaitFor("button on", kPatience));
    EXPECT_EQ(calls.Count("stop 0"), 0);
    EXPECT_EQ(calls.Count("start driver"), 1);
}

TEST_F(ArticleClearingTest, FailureKeepsTheMarkAndTheButtonOff) {
    emu.SetPaperOut(true);  // the Z report cannot print
    OnLoop([&] { clearing->Start(); });
    // rfind with position 0 is a prefix test; the wording of the message is left open.
    ASSERT_TRUE(tambo::testing::WaitUntil([&] { return calls.Last().rfind("message ", 0) == 0; }, kPatience));
    EXPECT_EQ(emu.State().articles.size(), 3u);
    OnLoop([&] { clearing->Start(); });  // the button is off: nothing starts again
    const std::vector<std::string> entries = calls.Entries();
    // The four are "running", "stop 0", "button off" and the message. A second Start that did
    // anything visible would add to them.
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_EQ(calls.Count("not running"), 0);
    EXPECT_EQ(calls.Count("start driver"), 0);
    EXPECT_EQ(calls.Count("button on"), 0);
    EXPECT_EQ(emu.ExecutedCount(69), 0);
    EXPECT_TRUE(Frames(107).empty());
    OnLoop([&] { EXPECT_TRUE(clearing->Running()); });
}

}  // namespace
}  // namespace tambo::config
