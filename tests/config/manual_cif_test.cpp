/*
 * Exercises the manual CIF entry: first the plain functions that colour and upper-case a text,
 * then a ManualCif that works with settings, an event loop and a view. The view is a recorder that
 * turns each notification into one line of text, so a test can compare what was shown and in which
 * order. User actions are run on the loop through the fixture, while the scan test calls from a
 * thread of its own. Settings changes are checked by reading back what was saved.
 */
#include "config/manual_cif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "call_log.h"
#include "config/page_settings.h"
#include "settings_fixture.h"
#include "test_event_loop.h"

namespace tambo::config {
namespace {

class RecordingCifView final : public ManualCifView {
  public:
    explicit RecordingCifView(const tambo::testing::TestEventLoop& loop) : m_loop(loop) {}
    void CifPanelVisible(bool visible) override { Add(std::string("panel ") + (visible ? "on" : "off")); }
    void CifBoxChanged(const CifBox& box) override {
        Add("box '" + box.text + "' " + (box.enabled ? "enabled " : "disabled ") +
            std::to_string(box.colour));
    }
    void CifButtonChanged(const CifButton& button) override {
        Add(std::string("button ") + (button.visible ? "shown " : "hidden ") +
            (button.abort ? "abort " : "ok ") + button.caption);
    }
    void ReplacePanelVisible(bool visible) override {
        Add(std::string("replace ") + (visible ? "on" : "off"));
    }

    tambo::testing::CallLog calls;
    bool offLoop = false;  // a call came from another thread than the main one

  private:
    void Add(std::string entry) {
        // Sticky: once one call has come from a foreign thread the flag stays true, whatever
        // follows, so a test can check it once at the end.
        offLoop = offLoop || !m_loop.OnLoopThread();
        calls.Add(std::move(entry));
    }
    const tambo::testing::TestEventLoop& m_loop;
};

TEST(CifBox, ColoursOfTypedCodes) {
    struct Case {
        const char* text;
        int colour;
    };
    // 18547290 and 18547291 differ only in their last digit, yet just the first gets the valid
    // colour, so the digits are checked and not merely counted. A leading "RO " is accepted, and
    // the box keeps the text as typed, prefix included.
    const Case cases[] = {
        {"", kCifEmptyColour},
        {"18547290", kCifValidColour},
        {"RO 18547290", kCifValidColour},
        {"18547291", kCifInvalidColour},
        {"1234", kCifInvalidColour},
        {"12345678901234567890", kCifInvalidColour},  // 20 digits never pass the check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CifBox box = CifBoxFor(c.text);
        EXPECT_EQ(box.colour, c.colour);
        EXPECT_EQ(box.text, c.text);
    }
    // The cases above compare by name and would still pass if a constant changed, so the numbers
    // themselves are pinned here.
    EXPECT_EQ(kCifValidColour, 10944466);
    EXPECT_EQ(kCifInvalidColour, 12368638);
}

TEST(CifBox, UpperCaseKeepsRomanianLetters) {
    // "cui ş ţ ă î â" in Windows-1250.
    EXPECT_EQ(UpperCaseAnsi("cui \xBA \xFE \xE3 \xEE \xE2 \xF7 1"), "CUI \xAA \xDE \xC3 \xCE \xC2 \xF7 1");
}

class ManualCifTest : public tambo::testing::SettingsFixture {
  protected:
    void OnLoop(const std::function<void()>& call) { loop.RunSync(call); }
    // Returns the text the box keeps. kept is captured by reference and read right after OnLoop,
    // so this relies on the call having finished by then.
    std::string Typed(const std::string& text) {
        std::string kept;
        OnLoop([&] { kept = cif.CifTyped(text); });
        return kept;
    }

    // The order matters: view holds a reference to loop, and cif is built from both, so they must
    // be constructed before it and are destroyed after it.
    tambo::testing::TestEventLoop loop;
    RecordingCifView view{loop};
    ManualCif cif{settings, loop, view};
};

TEST_F(ManualCifTest, TypedCodeDecidesTheApplyButton) {
    struct Case {
        std::string typed;
        std::string kept;
        std::string button;
    };
    // Only a valid code shows the button. The last case types 21 digits and gets 20 back, the
    // final 1 being cut off.
    const Case cases[] = {
        {"18547290", "18547290", "button shown ok Aplica"},
        {"18547291", "18547291", "button hidden ok Aplica"},
        {"", "", "button hidden ok Aplica"},
        {"12345678901234567890", "12345678901234567890", "button hidden ok Aplica"},
        {"123456789012345678901", "12345678901234567890", "button hidden ok Aplica"},  // at most 20
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        view.calls.Clear();
        EXPECT_EQ(Typed(c.typed), c.kept);
        // Each typing gives exactly two entries, with the button last; only that one is compared.
        ASSERT_EQ(view.calls.Entries().size(), 2u);
        EXPECT_EQ(view.calls.Last(), c.button);
    }
    EXPECT_EQ(cif.GetManualCif(), "");  // typing alone sets nothing
}

// One click handler does both jobs: with no code set it takes the typed one, locks the box and
// offers Elimina; with a code set it clears the code and unlocks the box.
TEST_F(ManualCifTest, ApplyAndRemoveThePendingCode) {
    Typed("RO18547290");
    view.calls.Clear();
    OnLoop([&] { cif.ApplyClick(); });
    EXPECT_EQ(cif.GetManualCif(), "RO18547290");
    EXPECT_EQ(view.calls.Entries(),
              (std::vector<std::string>{"box 'RO18547290' disabled " + std::to_string(kCifValidColour),
                                        "button shown abort Elimina"}));
    view.calls.Clear();
    OnLoop([&] { cif.ApplyClick(); });
    EXPECT_EQ(cif.GetManualCif(), "");
    EXPECT_EQ(view.calls.Entries(),
              (std::vector<std::string>{"box '' enabled " + std::to_string(kCifEmptyColour),
                                        "button hidden ok Aplica"}));
}

TEST_F(ManualCifTest, ScanThreadTakesAndClearsTheCode) {
    OnLoop([&] { cif.SetManualCif("18547290"); });
    std::string taken;
    // Reads and clears directly on the scan thread, without OnLoop. The view's last entry is
    // checked straight after the join, so the test counts on the view having been told by the time
    // SetManualCif returns.
    std::thread scan([&] {
        taken = cif.GetManualCif();
        cif.SetManualCif("");
    });
    scan.join();
    EXPECT_EQ(taken, "18547290");
    EXPECT_EQ(cif.GetManualCif(), "");
    EXPECT_EQ(view.calls.Last(), "button hidden ok Aplica");
    EXPECT_FALSE(view.offLoop);  // the view only ever hears from the main thread
}

TEST_F(ManualCifTest, DisallowingDropsThePendingCode) {
    std::string error;
    // A failed ASSERT inside the lambda leaves only the lambda; the test itself goes on with the
    // next line.
    OnLoop([&] { ASSERT_TRUE(cif.SetAllowed(true, error)) << error; });
    EXPECT_EQ(Saved(base::keys::kPermiteCifManual), "1");
    OnLoop([&] { cif.SetManualCif("18547290"); });
    OnLoop([&] { ASSERT_TRUE(cif.SetAllowed(false, error)) << error; });
    EXPECT_EQ(Saved(base::keys::kPermiteCifManual), "0");
    EXPECT_EQ(cif.GetManualCif(), "");
    // Withdrawing the permission while a code is set must clear the code too, and the panel must
    // be switched off exactly once.
    const std::vector<std::string> entries = view.calls.Entries();
    EXPECT_EQ(entries.front(), "panel on");
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "panel off"), 1);
}

TEST_F(ManualCifTest, ReplacingTheAdvertisedCode) {
    std::string error;
    OnLoop([&] { ASSERT_TRUE(cif.SetReplaceOldCif(true, error)) << error; });
    EXPECT_EQ(Saved(base::keys::kAutomaticOldCuiWithInvoice), "1");
    std::string kept;
    // The text is upper-cased before it is kept, and the same form is returned and saved. The view
    // hears nothing of it: its only entry comes from the switch above.
    OnLoop([&] { kept = cif.SetReplaceText("cif:", error); });
    EXPECT_EQ(kept, "CIF:");
    EXPECT_EQ(Saved(base::keys::kAutomaticOldCuiTextToFind), "CIF:");
    EXPECT_EQ(view.calls.Entries(), std::vector<std::string>{"replace on"});
}

TEST_F(ManualCifTest, LoadingShowsThePanelsAndNoCode) {
    PageSettings loaded;
    loaded.manualCif = true;
    loaded.replaceOldCif = false;
    OnLoop([&] { cif.Load(loaded); });
    // The whole list is compared, so the order counts: both panels first, then an empty, enabled
    // box and the hidden button.
    EXPECT_EQ(view.calls.Entries(),
              (std::vector<std::string>{"panel on", "replace off",
                                        "box '' enabled " + std::to_string(kCifEmptyColour),
                                        "button hidden ok Aplica"}));
}

}  // namespace
}  // namespace tambo::config
