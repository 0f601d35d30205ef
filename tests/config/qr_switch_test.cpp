/*
 * Exercises the switch for printing QR codes with a view that answers its question from a script.
 * A click that turns it on asks first and changes nothing on No; a click that turns it off acts at
 * once. The tests compare the calls the view received, in order, and the value saved.
 */
#include "config/qr_switch.h"

#include <gtest/gtest.h>

#include "call_log.h"
#include "settings_fixture.h"

namespace tambo::config {
namespace {

class ScriptedQrView final : public QrSwitchView {
  public:
    void SliderChanged(const std::string& picture, const std::string& hint) override {
        calls.Add(picture + " " + hint);
    }
    bool AskYesNo(const std::string& caption, const std::string& text) override {
        calls.Add("asked " + caption);
        question = text;
        return answer;
    }

    tambo::testing::CallLog calls;
    std::string question;
    // Starts as No, so a test has to set it to true before a click can turn the switch on.
    bool answer = false;
};

class QrSwitchTest : public tambo::testing::SettingsFixture {
  protected:
    ScriptedQrView view;
    QrSwitch qr{settings, view};
};

TEST_F(QrSwitchTest, TurningOnNeedsYes) {
    qr.Click();  // No
    EXPECT_FALSE(qr.On());
    EXPECT_EQ(view.calls.Entries(), std::vector<std::string>{"asked Tambo - Activare printare QR"});
    // After No the setting is not written at all, which differs from a saved "0"; the slider is
    // not redrawn either.
    EXPECT_EQ(Saved(base::keys::kPrintQr), "<not saved>");
    EXPECT_EQ(
        view.question,
        "Generarea codului QR in Tambo este o functie suplimentara si nu inlocuieste codul QR prevazut de "
        "lege.\n\nCodul QR prevazut de lege trebuie generat de casa de marcat, independent de aplicatia "
        "Tambo.\n\nContactati furnizorul casei de marcat pentru a afla cand va fi disponibila actualizarea "
        "firmware-ului.\n\nAti inteles si doriti sa activati printarea QR Tambo?");

    view.answer = true;
    view.calls.Clear();
    qr.Click();
    EXPECT_TRUE(qr.On());
    EXPECT_EQ(view.calls.Entries(), (std::vector<std::string>{"asked Tambo - Activare printare QR",
                                                              "SLIDER_DA Printare QR activata"}));
    EXPECT_EQ(Saved(base::keys::kPrintQr), "1");
}

TEST_F(QrSwitchTest, TurningOffIsImmediate) {
    std::string error;
    // Turns the switch on from code while the scripted answer is still No, so the click below
    // starts from on and any question it asked would show up in the calls.
    ASSERT_TRUE(qr.SetQrPrinting(true, error)) << error;
    view.calls.Clear();
    qr.Click();
    EXPECT_FALSE(qr.On());
    EXPECT_EQ(view.calls.Entries(), std::vector<std::string>{"SLIDER_NU Printare QR dezactivata"});
    EXPECT_EQ(Saved(base::keys::kPrintQr), "0");
}

}  // namespace
}  // namespace tambo::config
