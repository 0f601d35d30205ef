/*
 * Drives the page of the four VAT rates against the emulated register: reading them with command
 * 97, editing the boxes and programming them with command 96. The view writes each callback as
 * text into the fixture's log, which the tests compare with the received frames and the register's
 * own state. One button has two roles: after a reading it opens editing, and while editing it
 * checks the boxes and sends them. A reading must therefore have finished before the button has
 * any effect.
 */
#include "config/vat_rates_page.h"

#include <gtest/gtest.h>

#include "page_fixture.h"

namespace tambo::config {
namespace {

using testing::kPatience;

// Each callback becomes one log entry, with the four boxes joined by bars, so that order and
// content are compared together. The log is held by reference and belongs to the base fixture.
class RecordingVatView final : public VatRatesPageView {
  public:
    explicit RecordingVatView(tambo::testing::CallLog& calls) : m_calls(calls) {}
    void StateChanged(PageState state) override {
        m_calls.Add("state " + std::to_string(static_cast<int>(state)));
    }
    void BoxesChanged(const std::array<std::string, 4>& boxes) override {
        m_calls.Add("boxes " + boxes[0] + "|" + boxes[1] + "|" + boxes[2] + "|" + boxes[3]);
    }
    void ShowMessage(const std::string& text) override { m_calls.Add("message " + text); }
    void FocusBox(int index) override { m_calls.Add("focus " + std::to_string(index)); }
    void RatesProgrammed() override { m_calls.Add("programmed"); }

  private:
    tambo::testing::CallLog& m_calls;
};

class VatRatesPageTest : public testing::PageFixture {
  protected:
    void SetUp() override {
        // The page is built from the fixture's Context(), so the base comes first here and last in
        // TearDown.
        PageFixture::SetUp();
        page = std::make_unique<VatRatesPage>(Context(), view);
    }
    void TearDown() override {
        EXPECT_TRUE(WaitIdle(*page));
        OnLoop([&] { page.reset(); });
        PageFixture::TearDown();
    }
    // The page read from the register and opened for editing.
    void ReadAndEdit() {
        OnLoop([&] { page->Enter(); });
        // The click must wait for this entry, since the button does nothing while the rates are
        // unknown. The click itself needs no answer from the register, so its state is checked at
        // once.
        ASSERT_TRUE(calls.WaitFor("state 1", kPatience));
        OnLoop([&] { page->ButtonClick(); });
        ASSERT_EQ(calls.Last(), "state 3");
    }
    void Type(const std::array<std::string, 4>& boxes) {
        OnLoop([&] {
            for (int i = 0; i < 4; ++i) {
                page->SetBox(i, boxes[static_cast<size_t>(i)]);
            }
        });
    }

    RecordingVatView view{calls};
    std::unique_ptr<VatRatesPage> page;
};

TEST_F(VatRatesPageTest, StartsUnknownAndReadsOnEntering) {
    OnLoop([&] {
        EXPECT_EQ(page->State(), PageState::Unknown);
        EXPECT_FALSE(page->ButtonEnabled());
        page->ButtonClick();  // nothing to change while unknown
    });
    EXPECT_TRUE(calls.Entries().empty());
    emu.ModifyState([](emulator::RegisterState& state) {
        // 100.00, 100.01 and 100.02 are codes, not percentages; the boxes show a name for each of
        // them.
        state.vatRates = {"19.00", "100.00", "100.01", "100.02"};
    });
    OnLoop([&] { page->Enter(); });
    ASSERT_TRUE(calls.WaitFor("state 1", kPatience));
    EXPECT_EQ(calls.Entries(),
              (std::vector<std::string>{"boxes 19.00|Scutita|Non Taxabila|Inactiva", "state 1"}));
    OnLoop([&] {
        EXPECT_EQ(page->ButtonCaption(), "Modifica");
        page->Enter();  // read already: entering again sends nothing
    });
    EXPECT_EQ(Frames(97).size(), 1u);
}

TEST_F(VatRatesPageTest, SameStateTwiceIsToldOnce) {
    OnLoop([&] { page->Refresh(); });
    ASSERT_TRUE(calls.WaitFor("state 1", kPatience));
    OnLoop([&] { page->Refresh(); });
    // The second reading tells no state, so the test waits for the second boxes entry. Going idle
    // afterwards gives a repeated "state 1" the chance to appear before it is counted.
    ASSERT_TRUE(calls.WaitFor("boxes 19.00|9.00|5.00|0.00", kPatience, 2));
    ASSERT_TRUE(WaitIdle(*page));
    EXPECT_EQ(calls.Count("state 1"), 1);
    OnLoop([&] { page->ButtonClick(); });
    OnLoop([&] { EXPECT_EQ(page->ButtonCaption(), "Aplica"); });
    EXPECT_EQ(calls.Last(), "state 3");
}

TEST_F(VatRatesPageTest, AppliedRatesReachTheRegisterAndAreReadBack) {
    emu.ModifyState([](emulator::RegisterState& state) {
        state.vatRates = {"19.00", "100.00", "5.00", "0.00"};
    });
    ReadAndEdit();
    // B still shows "Scutita" as read: the register takes it as 0.00, not as its code 100.00.
    Type({" 21 %", "Scutita", "9,5", "Inactiva"});
    // Drops the entries of the reading and of opening the editing, leaving only what applying
    // causes.
    calls.Clear();
    OnLoop([&] { page->ButtonClick(); });
    ASSERT_TRUE(calls.WaitFor("state 1", kPatience));
    // The empty first field is the password; the wire separates fields with commas.
    EXPECT_EQ(FrameData(96), (std::vector<std::string>{",21,0.00,9.5,100.02"}));
    // The register keeps two decimals: " 21 %" is sent as 21 and held as 21.00, "9,5" is sent as
    // 9.5 and held as 9.50. Box B comes back as 0.00 and so no longer shows a name.
    EXPECT_EQ(emu.State().vatRates, (std::array<std::string, 4>{"21.00", "0.00", "9.50", "100.02"}));
    EXPECT_EQ(calls.Entries(),
              (std::vector<std::string>{"programmed", "boxes 21.00|0.00|9.50|Inactiva", "state 1"}));
}

TEST_F(VatRatesPageTest, FirstInvalidBoxGetsTheFocus) {
    struct Case {
        std::array<std::string, 4> boxes;
        int focus;
    };
    // The third row has two bad boxes, 2 and 3, and the focus goes to the lower one. In the last
    // row "100,5%" reads as 100.5, which is over the limit of 100.
    const Case cases[] = {
        {{"101", "9", "5", "0"}, 0},
        {{"19", "-1", "5", "0"}, 1},
        {{"19", "9", "abc", "-1"}, 2},
        {{"19", "9", "5", "100,5%"}, 3},
    };
    // One reading serves all rows, because a refused check leaves the page in editing.
    ReadAndEdit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        Type(c.boxes);
        calls.Clear();
        OnLoop([&] { page->ButtonClick(); });
        EXPECT_EQ(calls.Entries(), (std::vector<std::string>{"focus " + std::to_string(c.focus),
                                                             "message Valoare incorecta"}));
        OnLoop([&] { EXPECT_EQ(page->State(), PageState::Editing); });
    }
    // The check comes before any sending, so one bad box holds back all four rates.
    EXPECT_TRUE(Frames(96).empty());
}

TEST_F(VatRatesPageTest, RefusalAddsTheZReportHintAndForgetsTheRates) {
    ReadAndEdit();
    emu.ModifyState([](emulator::RegisterState& state) { state.daySales = true; });  // no Z report yet
    Type({"21", "9", "5", "0"});
    calls.Clear();
    OnLoop([&] { page->ButtonClick(); });
    ASSERT_TRUE(calls.WaitFor("state 2", kPatience));
    const std::vector<std::string> entries = calls.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // Starts with a space because it is joined to the end of the error text.
    const std::string hint = " Asigurati-va ca ati listat raportul Z inainte de schimbare.";
    EXPECT_EQ(entries[0].rfind("message ", 0), 0u);
    // Longer than prefix and hint together, so the error itself must also be in the message.
    EXPECT_GT(entries[0].size(), std::string("message ").size() + hint.size());
    EXPECT_EQ(entries[0].substr(entries[0].size() - hint.size()), hint);
    EXPECT_EQ(entries[1], "boxes -|-|-|-");
    // A refused command changes none of the four rates in the register, though the page no longer
    // shows them.
    EXPECT_EQ(emu.State().vatRates, (std::array<std::string, 4>{"19.00", "9.00", "5.00", "0.00"}));
}

TEST_F(VatRatesPageTest, FailedReadReturnsToUnknown) {
    // A good reading comes first, so that there are rates and a state to lose.
    OnLoop([&] { page->Refresh(); });
    ASSERT_TRUE(calls.WaitFor("state 1", kPatience));
    UnplugPort();
    calls.Clear();
    OnLoop([&] { page->Refresh(); });
    ASSERT_TRUE(calls.WaitFor("state 2", kPatience));
    const std::vector<std::string> entries = calls.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], GonePortMessage());
    EXPECT_EQ(entries[1], "boxes -|-|-|-");
    // Without known rates the button is disabled again, as it was before the first reading.
    OnLoop([&] { EXPECT_FALSE(page->ButtonEnabled()); });
}

}  // namespace
}  // namespace tambo::config
