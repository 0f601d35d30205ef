// The automatic monthly export's mail jobs: what the sender finds in OutBox, when the job is
// released and when "DateLastAutoXML" moves.
#include "export/export_mail.h"

#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "temp_dir.h"
#include "zip_reader.h"

namespace tambo::xmlexport {
namespace {

namespace fs = std::filesystem;
using tambo::testing::ReadBytes;
using tambo::testing::ReadZip;
using tambo::testing::WriteBytes;

// Tests fill the temporary XML folder, report the month as finished and then read the job folder,
// the saved date and the error log. A replaceable PDF maker stands in for the DUK.
class ExportMailTest : public tambo::testing::SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        settings.Get(base::keys::kEMailSubject).SetValue("Magazin");
        destinations = {{"z@firma.ro", true, false, false}, {"contabil@firma.ro", false, true, false}};
    }

    // The destinations are read through a callback into the fixture, so the returned object must
    // not outlive the test.
    AutoExportMail Mail(AutoExportMail::PdfMaker makePdf = PdfWriter()) {
        return AutoExportMail(
            settings, log, clock, [this] { return destinations; }, std::move(makePdf));
    }

    static AutoExportMail::PdfMaker PdfWriter() {
        return [](const fs::path& folder, std::string&) {
            WriteBytes(folder / kDeclarationPdfName, "%PDF-1.4 declaration");
            return true;
        };
    }

    // TEMP_XML with the files the plug-in leaves for March 2024.
    fs::path FillTempFolder(AutoExportMail& mail) {
        fs::path temp;
        std::string error;
        EXPECT_TRUE(mail.ClearXMLTempFolder(temp, error)) << error;
        WriteBytes(temp / "Z_0001.xml", "<z>1</z>");
        WriteBytes(temp / "Perioada_raportare.p7b", "container");
        return temp;
    }

    // Year and two-digit month, so month 3 of 2024 gives "XML_202403", the same digits that are
    // saved as the last exported month.
    fs::path Job() const { return dir / "Mail" / "OutBox" / "XML_202403"; }
    // A log that does not exist reads as empty, so comparing with "" means nothing was logged.
    std::string ErrorLog() const { return fs::exists(dir / "error.log") ? ReadBytes(dir / "error.log") : ""; }

    std::vector<mail::DestinationEmailAddress> destinations;
};

TEST_F(ExportMailTest, ExportedMonthBecomesAReleasedJobWithThePdfAndTheArchive) {
    AutoExportMail mail = Mail();
    mail.SetAutomaticExport(true);
    const fs::path temp = FillTempFolder(mail);
    mail.FinishedXMLFileExtractSuccess(3, 2024);

    // The automatic flag serves one run and is cleared by the finish call.
    EXPECT_FALSE(mail.AutomaticExport());
    EXPECT_FALSE(fs::exists(Job() / "in_work")) << "released to the sender";
    EXPECT_EQ(ReadBytes(Job() / "destination.txt"), "contabil@firma.ro\r\n");
    EXPECT_EQ(ReadBytes(Job() / "body.txt"),
              "In atasament gasiti exportul XML casa de marcat pentru luna 3 2024\r\n");
    EXPECT_EQ(ReadBytes(Job() / "subject.txt"), "Magazin Export XML Luna 3 2024\r\n");
    EXPECT_EQ(ReadBytes(Job() / "Attachments" / kDeclarationPdfName), "%PDF-1.4 declaration");
    EXPECT_EQ(ReadZip(Job() / "Attachments" / "Arhiva_XML_3_2024.zip"),
              (std::map<std::string, std::string>{{"Perioada_raportare.p7b", "container"},
                                                  {"Z_0001.xml", "<z>1</z>"}}))
        << "every file but the PDF";
    // The files now live in the job's archive, and the temporary folder is removed with its
    // contents.
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(Saved(base::keys::kDateLastAutoXml), "202403");
    EXPECT_EQ(ErrorLog(), "");
}

// A missing PDF is not fatal: the error is logged, the job is released with the two-file archive
// and the month is marked done. The automatic flag is not set here, and the job is built all the
// same.
TEST_F(ExportMailTest, FailedPdfIsLoggedAndTheArchiveStillGoes) {
    AutoExportMail mail = Mail([](const fs::path&, std::string& error) {
        error = "TimeOut DUK";
        return false;
    });
    FillTempFolder(mail);
    mail.FinishedXMLFileExtractSuccess(3, 2024);
    EXPECT_FALSE(fs::exists(Job() / "in_work"));
    EXPECT_FALSE(fs::exists(Job() / "Attachments" / kDeclarationPdfName));
    EXPECT_EQ(ReadZip(Job() / "Attachments" / "Arhiva_XML_3_2024.zip").size(), 2u);
    EXPECT_NE(ErrorLog().find("Eroare GeneratePDF: TimeOut DUK"), std::string::npos) << ErrorLog();
    EXPECT_EQ(Saved(base::keys::kDateLastAutoXml), "202403");
}

TEST_F(ExportMailTest, NoMonthlyDestinationConsumesTheRunAndMovesNothing) {
    destinations = {{"z@firma.ro", true, false, false}};
    AutoExportMail mail = Mail();
    mail.SetAutomaticExport(true);
    FillTempFolder(mail);
    mail.FinishedXMLFileExtractSuccess(3, 2024);
    // Set again so that the second entry point, for a month without reports, has a flag of its own
    // to consume.
    mail.SetAutomaticExport(true);
    mail.FinishedEmailXMLNoReports(3, 2024);
    EXPECT_FALSE(mail.AutomaticExport());
    EXPECT_FALSE(fs::exists(Job()));
    // Without a recipient the month stays due, unlike a month without files, which is marked done.
    EXPECT_EQ(Saved(base::keys::kDateLastAutoXml), "<not saved>");
}

TEST_F(ExportMailTest, MonthWithoutFilesMovesTheMarkWithoutAMail) {
    AutoExportMail mail = Mail();
    fs::path temp;
    std::string error;
    // The folder is prepared but left empty, so there is nothing to pack and no job folder
    // appears.
    ASSERT_TRUE(mail.ClearXMLTempFolder(temp, error)) << error;
    mail.FinishedXMLFileExtractSuccess(3, 2024);
    EXPECT_FALSE(fs::exists(Job()));
    EXPECT_EQ(Saved(base::keys::kDateLastAutoXml), "202403");
}

// The archive cannot be written: the job keeps "in_work", so the sender never takes a mail
// without its export, and the month stays due.
TEST_F(ExportMailTest, HalfBuiltJobIsNeverReleased) {
    AutoExportMail mail = Mail();
    mail.SetAutomaticExport(true);
    FillTempFolder(mail);
    // A folder that is not empty occupies the archive's name, so no file can be created there and
    // a plain remove cannot clear it.
    fs::create_directories(Job() / "Attachments" / "Arhiva_XML_3_2024.zip" / "in the way");
    mail.FinishedXMLFileExtractSuccess(3, 2024);
    // The flag is consumed even when the job fails.
    EXPECT_FALSE(mail.AutomaticExport());
    EXPECT_TRUE(fs::exists(Job() / "in_work"));
    // The subject is written only after the archive, so a failure there leaves the job without
    // one.
    EXPECT_FALSE(fs::exists(Job() / "subject.txt"));
    EXPECT_NE(ErrorLog().find("FinishedXMLFileExtractSuccess: ZIP"), std::string::npos) << ErrorLog();
    EXPECT_EQ(Saved(base::keys::kDateLastAutoXml), "<not saved>");
}

TEST_F(ExportMailTest, MonthWithoutZReportsSaysSo) {
    AutoExportMail mail = Mail();
    mail.SetAutomaticExport(true);
    // No temporary folder is filled: this path sends only text, with its own body and subject
    // ending.
    mail.FinishedEmailXMLNoReports(3, 2024);
    EXPECT_FALSE(mail.AutomaticExport());
    // This would also hold if no job existed; reading the body and subject below proves that it
    // was built and then released.
    EXPECT_FALSE(fs::exists(Job() / "in_work"));
    EXPECT_EQ(ReadBytes(Job() / "body.txt"),
              "In luna 3 2024 nu au fost inregistrate rapoarte Z pe casa de marcat.\r\n\r\n"
              "Prin urmare, nu exista fisiere XML de exportat sau transmis pentru aceasta perioada.\r\n");
    EXPECT_EQ(ReadBytes(Job() / "subject.txt"), "Magazin Export XML Luna 3 2024 - fara rapoarte Z\r\n");
    EXPECT_EQ(ReadBytes(Job() / "destination.txt"), "contabil@firma.ro\r\n");
    EXPECT_FALSE(fs::exists(Job() / "Attachments" / "Arhiva_XML_3_2024.zip"));
    // The empty month has been reported, so it counts as done and moves the mark.
    EXPECT_EQ(Saved(base::keys::kDateLastAutoXml), "202403");
}

}  // namespace
}  // namespace tambo::xmlexport
