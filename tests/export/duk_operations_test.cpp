// The DUKIntegrator updater against a real HTTPS update server on loopback, with signed RAR
// archives: what it reports, what reaches the DUK folder and "duk.ini", and that a refused or
// failed update leaves both as they were.
#include "export/duk_operations.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "base/ini_file.h"
#include "rar4_writer.h"
#include "test_event_loop.h"
#include "update_server_fixture.h"

namespace tambo::xmlexport {
namespace {

namespace fs = std::filesystem;
using tambo::testing::HttpsFileServer;
using tambo::testing::MakeRar4;
using tambo::testing::Rar4Entry;
using tambo::testing::ReadBytes;
using tambo::testing::TestSigningKey;
using tambo::testing::WriteBytes;
using Kind = Rar4Entry::Kind;
using Line = std::pair<std::string, int>;

// Line kinds the view is expected to receive, as plain integers to fit the int half of Line.
constexpr int kProgress = 3;
constexpr int kSuccess = 4;
constexpr int kError = 5;

// The fixture seeds an installed DUK and a duk.ini, publishes signed files on the loopback server,
// runs the updater and compares the view's lines, the server's requests and the disk. The view and
// the request list keep growing over several runs in one test, so later checks look at the last
// line or count from a remembered size.
class DukOperationsTest : public tambo::testing::UpdateServerFixture {
  protected:
    void SetUp() override {
        UpdateServerFixture::SetUp();
        fs::create_directories(Duk() / "jre6/bin");
        WriteBytes(Duk() / "jre6/bin/java", "old java");
        WriteBytes(Duk() / "DUKIntegrator.jar", "old jar");
        // DUK_lib is absent, so a listed lib counts as changed. The [Other] section shows whether
        // an update keeps entries that are not its own.
        WriteBytes(DukIniPath(dir.Path()), "[Other]\r\nx=1\r\n[DUK]\r\nDUK_jre6=1.6.30\r\nDUK_config=7\r\n");
    }

    fs::path Duk() const { return DukFolder(dir.Path()); }

    // Publish takes the signing key and provides the ".sig" beside the file; server.Put, used in
    // the refusal cases, stores just the bytes it is given.
    void PublishList(const std::string& text) { server.Publish("/services/DUK/DUK.versions", text, key); }
    void PublishArchive(const std::string& name, const std::vector<Rar4Entry>& entries) {
        server.Publish("/services/DUK/" + name, MakeRar4(entries), key);
    }
    // The two components most tests update: jre6 and lib; config is installed already.
    void PublishTwoComponents() {
        // Against the seeded duk.ini, jre6 goes from 1.6.30 to 1.6.45, lib is new and config stays
        // at 7. Two archives are therefore enough, and config.rar is not published.
        PublishList("DUK_jre6=1.6.45\r\nDUK_lib=2.0\r\nDUK_config=7\r\n");
        PublishArchive("jre6.rar",
                       {{"jre6/bin/java", "new java", Kind::File, 0755}, {"jre6/lib/rt.jar", "rt"}});
        PublishArchive("lib.rar", {{"DUKIntegrator.jar", "new jar"}, {"lib/A4200.jar", "a4200"}});
    }

    // Runs on the test's own thread with a new updater each time, so what one run passes to the
    // next lies on disk, in the settings and in the view, not in the updater.
    bool RunOnce() {
        DUKOperations updater(settings, log, view, loop, dir.Path());
        return updater.Run();
    }

    // The updater's lines; a download's percentage lines only when asked for.
    std::vector<Line> Lines(bool percentages = false) const {
        std::vector<Line> lines;
        for (const auto& line : view.Lines()) {
            EXPECT_EQ(line.source, "DUKUpdater");
            // A text ending in '%' is a progress line, such as "Downloading lib.rar: 100%". The
            // call to back() needs a text that is not empty.
            if (percentages == (line.text.back() == '%')) {
                lines.emplace_back(line.text, line.kind);
            }
        }
        return lines;
    }

    // The DUK folder without its downloads, and duk.ini: what a failed update must not change.
    std::map<std::string, std::string> Installed() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(Duk())) {
            const std::string relative = entry.path().lexically_relative(Duk()).string();
            // The test is on the prefix of the relative path, so it skips temp with its contents,
            // and would also skip any other top-level name starting with "temp". Folders are
            // recorded too, so even an empty one left behind makes the maps differ.
            if (!relative.starts_with("temp")) {
                files[relative] = entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>";
            }
        }
        files["<duk.ini>"] = ReadBytes(DukIniPath(dir.Path()));
        return files;
    }

    // Needs a run that has created temp, because the iterator throws on a missing folder. The
    // names are sorted since directory order is unspecified.
    std::vector<std::string> TempFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Duk() / "temp")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    tambo::testing::TestEventLoop loop;
    tambo::testing::RecordingView view;
};

TEST_F(DukOperationsTest, WithDukIniEqualToTheListItOnlyReportsUpToDate) {
    // "duk_CONFIG" must match the DUK_config of duk.ini, so letter case in names does not count as
    // a change. The last line has no line end and must still be read.
    PublishList("DUK_jre6=1.6.30\r\nduk_CONFIG=7");
    const auto before = Installed();
    EXPECT_TRUE(RunOnce());
    EXPECT_EQ(Lines(), (std::vector<Line>{{"Getting server verions", kProgress},
                                          {"Building List of Files to download", kProgress},
                                          {"DUK is up to date", kSuccess}}));
    // The signature is asked for before the list itself, and with nothing changed no archive
    // request follows.
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"/services/DUK/DUK.versions.sig", "/services/DUK/DUK.versions"}));
    EXPECT_EQ(Installed(), before);
}

TEST_F(DukOperationsTest, AListThatIsNotOneOfDukComponentsStopsTheUpdate) {
    // One bad line rejects the whole list: in the first case jre6 is valid and newer, yet nothing
    // may be fetched. The others cover a list of blanks only, a line without '=', a path inside
    // the name and a name without the underscore part.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"DUK_jre6=1.6.45\r\nREADME=1\r\n", "GetOnlineVersions: README=1 does not look like a DUK_FILE"},
        {"  \r\n\r\n ", "GetOnlineVersions: list of files is empty"},
        {"DUK_jre6 1.6.45", "GetOnlineVersions: DUK_jre6 1.6.45 does not look like a DUK_FILE"},
        {"DUK_../../evil=1", "GetOnlineVersions: DUK_../../evil=1 does not look like a DUK_FILE"},
        {"DUK=1", "GetOnlineVersions: DUK=1 does not look like a DUK_FILE"},
    };
    const auto before = Installed();
    for (const auto& [list, text] : cases) {
        SCOPED_TRACE(list);
        PublishList(list);
        EXPECT_FALSE(RunOnce());
        const auto lines = Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), Line(text, kError));
        EXPECT_EQ(Installed(), before);
    }
    // Covers the requests of all five runs: only the list and its signature, no archive.
    for (const std::string& request : server.Requests()) {
        EXPECT_TRUE(request.starts_with("/services/DUK/DUK.versions")) << request;
    }
}

TEST_F(DukOperationsTest, DownloadsAndExtractsTheComponentsThatChangedIntoTheDukFolder) {
    PublishTwoComponents();
    WriteBytes(Duk() / "keep.txt", "kept");
    EXPECT_TRUE(RunOnce());
    // Both downloads come before the first extraction, so a download that fails on the second
    // archive finds the DUK folder still untouched.
    EXPECT_EQ(Lines(), (std::vector<Line>{{"Getting server verions", kProgress},
                                          {"Building List of Files to download", kProgress},
                                          {"Downloading jre6.rar", kProgress},
                                          {"Downloading lib.rar", kProgress},
                                          {"Extracting jre6.rar", kProgress},
                                          {"Extracting lib.rar", kProgress},
                                          {"DUK is up to date", kSuccess}}));
    // Each download's progress replaces its line, from the start to the checked file in place.
    const auto percentages = Lines(true);
    for (const std::string archive : {"jre6.rar", "lib.rar"}) {
        std::vector<std::string> steps;
        for (const auto& [text, kind] : percentages) {
            const std::string prefix = "Downloading " + archive + ": ";
            if (text.rfind(prefix, 0) == 0) {
                steps.push_back(text.substr(prefix.size()));
                EXPECT_EQ(kind, kProgress);
            }
        }
        // With at least two steps, the first and the last are different lines, so "0%" and "100%"
        // are both really reported.
        ASSERT_GE(steps.size(), 2u) << archive;
        EXPECT_EQ(steps.front(), "0%");
        EXPECT_EQ(steps.back(), "100%");
    }
    EXPECT_EQ(ReadBytes(Duk() / "jre6/bin/java"), "new java");
    // The archive entry carries mode 0755; without the execute bit the extracted Java could not be
    // started.
    EXPECT_EQ(fs::status(Duk() / "jre6/bin/java").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(ReadBytes(Duk() / "jre6/lib/rt.jar"), "rt");
    EXPECT_EQ(ReadBytes(Duk() / "DUKIntegrator.jar"), "new jar");
    EXPECT_EQ(ReadBytes(Duk() / "lib/A4200.jar"), "a4200");
    // Extraction adds and replaces files but does not empty the folder first.
    EXPECT_EQ(ReadBytes(Duk() / "keep.txt"), "kept");
    EXPECT_EQ(TempFiles(), (std::vector<std::string>{"jre6.rar", "lib.rar"}));

    base::IniFile ini(DukIniPath(dir.Path()));
    // Only the changed components are written: jre6 gets its new version, lib is added, and config
    // and the foreign section keep their values.
    EXPECT_EQ(ini.ReadString("DUK", "DUK_jre6", "-"), "1.6.45");
    EXPECT_EQ(ini.ReadString("DUK", "DUK_lib", "-"), "2.0");
    EXPECT_EQ(ini.ReadString("DUK", "DUK_config", "-"), "7");
    EXPECT_EQ(ini.ReadString("Other", "x", "-"), "1");
    EXPECT_FALSE(fs::exists(dir / "duk.ini.new"));
    const auto requests = server.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/services/DUK/config.rar.sig"), 0);

    // The next run of the program, on the updater's own thread, finds nothing to do.
    DUKOperations updater(settings, log, view, loop, dir.Path());
    updater.Start();
    // The second Start must not cause a second run: that would bring another "up to date" line and
    // two more requests than the checks below allow.
    updater.Start();
    // The count is 2 because the view still holds the line from RunOnce; the other one comes from
    // the thread.
    ASSERT_TRUE(tambo::testing::WaitUntil([&] { return view.Count("DUK is up to date") == 2; },
                                          std::chrono::seconds(30)));
    updater.Join();
    // Taking the percentage lines from all "Downloading" lines leaves one plain line per archive.
    // With 10 percentage lines the count would be 12, and 12 - 10 = 2, both from the first run.
    EXPECT_EQ(view.Count("Downloading") - static_cast<int>(Lines(true).size()), 2)
        << "the second run downloaded again";
    // The two further requests are the list and its signature.
    EXPECT_EQ(server.Requests().size(), requests.size() + 2);
}

// In each case jre6.rar is good and newer and only lib.rar is refused. Since nothing may change,
// one bad archive must hold back the good one as well.
TEST_F(DukOperationsTest, ARefusedArchiveLeavesTheDukFolderAndDukIniAsTheyWere) {
    struct Case {
        const char* name;
        std::function<void()> publishLib;
        std::string error;
        std::string logged;  // in the error log
        bool libKeptInTemp;  // a downloaded archive that failed to extract stays
    };
    const std::vector<Case> cases{
        {"bad signature",
         [&] {
             server.Put("/services/DUK/lib.rar", MakeRar4({{"DUKIntegrator.jar", "evil"}}));
             // The signature is made with the right key but over other content, so it is the match
             // with the archive that fails.
             server.Put("/services/DUK/lib.rar.sig", key.Sign("something else"));
         },
         "Actualizare refuzata: semnatura nu este valida pentru lib.rar (semnatura nu corespunde "
         "continutului)",
         "", false},
        {"parent folder entry",
         [&] {
             // A harmless entry comes first: comparing Installed() afterwards shows that ok.jar
             // was not left behind when the second entry was refused.
             PublishArchive("lib.rar", {{"ok.jar", "ok"}, {"../evil.jar", "evil"}});
         },
         "ErrorExtracting Archive", "leaves the folder", true},
        {"absolute entry",
         [&] {
             // The absolute name points into the test's own folder, where the check for evil.jar
             // below would find it.
             PublishArchive("lib.rar", {{"ok.jar", "ok"}, {(dir / "evil.jar").string(), "evil"}});
         },
         "ErrorExtracting Archive", "absolute name", true},
        {"symbolic link entry",
         [&] {
             // The link "lib" points at the test folder, so writing "lib/evil.jar" through it
             // would create evil.jar there, though the entry's name looks harmless.
             PublishArchive("lib.rar",
                            {{"lib", dir.Path().string(), Kind::Symlink, 0777}, {"lib/evil.jar", "e"}});
         },
         "ErrorExtracting Archive", "symbolic link", true},
        {"missing archive", [&] { fs::remove(server.Root() / "services/DUK/lib.rar.sig"); },
         "Actualizare refuzata: semnatura nu este valida pentru lib.rar (lipseste: HTTP/1.0 404 File not "
         "found)",
         "", false},
    };
    const auto before = Installed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Publishes the good pair again, then lets the case spoil lib.rar. The other order would
        // overwrite the spoiled archive.
        PublishTwoComponents();
        c.publishLib();
        // Without this, a message logged by an earlier case could satisfy the search below.
        fs::remove(dir / "error.log");
        const size_t linesBefore = Lines().size();
        EXPECT_FALSE(RunOnce());
        const auto lines = Lines();
        // Ensures that the last line comes from this run and not from the case before.
        ASSERT_GT(lines.size(), linesBefore);
        EXPECT_EQ(lines.back(), Line(c.error, kError));
        EXPECT_EQ(view.Count("DUK is up to date"), 0);
        EXPECT_EQ(Installed(), before);
        EXPECT_FALSE(fs::exists(dir / "evil.jar"));
        const auto temp = TempFiles();
        // An archive that passed its signature but failed to extract stays; a refused one does
        // not. The last case follows one that leaves lib.rar, so an older copy must be gone too.
        EXPECT_EQ(std::count(temp.begin(), temp.end(), "lib.rar"), c.libKeptInTemp ? 1 : 0);
        for (const std::string& name : temp) {
            EXPECT_TRUE(name == "jre6.rar" || name == "lib.rar") << name << " left in temp";
        }
        if (!c.logged.empty()) {
            EXPECT_NE(ReadBytes(dir / "error.log").find(c.logged), std::string::npos)
                << ReadBytes(dir / "error.log");
        }
    }
}

TEST_F(DukOperationsTest, WithoutAPublicKeyOrAServerNothingIsAsked) {
    const auto before = Installed();
    // An empty key refuses the update before any request is sent, and the run ends with an error
    // line.
    settings.Get(base::keys::kUpdatePublicKey).SetValue("");
    EXPECT_FALSE(RunOnce());
    EXPECT_EQ(Lines().back(), Line("Download Versions Error: Actualizare refuzata: nu este configurata cheia "
                                   "publica (UPDATE_PUBLIC_KEY)",
                                   kError));

    // The key is still empty here, yet only the server line is expected, so the server setting is
    // checked first. A missing server is reported as progress, not as an error, although Run
    // returns false.
    settings.Get(base::keys::kUpdateServer).SetValue("");
    const size_t linesBefore = Lines().size();
    EXPECT_FALSE(RunOnce());
    const auto lines = Lines();
    EXPECT_EQ(std::vector<Line>(lines.begin() + static_cast<long>(linesBefore), lines.end()),
              (std::vector<Line>{
                  {"DUK nu se actualizeaza: nu este configurat serverul de actualizari (UPDATE_SERVER)",
                   kProgress}}));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Installed(), before);
}

// Blank lines are skipped, blanks around name and value are trimmed, and both CRLF and LF end a
// line. The archive is the name without its "DUK_" prefix in either case, plus ".rar": "duk_lib =
// 2.0 " gives version "2.0" and "lib.rar", while the name keeps its spelling.
TEST(ParseDukVersions, NamesTheArchiveOfEachComponent) {
    std::vector<DukComponent> components;
    std::string error;
    ASSERT_TRUE(
        ParseDukVersions("\r\n DUK_jre6=1.6.45\r\nduk_lib = 2.0 \nDUK_config=\r\n", components, error))
        << error;
    ASSERT_EQ(components.size(), 3u);
    EXPECT_EQ(components[0].name, "DUK_jre6");
    EXPECT_EQ(components[0].version, "1.6.45");
    EXPECT_EQ(components[0].archive, "jre6.rar");
    EXPECT_EQ(components[1].name, "duk_lib");
    EXPECT_EQ(components[1].version, "2.0");
    EXPECT_EQ(components[1].archive, "lib.rar");
    // An empty version is accepted; only the '=' is required.
    EXPECT_EQ(components[2].version, "");
    EXPECT_EQ(components[2].archive, "config.rar");
}

}  // namespace
}  // namespace tambo::xmlexport
