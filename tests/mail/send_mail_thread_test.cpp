// The mail sender: which job goes, how a job is filed, and what reaches a real SMTP server.
#include "mail/send_mail_thread.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "mail/mail_folders.h"
#include "recording_mail_owner.h"
#include "settings_fixture.h"
#include "smtp_server.h"
#include "wait.h"

namespace tambo::mail {
namespace {

namespace fs = std::filesystem;
using tambo::testing::ReadBytes;
using tambo::testing::WriteBytes;

using RecordingOwner = tambo::testing::RecordingMailOwner;

// Drives the mail sender over job folders on disk and checks where each job ends up and what a
// test SMTP server receives. A round looks in `OutBox` and passes over jobs that carry `in_work`.
// A fault in the job's content moves it to `ErrorBox` with the reason, while a connection, login
// or configuration failure leaves it in place for a later round. A delivered job goes to
// `SentBox`. Most tests call SendRound directly and so need no waiting for a thread; the owner
// object records the status texts. These default file contents make a job that can be sent.
struct JobFiles {
    std::string destinations = "contabil@firma.ro\r\n";
    std::string subject = "Magazin Raport Z 57 - 17.12.2026\r\n";
    std::string body = "Raport Z 57\r\nTOTAL 12.30\r\n";
    std::map<std::string, std::string> attachments;
};

// Starts with a sender address and a relay that doesn't answer, so a test that wants delivery has
// to switch to a server of its own.
class SendMailThreadTest : public tambo::testing::SettingsFixture {
  protected:
    SendMailThreadTest() : owner(settings) {}

    // The base SetUp runs first, and the mail settings are put on top of what it prepared.
    void SetUp() override {
        SettingsFixture::SetUp();
        Set(base::keys::kSmtpSenderAddress, "rapoarte@tambo.ro");
        // Nothing listens on this loopback address: the relay is down.
        Set(base::keys::kSmtpRelayServer, "127.0.0.2");
    }

    void Set(const base::SettingKey& key, const std::string& value) { settings.Get(key).SetValue(value); }

    // Moves the route from the dead relay to the test server, with its own port. The user name and
    // password match the account the server accepts by default, so changing either one is enough
    // to cause a login failure.
    void UseServer(const tambo::testing::SmtpTestServer& server) {
        Set(base::keys::kSmtpUseOwnServer, "1");
        Set(base::keys::kSmtpServer, server.Host());
        Set(base::keys::kSmtpPort, std::to_string(server.Port()));
        Set(base::keys::kSmtpUserName, "tambo");
        Set(base::keys::kSmtpPassword, "secret");
    }

    fs::path Box(const char* name) { return dir.Path() / "Mail" / name; }

    // Writes the files directly, without MailFolders and without a marker, so the job counts as
    // released at once. A test that wants it held back adds `in_work` itself before the first
    // round.
    fs::path MakeJob(const std::string& name, const JobFiles& files = {}) {
        const fs::path job = Box("OutBox") / name;
        fs::create_directories(job / "Attachments");
        WriteBytes(job / "destination.txt", files.destinations);
        WriteBytes(job / "subject.txt", files.subject);
        WriteBytes(job / "body.txt", files.body);
        for (const auto& [file, bytes] : files.attachments) {
            WriteBytes(job / "Attachments" / file, bytes);
        }
        return job;
    }

    std::string ErrorLog() { return ReadBytes(dir.Path() / "error.log"); }

    RecordingOwner owner;
    // The last argument is the pause between rounds of the running thread; it is kept short so
    // that a test which starts the thread doesn't wait long.
    Send_mail_thread sender{log, clock, owner, std::chrono::milliseconds(50)};
};

TEST_F(SendMailThreadTest, EmptyOutBoxIsAllSentAndABuildingJobIsLeftAlone) {
    sender.SendRound();
    EXPECT_EQ(owner.LastStatus(), "ALL SENT");

    const fs::path job = MakeJob("Z_000057");
    WriteBytes(job / "in_work", "");
    // A folder with no files at all must not be filed as faulty either.
    fs::create_directories(Box("OutBox") / "empty_job");
    sender.SendRound();
    EXPECT_EQ(owner.LastStatus(), "ALL SENT");
    EXPECT_TRUE(fs::exists(job / "destination.txt"));
    // The relay is down, so any attempt to send would have left a line in the log.
    EXPECT_EQ(ErrorLog(), "") << "nothing was tried";
}

TEST_F(SendMailThreadTest, AJobBeingQueuedIsNeverTakenBeforeItIsComplete) {
    // The sender scans OutBox without pause while mails are queued: it must never see a job
    // between its folder's creation and its "in_work" marker and file it as faulty.
    Send_mail_thread busy{log, clock, owner, std::chrono::milliseconds(0)};
    std::string error;
    ASSERT_TRUE(busy.Start(error)) << error;
    MailFolders folders(log, clock);
    const fs::path attachments = dir.Path() / "export";
    fs::create_directories(attachments);
    WriteBytes(attachments / "A4200.pdf", "%PDF");
    // Each turn opens the gap between folder creation and marker once more; many turns give the
    // scanning thread a real chance to hit it. With the relay down the jobs pile up in `OutBox`
    // and none is delivered.
    for (int i = 0; i < 300; ++i) {
        fs::path job;
        ASSERT_TRUE(folders.QueueNewMail("mail" + std::to_string(i), "contabil@firma.ro", "subiect", "corp",
                                         attachments, job, error))
            << error;
    }
    // The thread is stopped and joined before the boxes are read, so no round is still moving
    // folders during the check.
    busy.RequestStop();
    busy.Join();
    // `ErrorBox` may be absent or empty; both mean that no job was taken for a faulty one.
    EXPECT_FALSE(fs::exists(Box("ErrorBox")) && !fs::is_empty(Box("ErrorBox"))) << ErrorLog();
}

TEST_F(SendMailThreadTest, ContentFaultsAreFiledInErrorBoxWithTheReason) {
    // In each case one thing is wrong. The blank list has lines but no address in them, and the
    // last case tries to carry an SMTP parameter in behind a valid address.
    const struct {
        const char* name;
        const char* destinations;  // nullptr: the usual one
        const char* missing;       // a file taken away
        const char* reason;
    } cases[] = {
        {"no_body", nullptr, "body.txt", "Missing body.txt"},
        {"no_destination", nullptr, "destination.txt", "Missing destination.txt"},
        {"blank_destinations", "\r\n  \r\n", nullptr, "No destinations found in destination.txt"},
        {"smuggled_recipient", "contabil@firma.ro> NOTIFY=NEVER\r\n", nullptr,
         "AddDestinationsToMessage: invalid address \"contabil@firma.ro> NOTIFY=NEVER\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobFiles files;
        if (c.destinations != nullptr) {
            files.destinations = c.destinations;
        }
        const fs::path job = MakeJob(c.name, files);
        // The job is written in full first and then loses one file, so the missing file is its one
        // fault.
        if (c.missing != nullptr) {
            fs::remove(job / c.missing);
        }
        // The relay is down in this fixture, yet the content reason is what gets reported: the
        // content is checked before a connection is needed.
        sender.SendRound();
        EXPECT_FALSE(fs::exists(job));
        // The same reason goes to three places: `error.txt` with a line ending, the owner's status
        // behind "ERROR:", and the log.
        EXPECT_EQ(ReadBytes(Box("ErrorBox") / c.name / "error.txt"), std::string(c.reason) + "\r\n");
        EXPECT_EQ(owner.LastStatus(), std::string("ERROR:") + c.reason);
        EXPECT_NE(ErrorLog().find(c.reason), std::string::npos);
    }
}

TEST_F(SendMailThreadTest, LinkedAttachmentIsAContentFaultAndNothingOutsideIsRead) {
    const fs::path outside = dir.Path() / "outside.txt";
    WriteBytes(outside, "not for mail");
    const fs::path job = MakeJob("Z_000058");
    // The link sits where a real attachment would and points out of the job folder; following it
    // would mail a file that was never queued.
    fs::create_symlink(outside, job / "Attachments" / "Z_000058.txt");
    sender.SendRound();
    EXPECT_TRUE(fs::exists(Box("ErrorBox") / "Z_000058" / "error.txt"));
    EXPECT_NE(ReadBytes(Box("ErrorBox") / "Z_000058" / "error.txt").find("symbolic link"), std::string::npos);
    // The target must also be unchanged after the job folder has been moved.
    EXPECT_EQ(ReadBytes(outside), "not for mail");
}

TEST_F(SendMailThreadTest, ServerDownOn25And26LeavesTheJobForTheNextRound) {
    const fs::path job = MakeJob("Z_000059");
    sender.SendRound();
    EXPECT_TRUE(fs::exists(job / "body.txt")) << "the job stays in OutBox";
    // A server that can't be reached is no fault of the job; filing it here would lose the mail
    // after a short outage.
    EXPECT_FALSE(fs::exists(Box("ErrorBox") / "Z_000059"));
    const std::string status = owner.LastStatus();
    EXPECT_TRUE(status.starts_with("ERROR:SendCurrentFolder SMTP Connect:")) << status;
    EXPECT_NE(status.find("port 26"), std::string::npos) << "26 is tried after 25: " << status;
}

TEST_F(SendMailThreadTest, AnUnconfiguredInstallationKeepsItsJobs) {
    // The route goes through the relay, where no user name stands in for the sender, so an empty
    // address stops the round before any job is tried.
    Set(base::keys::kSmtpSenderAddress, "");
    const fs::path job = MakeJob("Z_000060");
    sender.SendRound();
    EXPECT_TRUE(fs::exists(job / "body.txt"));
    EXPECT_EQ(owner.LastStatus(),
              "ERROR:No valid report sender address is configured: set SMTP_SENDER_ADDRESS");
}

class SendMailServerTest : public SendMailThreadTest {
  protected:
    // The server has to be running before UseServer asks for its host and port.
    void SetUp() override {
        SendMailThreadTest::SetUp();
        ASSERT_TRUE(server.Started());
        UseServer(server);
    }
    tambo::testing::SmtpTestServer server;
};

TEST_F(SendMailServerTest, DeliversRecipientsHeadersBodyAndAttachmentsAsTheyAre) {
    // Every byte value occurs once, including zero, CR, LF and those above 127, so any text
    // conversion of attachments would be noticed.
    std::string binary;
    for (int i = 0; i < 256; ++i) {
        binary += static_cast<char>(i);
    }
    JobFiles files;
    // A blank line between the two recipients and blanks around the second one: both must be
    // dropped when the file is read.
    files.destinations = "contabil@firma.ro\r\n\r\n  patron@firma.ro  \r\n";
    // The literal is split because "e" and "f" are hex digits; written together, they would be
    // read as part of the escape.
    files.subject =
        "Magazin \xAA"
        "ef Raport Z 57 - 17.12.2026\r\n";  // Windows-1250 S-cedilla
    files.body = "Raport Z 57\r\nTOTAL 12.30\r\n";
    files.attachments = {{"Z_000057.txt", "Raport Z 57\r\nTOTAL 12.30\r\n"}, {"memorie.bin", binary}};
    const fs::path job = MakeJob("Z_000057", files);

    sender.SendRound();
    ASSERT_TRUE(server.WaitForMessages(1, std::chrono::seconds(10)));
    const auto mails = server.Messages();
    ASSERT_EQ(mails.size(), 1u);
    const auto& mail = mails[0];
    EXPECT_EQ(mail.mailFrom, "rapoarte@tambo.ro");
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"contabil@firma.ro", "patron@firma.ro"}));
    EXPECT_TRUE(mail.authenticated);
    // The byte 0xAA of the file arrives as the UTF-8 pair C5 9E, so the subject is converted from
    // Windows-1250 on the way. The line ending of `subject.txt` is not part of it.
    EXPECT_EQ(mail.subject,
              "Magazin \xC5\x9E"
              "ef Raport Z 57 - 17.12.2026");
    EXPECT_EQ(mail.Header("From"), "\"Rapoarte Tambo\" <rapoarte@tambo.ro>");
    EXPECT_EQ(mail.Header("Reply-To"), "\"Rapoarte Tambo\" <rapoarte@tambo.ro>");
    EXPECT_EQ(mail.Header("To"), "contabil@firma.ro, patron@firma.ro");
    EXPECT_TRUE(mail.Header("Message-ID").ends_with("@tambo.ro>")) << mail.Header("Message-ID");
    // Compares the length alone: fourteen digits of date and time before the domain, whatever the
    // clock says.
    EXPECT_EQ(mail.Header("Message-ID").size(), std::string("<05042024090703@tambo.ro>").size());
    EXPECT_FALSE(mail.Header("Date").empty());
    EXPECT_EQ(mail.body, "Raport Z 57\r\nTOTAL 12.30\r\n");
    ASSERT_EQ(mail.attachments.size(), 2u);
    // Keyed by file name, so the test doesn't depend on the order in which the attachments were
    // added.
    std::map<std::string, std::string> received;
    for (const auto& attachment : mail.attachments) {
        received[attachment.filename] = attachment.bytes;
    }
    EXPECT_EQ(received["Z_000057.txt"], files.attachments["Z_000057.txt"]);
    EXPECT_EQ(received["memorie.bin"], binary);

    EXPECT_FALSE(fs::exists(job));
    // The `sent` marker travels with the folder into `SentBox`.
    EXPECT_TRUE(fs::exists(Box("SentBox") / "Z_000057" / "sent"));
    // Another round finds nothing to do, and the server's count stays at 1: the mail doesn't go
    // out twice.
    sender.SendRound();
    EXPECT_EQ(owner.LastStatus(), "ALL SENT");
    EXPECT_EQ(server.Messages().size(), 1u);
}

TEST_F(SendMailServerTest, AJobMarkedSentIsFiledWithoutSendingAndReplacesItsNamesake) {
    const fs::path old = Box("SentBox") / "Z_000061";
    fs::create_directories(old);
    WriteBytes(old / "stale.txt", "older job of that name");
    const fs::path job = MakeJob("Z_000061");
    // The marker says that the mail went out but the folder was not filed yet. The sender must
    // finish the move and not deliver it again, which the server's count of 0 confirms.
    WriteBytes(job / "sent", "");
    sender.SendRound();
    EXPECT_FALSE(fs::exists(job));
    // `body.txt` comes from the new job and `stale.txt` from the old one, so the pair tells a
    // replacement from a merge of the two folders.
    EXPECT_TRUE(fs::exists(old / "body.txt"));
    EXPECT_FALSE(fs::exists(old / "stale.txt")) << "the folder of the same name was replaced";
    EXPECT_EQ(server.Messages().size(), 0u);

    // A job sent now replaces a namesake filed earlier too.
    const fs::path again = MakeJob("Z_000061");
    sender.SendRound();
    ASSERT_TRUE(server.WaitForMessages(1, std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(again));
    // The count of one message shows that this time the job was really sent, and the folder now in
    // place has its marker.
    EXPECT_TRUE(fs::exists(old / "sent"));
}

TEST_F(SendMailServerTest, RejectedLoginLeavesTheJobAndTheOthersStillGo) {
    // The server is reachable but refuses the login, so the status names the Send step where an
    // unreachable server gives Connect.
    Set(base::keys::kSmtpPassword, "wrong");
    const fs::path first = MakeJob("A_first");
    sender.SendRound();
    EXPECT_TRUE(fs::exists(first / "body.txt"));
    EXPECT_TRUE(owner.LastStatus().starts_with("ERROR:SendCurrentFolder SMTP Send:")) << owner.LastStatus();
    EXPECT_EQ(ErrorLog().find("wrong"), std::string::npos) << "the password never reaches a log";
    EXPECT_GE(server.AuthFailures(), 1);

    Set(base::keys::kSmtpPassword, "secret");
    const fs::path second = MakeJob("B_second");
    // By name `A_first` would come before `B_second`. Because it failed last it is passed over in
    // this round, so one stuck job can't block the others.
    sender.SendRound();
    ASSERT_TRUE(server.WaitForMessages(1, std::chrono::seconds(10)));
    EXPECT_TRUE(fs::exists(first / "body.txt")) << "the job that failed last waits for its turn";
    EXPECT_FALSE(fs::exists(second));
    // With nothing else waiting, the job that failed gets its turn, and the corrected password
    // lets it through.
    sender.SendRound();
    ASSERT_TRUE(server.WaitForMessages(2, std::chrono::seconds(10)));
    EXPECT_FALSE(fs::exists(first));
}

TEST_F(SendMailServerTest, RunningThreadSendsAReleasedJobAndStopsPromptly) {
    std::string error;
    const fs::path job = MakeJob("Z_000062");
    WriteBytes(job / "in_work", "");
    ASSERT_TRUE(sender.Start(error)) << error;
    // Two status reports show that the thread has been at work while the marker was in place, so
    // the zero messages below are not just a matter of timing.
    ASSERT_TRUE(
        tambo::testing::WaitUntil([&] { return owner.StatusCount() >= 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(server.Messages().size(), 0u);
    // Removing the marker is all it takes to release the job; the thread finds it on a later round
    // without being told.
    fs::remove(job / "in_work");
    ASSERT_TRUE(server.WaitForMessages(1, std::chrono::seconds(10)));
    // The server can have the message before the sender has moved the folder, so the thread is
    // joined before `SentBox` is checked.
    sender.RequestStop();
    sender.Join();
    EXPECT_TRUE(fs::exists(Box("SentBox") / "Z_000062" / "sent"));
}

TEST_F(SendMailServerTest, TestMailGoesFromAndToTheUserName) {
    MailServerSettings window(settings, clock);
    MailServerFields fields;
    // The blanks copy what a user may type around the name; the test mail must connect in spite of
    // them.
    fields.server = " " + server.Host() + " ";
    fields.port = std::to_string(server.Port());
    fields.userName = "casa@firma.ro";
    fields.password = "secret";
    SmtpClient client;
    std::string message;
    EXPECT_FALSE(window.SendTestMail(fields, message, client));
    EXPECT_TRUE(message.starts_with("Eroare Trimitere Mail:")) << message;  // the server knows "tambo" only

    // A second server with the window's user name as its account; the host stays the same and only
    // the port in the fields changes.
    tambo::testing::SmtpServerOptions options;
    options.user = "casa@firma.ro";
    tambo::testing::SmtpTestServer own(options);
    ASSERT_TRUE(own.Started());
    fields.port = std::to_string(own.Port());
    ASSERT_TRUE(window.SendTestMail(fields, message, client)) << message;
    EXPECT_EQ(message, "Mesaj trimis cu succes");
    ASSERT_TRUE(own.WaitForMessages(1, std::chrono::seconds(10)));
    const auto mail = own.Messages()[0];
    EXPECT_EQ(mail.subject, "Mail de test");
    // The user name serves as both sender and recipient, so it has to be a mail address here.
    EXPECT_EQ(mail.recipients, (std::vector<std::string>{"casa@firma.ro"}));
    EXPECT_EQ(mail.Header("From"), "\"Rapoarte Tambo\" <casa@firma.ro>");

    // Nothing answers at this address. The text must differ from the login failure above, so that
    // the user can tell a wrong server from a wrong password.
    fields.server = "127.0.0.2";
    EXPECT_FALSE(window.SendTestMail(fields, message, client));
    EXPECT_TRUE(message.starts_with("Eroare Conectare:")) << message;
}

TEST_F(SendMailThreadTest, StartTlsIsTakenWhenOfferedAndItsCertificateIsChecked) {
    fs::path cert;
    fs::path key;
    // The certificate is made for this test, so no authority known to the system has signed it.
    ASSERT_TRUE(tambo::testing::MakeTestCertificate(dir.Path() / "tls", cert, key));
    tambo::testing::SmtpServerOptions options;
    options.tlsCert = cert;
    options.tlsKey = key;
    tambo::testing::SmtpTestServer server(options);
    ASSERT_TRUE(server.Started());
    UseServer(server);
    const fs::path job = MakeJob("Z_000063");
    // The server offers TLS but its certificate can't be verified: the sender must give up, not go
    // on in plain text, and the job has to stay in `OutBox`.
    sender.SendRound();
    EXPECT_TRUE(fs::exists(job / "body.txt")) << "a certificate nobody vouches for: nothing sent";
    EXPECT_TRUE(owner.LastStatus().starts_with("ERROR:SendCurrentFolder SMTP Send:")) << owner.LastStatus();
    EXPECT_EQ(server.Messages().size(), 0u);

    // The server's own certificate is named as the authority, which makes the check succeed. The
    // same job then goes out on the next round, without being queued again.
    Set(base::keys::kSmtpCaFile, cert.string());
    sender.SendRound();
    ASSERT_TRUE(server.WaitForMessages(1, std::chrono::seconds(10)));
    // The login must have taken place as well, on a connection that the server saw as encrypted.
    EXPECT_TRUE(server.Messages()[0].tls);
    EXPECT_TRUE(server.Messages()[0].authenticated);
}

}  // namespace
}  // namespace tambo::mail
