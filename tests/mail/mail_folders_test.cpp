// The mail job queue on disk: folder names, the "in_work" marker, the files a producer writes.
#include "mail/mail_folders.h"

#include <gtest/gtest.h>

#include "local_time.h"
#include "settings_fixture.h"

namespace tambo::mail {
namespace {

namespace fs = std::filesystem;
using tambo::testing::ReadBytes;
using tambo::testing::WriteBytes;

// Checks how mail jobs are laid out as folders under `Mail/OutBox`, from the name of a document to
// the files inside. A job is created with an `in_work` marker, its destination, subject, body and
// attachments are written, and deleting the marker releases it to the sender. A new mail gets a
// time stamp in its folder name and must be unique, while a document job has a fixed name and is
// reopened when it exists. Identifiers are trimmed and padded with zeros to six characters, so "
// 57 " gives `Z_000057`, and longer ones are not cut.
TEST(MakeDocumentName, PadsTheIdentifierToSixCharacters) {
    EXPECT_EQ(MakeDocumentName(DocumentKind::ZReport, "7"), "Z_000007");
    EXPECT_EQ(MakeDocumentName(DocumentKind::ZReport, " 57 "), "Z_000057");
    EXPECT_EQ(MakeDocumentName(DocumentKind::MonthlyExport, "202403"), "XML_202403");
    EXPECT_EQ(MakeDocumentName(DocumentKind::ZReport, "1234567"), "Z_1234567");
}

// 5 April 2024, 10:15:30 local time.
std::chrono::system_clock::time_point LocalMorning() {
    return tambo::testing::LocalTime(2024, 4, 5, 10, 15, 30);
}

class MailFoldersTest : public tambo::testing::SettingsFixture {
  protected:
    // The folders take their time from this manual clock, which makes the stamp in a job's name
    // predictable. `manual` is declared before `folders`, so it is constructed by the time it is
    // handed over.
    MailFoldersTest() : manual(LocalMorning()), folders(log, manual) {}

    fs::path OutBox() { return dir.Path() / "Mail" / "OutBox"; }

    base::ManualClock manual;
    MailFolders folders;
};

TEST_F(MailFoldersTest, NewMailIsBuiltUnderInWorkAndReleasedLast) {
    const fs::path source = dir.Path() / "files";
    fs::create_directories(source);
    WriteBytes(source / "Z_000057.txt", "raport\r\n");
    // The length is given because the data starts with a zero byte; without it the string would
    // end there and be empty.
    WriteBytes(source / "export.p7b", std::string("\x00\x01\xff", 3));
    fs::path job;
    std::string error;
    // One call does the whole sequence: create the folder, write the text files, copy the
    // attachments and take the marker away.
    ASSERT_TRUE(folders.QueueNewMail("Export_XML_Luna_03_2024", "a@firma.ro\nb@firma.ro", "Subiect",
                                     "Linia 1\nLinia 2", source, job, error))
        << error;
    // The suffix is the fixture's clock value as day, month, year, hour, minute and second: 5
    // April 2024, 10:15:30 becomes `05_04_2024_10_15_30`.
    EXPECT_EQ(job, OutBox() / "Export_XML_Luna_03_2024_at_05_04_2024_10_15_30");
    EXPECT_FALSE(fs::exists(job / kInProgressFile));
    // Line feeds in the input become CR LF in the file, and the last line gets an ending too,
    // although the input had none.
    EXPECT_EQ(ReadBytes(job / "destination.txt"), "a@firma.ro\r\nb@firma.ro\r\n");
    EXPECT_EQ(ReadBytes(job / "subject.txt"), "Subiect\r\n");
    EXPECT_EQ(ReadBytes(job / "body.txt"), "Linia 1\r\nLinia 2\r\n");
    // Attachments are compared byte for byte: the zero byte and 0xFF must come through without any
    // text conversion.
    EXPECT_EQ(ReadBytes(job / "Attachments" / "export.p7b"), std::string("\x00\x01\xff", 3));
    EXPECT_EQ(ReadBytes(job / "Attachments" / "Z_000057.txt"), "raport\r\n");

    // The same name in the same second is refused, and the first job is left as it was.
    MailJob second;
    // The manual clock has not moved, so the same name leads to the same folder.
    EXPECT_FALSE(folders.CreateEmailFolderForNewMail("Export_XML_Luna_03_2024", second, error));
    EXPECT_EQ(error, "Error Creating CreateEmailFolderForNewMail:" + job.string());
    // The refused call must not leave a marker in the finished job, because the sender would then
    // pass over it.
    EXPECT_FALSE(fs::exists(job / kInProgressFile));
}

TEST_F(MailFoldersTest, DocumentJobIsReusedAndMarkedWhileRewritten) {
    MailJob job;
    std::string error;
    ASSERT_TRUE(folders.CreateOutBoxFolderDocumentName("Z_000057", job, error)) << error;
    EXPECT_EQ(job.folder, OutBox() / "Z_000057");
    // The marker is present as soon as the call returns, before any content is written, so a
    // half-filled folder can't be mistaken for a finished job.
    EXPECT_TRUE(fs::exists(job.folder / kInProgressFile));
    EXPECT_TRUE(fs::is_directory(job.attachments));
    ASSERT_TRUE(MailFolders::WriteSubject(job.folder, "Z 57", error)) << error;
    // Deleting the marker is the release step and comes after the writes.
    ASSERT_TRUE(MailFolders::DeleteInProgressFile(job.folder, error)) << error;

    // A second mail for the same Z writes into the released job: the sender must not take it
    // half rewritten.
    MailJob again;
    ASSERT_TRUE(folders.CreateOutBoxFolderDocumentName("Z_000057", again, error)) << error;
    EXPECT_EQ(again.folder, job.folder);
    EXPECT_TRUE(fs::exists(job.folder / kInProgressFile));
    // Reopening puts the marker back but doesn't empty the folder: the subject from the first pass
    // is still there until it is overwritten.
    EXPECT_EQ(ReadBytes(job.folder / "subject.txt"), "Z 57\r\n");
}

TEST_F(MailFoldersTest, DestinationsOfTheKindOrNoFile) {
    DestinationList list(settings, log);
    // The list has an export destination alone, so a Z report has nobody to go to.
    list.Add({"export@firma.ro", false, true, false});
    MailJob job;
    std::string error;
    ASSERT_TRUE(folders.CreateOutBoxFolderDocumentName("Z_000001", job, error)) << error;
    EXPECT_FALSE(MailFolders::WriteDestinations(DocumentKind::ZReport, list.Entries(), job.folder, error));
    EXPECT_EQ(error, "No destinations are available for Email-Z Reporting");
    // A failed call leaves no empty `destination.txt` behind.
    EXPECT_FALSE(fs::exists(job.folder / "destination.txt"));

    list.Add({"z@firma.ro", true, false, false});
    list.Add({"ambele@firma.ro", true, true, false});
    ASSERT_TRUE(MailFolders::WriteDestinations(DocumentKind::ZReport, list.Entries(), job.folder, error))
        << error;
    // Recipients are picked by flag and kept in list order; the export-only entry is left out.
    EXPECT_EQ(ReadBytes(job.folder / "destination.txt"), "z@firma.ro\r\nambele@firma.ro\r\n");
    ASSERT_TRUE(
        MailFolders::WriteDestinations(DocumentKind::MonthlyExport, list.Entries(), job.folder, error))
        << error;
    EXPECT_EQ(ReadBytes(job.folder / "destination.txt"), "export@firma.ro\r\nambele@firma.ro\r\n");
}

TEST_F(MailFoldersTest, FolderThatCannotBeMadeIsReportedWithItsPath) {
    // A file where the mail root should be.
    WriteBytes(dir.Path() / "Mail", "not a folder");
    fs::path folder;
    std::string error;
    // The sent box lies below the mail root, so the call fails one level up and the message names
    // the root, not the box that was asked for.
    EXPECT_FALSE(folders.GetSentBoxFolder(folder, error));
    EXPECT_EQ(error, "Error Creating GeneralMailFolder:" + (dir.Path() / "Mail").string());
    EXPECT_NE(ReadBytes(dir.Path() / "error.log").find(error), std::string::npos);
}

}  // namespace
}  // namespace tambo::mail
