/*
 * Checks how the stored settings are turned into the values the pages start with. LoadPageSettings
 * fills a PageSettings from the settings and a base folder, and the tests cover an untouched
 * store, a filled one and a flag that cannot be read.
 */
#include "config/page_settings.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"

namespace tambo::config {
namespace {

using PageSettingsTest = tambo::testing::SettingsFixture;

TEST_F(PageSettingsTest, EmptyScanFolderBecomesBonuriAndIsSaved) {
    PageSettings loaded;
    std::string error;
    ASSERT_TRUE(LoadPageSettings(settings, dir.Path(), loaded, error)) << error;
    EXPECT_EQ(loaded.scanFolder, (dir / "Bonuri").string());
    // The fallback folder is not just returned but written back, so the saved setting and the page
    // agree.
    EXPECT_EQ(Saved(base::keys::kScanFolder), (dir / "Bonuri").string());
    // The defaults of a first start.
    EXPECT_EQ(loaded.masks, "*.bon;*.inp;*.txt");
    EXPECT_EQ(loaded.defaultUnit, "buc");
    EXPECT_EQ(loaded.drawerPort, "COM1");
    EXPECT_EQ(loaded.serialComPort, "-1");
    EXPECT_FALSE(loaded.usbDrawer);
    EXPECT_FALSE(loaded.printQr);
}

TEST_F(PageSettingsTest, StoredValuesReachThePages) {
    // The flags are stored as text. "-1" stands among them on purpose: it has to count as on, just
    // like "1".
    const std::pair<base::SettingKey, const char*> stored[] = {
        {base::keys::kScanFolder, "/srv/bonuri"},
        {base::keys::kPermiteCifManual, "1"},
        {base::keys::kAutoCorrectTotal, "1"},
        {base::keys::kDivideValuesBy100, "-1"},
        {base::keys::kDrawerType, "1"},
        {base::keys::kPrintQr, "1"},
        {base::keys::kAutomaticOldCuiWithInvoice, "1"},
        {base::keys::kAutomaticOldCuiTextToFind, "CUI"},
        {base::keys::kEMailSubject, "Casa 1"},
        {base::keys::kDrawerPort, "/dev/ttyUSB3"},
    };
    for (const auto& [key, value] : stored) {
        std::string error;
        settings.Get(key).SetValue(value);
        ASSERT_TRUE(settings.Get(key).SaveToLocalStorage(error)) << error;
    }
    // A second Settings object over the same folder must get the values from what was saved; the
    // first one could still answer from memory.
    base::Settings reopened(log, dir.Path(), base::DataProtector(),
                            [](const char*) { return std::string(); });
    std::string error;
    ASSERT_TRUE(reopened.Init(error)) << error;
    PageSettings loaded;
    ASSERT_TRUE(LoadPageSettings(reopened, dir.Path(), loaded, error)) << error;
    EXPECT_EQ(loaded.scanFolder, "/srv/bonuri");
    EXPECT_TRUE(loaded.manualCif && loaded.autoCorrectTotal && loaded.divideValuesBy100 && loaded.usbDrawer &&
                loaded.printQr && loaded.replaceOldCif);
    EXPECT_EQ(loaded.cifTextToFind, "CUI");
    EXPECT_EQ(loaded.emailSubject, "Casa 1");
    EXPECT_EQ(loaded.drawerPort, "/dev/ttyUSB3");
}

TEST_F(PageSettingsTest, MalformedFlagCountsAsOff) {
    // A word where a number is expected is no error: loading still succeeds and the flag reads as
    // false.
    settings.Get(base::keys::kPrintQr).SetValue("da");
    PageSettings loaded;
    std::string error;
    ASSERT_TRUE(LoadPageSettings(settings, dir.Path(), loaded, error)) << error;
    EXPECT_FALSE(loaded.printQr);
}

}  // namespace
}  // namespace tambo::config
