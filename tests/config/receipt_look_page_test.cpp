/*
 * Checks the receipt look settings at two levels. The functions that build the register's command
 * lines and read its answers are called directly, then the page itself is driven against an
 * emulated register. There, each call the page makes to its view becomes one text entry in a
 * shared log, and the tests compare that log with the frames and options the emulator holds. Page
 * calls run on the loop through OnLoop and commands finish later, so a test waits for a log entry
 * or for the page to go idle before it checks the results.
 */
#include "config/receipt_look_page.h"

#include <gtest/gtest.h>

#include "page_fixture.h"

namespace tambo::config {
namespace {

using namespace std::chrono_literals;
using testing::kPatience;
using Answers = std::vector<std::unique_ptr<devicelink::CommandParameterList>>;

// Builds one answer per value, in the order given. ErrorCode is "0" in all of them, so the failing
// cases below come from the number of answers or from the text of a value, not from a refused
// command.
Answers MakeAnswers(const std::vector<std::string>& values) {
    Answers answers;
    for (const std::string& value : values) {
        auto answer = std::make_unique<devicelink::CommandParameterList>();
        // The order of these two calls gives the indexes used below: 0 is ErrorCode, 1 is
        // VarValue.
        answer->Add("ErrorCode");
        answer->Add("VarValue");
        (*answer)[0].SetValue("0");
        (*answer)[1].SetValue(value);
        answers.push_back(std::move(answer));
    }
    return answers;
}

TEST(ReceiptLookLines, ReadAndWriteLines) {
    // Quality is asked first, then the five options in the order of ReceiptLook::options. The
    // answers are matched by position, so this order must stay the same in the query, the apply
    // lines and the reading.
    EXPECT_EQ(ReceiptLookQueryLines(),
              (std::vector<std::string>{"255,PrnQuality[\t][\t]", "255,EmptyLineAfterTotal[\t][\t]",
                                        "255,DblHeigh_totalinreg[\t][\t]", "255,Bold_payments[\t][\t]",
                                        "255,ItemsCount[\t][\t]", "255,LogoPrint[\t][\t]"}));
    ReceiptLook look;
    look.quality = 17;
    look.options = {true, false, true, false, true};
    const std::vector<std::string> kept = {
        "255,PrnQuality[\t][\t]17[\t]",         "255,EmptyLineAfterTotal[\t][\t]1[\t]",
        "255,DblHeigh_totalinreg[\t][\t]0[\t]", "255,Bold_payments[\t][\t]1[\t]",
        "255,ItemsCount[\t][\t]0[\t]",          "255,LogoPrint[\t][\t]1[\t]"};
    EXPECT_EQ(ReceiptLookApplyLines(look, false), kept);
    // The flag adds a single line at the end. The update has to follow the options, and the option
    // lines themselves are the same with and without it.
    std::vector<std::string> updated = kept;
    updated.push_back("202,UPDATE[\t]");
    EXPECT_EQ(ReceiptLookApplyLines(look, true), updated);
}

TEST(ReceiptLookLines, ReadingTheAnswers) {
    struct Case {
        std::vector<std::string> values;
        bool ok;
        std::string error;
        int quality;
        std::array<bool, kLookOptionCount> options;
    };
    // Quality 25 is brought down to 20, and an option is on only for 1. Four answers or none stop
    // at the count check, while five pass it and stop at index 5, where the sixth value is looked
    // up. An empty value is refused like "x", not read as 0.
    const Case cases[] = {
        {{"12", "1", "0", "1", "0", "1"}, true, "", 12, {true, false, true, false, true}},
        {{"25", "2", "1", "0", "0", "0"}, true, "", 20, {false, true, false, false, false}},  // 2 is not on
        {{"10", "0", "0", "0"},
         false,
         "FinishedGetPrinterSettings| Expected 5 rezults but only 4 found",
         0,
         {}},
        {{}, false, "FinishedGetPrinterSettings| Expected 5 rezults but only 0 found", 0, {}},
        {{"10", "0", "0", "0", "0"}, false, "Eroare obtinere setari:List index out of bounds (5)", 0, {}},
        {{"x", "0", "0", "0", "0", "0"},
         false,
         "Eroare obtinere setari:'x' is not a valid integer value",
         0,
         {}},
        {{"3", "0", "0", "", "0", "0"},
         false,
         "Eroare obtinere setari:'' is not a valid integer value",
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ReceiptLook look;
        // A marker for the refused readings. In the last case quality 3 is readable and the fault
        // comes only at the fourth value, yet -1 must still be there afterwards.
        look.quality = -1;
        std::string error;
        ASSERT_EQ(ReadReceiptLook(MakeAnswers(c.values), look, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(look.quality, c.quality);
            EXPECT_EQ(look.options, c.options);
        } else {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(look.quality, -1);  // untouched
        }
    }
}

// Writes every callback into one log, so a test can compare the order across different callbacks.
// It keeps only a reference: the log belongs to the fixture's base class and therefore outlives
// this view.
class RecordingLookView final : public ReceiptLookPageView {
  public:
    explicit RecordingLookView(tambo::testing::CallLog& calls) : m_calls(calls) {}
    void StateChanged(PageState state) override {
        m_calls.Add("state " + std::to_string(static_cast<int>(state)));
    }
    void LookChanged(const ReceiptLook& look) override {
        std::string text = "look " + std::to_string(look.quality) + " ";
        // One digit per option in index order: with options 2 and 4 on and quality 7 the entry is
        // "look 7 00101".
        for (bool on : look.options) {
            text += on ? '1' : '0';
        }
        m_calls.Add(text);
    }
    void QualityLabelChanged(const std::string& text) override { m_calls.Add("label " + text); }
    void ShowMessage(const std::string& text) override { m_calls.Add("message " + text); }

  private:
    tambo::testing::CallLog& m_calls;
};

class ReceiptLookPageTest : public testing::PageFixture {
  protected:
    // The page is built by each test, because the wait between the update and the reading back
    // differs between them.
    void Make(std::chrono::milliseconds wait) {
        page = std::make_unique<ReceiptLookPage>(Context(), view, ReceiptLookTimings{wait});
    }
    // The page must be idle before it goes, it is destroyed on the loop like its other calls, and
    // the base fixture is taken down last. A test that never called Make has no page to wait for.
    void TearDown() override {
        if (page) {
            EXPECT_TRUE(WaitIdle(*page));
            OnLoop([&] { page.reset(); });
        }
        PageFixture::TearDown();
    }
    void Option(const std::string& name, const std::string& value) {
        emu.ModifyState([&](emulator::RegisterState& state) { state.printerOptions[name] = value; });
    }
    // The page read from the register, the quality already moved once by that reading.
    void ReadOnce() {
        OnLoop([&] { page->Enter(); });
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(calls.WaitFor("state 1", kPatience));
        ASSERT_TRUE(WaitIdle(*page));
    }

    RecordingLookView view{calls};
    std::unique_ptr<ReceiptLookPage> page;
};

TEST_F(ReceiptLookPageTest, RefreshShowsTheRegistersOptions) {
    Make(1ms);
    Option("PrnQuality", "7");
    Option("Bold_payments", "1");
    Option("LogoPrint", "1");
    ReadOnce();
    // The reading moves the bar, which counts as a quality change; then the page is read.
    EXPECT_EQ(calls.Entries(), (std::vector<std::string>{"label Calitatea printului \n7", "look 7 00000",
                                                         "state 3", "look 7 00101", "state 1"}));
    // One frame for each query line; showing the values sends nothing more.
    EXPECT_EQ(Frames(255).size(), 6u);
    OnLoop([&] { EXPECT_TRUE(page->QualityChanged()); });
}

TEST_F(ReceiptLookPageTest, FailedRefreshLeavesTheControlsDisabled) {
    Make(1ms);
    UnplugPort();
    OnLoop([&] { page->Refresh(); });
    // Waits for idle and not for a state entry, since none is coming.
    ASSERT_TRUE(WaitIdle(*page));
    const std::vector<std::string> entries = calls.Entries();
    // Already unknown: no state change to tell.
    EXPECT_EQ(entries, std::vector<std::string>{GonePortMessage()});
    OnLoop([&] { EXPECT_EQ(page->State(), PageState::Unknown); });
}

TEST_F(ReceiptLookPageTest, QualityChangeEndsWithUpdateAndWaitsBeforeReading) {
    constexpr auto kWait = 300ms;
    Make(kWait);
    ReadOnce();
    OnLoop([&] {
        page->MoveQuality(15);
        page->SetOption(0, true);
    });
    EXPECT_EQ(calls.Count("label Calitatea printului \n15"), 1);
    // Frames and log are emptied together, so the positions and counts below belong to this Apply
    // alone.
    emu.ClearReceived();
    calls.Clear();
    OnLoop([&] { page->Apply(); });
    ASSERT_TRUE(calls.WaitFor("state 1", kPatience));
    ASSERT_TRUE(WaitIdle(*page));

    const std::vector<emulator::ReceivedFrame> frames = emu.Received();
    ASSERT_EQ(frames.size(), 13u);  // six options, the update, six options read again
    EXPECT_EQ(frames[6].command, 202);
    EXPECT_EQ(frames[6].data, "UPDATE");
    // Frame 6 is the update and frame 7 the first option read back, so the gap between them is the
    // wait given to Make.
    EXPECT_GE(frames[7].at - frames[6].at, kWait);
    EXPECT_EQ(emu.SettingsUpdates(), 1);
    EXPECT_EQ(emu.PrinterOption("PrnQuality"), "15");
    EXPECT_EQ(emu.PrinterOption("EmptyLineAfterTotal"), "1");
    OnLoop([&] { EXPECT_FALSE(page->QualityChanged()); });

    // Only a check box this time: no update, no wait.
    OnLoop([&] { page->SetOption(0, false); });
    emu.ClearReceived();
    OnLoop([&] { page->Apply(); });
    // The log was not cleared since the first Apply, so the second "state 1" is the one to wait
    // for.
    ASSERT_TRUE(calls.WaitFor("state 1", kPatience, 2));
    ASSERT_TRUE(WaitIdle(*page));
    EXPECT_TRUE(Frames(202).empty());
    // Six options written and six read back.
    EXPECT_EQ(Frames(255).size(), 12u);
    EXPECT_EQ(emu.SettingsUpdates(), 1);
    EXPECT_EQ(emu.PrinterOption("EmptyLineAfterTotal"), "0");
}

TEST_F(ReceiptLookPageTest, LoadedLogoChecksLogoPrinting) {
    Make(1ms);
    OnLoop([&] { page->LogoLoaded(); });
    // Works without any reading before it: only option 4, the logo, is switched on, and the page
    // goes to editing.
    EXPECT_EQ(calls.Entries(), (std::vector<std::string>{"look 0 00001", "state 3"}));
}

TEST_F(ReceiptLookPageTest, FailedApplyForgetsThePage) {
    Make(1ms);
    ReadOnce();
    OnLoop([&] { page->SetOption(2, true); });
    UnplugPort();
    calls.Clear();
    OnLoop([&] { page->Apply(); });
    ASSERT_TRUE(calls.WaitFor("state 2", kPatience));
    // The message comes before the state change, and no new look is shown.
    EXPECT_EQ(calls.Entries(), (std::vector<std::string>{GonePortMessage(), "state 2"}));
    EXPECT_EQ(emu.PrinterOption("Bold_payments"), "0");
}

TEST_F(ReceiptLookPageTest, TestReceiptSellsInTheGroupOfTheShop) {
    struct Case {
        const char* vatRegistered;
        const char* group;
    };
    const Case cases[] = {{"1", "1"}, {"0", "5"}};
    // The password is set on both sides: the page takes it from the settings and the emulator
    // compares it. It returns as the second field of command 48.
    settings.Get(base::keys::kOperatorPassword).SetValue("7");
    emu.SetOperatorPassword("7");
    Make(1ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vatRegistered);
        Option("UserIsVatRegistered", c.vatRegistered);
        emu.ClearReceived();
        // Both cases use one emulator, so the ledger is compared with its size before the receipt.
        const size_t receipts = emu.Ledger("fiscal").size();
        OnLoop([&] { page->PrintTestReceipt(); });
        ASSERT_TRUE(tambo::testing::WaitUntil([&] { return emu.Ledger("fiscal").size() == receipts + 1; },
                                              kPatience));
        ASSERT_TRUE(WaitIdle(*page));
        EXPECT_EQ(FrameData(48), (std::vector<std::string>{"1,7"}));
        const std::string group = c.group;
        // The sale at price 1 is followed by a storno at -1 in the same group, so the receipt adds
        // up to zero.
        EXPECT_EQ(FrameData(49), (std::vector<std::string>{"Produs TEST," + group + ",1,1,0,0,1,buc.",
                                                           "Storno," + group + ",-1,1,0,0,1,buc."}));
        EXPECT_FALSE(emu.ReceiptOpen());
    }
    EXPECT_TRUE(calls.Entries().empty());  // the outcome is not shown
}

TEST_F(ReceiptLookPageTest, NoReceiptWhenTheShopsStateCannotBeRead) {
    Make(1ms);
    UnplugPort();
    OnLoop([&] { page->PrintTestReceipt(); });
    ASSERT_TRUE(tambo::testing::WaitUntil([&] { return !calls.Entries().empty(); }, kPatience));
    ASSERT_TRUE(WaitIdle(*page));
    EXPECT_EQ(calls.Entries(), std::vector<std::string>{GonePortMessage()});
    // The shop's VAT state is read before the receipt is opened; when that reading fails, command
    // 48 is not sent.
    EXPECT_TRUE(Frames(48).empty());
}

}  // namespace
}  // namespace tambo::config
