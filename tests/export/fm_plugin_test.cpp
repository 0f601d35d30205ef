// Our fiscal-memory plug-in, loaded with dlopen like the export worker does, against the
// emulated register over its pseudo-terminal: which Z reports a period takes, the files it
// leaves, an empty period, and a register that stops answering halfway.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <set>

#include "emulator/emulator.h"
#include "export/fiscal_memory_library.h"
#include "fiscal_memory_fixture.h"
#include "temp_dir.h"

namespace tambo::xmlexport {
namespace {

namespace fs = std::filesystem;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;

// Directory order is unspecified, so the names go into a set. Comparing whole sets also catches a
// file that should not be there.
std::set<std::string> FileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The content of a PKCS#7 data container.
std::string ContainerText(const fs::path& path) {
    const std::string der = ReadBytes(path);
    // d2i_PKCS7 moves the pointer it is given, so it gets a separate one and der keeps the buffer
    // alive.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    PKCS7* p7 = d2i_PKCS7(nullptr, &bytes, static_cast<long>(der.size()));
    std::string text;
    // The content is a union, so its data member may be read only after the type is confirmed.
    // Bytes that do not parse give null and leave the text empty.
    if (p7 != nullptr && PKCS7_type_is_data(p7)) {
        // Copied by length, since the content is not a terminated string, and before the container
        // is freed.
        text.assign(reinterpret_cast<const char*>(p7->d.data->data), static_cast<size_t>(p7->d.data->length));
    }
    // Accepts null, so the failed parse needs no branch of its own.
    PKCS7_free(p7);
    return text;
}

// Each test starts with a loaded plug-in and an open connection to a register that holds Z reports
// before, in and after March 2024.
class FiscalMemoryPluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emulator.Start(error)) << error;
        StoreZReportsAroundMarch2024(emulator);
        fs::create_directories(folder);
        // The plug-in must be loaded before InitDevice can be called, and InitDevice must give 1
        // before a report can be asked for.
        ASSERT_TRUE(library.Load({fs::path(TAMBO_FM_PLUGIN)}, error)) << error;
        ASSERT_EQ(library.InitDevice(emulator.PortPath(), 115200), 1) << library.LastStatus();
    }

    // Takes the request by value, so a test can send the same request twice and the folder is
    // filled in on the copy.
    int Report(FmReportRequest request) {
        request.folder = folder.string();
        return library.FmReport(request);
    }

    emulator::Emulator emulator;
    TempDir dir;
    fs::path folder = dir / "XML";
    // Declared last and so destroyed first, while the emulator and the temporary folder still
    // exist.
    FiscalMemoryLibrary library;
};

TEST_F(FiscalMemoryPluginTest, MarchGivesAnXmlPerZReportAndThePeriodsContainer) {
    FmReportRequest march;
    march.month = 3;
    march.year = 2024;
    ASSERT_EQ(Report(march), 1) << library.LastStatus();

    EXPECT_EQ(FileNames(folder), (std::set<std::string>{"DY412345_Z_0002.xml", "DY412345_Z_0003.xml",
                                                        "DY412345_Z2_Z3_raportare.p7b"}));
    const std::string z3 = ReadBytes(folder / "DY412345_Z_0003.xml");
    // Z 3 is dated one second before April, which checks that the last day of the month is
    // included to its end.
    EXPECT_NE(z3.find(R"(<RaportZ serie="DY412345" numar="3" data="2024-03-31T23:59:59">)"),
              std::string::npos)
        << z3;
    EXPECT_NE(z3.find(">30.25</Total>"), std::string::npos) << z3;
    EXPECT_NE(z3.find("<BonuriFiscale>6</BonuriFiscale>"), std::string::npos) << z3;

    const std::string period = ContainerText(folder / "DY412345_Z2_Z3_raportare.p7b");
    EXPECT_NE(period.find(R"(de_la="2" pana_la="3")"), std::string::npos) << period;
    // Z 2 is listed in the container, while Z 4, an April report, is not.
    EXPECT_NE(period.find(R"(numar="2")"), std::string::npos);
    EXPECT_EQ(period.find(R"(numar="4")"), std::string::npos);
    EXPECT_EQ(emulator.Ledger("report").size(), 0u) << "the report was read as text, never printed";
}

// Each request fills in one kind of bound and leaves the others at their defaults, which is how
// the plug-in tells the kinds apart.
TEST_F(FiscalMemoryPluginTest, EachKindOfBoundSelectsItsReports) {
    struct Case {
        const char* name;
        FmReportRequest request;
        std::set<std::string> files;
    };
    FmReportRequest byDate;
    byDate.startDate = "010424";
    byDate.endDate = "300424";
    FmReportRequest byZ;
    byZ.firstZ = 1;
    byZ.lastZ = 2;
    // Z 1 is the one report in February 2024; Z 2 already belongs to March.
    FmReportRequest leapFebruary;
    leapFebruary.month = 2;
    leapFebruary.year = 2024;
    const Case cases[] = {
        {"by date", byDate, {"DY412345_Z_0004.xml", "DY412345_Z4_Z4_raportare.p7b"}},
        {"by Z", byZ, {"DY412345_Z_0001.xml", "DY412345_Z_0002.xml", "DY412345_Z1_Z2_raportare.p7b"}},
        {"29 February", leapFebruary, {"DY412345_Z_0001.xml", "DY412345_Z1_Z1_raportare.p7b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the previous case would otherwise be counted in this one.
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_EQ(Report(c.request), 1) << library.LastStatus();
        EXPECT_EQ(FileNames(folder), c.files);
    }
}

// An empty period has a result of its own, -205, so a caller can tell it from a broken connection.
TEST_F(FiscalMemoryPluginTest, APeriodWithoutZReportsIsMinus205AndLeavesNoFile) {
    FmReportRequest january;
    january.month = 1;
    january.year = 2024;
    EXPECT_EQ(Report(january), -205);
    EXPECT_EQ(library.LastStatus(), "Nu exista rapoarte Z in perioada ceruta");
    EXPECT_TRUE(FileNames(folder).empty());
}

// Reports read before the break must not stay behind, or the folder would look like a complete,
// shorter export.
TEST_F(FiscalMemoryPluginTest, ARegisterThatStopsAnsweringHalfwayLeavesNoFile) {
    emulator.SetSilentLineRequests(-1);  // the report's first line comes, no further one
    FmReportRequest march;
    march.month = 3;
    march.year = 2024;
    EXPECT_EQ(Report(march), -3);
    EXPECT_NE(library.LastStatus().find("Citirea memoriei fiscale a fost intrerupta"), std::string::npos)
        << library.LastStatus();
    EXPECT_TRUE(FileNames(folder).empty());

    emulator.SetSilentLineRequests(0);  // the same call works again once the register answers
    ASSERT_EQ(Report(march), 1) << library.LastStatus();
    // Two XML files and one container. No new InitDevice was needed, so the connection survives a
    // broken report.
    EXPECT_EQ(FileNames(folder).size(), 3u);
}

TEST_F(FiscalMemoryPluginTest, InitNamesAPortThatCannotBeOpenedOrASilentRegister) {
    // A name inside the fresh temporary folder cannot exist, so opening it fails with system error
    // 2, no such file.
    EXPECT_EQ(library.InitDevice((dir / "ttyNone").string(), 115200), -2);
    EXPECT_EQ(library.LastStatus(),
              "Portul " + (dir / "ttyNone").string() + " nu poate fi deschis (eroare 2)");
    FmReportRequest march;
    march.month = 3;
    march.year = 2024;
    // SetUp had already connected successfully. The failed call drops that connection too, so the
    // report cannot run against the earlier port.
    EXPECT_EQ(Report(march), -1) << "a failed init leaves nothing to report from";

    emulator.SetSilent(-1);
    // Here the port opens but nothing answers, which gives -3 instead of -2.
    EXPECT_EQ(library.InitDevice(emulator.PortPath(), 115200), -3);
    EXPECT_NE(library.LastStatus().find("Casa de marcat nu raspunde pe " + emulator.PortPath()),
              std::string::npos)
        << library.LastStatus();
}

}  // namespace
}  // namespace tambo::xmlexport
