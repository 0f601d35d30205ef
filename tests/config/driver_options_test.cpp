/*
 * Checks that each driver option reaches the stored settings and that the view is told what to
 * show. Most setters save immediately; the file masks are the exception, as typing only offers the
 * apply control and ApplyMasks does the saving. The view double turns calls into lines of text, so
 * a test compares both their content and their order. Serial ports come from a fixed list handed
 * to the options, which keeps the results independent of the machine.
 */
#include "config/driver_options.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "call_log.h"
#include "config/page_settings.h"
#include "settings_fixture.h"

namespace tambo::config {
namespace {

class RecordingOptionsView final : public DriverOptionsView {
  public:
    void MasksApplyVisible(bool visible) override {
        calls.Add(std::string("masks apply ") + (visible ? "on" : "off"));
    }
    void DrawerControlsVisible(bool visible) override {
        calls.Add(std::string("drawer controls ") + (visible ? "on" : "off"));
    }
    void DrawerPortsChanged(const std::vector<std::string>& ports, const std::string& selected) override {
        std::string text = "ports";
        for (const std::string& port : ports) {
            text += " " + port;
        }
        // List and selection share one entry, for example "ports /dev/ttyS0 /dev/ttyUSB1 selected
        // COM1", so a selection missing from the list is visible too.
        calls.Add(text + " selected " + selected);
    }
    void ShowMessage(const std::string& text) override { calls.Add("message " + text); }

    tambo::testing::CallLog calls;
};

class DriverOptionsTest : public tambo::testing::SettingsFixture {
  protected:
    RecordingOptionsView view;
    // Declared after the view because it is built with a reference to it; members are constructed
    // in this order and destroyed in reverse.
    DriverOptions options{settings, view, [] {
                              return std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB1"};
                          }};
};

TEST_F(DriverOptionsTest, FlagsAreSavedAtOnce) {
    struct Case {
        const base::SettingKey& key;
        bool (DriverOptions::*set)(bool, std::string&);
    };
    // Each key is paired with its setter as a member pointer. A new flag that saves "1" or "0"
    // needs just one more row.
    const Case cases[] = {
        {base::keys::kAutoCorrectTotal, &DriverOptions::SetAutoCorrectTotal},
        {base::keys::kDivideValuesBy100, &DriverOptions::SetDivideValuesBy100},
        {base::keys::kDrawerType, &DriverOptions::SetUsbDrawer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.name);
        std::string error;
        // The parentheses around options.*c.set are required, because a call binds more tightly
        // than the .* operator. Both values are set in turn, so a stored default cannot pass for a
        // saved one.
        ASSERT_TRUE((options.*c.set)(true, error)) << error;
        EXPECT_EQ(Saved(c.key), "1");
        ASSERT_TRUE((options.*c.set)(false, error)) << error;
        EXPECT_EQ(Saved(c.key), "0");
    }
}

TEST_F(DriverOptionsTest, UsbDrawerShowsItsControls) {
    std::string error;
    options.SetUsbDrawer(true, error);
    options.SetUsbDrawer(false, error);
    EXPECT_EQ(view.calls.Entries(), (std::vector<std::string>{"drawer controls on", "drawer controls off"}));
}

TEST_F(DriverOptionsTest, MasksWaitForApply) {
    options.MasksTyped();
    // Typing alone must leave the stored value alone; it only makes the apply control appear,
    // which ApplyMasks hides again after saving.
    EXPECT_EQ(Saved(base::keys::kExtensiiBon), "<not saved>");
    std::string error;
    ASSERT_TRUE(options.ApplyMasks("*.bon;*.json", error)) << error;
    EXPECT_EQ(Saved(base::keys::kExtensiiBon), "*.bon;*.json");
    EXPECT_EQ(view.calls.Entries(), (std::vector<std::string>{"masks apply on", "masks apply off"}));
}

// The setter returns the text it kept, and the stored value must match it. "bucata" has exactly
// six characters and stays whole, while the seventh in "bucati!" is cut off. An over-long unit is
// therefore shortened, not refused.
TEST_F(DriverOptionsTest, DefaultUnitKeepsSixCharacters) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {{"kg", "kg"}, {"bucata", "bucata"}, {"bucati!", "bucati"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string error;
        EXPECT_EQ(options.SetDefaultUnit(c.typed, error), c.kept);
        EXPECT_EQ(Saved(base::keys::kDefaultUnit), c.kept);
    }
}

TEST_F(DriverOptionsTest, DrawerPortListAndChoice) {
    options.RefreshDrawerPorts();
    ASSERT_TRUE(options.ChooseDrawerPort("/dev/ttyUSB1"));
    EXPECT_EQ(Saved(base::keys::kDrawerPort), "/dev/ttyUSB1");
    options.RefreshDrawerPorts();
    // Before any choice the stored default COM1 is reported although the list does not contain it.
    // A successful choice itself adds no entry, so only the two refreshes appear.
    EXPECT_EQ(view.calls.Entries(),
              (std::vector<std::string>{"ports /dev/ttyS0 /dev/ttyUSB1 selected COM1",
                                        "ports /dev/ttyS0 /dev/ttyUSB1 selected /dev/ttyUSB1"}));
}

TEST_F(DriverOptionsTest, UnsavedDrawerPortIsShown) {
    // A folder where the settings file should be: no write can succeed, not even as root.
    std::filesystem::remove(settings.FilePath());
    std::filesystem::create_directory(settings.FilePath());
    EXPECT_FALSE(options.ChooseDrawerPort("/dev/ttyS0"));
    const std::vector<std::string> entries = view.calls.Entries();
    ASSERT_EQ(entries.size(), 1u);
    // Only the start of the message is fixed; what follows the bar may vary.
    EXPECT_EQ(entries[0].rfind("message Setting::SaveToLocalStorage |", 0), 0u) << entries[0];
}

TEST_F(DriverOptionsTest, TestDrawerShowsTheFailure) {
    // The settings are changed directly rather than through the options, so no drawer-controls
    // entry gets in before the message. The port path lies in the test's own folder, where no such
    // file exists.
    settings.Get(base::keys::kDrawerType).SetValue("1");
    settings.Get(base::keys::kDrawerPort).SetValue((dir / "ttyMissing").string());
    EXPECT_FALSE(options.TestDrawer());
    EXPECT_EQ(view.calls.Entries(), std::vector<std::string>{"message Eroare Sertar: Port inexistent"});
}

TEST_F(DriverOptionsTest, LoadingHidesApplyAndFollowsTheDrawerType) {
    PageSettings loaded;
    loaded.usbDrawer = true;
    options.Load(loaded);
    // The order counts: the apply control is hidden first, as freshly loaded masks have no unsaved
    // change, and then the drawer controls follow the loaded flag.
    EXPECT_EQ(view.calls.Entries(), (std::vector<std::string>{"masks apply off", "drawer controls on"}));
}

}  // namespace
}  // namespace tambo::config
