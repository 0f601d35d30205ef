// The version check and the self-replacement against a real HTTPS server on loopback, with a
// stand-in program (a shell script) that answers --version and records how it was restarted.
#include "update/self_update.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/text.h"
#include "temp_dir.h"
#include "test_event_loop.h"
#include "update_server_fixture.h"
#include "wait.h"

namespace tambo::update {
namespace {

namespace fs = std::filesystem;
using base::LabelColour;
using tambo::testing::HttpsFileServer;
using tambo::testing::HttpsFileServerOptions;
using tambo::testing::ReadBytes;
using tambo::testing::RecordingView;
using tambo::testing::TempDir;
using tambo::testing::TestEventLoop;
using tambo::testing::TestSigningKey;
using tambo::testing::WriteBytes;

// The query string is part of the request log and of the server's mode table, but files are put
// under the path before the '?'.
constexpr std::string_view kQuery = "/services/update/getversion.php?filename=tambo_daisy";
constexpr std::string_view kDownload = "/services/update/tambo_daisy";
// An upper limit for polling; a wait ends as soon as its condition holds.
constexpr auto kWait = std::chrono::seconds(30);

// A program that says its version and, started any other way, writes its arguments beside itself.
// `padding` bytes of comment make the download take several blocks.
std::string StandIn(const std::string& version, std::size_t padding = 0, int versionExit = 0) {
    // For version 2.58 the script answers --version with "tambo_daisy 2.58" and exits with
    // versionExit, so a test can pair a right answer with a failing exit code. The padding sits in
    // a trailing comment line and changes only the size.
    return "#!/bin/sh\n"
           "if [ \"$1\" = --version ]; then echo \"tambo_daisy " +
           version + "\"; exit " + std::to_string(versionExit) +
           "; fi\n"
           "echo \"$@\" > \"$(dirname \"$0\")/started-with\"\n"
           "#" +
           std::string(padding, 'x') + "\n";
}

// Runs a SelfUpdate on its own event loop while the test body stays on the test thread. Calls to
// the object go through loop.RunSync, and the waiting is done by polling outside the loop, so the
// loop stays free to finish queries and downloads.
class SelfUpdateTest : public tambo::testing::UpdateServerFixture {
  protected:
    explicit SelfUpdateTest(HttpsFileServerOptions options = {}) : UpdateServerFixture(std::move(options)) {}

    void SetUp() override {
        UpdateServerFixture::SetUp();
        WriteBytes(Program(), kOriginal);
        fs::permissions(Program(), fs::perms(0755));
    }

    void TearDown() override {
        // The object is destroyed on the loop it works with, which has to happen before Quit,
        // while the loop still runs what it is given.
        loop.RunSync([&] { update.reset(); });
        loop.Quit();
        loop.WaitEnded(std::chrono::seconds(10));
        // The check matters: restartedPid stays -1 when nothing was started, and waitpid takes -1
        // as any child of the process.
        if (restartedPid > 0) {
            int status = 0;
            ::waitpid(restartedPid, &status, 0);
        }
    }

    fs::path Program() const { return programDir / "tambo_daisy"; }

    void Make(UpdateMode mode = UpdateMode::Apply, std::string local = "2.57") {
        // May be called again within a test: the new object is built first, then the old one is
        // destroyed, both on the loop. It stands for a fresh start of the program.
        loop.RunSync([&] {
            update = std::make_unique<SelfUpdate>(SelfUpdateServices{
                settings, log, view, loop, Program(), std::move(local), mode, [this] { ++firstChecks; },
                [this](const fs::path& program) {
                    // Stands in for the real restart: it keeps the path for the test and really
                    // starts that program in its own folder, where StandIn writes the argument to
                    // started-with.
                    restarted = program;
                    std::string error;
                    restartedPid = base::StartDetached({program.string(), "AUTO_START_REZIDENT"},
                                                       program.parent_path(), error);
                    EXPECT_GT(restartedPid, 0) << error;
                },
                std::chrono::milliseconds(10000)});
        });
    }

    bool Idle() {
        bool idle = false;
        // Both kinds of work must be over, and they are asked in one call on the loop so that the
        // answer belongs to one moment.
        loop.RunSync([&] { idle = !update->QueryRunning() && !update->DownloadRunning(); });
        return idle;
    }

    base::UpdateBar Check() {
        // RunSync returns once CheckForUpdates has run, so polling starts after the check was
        // begun and not before it.
        loop.RunSync([&] { update->CheckForUpdates(); });
        EXPECT_TRUE(tambo::testing::WaitUntil([&] { return Idle(); }, kWait));
        return Bar();
    }

    base::UpdateBar Bar() {
        base::UpdateBar bar;
        // Copies the bar on the loop; the test then looks at the copy without sharing state with
        // the object.
        loop.RunSync([&] { bar = update->Bar(); });
        return bar;
    }

    void Download() {
        // Calls the object directly, whether or not the bar shows the button, so tests can also
        // ask for a download that must not happen.
        loop.RunSync([&] { update->DownloadNewVersion(); });
        EXPECT_TRUE(tambo::testing::WaitUntil([&] { return Idle(); }, kWait));
    }

    std::vector<std::string> Names(const fs::path& folder) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator gives no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Differs from whatever StandIn returns, so the file's content tells which program is in
    // place.
    static constexpr std::string_view kOriginal = "#!/bin/sh\necho original\n";

    TempDir programDir;
    RecordingView view;
    TestEventLoop loop;
    std::unique_ptr<SelfUpdate> update;
    int firstChecks = 0;
    std::optional<fs::path> restarted;
    int restartedPid = -1;
};

TEST_F(SelfUpdateTest, TheOnlineVersionIsComparedAsTextAndSetsTheBar) {
    struct Case {
        std::string answer;
        bool panel;
        bool online;
        LabelColour local;
        LabelColour onlineColour;
        bool button;
    };
    // Versions are compared character by character with the local 2.57. "2.6" is newer because '6'
    // > '5', and "2.100" is older because '1' < '5'; the panel still appears for it, but in
    // reversed colours and without the button. An equal version hides the panel.
    const std::vector<Case> cases{
        {"2.57", false, false, LabelColour::Green, LabelColour::Green, false},
        {"2.58\r\n", true, true, LabelColour::Red, LabelColour::Green, true},
        {"2.100", true, true, LabelColour::Green, LabelColour::Red, false},  // "2.1" < "2.5" as text
        {"2.6", true, true, LabelColour::Red, LabelColour::Green, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // Cuts the query string off, leaving /services/update/getversion.php.
        server.Put(kQuery.substr(0, kQuery.find('?')), c.answer);
        // Each Make begins a new run, so the count starts again from 0.
        firstChecks = 0;
        Make();
        const base::UpdateBar bar = Check();
        EXPECT_EQ(bar.panelVisible, c.panel);
        EXPECT_EQ(bar.onlineVisible, c.online);
        // The line break after "2.58" must not reach the label.
        EXPECT_EQ(bar.onlineText, "Versiune Online: " + base::Trim(c.answer));
        EXPECT_EQ(bar.localText, "Versiune Tambo: 2.57");
        EXPECT_EQ(bar.localColour, c.local);
        EXPECT_EQ(bar.onlineColour, c.onlineColour);
        EXPECT_EQ(bar.downloadVisible, c.button);
        EXPECT_TRUE(bar.note.empty());
    }
    EXPECT_EQ(server.Requests().back(), kQuery);
    // A second check on the last object: the count was reset before its Make, so 1 after two
    // checks means the callback ran for the first alone.
    Check();
    EXPECT_EQ(firstChecks, 1) << "the first check of each run starts the DUK thread, and only the first";
    // The view is shared by all cases of this test, so messages of earlier cases can still be
    // found here.
    EXPECT_GE(view.IndexOf("Versiune noua disponibila: 2.58 (instalata: 2.57)"), 0);
    EXPECT_GE(view.IndexOf("Tambo Daisy este la zi (versiunea 2.57)"), 0);
}

TEST_F(SelfUpdateTest, AFailedQueryIsShownInRedAndTheNextTickTriesAgain) {
    Make();
    // Nothing published yet: the server answers 404.
    base::UpdateBar bar = Check();
    EXPECT_TRUE(bar.onlineVisible);
    EXPECT_EQ(bar.onlineColour, LabelColour::Red);
    // The reason follows the usual label prefix, in the place where the version would stand.
    EXPECT_EQ(bar.onlineText.rfind("Versiune Online: ", 0), 0u);
    EXPECT_NE(bar.onlineText.find("404"), std::string::npos) << bar.onlineText;
    EXPECT_FALSE(bar.downloadVisible);

    // No new Make here: the same object has to recover from its failure.
    server.Put("/services/update/getversion.php", "2.58");
    bar = Check();
    EXPECT_EQ(bar.onlineText, "Versiune Online: 2.58");
    EXPECT_EQ(bar.onlineColour, LabelColour::Green);
    EXPECT_TRUE(bar.downloadVisible);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(SelfUpdateTest, AnAnswerThatIsNotAVersionIsAFailure) {
    // Ways to miss the format: markup, a word after the number, no text, a dot at the start, a dot
    // at the end, and 304 characters, which is over the 256-byte limit.
    const std::vector<std::string> answers{"<html>Not found</html>",      "2.58 beta", "", ".2", "2.58.",
                                           "2.58" + std::string(300, '9')};
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        server.Put("/services/update/getversion.php", answer);
        Make();
        const base::UpdateBar bar = Check();
        EXPECT_EQ(bar.onlineColour, LabelColour::Red);
        EXPECT_FALSE(bar.downloadVisible);
        // A rejected answer must not appear as if 2.58 were on offer; the overlong answer is
        // exempt from this check.
        EXPECT_TRUE(bar.onlineText.find("2.58") == std::string::npos || answer.size() > 256)
            << bar.onlineText;
        // Even an empty answer needs a reason after the prefix.
        EXPECT_NE(bar.onlineText, "Versiune Online: ");
    }
}

TEST_F(SelfUpdateTest, WithoutAServerSettingNothingIsAskedAndTheBarSaysWhy) {
    settings.Get(base::keys::kUpdateServer).SetValue("");
    Make();
    const base::UpdateBar bar = Check();
    EXPECT_EQ(bar.onlineText, "Versiune Online: serverul de actualizari nu este setat (UPDATE_SERVER)");
    EXPECT_FALSE(bar.downloadVisible);
    EXPECT_TRUE(server.Requests().empty());
    // The callback for the first check runs even though no request went out.
    EXPECT_EQ(firstChecks, 1);

    // The object is not made again, so the setting has to be read at each check. A value that
    // brings its own path and query is turned down before any request.
    settings.Get(base::keys::kUpdateServer).SetValue("evil.example/x?");
    EXPECT_EQ(Check().onlineColour, LabelColour::Red);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SelfUpdateTest, AVerifiedDownloadIsSwappedInAndTheNewProgramStartedHidden) {
    // 600 KiB arrive in several blocks, which gives the progress bar values between its ends.
    const std::string newProgram = StandIn("2.58", 600 * 1024);
    server.Put("/services/update/getversion.php", "2.58");
    server.Publish(kDownload, newProgram, key);
    Make();
    ASSERT_TRUE(Check().downloadVisible);
    Download();

    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ(*restarted, Program());
    // EXPECT_TRUE keeps a mismatch from printing both programs in full.
    EXPECT_TRUE(ReadBytes(Program()) == newProgram);
    EXPECT_EQ(ReadBytes(programDir / "tambo_daisy.old"), kOriginal);
    EXPECT_FALSE(fs::exists(programDir / "tambo_daisy.new"));
    ASSERT_TRUE(tambo::testing::WaitForPath(programDir / "started-with", kWait));
    // The shell creates started-with before echo writes to it, so the file can exist and still be
    // empty; the content needs a wait of its own.
    ASSERT_TRUE(tambo::testing::WaitUntil(
        [&] { return ReadBytes(programDir / "started-with") == "AUTO_START_REZIDENT\n"; }, kWait));
    EXPECT_TRUE(view.Messages().empty()) << view.Messages().front();

    // The progress went from 0 through the blocks to 100, on the main thread's bar.
    std::vector<int> positions;
    for (const auto& bar : view.Bars()) {
        // Skips bars without progress and repeated values, so that only the steps remain.
        if (bar.progressVisible && (positions.empty() || positions.back() != bar.progress)) {
            positions.push_back(bar.progress);
        }
    }
    // At least one value between 0 and 100 is required; a jump from start to end would give just
    // two.
    ASSERT_GE(positions.size(), 3u);
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), 100);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_FALSE(Bar().progressVisible);
    EXPECT_GE(view.IndexOf("Versiunea 2.58 a fost instalata"), 0);
}

// What the server offers instead of a good program; nothing of it may take the program's place.
struct Refusal {
    std::string name;
    std::function<void(HttpsFileServer&, const TestSigningKey&)> publish;
    std::string message;      // the start of the message box
    std::string serverMode;   // how the server answers the download ("truncate", "error"), if not plainly
    bool withoutKey = false;  // the installation has no public key
};

// googletest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class SelfUpdateRefusalTest : public SelfUpdateTest, public ::testing::WithParamInterface<Refusal> {
  protected:
    // The server needs its modes when it is constructed, which is before the test body; googletest
    // has the parameter ready by then.
    SelfUpdateRefusalTest() : SelfUpdateTest(Options(GetParam())) {}

    static HttpsFileServerOptions Options(const Refusal& refusal) {
        HttpsFileServerOptions options;
        if (!refusal.serverMode.empty()) {
            // The mode is set for the download path alone, so the version query still works and
            // the test gets as far as the download.
            options.modes.emplace_back(std::string(kDownload), refusal.serverMode);
        }
        return options;
    }
};

TEST_P(SelfUpdateRefusalTest, LeavesTheProgramAsItWas) {
    server.Put("/services/update/getversion.php", "2.58");
    GetParam().publish(server, key);
    // Taken away before Make, so the object never sees a configured key.
    if (GetParam().withoutKey) {
        settings.Get(base::keys::kUpdatePublicKey).SetValue("");
    }
    Make();
    ASSERT_TRUE(Check().downloadVisible);
    Download();

    EXPECT_FALSE(restarted.has_value());
    EXPECT_EQ(ReadBytes(Program()), kOriginal);
    // The program is the only file left: no .new from the download and no .old from a swap.
    EXPECT_EQ(Names(programDir.Path()), std::vector<std::string>{"tambo_daisy"});
    ASSERT_EQ(view.Messages().size(), 1u);
    // rfind with position 0 matches only at the start, so a case can leave the end of the message
    // open.
    EXPECT_EQ(view.Messages()[0].rfind(GetParam().message, 0), 0u) << view.Messages()[0];
    const base::UpdateBar bar = Bar();
    EXPECT_TRUE(bar.downloadVisible) << "the button works again";
    EXPECT_FALSE(bar.progressVisible);
}

// The first three cases fail on the signature, the next two on the transfer and one on the missing
// key. The last three are correctly signed, so they get past that check and are refused for what
// happens when the downloaded program is run.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelfUpdateRefusalTest,
    ::testing::Values(
        Refusal{"WrongSignature",
                [](HttpsFileServer& s, const TestSigningKey& k) {
                    s.Put("/services/update/tambo_daisy", StandIn("2.58"));
                    // A real signature by the right key, but made over different bytes.
                    s.Put("/services/update/tambo_daisy.sig", k.Sign("other bytes"));
                },
                "Actualizare refuzata: semnatura nu este valida pentru tambo_daisy", "", false},
        Refusal{"SignedByAnotherKey",
                [](HttpsFileServer& s, const TestSigningKey&) {
                    // Signed with a key made on the spot, so the signature fits the file but not
                    // the key that the installation has.
                    s.Publish("/services/update/tambo_daisy", StandIn("2.58"), TestSigningKey());
                },
                "Actualizare refuzata: semnatura nu este valida pentru tambo_daisy", "", false},
        Refusal{"NotSigned",
                [](HttpsFileServer& s, const TestSigningKey&) {
                    s.Put("/services/update/tambo_daisy", StandIn("2.58"));
                },
                "Actualizare refuzata: semnatura nu este valida pentru tambo_daisy (lipseste", "", false},
        Refusal{"Truncated",
                [](HttpsFileServer& s, const TestSigningKey& k) {
                    // 200 KiB of padding leave the server a body to cut short.
                    s.Publish("/services/update/tambo_daisy", StandIn("2.58", 200 * 1024), k);
                },
                "Eroare download versiune noua:", "truncate", false},
        Refusal{"ServerError",
                [](HttpsFileServer& s, const TestSigningKey& k) {
                    s.Publish("/services/update/tambo_daisy", StandIn("2.58"), k);
                },
                "Eroare download versiune noua:", "error", false},
        Refusal{"NoKeyInstalled",
                [](HttpsFileServer& s, const TestSigningKey& k) {
                    s.Publish("/services/update/tambo_daisy", StandIn("2.58"), k);
                },
                "Actualizare refuzata: nu este configurata cheia publica", "", true},
        Refusal{"SaysAnotherVersion",
                [](HttpsFileServer& s, const TestSigningKey& k) {
                    // Newer than the announced 2.58 and refused all the same: the program must
                    // report exactly the version that was offered.
                    s.Publish("/services/update/tambo_daisy", StandIn("2.59"), k);
                },
                "Actualizare refuzata: programul descarcat are versiunea \"2.59\" in loc de 2.58", "", false},
        Refusal{"FailsToRun",
                [](HttpsFileServer& s, const TestSigningKey& k) {
                    // Prints the right version but exits with 3, so the output alone is not
                    // enough.
                    s.Publish("/services/update/tambo_daisy", StandIn("2.58", 0, 3), k);
                },
                "Actualizare refuzata: programul descarcat a iesit cu codul 3", "", false},
        Refusal{"NotAProgram",
                [](HttpsFileServer& s, const TestSigningKey& k) {
                    s.Publish("/services/update/tambo_daisy", std::string(4096, '\0'), k);
                },
                "Actualizare refuzata: programul descarcat", "", false}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
}  // namespace tambo::update

namespace tambo::update {
namespace {

// Serves the version query without an end, to show that the client stops by itself and does not
// wait for the answer to finish.
class SelfUpdateEndlessAnswerTest : public SelfUpdateTest {
  protected:
    SelfUpdateEndlessAnswerTest() : SelfUpdateTest(Endless()) {}
    static HttpsFileServerOptions Endless() {
        HttpsFileServerOptions options;
        // The mode is keyed by the whole request including the query string, unlike the Put in the
        // test.
        options.modes.emplace_back(std::string(kQuery), "endless");
        return options;
    }
};

TEST_F(SelfUpdateEndlessAnswerTest, AnEndlessAnswerIsCutOffAndShownAsAFailure) {
    server.Put("/services/update/getversion.php", "2.58");
    Make();
    const base::UpdateBar bar = Check();
    EXPECT_EQ(bar.onlineText, "Versiune Online: the answer is larger than 256 bytes");
    EXPECT_EQ(bar.onlineColour, LabelColour::Red);
    EXPECT_FALSE(bar.downloadVisible);
}

TEST_F(SelfUpdateTest, ASwapThatCannotBeDoneLeavesTheProgramAndSaysWhy) {
    // Something that cannot be removed stands where the old program is kept.
    fs::create_directories(programDir / "tambo_daisy.old" / "busy");
    // The folder at tambo_daisy.old is not empty, so a plain remove of it fails. Version,
    // signature and download are all in order, which leaves the swap as the only step that can go
    // wrong.
    server.Put("/services/update/getversion.php", "2.58");
    server.Publish(kDownload, StandIn("2.58"), key);
    Make();
    ASSERT_TRUE(Check().downloadVisible);
    Download();

    EXPECT_FALSE(restarted.has_value());
    EXPECT_EQ(ReadBytes(Program()), kOriginal);
    // The downloaded file is cleaned up after the failed swap too.
    EXPECT_FALSE(fs::exists(programDir / "tambo_daisy.new"));
    ASSERT_EQ(view.Messages().size(), 1u);
    EXPECT_EQ(view.Messages()[0].rfind("Actualizarea nu a putut inlocui programul: nu se poate sterge ", 0),
              0u)
        << view.Messages()[0];
}

TEST(SwapProgram, EveryFailedStepLeavesTheProgramInPlace) {
    TempDir dir;
    const fs::path program = dir / "tambo_daisy";
    const fs::path newFile = dir / "tambo_daisy.new";
    const fs::path oldFile = dir / "tambo_daisy.old";
    WriteBytes(program, "old program");
    std::string error;

    EXPECT_FALSE(SwapProgram(program, newFile, oldFile, error)) << "no new file";
    EXPECT_EQ(ReadBytes(program), "old program");

    WriteBytes(newFile, "new program");
    // The folder exists, so the program file is the only thing missing in the next call.
    fs::create_directories(dir / "elsewhere");
    EXPECT_FALSE(SwapProgram(dir / "elsewhere" / "missing", newFile, oldFile, error)) << "no program to keep";
    // The new file stays where it was, and no .old appears for a program that could not be kept.
    EXPECT_EQ(ReadBytes(newFile), "new program");
    EXPECT_FALSE(fs::exists(oldFile));

    // A copy left from an earlier update must not block the swap: "older program" gives way to
    // "old program".
    WriteBytes(oldFile, "older program");
    ASSERT_TRUE(SwapProgram(program, newFile, oldFile, error)) << error;
    EXPECT_EQ(ReadBytes(program), "new program");
    EXPECT_EQ(ReadBytes(oldFile), "old program");
    EXPECT_FALSE(fs::exists(newFile));
}

TEST(DetectUpdateMode, ThePackagesProgramOnlyChecksAndAProgramWithoutWindowsNeverApplies) {
    TempDir dir;
    TempDir dpkg;
    const fs::path program = dir / "tambo_daisy";
    WriteBytes(program, "program");
    EXPECT_EQ(DetectUpdateMode(program, false, dpkg.Path()), UpdateMode::Apply);
    EXPECT_EQ(DetectUpdateMode(program, true, dpkg.Path()), UpdateMode::CheckOnly);
    // The list holds one installed path per line. Once the program's own path is in it,
    // PackageManaged wins whatever the second argument says.
    WriteBytes(dpkg / "tambo-daisy.list", "/.\n/usr\n" + program.string() + "\n");
    EXPECT_EQ(DetectUpdateMode(program, false, dpkg.Path()), UpdateMode::PackageManaged);
    EXPECT_EQ(DetectUpdateMode(program, true, dpkg.Path()), UpdateMode::PackageManaged);
    // Same file name in another folder: the whole path has to match, so this copy does not count
    // as the package's.
    WriteBytes(dpkg / "tambo-daisy.list", "/usr/bin/tambo_daisy\n");
    EXPECT_EQ(DetectUpdateMode(program, false, dpkg.Path()), UpdateMode::Apply);
}

TEST_F(SelfUpdateTest, TheProgramOfThePackageChecksButNeverDownloads) {
    server.Put("/services/update/getversion.php", "2.58");
    // A complete, correctly signed update is on offer, so nothing but the mode can hold the
    // download back.
    server.Publish(kDownload, StandIn("2.58"), key);
    for (const UpdateMode mode : {UpdateMode::PackageManaged, UpdateMode::CheckOnly}) {
        Make(mode);
        const base::UpdateBar bar = Check();
        EXPECT_EQ(bar.onlineText, "Versiune Online: 2.58");
        EXPECT_EQ(bar.localColour, LabelColour::Red);
        EXPECT_FALSE(bar.downloadVisible);
        EXPECT_NE(
            bar.note.find(mode == UpdateMode::PackageManaged ? "managerul de pachete" : "fara ferestre"),
            std::string::npos)
            << bar.note;
        // Asked for although the button is hidden; the object itself has to ignore it.
        Download();
    }
    // Any other path here would mean that the program or its signature was fetched.
    for (const std::string& request : server.Requests()) {
        EXPECT_EQ(request, kQuery);
    }
    EXPECT_EQ(ReadBytes(Program()), kOriginal);
    EXPECT_GE(view.IndexOf(
                  "Versiune noua disponibila: 2.58 (instalata: 2.57). Tambo Daisy este instalat din pachet"),
              0);
}

}  // namespace
}  // namespace tambo::update
