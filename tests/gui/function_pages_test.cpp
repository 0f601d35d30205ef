// The function pages of the main window over the emulated register and the real settings file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/setting_keys.h"
#include "base/text.h"
#include "config/manual_cif.h"
#include "config/qr_switch.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using tambo::testing::PumpUntil;
using tambo::testing::WhenWindowOpens;
using tambo::testing::WindowRig;
namespace keys = tambo::base::keys;
namespace fs = std::filesystem;

// Shows PageControllerFunctii on the tab with that object name.
void OpenTab(WindowRig& rig, const char* name) {
    // The call is a toggle, so it is made only while the quick panel is shown; otherwise it would
    // bring the panel up over the tabs.
    if (rig.window->Pages().QuickPanelShown()) {
        rig.window->Pages().ToggleQuickPanel();
    }
    auto* tabs = rig.Find<QTabWidget>("PageControllerFunctii");
    for (int i = 0; i < tabs->count(); ++i) {
        // Tabs are found by the object name of their page and not by position or caption, so a
        // hidden tab or a changed text does not lead to the wrong page.
        if (tabs->widget(i)->objectName() == QLatin1String(name)) {
            tabs->setCurrentIndex(i);
            return;
        }
    }
    // This marks the test as failed but does not stop it, so the checks that follow run on
    // whatever tab was current.
    ADD_FAILURE() << "no tab " << name;
}

// The text goes in as key events after the clearing, so filters and handlers that react to typing
// take part as they would for a user.
void TypeInto(QLineEdit* box, const QString& text) {
    box->clear();
    QTest::keyClicks(box, text);
}

TEST(FunctionPages, TheTabsAreThoseOfTheDriverAndTheHiddenOnesStayHidden) {
    WindowRig rig;
    auto* tabs = rig.Find<QTabWidget>("PageControllerFunctii");
    QStringList shown;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->isTabVisible(i)) {
            shown << tabs->tabText(i);
        }
    }
    // The comparison covers the order as well as the captions, and hidden tabs were skipped above,
    // so one tab too many fails it just as a missing one does.
    EXPECT_EQ(shown, (QStringList{"Operatiuni Rapide", "Rapoarte Email", "Cote TVA", "Setari Driver",
                                  "Setari CIF pe BON", "Intretinere"}));
    EXPECT_TRUE(rig.window->Pages().QuickPanelShown());
    rig.Click("ButtonSetariRapoarte");
    EXPECT_FALSE(rig.window->Pages().QuickPanelShown());
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("TabOperatiuniRapide"));
}

// One button has two roles: as "Modifica" it unlocks the boxes, and as "Aplica" it checks them and
// sends the rates. The test goes through both, with one value that is refused and one that is
// accepted.
TEST(FunctionPages, VatRatesAreReadThenEditedAndCheckedBeforeSending) {
    WindowRig rig;
    OpenTab(rig, "TabCote");
    auto* a = rig.Find<QLineEdit>("EditCotaA");
    auto* button = rig.Find<QPushButton>("ButtonModificaCote");
    // The box shows "-" until the rates have been read from the register, so the first checks have
    // to wait for a real value.
    ASSERT_TRUE(PumpUntil([&] { return a->text() != QStringLiteral("-"); }));
    EXPECT_FALSE(a->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("Modifica"));
    EXPECT_TRUE(button->isEnabled());

    rig.Click("ButtonModificaCote");
    EXPECT_EQ(button->text(), QStringLiteral("Aplica"));
    EXPECT_TRUE(a->isEnabled());

    // A focus widget exists only in the active window, and the check after the refused value
    // depends on it.
    rig.window->activateWindow();
    // 101 is refused with a message. The focus goes back to the faulty box and the button stays on
    // "Aplica", so the user can correct the value without unlocking the page again.
    TypeInto(a, QStringLiteral("101"));
    rig.Click("ButtonModificaCote");
    ASSERT_EQ(rig.prompts->messages.size(), 1U);
    EXPECT_EQ(rig.prompts->messages[0], QStringLiteral("Valoare incorecta"));
    EXPECT_EQ(QApplication::focusWidget(), a);
    EXPECT_EQ(button->text(), QStringLiteral("Aplica"));

    // A comma as decimal sign and a trailing percent sign are accepted. After the rates have been
    // sent, the same value comes back with a point and two decimals, "21.50".
    TypeInto(a, QStringLiteral("21,5%"));
    rig.Click("ButtonModificaCote");
    // Both conditions are needed: the text alone might change before the page is locked again, and
    // the caption alone says nothing of the value.
    ASSERT_TRUE(
        PumpUntil([&] { return button->text() == QStringLiteral("Modifica") && a->text() == "21.50"; }));
    EXPECT_FALSE(a->isEnabled());
    EXPECT_EQ(rig.prompts->messages.size(), 1U);
}

TEST(FunctionPages, AVatReadThatFailsLeavesThePageUnknown) {
    WindowRig rig;
    // The register is silenced before the tab is opened, so no rate can reach the page.
    rig.Register().SetSilent(-1);
    OpenTab(rig, "TabCote");
    // The message shows that the read has been given up. Only then does the "-" mean that the
    // rates are unknown and not merely still on their way.
    ASSERT_TRUE(PumpUntil([&] { return !rig.prompts->messages.empty(); }, 30s));
    EXPECT_EQ(rig.Find<QLineEdit>("EditCotaA")->text(), QStringLiteral("-"));
    EXPECT_FALSE(rig.Find<QPushButton>("ButtonModificaCote")->isEnabled());
    EXPECT_TRUE(rig.Find<QLabel>("LabelSchimbariCote")->text().isEmpty());
    // The register answers again before the rig is taken down.
    rig.Register().SetSilent(0);
}

TEST(FunctionPages, TheCifBoxColourAndButtonFollowTheCheck) {
    WindowRig rig;
    OpenTab(rig, "TabSheet3");
    auto* panel = rig.Find<QWidget>("Panel_Cif_Manual");
    EXPECT_FALSE(panel->isVisible());
    // The click is aimed near the left edge because a check box reacts only on its mark and its
    // text. The middle of a wide box may lie outside both, and a click there would do nothing.
    QTest::mouseClick(rig.Find<QCheckBox>("CheckBoxCifManual"), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(rig.Saved(keys::kPermiteCifManual), "1");

    auto* box = rig.Find<QLineEdit>("EditCif");
    auto* apply = rig.Find<QPushButton>("ButtonAplicaCif");
    struct Case {
        QString text;
        int colour;
        bool button;
    };
    // The last digit of a CIF is a check digit. For 1234567 the weights 3, 2, 1, 7, 5, 3, 2 give
    // the sum 95; ten times that is 950, and the remainder by 11 is 4. So 12345674 passes, with or
    // without the RO prefix, and 12345675 fails. The twenty digits are far too many for a CIF.
    for (const Case& c : {Case{"RO 12345674", tambo::config::kCifValidColour, true},
                          Case{"12345675", tambo::config::kCifInvalidColour, false},
                          Case{"12345678901234567890", tambo::config::kCifInvalidColour, false},
                          Case{"", tambo::config::kCifEmptyColour, false}}) {
        // An emptied box is one the user typed in and then erased.
        TypeInto(box, c.text.isEmpty() ? QStringLiteral("1") : c.text);
        if (c.text.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Backspace);
        }
        EXPECT_EQ(box->property("colourValue").toInt(), c.colour) << c.text.toStdString();
        // The button is shown for a valid CIF alone. An empty box has a colour of its own but
        // offers nothing to apply, just like a wrong one.
        EXPECT_EQ(apply->isVisible(), c.button) << c.text.toStdString();
    }

    TypeInto(box, QStringLiteral("12345674"));
    rig.Click("ButtonAplicaCif");
    EXPECT_EQ(rig.Controller().ManualCif().GetManualCif(), "12345674");
    // While a manual CIF is in force the box is locked and the same button removes it. The second
    // click empties the stored value and unlocks the box.
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(apply->text(), QStringLiteral("Elimina"));
    rig.Click("ButtonAplicaCif");
    EXPECT_EQ(rig.Controller().ManualCif().GetManualCif(), "");
    EXPECT_TRUE(box->isEnabled());
}

TEST(FunctionPages, TheQrSliderAsksBeforeSwitchingOnAndSwitchesOffAtOnce) {
    WindowRig rig;
    auto* slider = rig.Find<QLabel>("ImageSliderQr");
    EXPECT_EQ(slider->property("picture").toString(), QStringLiteral("SLIDER_NU"));

    // The answer is set before the click because the question is asked, and answered, inside it.
    rig.prompts->answers = {false};
    QTest::mouseClick(slider, Qt::LeftButton);
    ASSERT_EQ(rig.prompts->questions.size(), 1U);
    EXPECT_EQ(rig.prompts->questions[0].caption, QStringLiteral("Tambo - Activare printare QR"));
    EXPECT_TRUE(rig.prompts->questions[0].noDefault);
    EXPECT_TRUE(rig.prompts->questions[0].text.endsWith(
        QStringLiteral("Ati inteles si doriti sa activati printarea QR Tambo?")));
    // A refused question leaves the slider where it was.
    EXPECT_EQ(slider->property("picture").toString(), QStringLiteral("SLIDER_NU"));

    rig.prompts->answers = {true};
    QTest::mouseClick(slider, Qt::LeftButton);
    EXPECT_EQ(slider->property("picture").toString(), QStringLiteral("SLIDER_DA"));
    EXPECT_EQ(slider->toolTip(), QStringLiteral("Printare QR activata"));
    EXPECT_EQ(rig.Saved(keys::kPrintQr), "1");

    QTest::mouseClick(slider, Qt::LeftButton);
    // The two questions are those of the refused and the accepted attempt. Switching off added
    // none.
    EXPECT_EQ(rig.prompts->questions.size(), 2U);
    EXPECT_EQ(slider->property("picture").toString(), QStringLiteral("SLIDER_NU"));
    EXPECT_EQ(rig.Saved(keys::kPrintQr), "0");
}

TEST(FunctionPages, DriverSettingsAreSavedAsTheyChange) {
    WindowRig rig;
    OpenTab(rig, "TabSheet2");
    auto* masks = rig.Find<QLineEdit>("EditExtensii");
    auto* apply = rig.Find<QPushButton>("ButtonAplicaExtensii");
    // The apply button appears with the first change to the masks and goes away once they are
    // saved, so its visibility tells whether something is still unsaved.
    EXPECT_FALSE(apply->isVisible());
    QTest::keyClicks(masks, QStringLiteral(";*.xml"));
    EXPECT_TRUE(apply->isVisible());
    rig.Click("ButtonAplicaExtensii");
    EXPECT_FALSE(apply->isVisible());
    // Compared with the whole text of the box, since the keys were added to the masks already in
    // it.
    EXPECT_EQ(rig.Saved(keys::kExtensiiBon), masks->text().toStdString());
    EXPECT_TRUE(masks->text().endsWith(QStringLiteral(";*.xml")));

    auto* drawer = rig.Find<QCheckBox>("CheckBoxSertarUsb");
    auto* ports = rig.Find<QComboBox>("ComboPortSertar");
    EXPECT_FALSE(ports->isVisible());
    QTest::mouseClick(drawer, Qt::LeftButton, {}, QPoint(5, 5));
    // The port list and the test button make sense only for a USB drawer, so they appear with the
    // tick, and the setting is written at the same click.
    EXPECT_TRUE(ports->isVisible());
    EXPECT_TRUE(rig.Find<QPushButton>("ButtonTestSertar")->isVisible());
    EXPECT_EQ(rig.Saved(keys::kDrawerType), "1");
    QTest::mouseClick(drawer, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(ports->isVisible());
    EXPECT_EQ(rig.Saved(keys::kDrawerType), "0");

    QTest::mouseClick(rig.Find<QCheckBox>("CheckBoxAutoCorrect"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(rig.Saved(keys::kAutoCorrectTotal), "1");

    // Autostart is a desktop entry in the rig's own folder, so the real session of whoever runs
    // the tests stays untouched.
    const fs::path entry = rig.dir.Path() / "autostart" / "tambo-daisy.desktop";
    auto* autostart = rig.Find<QCheckBox>("CheckBoxAutoStart");
    QTest::mouseClick(autostart, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_TRUE(autostart->isChecked());
    std::ifstream in(entry);
    std::stringstream text;
    text << in.rdbuf();
    // The path of the program depends on the machine, so only its two ends are checked: it is
    // absolute and quoted, which keeps a path with blanks in one piece, and the argument follows
    // outside the quotes.
    EXPECT_NE(text.str().find("\" AUTO_START_REZIDENT\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Exec=\"/"), std::string::npos) << text.str();
    QTest::mouseClick(autostart, Qt::LeftButton, {}, QPoint(5, 5));
    // The stream above still has the file open. On Linux an open file can be removed, and exists
    // asks only for the name.
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart->isChecked());
}

TEST(FunctionPages, TheMailSubjectIsSavedAtEveryKeystroke) {
    WindowRig rig;
    OpenTab(rig, "TabSetariEmail");
    auto* subject = rig.Find<QLineEdit>("EditSubiectMail");
    std::string typed;
    for (const char c : std::string("Casa 1")) {
        QTest::keyClick(subject, c);
        typed += c;
        // The settings file keeps no trailing blanks.
        EXPECT_EQ(rig.Saved(keys::kEMailSubject), tambo::base::TrimRight(typed));
    }
    // Changing and removing act on a selected destination, and none is selected here.
    EXPECT_FALSE(rig.Find<QPushButton>("BitBtn16")->isEnabled());
    EXPECT_FALSE(rig.Find<QPushButton>("BitBtn19")->isEnabled());
}

TEST(FunctionPages, BothZButtonsAreOffWhileAZReportRuns) {
    WindowRig rig;
    auto* quickZ = rig.Find<QPushButton>("ButtonRaportZRapid");
    auto* pageZ = rig.Find<QPushButton>("ButtonRaportZPage");
    // Waits until the register's model is known, so that the slow answers set up below apply to
    // the Z report and not to the first contact.
    ASSERT_TRUE(PumpUntil([&] { return rig.Find<QLabel>("LabelModel")->text() != "-"; }));
    // The register is busy printing: keep-alive bytes for a while before its answer.
    rig.Register().SetSynKeepAlive(50ms, 1500ms);
    rig.Click("ButtonRaportZRapid");
    // The click returns while the report is still running, and the delay set above keeps it
    // running long enough for these checks. The button on the other page must be off as well, or a
    // second Z report could be started from there.
    EXPECT_FALSE(quickZ->isEnabled());
    EXPECT_FALSE(pageZ->isEnabled());
    rig.Click("ButtonRaportZRapid");  // ignored while off
    ASSERT_TRUE(PumpUntil([&] { return quickZ->isEnabled(); }, 30s));
    EXPECT_TRUE(pageZ->isEnabled());
    // front is evaluated only if the check fails, and in that case the list is not empty.
    EXPECT_TRUE(rig.prompts->messages.empty()) << rig.prompts->messages.front().toStdString();
    EXPECT_TRUE(fs::exists(rig.dir.Path() / "z_operation"));
}

}  // namespace

namespace {

TEST(FunctionPages, CashInFromTheQuickPanelOpensItsWindowOverTheOverlay) {
    WindowRig rig;
    bool seen = false;
    bool overlay = false;
    // Registered before the click, because the call that opens the cash window does not return
    // until it has closed.
    WhenWindowOpens(
        rig, "TF_Depuneri_Retragere",
        [&](QDialog& cash) {
            // The overlay has to be looked for while the window is open; after it has closed the
            // overlay must be gone, which is checked below.
            overlay = rig.window->findChild<QWidget*>(QStringLiteral("TFBlack")) != nullptr;
            auto* line = cash.findChild<QLabel*>(QStringLiteral("Label1"));
            // The line starts with "Numerar" once the window is ready with the cash amount, so the
            // deposit is entered only after that.
            ASSERT_TRUE(PumpUntil([&] { return line->text().startsWith(QStringLiteral("Numerar")); }));
            auto* amount = cash.findChild<QLineEdit*>(QStringLiteral("InputEdit"));
            amount->setText(QStringLiteral("25"));
            QTest::mouseClick(cash.findChild<QPushButton*>(QStringLiteral("RzButton1")), Qt::LeftButton);
        },
        seen);
    rig.Click("ButtonDepuneNumerarRapid");  // returns once the window has closed
    EXPECT_TRUE(seen);
    EXPECT_TRUE(overlay);
    EXPECT_EQ(rig.window->findChild<QWidget*>(QStringLiteral("TFBlack")), nullptr);
    // The amount is read from the emulated register and not from a label, which proves that the
    // deposit was really carried out.
    EXPECT_EQ(rig.Register().State().cash, *tambo::base::Money::Parse("25"));
}

// Adding and changing use the same editor window, so a handler is registered anew before each of
// the two clicks. Removing opens no editor.
TEST(FunctionPages, MailDestinationsAreAddedChangedAndRemovedThroughTheirEditor) {
    WindowRig rig;
    OpenTab(rig, "TabSetariEmail");
    auto* list = rig.Find<QListWidget>("EmailListBox");
    bool seen = false;
    WhenWindowOpens(
        rig, "TF_Ask_String",
        [](QDialog& editor) {
            QTest::keyClicks(editor.findChild<QLineEdit*>(QStringLiteral("Edit1")),
                             QStringLiteral("contabil@firma.ro"));
            QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("ButonOK")), Qt::LeftButton);
        },
        seen);
    rig.Click("BitBtn18");
    ASSERT_TRUE(seen);
    ASSERT_EQ(list->count(), 1);
    // The XML mark is there although no box was ticked, so the editor offers it as the default for
    // a new address.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("(XML) contabil@firma.ro"));
    EXPECT_EQ(rig.Saved(keys::kNrOfEmailAddresses), "1");

    // The buttons for changing and removing work on the current row, so it is chosen before each
    // of them.
    list->setCurrentRow(0);
    // The flag is still true from the first editor and has to be cleared, or the later assertion
    // would pass even if no window opened.
    seen = false;
    WhenWindowOpens(
        rig, "TF_Ask_String",
        [](QDialog& editor) {
            editor.findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(true);
            QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("ButonOK")), Qt::LeftButton);
        },
        seen);
    rig.Click("BitBtn16");
    ASSERT_TRUE(seen);
    // Ticking CheckBox1 adds the Z mark in front. The address and the XML mark were not touched in
    // the editor and must come through unchanged.
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("(Z)(XML) contabil@firma.ro"));

    list->setCurrentRow(0);
    rig.Click("BitBtn19");
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(rig.Saved(keys::kNrOfEmailAddresses), "0");
    // With the list empty there is no row to act on, so the remove button turns itself off again.
    EXPECT_FALSE(rig.Find<QPushButton>("BitBtn19")->isEnabled());
}

}  // namespace
