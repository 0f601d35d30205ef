// The fiscal-memory export window and the final export dialog: the register's check and our
// fiscal-memory plug-in over the emulated register, a stand-in DUK for the declaration, and the
// declaration mailed through the real sender to a local SMTP server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include "base/setting_keys.h"
#include "duk_stand_in.h"
#include "fiscal_memory_fixture.h"
#include "gui/export_dialog.h"
#include "gui/final_export_dialog.h"
#include "recording_mail_owner.h"
#include "settings_fixture.h"
#include "smtp_server.h"
#include "window_rig.h"
#include "zip_reader.h"

namespace {

namespace fs = std::filesystem;
namespace gui = tambo::gui;
namespace keys = tambo::base::keys;
using namespace std::chrono_literals;
using tambo::testing::FindChild;
using tambo::testing::PumpUntil;
using tambo::testing::ScriptedPrompts;
using tambo::testing::WhenWindowOpens;
using tambo::testing::WindowRig;
using tambo::testing::WindowRigOptions;

const QString kCaption = QStringLiteral("Export XML - Tambo Daisy");

// The program with the emulated register's Z reports around March 2024, our fiscal-memory
// plug-in, and a DUK whose Java runs `duk` in the export folder.
WindowRigOptions ExportRig(const std::string& duk) {
    // The rig that receives these options runs prepare itself, after this function has returned,
    // so nothing in them may refer to a local or to the duk parameter.
    WindowRigOptions options;
    options.settings = {{std::string(keys::kFiscalMemoryPlugin.name), TAMBO_FM_PLUGIN},
                        {std::string(keys::kEMailSubject.name), "Magazin"}};
    // duk is captured by value because the reference parameter may be gone by the time prepare is
    // called.
    options.prepare = [duk](const fs::path& folder) {
        // The page must lie under this exact name, because the script from RenderingDuk renders
        // folder / "page.pdf".
        tambo::xmlexport::WriteOnePagePdf(folder / "page.pdf");
        tambo::xmlexport::InstallStandInDuk(folder, folder, duk);
    };
    return options;
}

// Builds the script of a DUK that succeeds: it renders the declaration from page.pdf and then
// writes OK to answer.txt. The failing counterpart in
// AFailedDeclarationKeepsTheWindowOpenWithTheReason writes another text to the same file and
// renders nothing.
std::string RenderingDuk(const fs::path& folder) {
    return tambo::xmlexport::RenderPdfCommand(folder / "page.pdf") + "\nprintf 'OK' > answer.txt";
}

// The fixed "today" handed to the export window in place of the real clock. The month controls
// open on the month before it, so the tests can expect December 2024 whenever they run.
std::chrono::year_month_day January15() {
    return std::chrono::year_month_day(std::chrono::year(2025), std::chrono::January, std::chrono::day(15));
}

// The export window over the running program's export logic, as the main window makes it.
struct ExportWindow {
    // The callbacks capture the rig and this object by reference, so the rig must outlive the
    // window and an ExportWindow must not be copied or moved. The last service notes the folder
    // and name in finals instead of opening the final dialog, which lets a test see whether an
    // export got that far without a second modal window.
    ExportWindow(WindowRig& rig, ScriptedPrompts& prompts)
        : dialog(rig.Controller().Export(),
                 {[&rig](const fs::path& folder, std::string& error) {
                      return rig.Controller().MakeDeclarationPdf(folder, error);
                  },
                  rig.Controller().Log(),
                  [this](QWidget*, const fs::path& folder, const std::string& name) {
                      finals.emplace_back(folder, name);
                  }},
                 prompts, January15) {
        dialog.Reset();
        dialog.show();
    }
    template <typename T>
    T* Find(const char* name) {
        return FindChild<T>(dialog, name);
    }
    // Idle is read from the start button, which is hidden while an export runs. Qt also reports a
    // child as not visible when its window is hidden, so the answer means something only while the
    // dialog is shown.
    bool Idle() { return Find<QPushButton>("ButonStartExport")->isVisible(); }
    // The radio button is clicked first so that the Z page is the current one when the bounds go
    // in. setText replaces the whole content without key events, which is how a test can also
    // leave a bound empty.
    void ChooseZ(const QString& first, const QString& last) {
        QTest::mouseClick(Find<QRadioButton>("RadioZ"), Qt::LeftButton);
        Find<QLineEdit>("EditStartZ")->setText(first);
        Find<QLineEdit>("EditStopZ")->setText(last);
    }
    void Start() { QTest::mouseClick(Find<QPushButton>("ButonStartExport"), Qt::LeftButton); }

    // Declared before dialog because members are built in this order and destroyed in reverse: the
    // dialog's callback writes here, so the vector has to exist for as long as the dialog does.
    std::vector<std::pair<fs::path, std::string>> finals;
    gui::TFormaExportXML dialog;
};

// Walks one window through the three kinds of period. The steps build on each other: the year and
// month left by the monthly part are the dates that the date page shows afterwards.
TEST(ExportDialog, ThePeriodControlsFollowTheMonthAndTakeOnlyDigits) {
    WindowRig rig;
    ScriptedPrompts prompts;
    ExportWindow window(rig, prompts);
    EXPECT_EQ(window.Find<QLabel>("Label5")->text(), QStringLiteral("Export XML"));
    EXPECT_TRUE(window.Find<QRadioButton>("RadioLuna")->isChecked());
    EXPECT_EQ(window.Find<QStackedWidget>("Notebook1")->currentWidget()->objectName(),
              QStringLiteral("lunar"));
    // Opened on 15 January 2025: December 2024.
    auto* month = window.Find<QSpinBox>("LunaExportSpin");
    auto* year = window.Find<QSpinBox>("AnExportSpin");
    EXPECT_EQ(month->value(), 12);
    EXPECT_EQ(year->value(), 2024);
    auto* start = window.Find<QDateEdit>("DateTimePickerStart");
    auto* stop = window.Find<QDateEdit>("DateTimePickerStop");
    EXPECT_EQ(start->date(), QDate(2024, 12, 1));
    EXPECT_EQ(stop->date(), QDate(2024, 12, 31));
    // The last day follows the calendar: February 2024 is in a leap year and ends on the 29th,
    // while the change to 2023 below moves both dates and gives the 28th.
    month->setValue(2);
    EXPECT_EQ(stop->date(), QDate(2024, 2, 29));
    year->setValue(2023);
    EXPECT_EQ(start->date(), QDate(2023, 2, 1));
    EXPECT_EQ(stop->date(), QDate(2023, 2, 28));
    // A spin box clamps a value below its minimum instead of refusing it, so 2000 becomes 2018 and
    // the period below is February 2018.
    year->setValue(2000);
    EXPECT_EQ(year->value(), 2018);
    auto period = window.dialog.Period();
    ASSERT_TRUE(period);
    EXPECT_EQ(period->kind, tambo::xmlexport::ExportKind::Monthly);
    // A monthly period carries plain numbers with no leading zero, "2" and not "02", unlike the
    // padded dates checked further down.
    EXPECT_EQ(period->first, "2");
    EXPECT_EQ(period->second, "2018");

    QTest::mouseClick(window.Find<QRadioButton>("RadioData"), Qt::LeftButton);
    EXPECT_EQ(window.Find<QStackedWidget>("Notebook1")->currentWidget()->objectName(),
              QStringLiteral("data"));
    period = window.dialog.Period();
    // Dates are written as two digits each for day, month and year. 1 February 2018 gives "010218"
    // and 28 February gives "280218", both carried over from the month chosen before the page was
    // switched.
    EXPECT_EQ(period->first, "010218");
    EXPECT_EQ(period->second, "280218");

    // The Z edits: letters never get in; the pad types into the focused one.
    window.ChooseZ(QStringLiteral("1"), QStringLiteral("1"));
    auto* firstZ = window.Find<QLineEdit>("EditStartZ");
    firstZ->clear();
    // Real key events are needed here, as setText would bypass the filtering of typed characters.
    // Of "1a2-" the letter and the minus are dropped, which leaves "12".
    QTest::keyClicks(firstZ, QStringLiteral("1a2-"));
    EXPECT_EQ(firstZ->text(), QStringLiteral("12"));
    window.dialog.activateWindow();
    firstZ->setFocus();
    // Focus is granted through the event loop and not at the call, and the pad would have no edit
    // to type into before it arrives.
    ASSERT_TRUE(PumpUntil([&] { return firstZ->hasFocus(); }));
    // 7 8 9 / 4 5 6 / 1 2 3 / 0 . erase: typed 3, 0, erase, 5.
    for (const char* key : {"PadKey8", "PadKey9", "PadKey11", "PadKey4"}) {
        QTest::mouseClick(window.Find<QPushButton>(key), Qt::LeftButton);
    }
    EXPECT_EQ(firstZ->text(), QStringLiteral("1235"));
    EXPECT_FALSE(window.Find<QPushButton>("PadKey10")->isEnabled()) << "no decimal point in a Z number";
    period = window.dialog.Period();
    EXPECT_EQ(period->kind, tambo::xmlexport::ExportKind::ByZ);
    EXPECT_EQ(period->first, "1235");
}

// Three ways in which an export ends early, run one after another in the same window. Each must
// leave it ready for the next, so the counts of reports below are cumulative.
TEST(ExportDialog, NoReportsACancelledChooserAndABadRangeComeBackToIdle) {
    WindowRig rig;
    tambo::xmlexport::StoreZReportsAroundMarch2024(rig.Register());
    ScriptedPrompts prompts;
    ExportWindow window(rig, prompts);

    // Z 7 does not exist: an information, and the window is idle again.
    window.ChooseZ(QStringLiteral("7"), QStringLiteral("7"));
    window.Start();
    // The click returns while the register is still being asked. These checks of the busy state
    // must therefore stand before PumpUntil, which runs the event loop and lets the answer in.
    EXPECT_FALSE(window.Idle());
    EXPECT_TRUE(window.Find<QWidget>("PanelExportStatus")->isVisible());
    EXPECT_FALSE(window.Find<QPushButton>("BitBtn2")->isVisible());
    EXPECT_FALSE(window.Find<QTabWidget>("PageControl1")->isEnabled());
    // Escape is tried while the export is running and must do nothing. The same key closes the
    // window at the end of the test, when it is idle.
    QTest::keyClick(&window.dialog, Qt::Key_Escape);
    EXPECT_TRUE(window.dialog.isVisible()) << "a running export cannot be left";
    ASSERT_TRUE(PumpUntil([&] { return !prompts.reports.empty(); }, 30s));
    EXPECT_EQ(prompts.reports[0].caption, kCaption);
    EXPECT_EQ(
        prompts.reports[0].text,
        QStringLiteral(
            "Nu exista rapoarte Z pentru raportul Z 7, prin urmare nu exista fisiere XML de exportat."));
    EXPECT_FALSE(prompts.reports[0].error);
    EXPECT_TRUE(window.Idle());
    EXPECT_TRUE(window.Find<QTabWidget>("PageControl1")->isEnabled());
    EXPECT_FALSE(window.Find<QWidget>("PanelExportStatus")->isVisible());

    // Z 2 to 3 exist, but the folder chooser is cancelled: nothing is exported.
    window.ChooseZ(QStringLiteral("2"), QStringLiteral("3"));
    window.Start();
    ASSERT_TRUE(PumpUntil([&] { return !prompts.folderTitles.empty(); }, 30s));
    EXPECT_EQ(prompts.folderTitles[0], QStringLiteral("Unde va fi salvat exportul"));
    // The title is recorded when the chooser is asked, which is before the window has dealt with
    // the answer, so the return to idle needs a wait of its own.
    ASSERT_TRUE(PumpUntil([&] { return window.Idle(); }));
    EXPECT_EQ(rig.Register().ExecutedCount(94), 0) << "the export itself never ran";
    // Cancelling is the user's own choice and is not reported: the one report is still that of Z
    // 7.
    EXPECT_EQ(prompts.reports.size(), 1u);

    // An empty bound is refused before the register is asked.
    window.ChooseZ(QString(), QStringLiteral("3"));
    window.Start();
    // There is no wait before this check: the refusal has to come within the click itself, which
    // shows that it does not depend on an answer from the register.
    ASSERT_EQ(prompts.reports.size(), 2u);
    EXPECT_TRUE(prompts.reports[1].error);
    EXPECT_TRUE(window.Idle());
    QTest::keyClick(&window.dialog, Qt::Key_Escape);
    EXPECT_FALSE(window.dialog.isVisible());
}

// The script answers with a refusal and produces no PDF. The text it leaves in answer.txt must
// reach the user as the reason, and the final dialog must not be offered.
TEST(ExportDialog, AFailedDeclarationKeepsTheWindowOpenWithTheReason) {
    WindowRig rig(ExportRig("printf 'Declaratie invalida' > answer.txt"));
    tambo::xmlexport::StoreZReportsAroundMarch2024(rig.Register());
    ScriptedPrompts prompts;
    // The chooser returns the rig's own folder, so the export lands directly below it in
    // Export_XML_Z2_Z3, a name built from the two bounds.
    prompts.folder = QString::fromStdString(rig.dir.Path().string());
    ExportWindow window(rig, prompts);
    window.ChooseZ(QStringLiteral("2"), QStringLiteral("3"));
    window.Start();
    ASSERT_TRUE(PumpUntil([&] { return !prompts.reports.empty(); }, 60s));
    EXPECT_EQ(prompts.reports[0].text, QStringLiteral("Eroare la generarea PDF-ului:\nDeclaratie invalida"));
    EXPECT_TRUE(prompts.reports[0].error);
    EXPECT_TRUE(window.finals.empty());
    EXPECT_TRUE(window.dialog.isVisible());
    EXPECT_TRUE(window.Idle());
    // The export's files stay for the next try; no archive was made.
    const fs::path folder = rig.dir / "Export_XML_Z2_Z3";
    EXPECT_TRUE(fs::exists(folder / "Perioada_raportare.p7b"));
    EXPECT_FALSE(fs::exists(folder / "Export_XML_Z2_Z3.zip"));
}

// Runs the whole path from the button in the main window to the final dialog. Both windows are
// modal, so what is to happen inside them is registered beforehand and the results are collected
// in locals that are checked once everything has closed.
TEST(ExportDialog, AManualMarchExportFromTheMainWindowEndsInTheFinalDialog) {
    WindowRig rig(ExportRig(""));
    // The rendering script contains the path of the rig's folder, which is known only after the
    // rig has been built. It is therefore installed here, over the one that ExportRig put in
    // place.
    tambo::xmlexport::InstallStandInDuk(rig.dir.Path(), rig.dir.Path(), RenderingDuk(rig.dir.Path()));
    tambo::xmlexport::StoreZReportsAroundMarch2024(rig.Register());
    // This address is what the final dialog is expected to offer: it becomes the current text of
    // the box and its one entry.
    rig.Controller().Destinations().Add({"contabil@firma.ro", false, true, false});
    const fs::path parent = rig.dir / "exporturi";
    // The chosen parent already holds a folder with the name this export will use, with a file in
    // it that the export does not write. The file's disappearance later proves that the folder was
    // replaced and not merged into.
    fs::create_directories(parent / "Export_XML_Luna_03_2024");
    tambo::testing::WriteBytes(parent / "Export_XML_Luna_03_2024" / "vechi.txt", "an earlier try");
    rig.prompts->folder = QString::fromStdString(parent.string());

    bool exportSeen = false;
    bool finalSeen = false;
    bool visibleToTheProgram = false;
    bool overlay = false;
    QStringList finalTexts;
    // Registered before the click on ButtonExportXMLRapid, since that call does not return until
    // the export window has closed. The captured references stay valid because the locals live to
    // the end of the test.
    WhenWindowOpens(
        rig, "TFormaExportXML",
        [&](QDialog& window) {
            // Both facts hold only while the window is open, so they are noted here and checked
            // after it has closed.
            visibleToTheProgram = rig.window->IsExportWindowVisible();
            overlay = rig.window->findChild<QWidget*>(QStringLiteral("TFBlack")) != nullptr;
            FindChild<QSpinBox>(window, "LunaExportSpin")->setValue(3);
            FindChild<QSpinBox>(window, "AnExportSpin")->setValue(2024);
            // The inner handler has to be in place before the start button is clicked, because the
            // final dialog may open at any point after that click.
            WhenWindowOpens(
                rig, "TFFinal_Export_Manual",
                [&](QDialog& final) {
                    finalTexts << FindChild<QLabel>(final, "Label5")->text();
                    auto* address = FindChild<QComboBox>(final, "ComboBox1");
                    finalTexts << address->currentText() << QString::number(address->count());
                    finalTexts << FindChild<QPushButton>(final, "Button1")->text();
                    // Button4 closes the final dialog. Without this click the modal window would
                    // stay open and the outer call would not return.
                    QTest::mouseClick(FindChild<QPushButton>(final, "Button4"), Qt::LeftButton);
                },
                finalSeen);
            QTest::mouseClick(FindChild<QPushButton>(window, "ButonStartExport"), Qt::LeftButton);
        },
        exportSeen);
    rig.Click("ButtonExportXMLRapid");  // returns once the export window has closed
    ASSERT_TRUE(exportSeen);
    EXPECT_TRUE(visibleToTheProgram);
    EXPECT_TRUE(overlay);
    // If the final dialog never came, the first report most likely holds the reason, so it is
    // added to the failure text. The empty case is checked because indexing an empty list would be
    // invalid.
    ASSERT_TRUE(finalSeen) << (rig.prompts->reports.empty() ? ""
                                                            : rig.prompts->reports[0].text.toStdString());
    EXPECT_FALSE(rig.window->IsExportWindowVisible());
    EXPECT_EQ(finalTexts, (QStringList{QStringLiteral("Exportul manual a fost efectuat cu succes\n"
                                                      "Ce doriti sa faceti in continuare cu declaratia?"),
                                       QStringLiteral("contabil@firma.ro"), QStringLiteral("1"),
                                       QStringLiteral("Trimite declaratia prin Email")}));

    // The earlier folder of that name was replaced; the declaration and the archive are there.
    const fs::path folder = parent / "Export_XML_Luna_03_2024";
    EXPECT_FALSE(fs::exists(folder / "vechi.txt"));
    // The PDF is read back to prove that it carries exactly one form field, the one for the
    // digital signature.
    const auto fields = tambo::xmlexport::FieldsOf(folder / "A4200_De_Semnat.p7b.pdf");
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Semnatura Digitala");
    const auto archive = tambo::testing::ReadZip(folder / "Export_XML_Luna_03_2024.zip");
    EXPECT_TRUE(archive.contains("Perioada_raportare.p7b"));
    // The stages share one line of the event view; the last one stays.
    EXPECT_TRUE(rig.EventViewHas(QStringLiteral("Se pregateste declaratia (PDF si arhiva)")));
    // Success is told by the final dialog alone, so any report here would mean that something went
    // wrong on the way.
    EXPECT_TRUE(rig.prompts->reports.empty());
}

// Holds what the final dialog needs: an export folder with its two files, mail settings that point
// to the local server, and an owner that records the sender's statuses. The sender itself is
// started only by the test that mails something.
class FinalExportDialog : public tambo::testing::SettingsFixture {
  protected:
    FinalExportDialog() : owner(settings) {}

    void SetUp() override {
        // The base part runs first so that its settings and folder are ready before they are
        // filled below.
        SettingsFixture::SetUp();
        fs::create_directories(exportFolder);
        // A few bytes are enough for both files, as these tests mail or name them and never read
        // them as a PDF or an archive.
        tambo::testing::WriteBytes(exportFolder / "A4200_De_Semnat.p7b.pdf", "%PDF");
        tambo::testing::WriteBytes(exportFolder / "Export_XML_Luna_03_2024.zip", "PK");
        settings.Get(keys::kSmtpSenderAddress).SetValue("rapoarte@tambo.ro");
        settings.Get(keys::kSmtpUseOwnServer).SetValue("1");
        // The server is a member and thus already constructed here, so its host and port can be
        // asked for. Settings are stored as text, hence the conversion of the port.
        settings.Get(keys::kSmtpServer).SetValue(server.Host());
        settings.Get(keys::kSmtpPort).SetValue(std::to_string(server.Port()));
        settings.Get(keys::kSmtpUserName).SetValue("tambo");
        settings.Get(keys::kSmtpPassword).SetValue("secret");
    }

    // The callbacks capture this fixture, so a dialog built from them must not outlive the test.
    gui::TFFinal_Export_Manual::Services Services() {
        return {folders,
                [this] { return owner.StatusCount() > statusesBefore ? owner.LastStatus() : std::string(); },
                [this] { statusesBefore = owner.StatusCount(); },
                "Magazin",
                {"contabil@firma.ro", "fara-arond"},
                [this](const fs::path& path) { opened.push_back(path); }};
    }

    fs::path exportFolder = dir / "Export_XML_Luna_03_2024";
    tambo::testing::SmtpTestServer server;
    tambo::testing::RecordingMailOwner owner;
    tambo::mail::MailFolders folders{log, clock};
    size_t statusesBefore = 0;
    std::vector<fs::path> opened;
    ScriptedPrompts prompts;
};

TEST_F(FinalExportDialog, TheAddressRuleAndTheOpenButtons) {
    gui::TFFinal_Export_Manual dialog(exportFolder, "Export_XML_Luna_03_2024", Services(), prompts);
    dialog.show();
    auto* address = FindChild<QComboBox>(dialog, "ComboBox1");
    auto* send = FindChild<QPushButton>(dialog, "Button1");
    EXPECT_EQ(address->currentText(), QStringLiteral("contabil@firma.ro"));
    EXPECT_TRUE(send->isEnabled());
    struct Case {
        QString address;
        bool valid;
    };
    // The first three fail for different reasons: no @, a domain without a dot, and nothing at
    // all. The valid address comes last, which also shows that the button recovers after being
    // off.
    for (const Case& c :
         {Case{"fara-arond", false}, Case{"a@b", false}, Case{"", false}, Case{"a@b.ro", true}}) {
        address->setEditText(c.address);
        EXPECT_EQ(send->isEnabled(), c.valid) << c.address.toStdString();
        EXPECT_EQ(send->text(), c.valid ? QStringLiteral("Trimite declaratia prin Email")
                                        : QStringLiteral("Introduceti o adresa de Email valida"))
            << c.address.toStdString();
    }
    QTest::mouseClick(FindChild<QPushButton>(dialog, "Button2"), Qt::LeftButton);
    QTest::mouseClick(FindChild<QPushButton>(dialog, "Button3"), Qt::LeftButton);
    EXPECT_EQ(opened, (std::vector<fs::path>{exportFolder, exportFolder / "A4200_De_Semnat.p7b.pdf"}));
    QTest::mouseClick(FindChild<QPushButton>(dialog, "Button4"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Sends twice through a running sender: first a good address, then a pair that the dialog accepts
// and the sender rejects. The number of mails at the server is the independent proof of what was
// really sent.
TEST_F(FinalExportDialog, TheDeclarationIsMailedAndAFaultyJobIsNeverCalledSent) {
    ASSERT_TRUE(server.Started());
    tambo::mail::Send_mail_thread sender(log, clock, owner, 50ms);
    std::string error;
    ASSERT_TRUE(sender.Start(error)) << error;
    gui::TFFinal_Export_Manual dialog(exportFolder, "Export_XML_Luna_03_2024", Services(), prompts);
    dialog.show();
    auto* address = FindChild<QComboBox>(dialog, "ComboBox1");
    auto* send = FindChild<QPushButton>(dialog, "Button1");
    auto* state = FindChild<QLabel>(dialog, "LabelStare");

    QTest::mouseClick(send, Qt::LeftButton);
    // The streamed text is evaluated only when the assertion fails, and then there is at least one
    // message, so the index is valid.
    ASSERT_TRUE(prompts.messages.empty()) << prompts.messages[0].toStdString();
    EXPECT_FALSE(send->isEnabled());
    EXPECT_TRUE(state->text().startsWith(QStringLiteral("Se trimite mail catre contabil@firma.ro")))
        << state->text().toStdString();
    // The sender works on its own thread and the label changes through the event loop, so the test
    // waits for the sending text to go away and then checks what replaced it.
    ASSERT_TRUE(PumpUntil([&] { return !state->text().startsWith(QStringLiteral("Se trimite")); }, 45s));
    EXPECT_EQ(state->text(), QStringLiteral("Email trims cu succes catre contabil@firma.ro"));
    EXPECT_NE(state->styleSheet().indexOf(QStringLiteral("green")), -1);
    EXPECT_EQ(address->currentText(), QString()) << "cleared after a sent mail";
    EXPECT_FALSE(send->isEnabled());
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    // The subject joins the name given to Services, "Magazin", with a fixed middle part and the
    // name of the export.
    EXPECT_EQ(mails[0].subject, "Magazin Export A4200 XML Export_XML_Luna_03_2024");

    // Two addresses in the box pass its rule; the sender files the job in ErrorBox.
    address->setEditText(QStringLiteral("a@b.ro;c@d.ro"));
    ASSERT_TRUE(send->isEnabled());
    QTest::keyClick(address, Qt::Key_Return);  // Enter sends as the button does
    // The key press must already have put the sending text back. If the label still showed the
    // earlier success, this wait would end at once and the check for an error would fail.
    ASSERT_TRUE(PumpUntil([&] { return !state->text().startsWith(QStringLiteral("Se trimite")); }, 45s));
    EXPECT_TRUE(state->text().startsWith(QStringLiteral("Eroare: "))) << state->text().toStdString();
    EXPECT_NE(state->text().indexOf(QStringLiteral("invalid address")), -1) << state->text().toStdString();
    EXPECT_NE(state->styleSheet().indexOf(QStringLiteral("red")), -1);
    EXPECT_TRUE(send->isEnabled()) << "the address stays for another try";
    // Still the one mail from before: neither of the two addresses received anything.
    EXPECT_EQ(server.Messages().size(), 1u);
    // The thread uses the log, the clock and the owner of the fixture, so it is stopped and joined
    // before they are destroyed.
    sender.RequestStop();
    sender.Join();
}

}  // namespace
