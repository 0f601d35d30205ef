// The dialogs the main window opens, each over its core object and, where a register is
// involved, the emulated one behind the running application.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <fstream>
#include <iterator>

#include "base/setting_keys.h"
#include "gui/auto_detect_dialog.h"
#include "gui/cash_dialog.h"
#include "gui/logo_dialog.h"
#include "gui/mail_dialogs.h"
#include "gui/reports_dialog.h"
#include "loopback.h"
#include "settings_fixture.h"
#include "smtp_server.h"
#include "window_rig.h"

namespace {

using namespace std::chrono_literals;
using tambo::testing::FindChild;
using tambo::testing::PumpUntil;
using tambo::testing::ScriptedPrompts;
using tambo::testing::WindowRig;
namespace gui = tambo::gui;
namespace mail = tambo::mail;

// Opens each dialog, works it by object name with key and mouse events, and checks its captions,
// the saved settings and the emulated register. Type sends single key presses so that input
// filters and change handlers run as they do for a user. Dialogs that talk to a server or a
// register finish their work later, so the tests wait with PumpUntil, which keeps events flowing.
// ScriptedPrompts collects the messages and supplies the chosen picture, while WindowRig provides
// the application and register whose link the dialogs share.
void Type(QLineEdit* box, const QString& text) {
    box->clear();
    QTest::keyClicks(box, text);
}

// The list is filled before a dialog opens on it, because the dialog compares the typed address
// with the entries already there.
class DestinationDialog : public tambo::testing::SettingsFixture {
  protected:
    DestinationDialog() : list(settings, log) {}
    mail::DestinationList list;
};

TEST_F(DestinationDialog, TheHintAndTheConfirmButtonFollowTheRules) {
    list.Add({"contabil@firma.ro", true, true, false});
    // An empty entry together with true opens the dialog for adding. Nothing is typed yet, so the
    // confirm button must start disabled.
    gui::TF_Ask_String dialog(list, mail::DestinationEmailAddress{}, true,
                              QStringLiteral("Adaugare adresa E-mail"), QStringLiteral("E-mail"));
    auto* address = FindChild<QLineEdit>(dialog, "Edit1");
    auto* hint = FindChild<QLabel>(dialog, "Label2");
    auto* confirm = FindChild<QPushButton>(dialog, "ButonOK");
    EXPECT_EQ(confirm->text(), QStringLiteral("Adauga"));
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_FALSE(FindChild<QCheckBox>(dialog, "CheckBox1")->isChecked());
    EXPECT_TRUE(FindChild<QCheckBox>(dialog, "CheckBox2")->isChecked());  // a new entry wants the export

    struct Case {
        QString typed;
        QString hint;
        bool enabled;
    };
    // The first address has nothing before the @ and the second has no dot in its domain. The
    // third equals the stored one once blanks and letter case are ignored. The valid address comes
    // last because the checks below need it still in the box.
    for (const Case& c :
         {Case{"@firma.ro", "Adresa E-mail invalida", false},
          Case{"a@firma", "Adresa E-mail invalida", false},
          Case{" Contabil@Firma.ro ", "Adresa E-mail deja introdusa", false}, Case{"a@b.ro", "", true}}) {
        Type(address, c.typed);
        EXPECT_EQ(hint->text(), c.hint) << c.typed.toStdString();
        EXPECT_EQ(confirm->isEnabled(), c.enabled) << c.typed.toStdString();
    }
    // CheckBox1 was never ticked, so clearing CheckBox2 leaves no kind of message chosen. That
    // alone must block a valid address, and ticking either box is enough to allow it again.
    FindChild<QCheckBox>(dialog, "CheckBox2")->setChecked(false);
    EXPECT_EQ(hint->text(), QStringLiteral("Trebuie aleasa cel putin un tip de mesaje"));
    EXPECT_FALSE(confirm->isEnabled());
    FindChild<QCheckBox>(dialog, "CheckBox1")->setChecked(true);
    ASSERT_TRUE(confirm->isEnabled());
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const mail::DestinationEmailAddress result = dialog.Result();
    EXPECT_EQ(result.address, "a@b.ro");
    // CheckBox1 ends up in zReports and CheckBox2 in monthlyExport, so the state the boxes were
    // left in gives true and false.
    EXPECT_TRUE(result.zReports);
    EXPECT_FALSE(result.monthlyExport);
}

// The duplicate check has to leave out the entry being changed. Otherwise its own address would
// count as already entered, and the confirm button would be disabled as soon as the dialog opens.
TEST_F(DestinationDialog, ChangingAnEntryKeepsItsOwnAddress) {
    list.Add({"contabil@firma.ro", true, true, false});
    gui::TF_Ask_String dialog(list, list.Entries()[0], false, QStringLiteral("Modificare adresa E-mail"),
                              QStringLiteral("E-mail"));
    auto* confirm = FindChild<QPushButton>(dialog, "ButonOK");
    EXPECT_EQ(confirm->text(), QStringLiteral("Modifica"));
    EXPECT_TRUE(confirm->isEnabled());
    EXPECT_EQ(FindChild<QLineEdit>(dialog, "Edit1")->text(), QStringLiteral("contabil@firma.ro"));
}

// The settings object writes to the fixture's settings, so a test can read back through Saved()
// what a dialog really stored.
class MailServerDialog : public tambo::testing::SettingsFixture {
  protected:
    MailServerDialog() : server(settings, clock) {}
    mail::MailServerSettings server;
    ScriptedPrompts prompts;
};

TEST_F(MailServerDialog, LoadsSavesAndSendsATestMailWithoutHoldingTheWindow) {
    tambo::testing::SmtpServerOptions options;
    options.user = "casa1@firma.ro";
    tambo::testing::SmtpTestServer smtp(options);
    ASSERT_TRUE(smtp.Started());
    gui::TF_Mail_Server_Settings dialog(server, prompts);
    dialog.Load();
    auto* own = FindChild<QCheckBox>(dialog, "CheckUseOwnSMTP");
    auto* panel = FindChild<QWidget>(dialog, "Panel1");
    // Qt reports a child as not visible while its window is hidden, so the dialog must be shown
    // before the panel checks mean anything.
    dialog.show();
    EXPECT_FALSE(own->isChecked());
    EXPECT_FALSE(panel->isVisible());
    own->setChecked(true);
    EXPECT_TRUE(panel->isVisible());
    Type(FindChild<QLineEdit>(dialog, "EditServer"), QStringLiteral("127.0.0.1"));
    // The leading x is typed on purpose: the box must drop it and keep the digits that follow.
    Type(FindChild<QLineEdit>(dialog, "EditPort"), QStringLiteral("x") + QString::number(smtp.Port()));
    EXPECT_EQ(FindChild<QLineEdit>(dialog, "EditPort")->text(), QString::number(smtp.Port()));  // digits only
    Type(FindChild<QLineEdit>(dialog, "EditUser"), QStringLiteral("casa1@firma.ro"));
    Type(FindChild<QLineEdit>(dialog, "EditPassword"), QStringLiteral("secret"));
    EXPECT_EQ(FindChild<QLineEdit>(dialog, "EditPassword")->echoMode(), QLineEdit::Password);

    auto* test = FindChild<QPushButton>(dialog, "BitBtn1");
    QTest::mouseClick(test, Qt::LeftButton);
    // The click has to return while the mail is still being sent. The disabled button shows that
    // the work goes on in the background and keeps a second test mail from being started.
    EXPECT_FALSE(test->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return !prompts.messages.empty(); }, 30s));
    EXPECT_EQ(prompts.messages[0], QStringLiteral("Mesaj trimis cu succes"));
    EXPECT_TRUE(test->isEnabled());
    // The server's own record is checked as well as the dialog's message. The mail goes out before
    // ButonOK is clicked, so the dialog sends with what is in its boxes, not with saved settings.
    ASSERT_TRUE(smtp.WaitForMessages(1, 10s));
    EXPECT_EQ(smtp.Messages()[0].subject, "Mail de test");

    QTest::mouseClick(FindChild<QPushButton>(dialog, "ButonOK"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Saved(tambo::base::keys::kSmtpUseOwnServer), "1");
    EXPECT_EQ(Saved(tambo::base::keys::kSmtpServer), "127.0.0.1");
    EXPECT_EQ(Saved(tambo::base::keys::kSmtpPort), std::to_string(smtp.Port()));
    EXPECT_EQ(Saved(tambo::base::keys::kSmtpUserName), "casa1@firma.ro");
    EXPECT_EQ(Saved(tambo::base::keys::kSmtpPassword), "secret");
    // Saved() returns the password readable, so the file is read raw here to see what is really on
    // disk.
    std::ifstream ini(dir.Path() / "settings.ini", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file.find("secret"), std::string::npos) << "the password is never in the clear";
}

TEST_F(MailServerDialog, AServerThatIsNotThereIsTold) {
    gui::TF_Mail_Server_Settings dialog(server, prompts);
    dialog.Load();
    FindChild<QCheckBox>(dialog, "CheckUseOwnSMTP")->setChecked(true);
    Type(FindChild<QLineEdit>(dialog, "EditServer"), QStringLiteral("127.0.0.1"));
    // Nothing listens on a port that was just found free, so the connection fails without any
    // outside server.
    Type(FindChild<QLineEdit>(dialog, "EditPort"), QString::number(tambo::testing::FreeLoopbackPort()));
    Type(FindChild<QLineEdit>(dialog, "EditUser"), QStringLiteral("casa1@firma.ro"));
    QTest::mouseClick(FindChild<QPushButton>(dialog, "BitBtn1"), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !prompts.messages.empty(); }, 30s));
    // Only the start is compared, because the rest of the text depends on the system's own error.
    EXPECT_TRUE(prompts.messages[0].startsWith(QStringLiteral("Eroare Conectare:")))
        << prompts.messages[0].toStdString();
    // Cancel leaves the settings alone.
    QTest::mouseClick(FindChild<QPushButton>(dialog, "ButonAnulare"), Qt::LeftButton);
    // "<not saved>" is what Saved() gives for a key that was never written. Typing the values and
    // sending a test mail with them must not store anything.
    EXPECT_EQ(Saved(tambo::base::keys::kSmtpServer), "<not saved>");
}

// Gives a dialog the running application's own link, loop and hooks, so its commands take turns
// with the status poll. Each test declares the rig before the dialog, so the dialog is destroyed
// first.
tambo::receipt::CommandThreadContext ContextOf(WindowRig& rig) {
    auto& controller = rig.Controller();
    return {controller.Link(), controller.Loop(), controller.UserCommandHooks(), {}};
}

TEST(CashDialog, AWithdrawalIsLimitedByTheCashOnHandAndReachesTheRegister) {
    WindowRig rig;
    // The cash must be set before the dialog exists, since the dialog asks the register for it by
    // itself.
    rig.Register().ModifyState(
        [](tambo::emulator::RegisterState& state) { state.cash = *tambo::base::Money::Parse("150.5"); });
    ScriptedPrompts prompts;
    gui::TF_Depuneri_Retragere dialog(ContextOf(rig), tambo::reports::CashKind::Withdrawal, prompts);
    auto* cashLine = FindChild<QLabel>(dialog, "Label1");
    auto* amount = FindChild<QLineEdit>(dialog, "InputEdit");
    auto* action = FindChild<QPushButton>(dialog, "RzButton1");
    EXPECT_EQ(FindChild<QLabel>(dialog, "LabelTitlu")->text(), QStringLiteral("Retragere numerar in casa"));
    dialog.show();
    EXPECT_EQ(action->text(), QStringLiteral("Introduceti suma"));
    EXPECT_FALSE(action->isEnabled());
    // The answer arrives in the background. Until it does there is no known limit to compare an
    // amount with, so the cases below must not start earlier.
    ASSERT_TRUE(PumpUntil(
        [&] { return cashLine->text() == QStringLiteral("Numerar disponibil in casa: 150.5 lei"); }));

    struct Case {
        QString typed;
        QString caption;
        bool enabled;
    };
    // 0.004 comes to nothing in two decimals and is treated like an empty box. 150.51 is one
    // hundredth over the cash on hand, while 150,50 is exactly all of it and shows that a comma
    // works as the decimal sign. 20.5 is last because it is the amount then withdrawn.
    for (const Case& c :
         {Case{"0.004", "Introduceti suma", false}, Case{"-5", "Valoare introdusa este invalida", false},
          Case{"150.51", "Valoare este prea mare", false}, Case{"150,50", "Retrage 150.5 lei", true},
          Case{"20.5", "Retrage 20.5 lei", true}}) {
        Type(amount, c.typed);
        EXPECT_EQ(action->text(), c.caption) << c.typed.toStdString();
        EXPECT_EQ(action->isEnabled(), c.enabled) << c.typed.toStdString();
    }
    QTest::mouseClick(action, Qt::LeftButton);
    // Disabled at once, so that a double click cannot withdraw twice.
    EXPECT_FALSE(action->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return dialog.result() == QDialog::Accepted && !dialog.isVisible(); }));
    // 150.5 less the 20.5 withdrawn.
    EXPECT_EQ(rig.Register().State().cash, *tambo::base::Money::Parse("130"));
    EXPECT_TRUE(prompts.messages.empty());
}

TEST(CashDialog, TheKeypadTypesAndADepositIsNeverLimited) {
    WindowRig rig;
    ScriptedPrompts prompts;
    gui::TF_Depuneri_Retragere dialog(ContextOf(rig), tambo::reports::CashKind::Deposit, prompts);
    dialog.show();
    auto* action = FindChild<QPushButton>(dialog, "RzButton1");
    // The pad: 7 8 9 / 4 5 6 / 1 2 3 / 0 . erase. Typed: 1 2 3 0 . 8, erase, 5.
    for (const char* key :
         {"PadKey6", "PadKey7", "PadKey8", "PadKey9", "PadKey10", "PadKey1", "PadKey11", "PadKey4"}) {
        QTest::mouseClick(FindChild<QPushButton>(dialog, key), Qt::LeftButton);
    }
    EXPECT_EQ(FindChild<QLineEdit>(dialog, "InputEdit")->text(), QStringLiteral("1230.5"));
    EXPECT_EQ(action->text(), QStringLiteral("Depune 1230.5 lei"));
    EXPECT_TRUE(action->isEnabled());
    // Clearing brings back the caption of an empty amount, so the button follows the box whichever
    // way the text changes.
    QTest::mouseClick(FindChild<QPushButton>(dialog, "RzButton2"), Qt::LeftButton);
    EXPECT_EQ(action->text(), QStringLiteral("Introduceti suma"));
}

TEST(CashDialog, AFailedQueryIsShownAndEveryWithdrawalRefused) {
    WindowRig rig;
    // The register stays silent until SetSilent(0). The dialog's query has to run out of time
    // first, hence the wait of up to 30 s.
    rig.Register().SetSilent(-1);
    ScriptedPrompts prompts;
    gui::TF_Depuneri_Retragere dialog(ContextOf(rig), tambo::reports::CashKind::Withdrawal, prompts);
    dialog.show();
    ASSERT_TRUE(PumpUntil([&] { return !prompts.messages.empty(); }, 30s));
    // The same error text goes to the message and to the line that would show the cash, so it
    // stays readable after the message is closed.
    EXPECT_EQ(FindChild<QLabel>(dialog, "Label1")->text(), prompts.messages[0]);
    // With no known cash even 1 leu counts as too much; a failed query must not be taken for "no
    // limit".
    Type(FindChild<QLineEdit>(dialog, "InputEdit"), QStringLiteral("1"));
    EXPECT_EQ(FindChild<QPushButton>(dialog, "RzButton1")->text(), QStringLiteral("Valoare este prea mare"));
    rig.Register().SetSilent(0);
}

TEST(ReportsDialog, LastMonthIsPresetAndADisplayFillsTheMemoUntilStopped) {
    WindowRig rig;
    ScriptedPrompts prompts;
    // The dialog takes today's date from this function. In mid January the month before lies in
    // the previous year, so the preset must run from 1 to 31 December 2024.
    gui::TFormaRapoarte dialog(ContextOf(rig), *rig.application->GetSettings(), prompts, [] {
        return std::chrono::year_month_day(std::chrono::year(2025), std::chrono::January,
                                           std::chrono::day(15));
    });
    dialog.Reset();
    dialog.show();
    EXPECT_EQ(FindChild<QDateEdit>(dialog, "DateTimePickerStart")->date(), QDate(2024, 12, 1));
    EXPECT_EQ(FindChild<QDateEdit>(dialog, "DateTimePickerStop")->date(), QDate(2024, 12, 31));
    EXPECT_TRUE(FindChild<QRadioButton>(dialog, "RadioData")->isChecked());

    // A day closed with a Z report from the main window, so the register has Z 1 to tell.
    auto* z = rig.Find<QPushButton>("ButtonRaportZRapid");
    rig.Click("ButtonRaportZRapid");
    // The button becomes enabled again when the report is done. The message check after it catches
    // a failed report, which would leave no Z to display.
    ASSERT_TRUE(PumpUntil([&] { return z->isEnabled(); }, 30s));
    ASSERT_TRUE(rig.prompts->messages.empty());
    QTest::mouseClick(FindChild<QRadioButton>(dialog, "RadioZ"), Qt::LeftButton);
    EXPECT_EQ(FindChild<QStackedWidget>(dialog, "Notebook1")->currentWidget()->objectName(),
              QStringLiteral("dupanrz"));
    // Slow answers keep the display running long enough for the stop button to be clicked in the
    // middle of it.
    rig.Register().SetAnswerDelay(100ms);
    QTest::mouseClick(FindChild<QPushButton>(dialog, "BitBtn8"), Qt::LeftButton);
    auto* memo = FindChild<QPlainTextEdit>(dialog, "Memo2");
    auto* stop = FindChild<QPushButton>(dialog, "BitBtn9");
    EXPECT_TRUE(stop->isVisible());
    EXPECT_FALSE(FindChild<QPushButton>(dialog, "BitBtn2")->isEnabled());
    // Also ends on a message, so a display that fails at once does not use up the whole wait.
    ASSERT_TRUE(PumpUntil([&] { return !memo->toPlainText().isEmpty() || !prompts.messages.empty(); }, 30s));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !stop->isVisible(); }, 30s));
    rig.Register().SetAnswerDelay(0ms);
    // Exactly one message is allowed, so an error reported alongside the interruption would fail
    // the test.
    ASSERT_EQ(prompts.messages.size(), 1U);
    EXPECT_EQ(prompts.messages[0], QStringLiteral("Afisare intrerupta"));
    EXPECT_TRUE(FindChild<QPushButton>(dialog, "BitBtn2")->isEnabled());
}

}  // namespace

namespace {

TEST(LogoDialog, APngAndAJpegArePreviewedFittedAndTheLogoReachesTheRegister) {
    WindowRig rig;
    ScriptedPrompts prompts;
    gui::TF_Load_Logo dialog(ContextOf(rig), prompts, 10ms);
    dialog.show();
    auto* send = FindChild<QPushButton>(dialog, "ButtonTrimiteLogo");
    EXPECT_FALSE(send->isVisible());

    // Half the area's width: centred, with 96 white columns on each side.
    QImage png(192, 96, QImage::Format_RGB32);
    png.fill(Qt::black);
    const QString pngPath = QString::fromStdString((rig.dir.Path() / "logo.png").string());
    ASSERT_TRUE(png.save(pngPath, "PNG"));
    // This is the path the scripted prompt returns when the dialog asks for a picture.
    prompts.picture = pngPath;
    QTest::mouseClick(FindChild<QPushButton>(dialog, "ButtonAlegeImagine"), Qt::LeftButton);
    ASSERT_TRUE(dialog.Logo().has_value());
    // Both edges are checked on either side. The picture covers columns 96 to 287, since 96 + 192
    // - 1 = 287, so 95 and 288 must still be white.
    EXPECT_FALSE(dialog.Logo()->Black(95, 50));
    EXPECT_TRUE(dialog.Logo()->Black(96, 50));
    EXPECT_TRUE(dialog.Logo()->Black(287, 50));
    EXPECT_FALSE(dialog.Logo()->Black(288, 50));
    EXPECT_TRUE(send->isVisible());
    const QImage shown = FindChild<QLabel>(dialog, "ImagineDestinatie")->pixmap().toImage();
    // The preview shows the whole 384 x 96 area rather than the picture alone: x = 200 lies inside
    // the black part and x = 20 in the left margin.
    EXPECT_EQ(shown.size(), QSize(384, 96));
    EXPECT_EQ(QColor(shown.pixel(200, 50)), QColor(Qt::black));
    EXPECT_EQ(QColor(shown.pixel(20, 50)), QColor(Qt::white));

    // Far wider than the area: 384 x 38, centred from row 29.
    QImage jpeg(1000, 100, QImage::Format_RGB32);
    jpeg.fill(Qt::black);
    const QString jpegPath = QString::fromStdString((rig.dir.Path() / "logo.jpg").string());
    ASSERT_TRUE(jpeg.save(jpegPath, "JPG"));
    // The second picture replaces the first. Its height shrinks from 100 to 38 (100 x 384 / 1000,
    // rounded), which leaves (96 - 38) / 2 = 29 white rows above it, so black runs from row 29 to
    // row 66.
    ASSERT_TRUE(dialog.LoadPicture(jpegPath));
    EXPECT_FALSE(dialog.Logo()->Black(10, 28));
    EXPECT_TRUE(dialog.Logo()->Black(10, 29));
    EXPECT_TRUE(dialog.Logo()->Black(10, 66));
    EXPECT_FALSE(dialog.Logo()->Black(10, 67));

    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_FALSE(send->isEnabled());
    ASSERT_TRUE(PumpUntil([&] { return dialog.result() == QDialog::Accepted && !dialog.isVisible(); }, 30s));
    // Read once the dialog has closed itself, when the transfer is over: the register must hold a
    // bitmap and no longer be in its loading state.
    const auto state = rig.Register().State();
    EXPECT_FALSE(state.logoBitmap.empty());
    EXPECT_FALSE(state.logoLoading);
    EXPECT_GE(state.settingsUpdates, 1);
    // GoogleTest evaluates the streamed text only when the check fails, and then there is at least
    // one message, so front() is never called on an empty list.
    EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front().toStdString();
}

TEST(LogoDialog, AFileThatIsNoPictureIsRefused) {
    WindowRig rig;
    ScriptedPrompts prompts;
    gui::TF_Load_Logo dialog(ContextOf(rig), prompts, 10ms);
    const auto path = rig.dir.Path() / "not-a-picture.png";
    // The name ends in .png but the content is plain text, so the refusal has to come from reading
    // the file, not from its extension.
    std::ofstream(path) << "hello";
    EXPECT_FALSE(dialog.LoadPicture(QString::fromStdString(path.string())));
    ASSERT_EQ(prompts.messages.size(), 1U);
    EXPECT_TRUE(prompts.messages[0].startsWith(QStringLiteral("Eroare conversie:")));
    EXPECT_FALSE(dialog.Logo().has_value());
}

}  // namespace

namespace {

// The status poll rests while the connection editor is open; one already running is waited for,
// so the probes find the register's port free.
void QuietLink(WindowRig& rig) {
    // The order matters: the mode is set first so that no new poll starts, and taking the lock
    // then waits for one already under way. The other way round, a poll could begin between the
    // two steps.
    rig.Controller().Monitor().SetConnectionEditMode(true);
    std::lock_guard idle(rig.Controller().Link().Lock());
}

TEST(AutoDetectDialog, TheAnsweringPortIsFoundAndTheOthersShowWhy) {
    WindowRig rig;
    QuietLink(rig);
    // Nothing exists at this path, so its probe has to fail. It is listed first, so that the
    // search must go on past a failure to reach the register.
    const std::string missing = (rig.dir.Path() / "ttyNONE").string();
    const std::string port = rig.Register().PortPath();
    gui::TF_Auto_Detect_Serial dialog(rig.Controller().Link(), rig.loop, [&] {
        return std::vector<std::string>{missing, port};
    });
    dialog.show();
    // No click is needed: finding the register closes the dialog with Accepted.
    ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }, 30s));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.FoundPort(), port);
    auto* rows = FindChild<QTreeWidget>(dialog, "ListViewStatus");
    ASSERT_EQ(rows->topLevelItemCount(), 2);
    EXPECT_EQ(rows->topLevelItem(1)->text(1), QStringLiteral("Gasit"));
    EXPECT_EQ(rows->topLevelItem(1)->background(0).color(), QColor(0xc6, 0xf6, 0xd5));
    // The reason shown depends on the system, so the test only asks that the row has left its
    // waiting text and does not claim a find.
    EXPECT_NE(rows->topLevelItem(0)->text(1), QStringLiteral("In asteptare"));
    EXPECT_NE(rows->topLevelItem(0)->text(1), QStringLiteral("Gasit"));
}

TEST(AutoDetectDialog, WithoutAnyPortTheButtonOffersToTryAgainAndIesireCloses) {
    WindowRig rig;
    // There is no port to probe, so the link need not be quietened first.
    gui::TF_Auto_Detect_Serial dialog(rig.Controller().Link(), rig.loop,
                                      [] { return std::vector<std::string>{}; });
    dialog.show();
    auto* button = FindChild<QPushButton>(dialog, "Stop_Retry_Button");
    ASSERT_TRUE(PumpUntil([&] { return button->text() == QStringLiteral("Reincearca"); }));
    EXPECT_FALSE(FindChild<QProgressBar>(dialog, "ProgressBar1")->isVisible());
    QTest::mouseClick(FindChild<QPushButton>(dialog, "Button1"), Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(AutoDetectDialog, IesireDuringASearchClosesOnceTheProbesHaveEnded) {
    WindowRig rig;
    QuietLink(rig);
    // A silent register keeps the probe waiting for an answer, which leaves time to click Button1
    // during the search.
    rig.Register().SetSilent(-1);
    const std::string port = rig.Register().PortPath();
    gui::TF_Auto_Detect_Serial dialog(rig.Controller().Link(), rig.loop,
                                      [&] { return std::vector<std::string>{port}; });
    dialog.show();
    auto* rows = FindChild<QTreeWidget>(dialog, "ListViewStatus");
    // Waits until the row says that its port is being checked; a click before that would not test
    // leaving in the middle of a probe.
    ASSERT_TRUE(PumpUntil([&] {
        return rows->topLevelItemCount() == 1 &&
               rows->topLevelItem(0)->text(1) == QStringLiteral("Se verifica...");
    }));
    auto* exit = FindChild<QPushButton>(dialog, "Button1");
    QTest::mouseClick(exit, Qt::LeftButton);
    // The window may close only after the running probe has ended, so this allows for the probe's
    // full timeout.
    ASSERT_TRUE(PumpUntil([&] { return !dialog.isVisible(); }, 30s));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    rig.Register().SetSilent(0);
}

}  // namespace
