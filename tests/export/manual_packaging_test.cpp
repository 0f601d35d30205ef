// The end of a manual export: the declaration PDF and the folder's ZIP of ".p7b" files, then the
// final dialog's e-mail of the whole folder through the real sender and a local SMTP server.
#include "export/manual_packaging.h"

#include <gtest/gtest.h>

#include "duk_stand_in.h"
#include "export/declaration_pdf.h"
#include "recording_mail_owner.h"
#include "settings_fixture.h"
#include "smtp_server.h"
#include "wait.h"
#include "zip_reader.h"

namespace tambo::xmlexport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tambo::testing::ReadBytes;
using tambo::testing::ReadZip;
using tambo::testing::WriteBytes;

// Supplies an export folder with small known contents in place of a real export, so the packaging
// can be checked byte for byte.
class ManualPackagingTest : public tambo::testing::SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        fs::create_directories(exportFolder);
        WriteBytes(exportFolder / "Perioada_raportare.p7b", "container");
        WriteBytes(exportFolder / "Z_0001_semnat.p7b", "z1");
        // The XML file is there to show that the archive takes the .p7b files and leaves the rest.
        WriteBytes(exportFolder / "Z_0001.xml", "<z>1</z>");
        WriteOnePagePdf(dir / "page.pdf");
    }

    // Runs the packaging as if the worker had ended well, unless a test passes another outcome.
    // Returns the text for the user, empty on success.
    std::string Package(const ExportOutcome& worker = {true, ""}) {
        std::string result;
        const AutoExportMail::PdfMaker makePdf = [this](const fs::path& folder, std::string& error) {
            return GeneratePdf(dir.Path(), folder, log, error);
        };
        const bool ok = PackageManualExport(worker, exportFolder, kFolderName, makePdf, log, result);
        // The two results must agree in each call: success leaves no text, and a failure has one.
        EXPECT_EQ(ok, result.empty());
        return result;
    }

    std::string ErrorLog() const { return fs::exists(dir / "error.log") ? ReadBytes(dir / "error.log") : ""; }

    static constexpr const char* kFolderName = "Export_XML_Luna_03_2024";
    // Bears the export's name, because the archive inside is named after it:
    // Export_XML_Luna_03_2024.zip.
    fs::path exportFolder = dir / kFolderName;
};

TEST_F(ManualPackagingTest, MarchExportLeavesTheDeclarationAndTheFoldersArchive) {
    InstallStandInDuk(dir.Path(), dir.Path(),
                      RenderPdfCommand(dir / "page.pdf") + "\nprintf 'OK' > answer.txt");
    EXPECT_EQ(Package(), "");

    // The file ends in .p7b.pdf, so its extension is .pdf. The archive's exact contents below show
    // that it was not packed.
    const auto fields = FieldsOf(exportFolder / "A4200_De_Semnat.p7b.pdf");
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Semnatura Digitala");
    // The signature field is present but still empty, ready for the user to sign.
    EXPECT_FALSE(fields[0].signedValue);
    EXPECT_EQ(ReadZip(exportFolder / "Export_XML_Luna_03_2024.zip"),
              (std::map<std::string, std::string>{{"Perioada_raportare.p7b", "container"},
                                                  {"Z_0001_semnat.p7b", "z1"}}));
    EXPECT_FALSE(fs::exists(exportFolder / "Perioada_raportare.p7b")) << "moved into the archive";
    EXPECT_TRUE(fs::exists(exportFolder / "Z_0001.xml"));
}

// Goes through a failing PDF, a failing worker and a failing ZIP. In each case the container must
// still be in the folder, since a new try needs it.
TEST_F(ManualPackagingTest, FailuresNameTheirStepAndLeaveTheFilesForTheNextTry) {
    // An answer other than OK is taken as the reason for the failure and shown under the step's
    // heading.
    InstallStandInDuk(dir.Path(), dir.Path(), "printf 'Declaratie invalida' > answer.txt");
    EXPECT_EQ(Package(), "Eroare la generarea PDF-ului:\nDeclaratie invalida");
    EXPECT_NE(ErrorLog().find("Eroare GeneratePDF Daisy: Declaratie invalida"), std::string::npos)
        << ErrorLog();
    // The PDF comes before the ZIP, so its failure ends the packaging with the files still
    // unpacked.
    EXPECT_FALSE(fs::exists(exportFolder / "Export_XML_Luna_03_2024.zip"));
    EXPECT_TRUE(fs::exists(exportFolder / "Perioada_raportare.p7b"));

    fs::remove(dir / "args");
    // The worker's text is passed on as it is, without the heading of a packaging step.
    EXPECT_EQ(Package({false, "Eroare export XML Daisy (-205)."}), "Eroare export XML Daisy (-205).");
    EXPECT_FALSE(fs::exists(dir / "args")) << "the DUK does not run after a failed export";

    // A folder named like the archive stands in the way of the ZIP.
    InstallStandInDuk(dir.Path(), dir.Path(),
                      RenderPdfCommand(dir / "page.pdf") + "\nprintf 'OK' > answer.txt");
    fs::create_directories(exportFolder / "Export_XML_Luna_03_2024.zip");
    const std::string result = Package();
    EXPECT_TRUE(result.starts_with("Eroare la crearea arhivei ZIP:\n")) << result;
    // The sources are removed only once the archive has been written, so a failed ZIP loses
    // nothing.
    EXPECT_TRUE(fs::exists(exportFolder / "Perioada_raportare.p7b"));
}

// Adds the mail side: a local SMTP server, the sender's owner that records statuses, and the
// folders the jobs are queued in. Each test starts its own sender, or none, to decide what happens
// to the job.
class DeclarationMailTest : public ManualPackagingTest {
  protected:
    // The owner needs the settings, which belong to the base class and so exist already at this
    // point.
    DeclarationMailTest() : owner(settings) {}

    void SetUp() override {
        ManualPackagingTest::SetUp();
        settings.Get(base::keys::kSmtpSenderAddress).SetValue("rapoarte@tambo.ro");
        settings.Get(base::keys::kSmtpUseOwnServer).SetValue("1");
        settings.Get(base::keys::kSmtpServer).SetValue(server.Host());
        // Host and port are taken from the running server. The password is left to each test,
        // because it decides whether the login succeeds.
        settings.Get(base::keys::kSmtpPort).SetValue(std::to_string(server.Port()));
        settings.Get(base::keys::kSmtpUserName).SetValue("tambo");
    }

    // Polls as the dialog's timer does until the wait ends; the lines shown meanwhile.
    DeclarationMailSend::State Wait(DeclarationMailSend& send, std::vector<std::string>& lines) {
        // If the 60 seconds run out first, the state is still Waiting and the caller's check
        // fails.
        DeclarationMailSend::State state = DeclarationMailSend::State::Waiting;
        tambo::testing::WaitUntil(
            [&] {
                std::string line;
                state = send.Poll(Clock::now(), line);
                // Repeated lines are kept once, so front is the waiting line and back is the final
                // one, however many polls were made.
                if (lines.empty() || lines.back() != line) {
                    lines.push_back(line);
                }
                return state != DeclarationMailSend::State::Waiting;
            },
            60s);
        return state;
    }

    tambo::testing::SmtpTestServer server;
    tambo::testing::RecordingMailOwner owner;
    mail::MailFolders folders{log, clock};
    // Statuses up to this count are hidden from the wait. At 0 each recorded status is visible; a
    // test raises it to ignore those of an earlier send.
    size_t statusesBefore = 0;
    std::function<std::string()> status = [this] {
        // Empty text stands for no new status since the mark.
        return owner.StatusCount() > statusesBefore ? owner.LastStatus() : std::string();
    };
};

TEST_F(DeclarationMailTest, TheWholeFolderGoesToTheAddressAndTheLineSaysSo) {
    ASSERT_TRUE(server.Started());
    settings.Get(base::keys::kSmtpPassword).SetValue("secret");
    DeclarationMailSend send(folders, status, "Magazin");
    std::string error;
    // The job is queued before any sender exists, so the first poll below finds it waiting
    // whatever the timing.
    ASSERT_TRUE(send.Start(exportFolder, kFolderName, "contabil@firma.ro", Clock::now(), error)) << error;
    std::string line;
    EXPECT_EQ(send.Poll(Clock::now(), line), DeclarationMailSend::State::Waiting);
    EXPECT_EQ(line, "Se trimite mail catre contabil@firma.ro .");

    mail::Send_mail_thread sender(log, clock, owner, 50ms);
    ASSERT_TRUE(sender.Start(error)) << error;
    std::vector<std::string> lines;
    EXPECT_EQ(Wait(send, lines), DeclarationMailSend::State::Sent);
    EXPECT_EQ(lines.back(), "Email trims cu succes catre contabil@firma.ro");
    // The sender is stopped and joined before the server's mails are counted, so no round is still
    // under way.
    sender.RequestStop();
    sender.Join();

    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "Magazin Export A4200 XML Export_XML_Luna_03_2024");
    EXPECT_NE(mails[0].body.find("In atasament gasiti exportul XML casa de marcat Export_XML_Luna_03_2024"),
              std::string::npos);
    // Keyed by file name, because the order of the attachments does not matter.
    std::map<std::string, std::string> attached;
    for (const auto& a : mails[0].attachments) {
        attached[a.filename] = a.bytes;
    }
    // The mail takes the XML file as well, unlike the archive, which holds the .p7b files alone.
    EXPECT_EQ(attached, (std::map<std::string, std::string>{{"Perioada_raportare.p7b", "container"},
                                                            {"Z_0001_semnat.p7b", "z1"},
                                                            {"Z_0001.xml", "<z>1</z>"}}));
}

TEST_F(DeclarationMailTest, ARefusedLoginOrNoSenderEndsInTheErrorLine) {
    ASSERT_TRUE(server.Started());
    settings.Get(base::keys::kSmtpPassword).SetValue("wrong");
    {
        // The block limits the life of this sender, so that nobody is left to send the job queued
        // after it.
        DeclarationMailSend send(folders, status, "Magazin");
        std::string error;
        ASSERT_TRUE(send.Start(exportFolder, kFolderName, "contabil@firma.ro", Clock::now(), error)) << error;
        mail::Send_mail_thread sender(log, clock, owner, 50ms);
        ASSERT_TRUE(sender.Start(error)) << error;
        std::vector<std::string> lines;
        EXPECT_EQ(Wait(send, lines), DeclarationMailSend::State::Failed);
        // The first word comes from the dialog's line and the second from the sender's status,
        // which is appended unchanged.
        EXPECT_TRUE(lines.back().starts_with("Eroare: ERROR:")) << lines.back();
        sender.RequestStop();
        sender.Join();
    }
    // Nobody sends: the wait ends at its limit with an empty status; the job stays queued.
    statusesBefore = owner.StatusCount();
    // The short limit of 300 ms replaces the default, so the time-out comes quickly.
    DeclarationMailSend send(folders, status, "Magazin", 300ms);
    std::string error;
    // Another job name: a job of the same name and second already waits in OutBox.
    ASSERT_TRUE(send.Start(exportFolder, "Export_XML_Luna_04_2024", "a@b.ro", Clock::now(), error)) << error;
    std::vector<std::string> lines;
    EXPECT_EQ(Wait(send, lines), DeclarationMailSend::State::Failed);
    EXPECT_EQ(lines.back(), "Eroare: ");
    EXPECT_EQ(lines.front(), "Se trimite mail catre a@b.ro .");
    // Neither the refused login nor the unsent job delivered anything.
    EXPECT_TRUE(server.Messages().empty());
}

// A job that has left OutBox is not proof of delivery, since a faulty one leaves it too. The wait
// has to tell the two apart.
TEST_F(DeclarationMailTest, AJobTheSenderFiledAsFaultyIsNotReportedAsSent) {
    ASSERT_TRUE(server.Started());
    settings.Get(base::keys::kSmtpPassword).SetValue("secret");
    DeclarationMailSend send(folders, status, "Magazin");
    std::string error;
    // Two addresses typed into the one box pass the box's rule, but the sender can never use
    // them: it files the job in ErrorBox without asking the server.
    ASSERT_TRUE(
        send.Start(exportFolder, kFolderName, "contabil@firma.ro;birou@firma.ro", Clock::now(), error))
        << error;
    mail::Send_mail_thread sender(log, clock, owner, 50ms);
    ASSERT_TRUE(sender.Start(error)) << error;
    std::vector<std::string> lines;
    EXPECT_EQ(Wait(send, lines), DeclarationMailSend::State::Failed);
    sender.RequestStop();
    sender.Join();
    EXPECT_TRUE(lines.back().starts_with("Eroare: ")) << lines.back();
    // The user gets the sender's reason, not just the fact that it failed.
    EXPECT_NE(lines.back().find("invalid address"), std::string::npos) << lines.back();
    EXPECT_TRUE(server.Messages().empty());
}

TEST_F(DeclarationMailTest, AnAllSentStatusFromBeforeTheJobKeepsTheWaitGoing) {
    // The sender's last round found nothing before this job was queued.
    DeclarationMailSend send(
        folders, [] { return std::string(mail::kStatusAllSent); }, "Magazin", 300ms);
    std::string error;
    ASSERT_TRUE(send.Start(exportFolder, kFolderName, "a@b.ro", Clock::now(), error)) << error;
    std::vector<std::string> lines;
    EXPECT_EQ(Wait(send, lines), DeclarationMailSend::State::Failed);
    // At least the waiting line and the final line were shown, so the first poll did not end the
    // wait.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Se trimite mail catre a@b.ro .");
    EXPECT_EQ(lines.back(), "Eroare: ") << "the time-out, not the stale status";
}

}  // namespace
}  // namespace tambo::xmlexport
