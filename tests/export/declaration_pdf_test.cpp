// The declaration PDF: DUKIntegrator run as a separate program (a stand-in script at the DUK's
// Java path here) and the signature field added to its PDF, checked with the qpdf tool.
#include "export/declaration_pdf.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "base/clock.h"
#include "duk_stand_in.h"
#include "export/export_mail.h"
#include "temp_dir.h"
#include "wait.h"

namespace tambo::xmlexport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tambo::testing::ReadBytes;
using tambo::testing::WriteBytes;

// Each test installs a shell script in the DUK's place, calls Generate and then inspects the
// export folder. SetUp gives that folder its input container and makes a one-page PDF that the
// scripts can render as the DUK's output.
class DeclarationPdfTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(exportFolder);
        WriteBytes(exportFolder / "Perioada_raportare.p7b", "container");
        WriteOnePagePdf(dir / "page.pdf");
    }

    void InstallDuk(const std::string& body) { InstallStandInDuk(app, dir.Path(), body); }
    std::string RenderPdf() const { return RenderPdfCommand(dir / "page.pdf"); }

    // The limit bounds the DUK's run. 20 s is ample for a script that ends by itself; the timeout
    // test passes 300 ms instead.
    bool Generate(std::string& error, std::chrono::milliseconds limit = 20s) {
        return GeneratePdf(app, exportFolder, log, error, DukTimings{limit});
    }

    // Members are initialised in declaration order: app and exportFolder are built from dir, and
    // log from app and clock, so dir must stay first.
    tambo::testing::TempDir dir;
    fs::path app = dir / "app";
    fs::path exportFolder = dir / "Export_XML_Luna_03_2024";
    base::SystemClock clock;
    base::Logger log{app, clock};
};

TEST_F(DeclarationPdfTest, OkAnswerGivesTheDeclarationWithOneUnsignedSignatureField) {
    // A lower-case "ok" with a line end must count as success; the failure cases below write "OK",
    // so both spellings are covered.
    InstallDuk(RenderPdf() + "\nprintf 'ok\\n' > answer.txt");
    std::string error;
    ASSERT_TRUE(Generate(error)) << error;

    EXPECT_EQ(ReadBytes(dir / "args"), exportFolder.string() + "\n-jar\n" +
                                           (app / "DUK" / "DUKIntegrator.jar").string() + "\n-p\nA4200\n" +
                                           (exportFolder / "Perioada_raportare.p7b").string() + "\n" +
                                           (exportFolder / "answer.txt").string() + "\n");
    EXPECT_TRUE(fs::is_directory(app / "DUK" / "temp"));
    // Success cleans up: the answer and the DUK's own PDF are gone, and the result stands under
    // kDeclarationPdfName.
    EXPECT_FALSE(fs::exists(exportFolder / "answer.txt"));
    EXPECT_FALSE(fs::exists(exportFolder / "Perioada_raportare.p7b.pdf"));
    const auto fields = FieldsOf(exportFolder / kDeclarationPdfName);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Semnatura Digitala");
    EXPECT_EQ(fields[0].type, "/Sig");
    EXPECT_FALSE(fields[0].signedValue);
    // 140, 27, 60 x 20 mm from the top-left of an A4 page of 595 x 842 points.
    ASSERT_EQ(fields[0].rect.size(), 4u);
    const double mm = 72.0 / 25.4;
    // PDF rectangles are measured from the bottom-left, so the top edge is 842 - 27 mm and the
    // bottom 842 - (27 + 20) mm. In points that is about 396.85, 708.77, 566.93, 765.46.
    const double expected[] = {140 * mm, 842 - 47 * mm, 200 * mm, 842 - 27 * mm};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(fields[0].rect[i], expected[i], 0.01) << i;
    }
}

TEST_F(DeclarationPdfTest, FailuresEndInTheirTexts) {
    const struct {
        const char* name;
        std::string duk;  // empty: no Java at all
        std::string error;
        // The answer is removed once its refusal text has been taken, but stays after a bad exit
        // code or a missing PDF.
        bool answerLeft;
    } cases[] = {
        {"not OK", RenderPdf() + "\nprintf 'Eroare: CIF invalid\\r\\nlinia 4' > answer.txt",
         "Eroare: CIF invalid\r\nlinia 4", false},
        {"exit code", "printf 'OK' > answer.txt\nexit 3", "Eroare executie DUK", true},
        {"no answer", RenderPdf(), "Eroare DUK executat dar nu exista Answer.txt", false},
        {"no java", "", "Duk execution failed DUK", false},
        {"no PDF", "printf 'OK' > answer.txt", "Error SignField, no input file found", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers would decide the next case: "exit code" leaves an answer that "no answer" must
        // not find, and "no java" needs the DUK folder gone.
        fs::remove_all(app / "DUK");
        fs::remove(exportFolder / "answer.txt");
        fs::remove(exportFolder / kDukPdfName);
        if (!c.duk.empty()) {
            InstallDuk(c.duk);
        }
        std::string error;
        EXPECT_FALSE(Generate(error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fs::exists(exportFolder / "answer.txt"), c.answerLeft);
        EXPECT_FALSE(fs::exists(exportFolder / kDeclarationPdfName));
    }
}

TEST_F(DeclarationPdfTest, AHangingDukTimesOutAndIsEnded) {
    InstallDuk("sleep 60");
    std::string error;
    EXPECT_FALSE(Generate(error, 300ms));
    EXPECT_EQ(error, "TimeOut DUK");
    const int pid = std::stoi(ReadBytes(dir / "pid"));
    // Signal 0 only probes. A process that has ended but was not reaped still answers it, so ESRCH
    // proves both the end and the reaping.
    EXPECT_TRUE(tambo::testing::WaitUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 5s))
        << "the DUK was left running";
}

TEST_F(DeclarationPdfTest, DamagedPdfKeepsTheDuksFileAndNamesTheLibrarysError) {
    WriteBytes(exportFolder / kDukPdfName, "%PDF-1.4 this is no document");
    std::string error;
    EXPECT_FALSE(AddSignatureField(exportFolder, error));
    EXPECT_TRUE(error.starts_with("Error Adding SignField:")) << error;
    // The library's own wording is not pinned, only that some text follows the prefix.
    EXPECT_GT(error.size(), std::string("Error Adding SignField:").size());
    EXPECT_TRUE(fs::exists(exportFolder / kDukPdfName));
    EXPECT_FALSE(fs::exists(exportFolder / kDeclarationPdfName));
}

TEST_F(DeclarationPdfTest, ADocumentThatHasTheFieldGetsNoSecondOne) {
    fs::copy_file(dir / "page.pdf", exportFolder / kDukPdfName);
    std::string error;
    ASSERT_TRUE(AddSignatureField(exportFolder, error)) << error;
    // The first result becomes the second call's input, so that call meets a document already
    // holding the field.
    fs::rename(exportFolder / kDeclarationPdfName, exportFolder / kDukPdfName);
    ASSERT_TRUE(AddSignatureField(exportFolder, error)) << error;
    const auto fields = FieldsOf(exportFolder / kDeclarationPdfName);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Semnatura Digitala");
}

}  // namespace
}  // namespace tambo::xmlexport
