// GET /metrics of the running headless program: jobs, queues and the register's conditions as a
// shop's Prometheus would see them, exchange failures made by a faulty line, a scrape that never
// reaches the register, and the output accepted by promtool.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>

#include "headless_fixture.h"

namespace tambo::testing {
namespace {

using namespace std::chrono_literals;

// The tests start the program against the emulated register, cause something by a dropped job
// file, an HTTP request or a setting of the emulator, and read the effect from a scrape. Scrape
// fetches the text, Samples turns it into a map keyed by each sample's own text, and Value and
// WaitForValue join the two for a single sample. A map is a snapshot of one scrape, so a test has
// to scrape again after a step whose effect it wants to see.
class MetricsTest : public HeadlessFixture {
  protected:
    // The exposition, or an empty text (and a failure) when none came.
    std::string Scrape() {
        // The port is read at each call because a test may restart the program on another one.
        httplib::Client client("127.0.0.1", httpPort);
        client.set_read_timeout(30s);
        const auto res = client.Get("/metrics");
        // The result is tested first because it holds no response when the exchange itself failed.
        // The empty text returned then parses to no samples, so Value gives nullopt.
        if (!res || res->status != 200) {
            // A fatal ASSERT works only in a function returning void, so the failure is recorded
            // here and the method returns by itself.
            ADD_FAILURE() << "no metrics: " << (res ? res->body : std::string("no answer"));
            return {};
        }
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        return res->body;
    }

    // Every sample by its name and labels as written ("name{a=\"b\"}").
    static std::map<std::string, double> Samples(const std::string& text) {
        std::map<std::string, double> samples;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // The last space parts the value from the rest, since a label's value may hold spaces
            // too. This relies on samples written without a trailing timestamp, which would be
            // taken for the value.
            const size_t space = line.rfind(' ');
            if (line.empty() || line[0] == '#' || space == std::string::npos) {
                continue;
            }
            // The line tambo_jobs_queued{source="file"} 1 becomes that name with its labels as the
            // key and 1 as the value. A sample written twice keeps its later value, and std::stod
            // throws on a value that is not a number.
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
        return samples;
    }

    // Scrapes anew at each call, so two calls may see different moments. The optional tells an
    // absent sample from one at 0, which indexing the map cannot do.
    std::optional<double> Value(const std::string& sample) {
        const auto samples = Samples(Scrape());
        const auto it = samples.find(sample);
        return it == samples.end() ? std::nullopt : std::optional<double>(it->second);
    }

    // An absent sample is simply unequal, so the wait goes on until it appears. Exact comparison
    // suits the 0 and 1 values waited for here. Each try is a whole scrape, and one that fails
    // marks the test as failed even if a later try finds the value.
    bool WaitForValue(const std::string& sample, double value) {
        return WaitUntil([&] { return Value(sample) == value; }, 30s);
    }

    // Returns the job's id, to which callers add ".bon" to find the filed job in BonOK. The
    // article goes into the JSON and the command as it stands, so it must hold no quote, backslash
    // or semicolon.
    std::string PostReceipt(const std::string& article) {
        httplib::Client client("127.0.0.1", httpPort);
        client.set_read_timeout(30s);
        const auto res = client.Post("/api/v1/print",
                                     R"({"syntax":"fprint","commands":[")" + S + article +
                                         R"(;1.00;1;1;1;1;0;0;buc",")" + T + R"(0;1.00;;;;"]})",
                                     "application/json");
        if (!res || res->status != 200) {
            ADD_FAILURE() << "print refused: " << (res ? res->body : std::string("no answer"));
            return {};
        }
        // The id is cut out as text: in {"job_id":"abc"} the start lands on the a and the next
        // quote ends it after three characters. The answer must therefore spell the key just so,
        // with no space after the colon.
        const std::string key = "\"job_id\":\"";
        const size_t at = res->body.find(key) + key.size();
        return res->body.substr(at, res->body.find('"', at) - at);
    }

    // Gives 0 when no answer came and does not fail the test, because it is also called while the
    // line is made faulty.
    int GetDevice() {
        httplib::Client client("127.0.0.1", httpPort);
        client.set_read_timeout(30s);
        const auto res = client.Get("/api/v1/device");
        return res ? res->status : 0;
    }
};

TEST_F(MetricsTest, JobsAreCountedBySourceAndOutcomeWithTheirTimes) {
    StartProgram();
    // Indexing the map adds a missing key with 0, so the map cannot be const, and an expected 0
    // reads the same for an absent sample and one at 0.
    auto samples = Samples(Scrape());
    EXPECT_EQ(samples[R"(tambo_jobs_total{source="file",outcome="printed"})"], 0);
    EXPECT_EQ(samples[R"(tambo_register_status_known)"], 1) << "the scan thread's start-up was answered";
    EXPECT_EQ(samples[R"(tambo_register_condition{condition="printing_allowed"})"], 1);

    // Each job is waited for until it is filed before the next one is sent, so the second scrape
    // comes after all three outcomes.
    const std::string job = PostReceipt("Paine");
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / (job + ".bon"), 30s)) << program->Output();
    DropJob("a.bon", {S + "Lapte;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "a.bon", 30s)) << program->Output();
    DropJob("bad.bon", {S + "Paine;2.00;1;1;1;1;0;0;buc", "58,+1*0.000,0@1.00$0", T + "0;2.00;;;;"});
    ASSERT_TRUE(WaitForPath(scan / "BonERR" / "bad.bon", 30s)) << program->Output();

    samples = Samples(Scrape());
    EXPECT_EQ(samples[R"(tambo_jobs_total{source="http",outcome="printed"})"], 1);
    EXPECT_EQ(samples[R"(tambo_jobs_total{source="file",outcome="printed"})"], 1);
    EXPECT_EQ(samples[R"(tambo_jobs_total{source="file",outcome="failed"})"], 1);
    EXPECT_EQ(samples[R"(tambo_jobs_total{source="http",outcome="failed"})"], 0);
    EXPECT_EQ(samples[R"(tambo_jobs_unfiled_total{source="file"})"], 0);
    // Both a.bon and bad.bon were picked up: a job that fails later counts here as well.
    EXPECT_EQ(samples[R"(tambo_job_pickup_seconds_count{source="file"})"], 2);
    EXPECT_EQ(samples[R"(tambo_job_duration_seconds_count{source="http"})"], 1);
    // Histogram buckets are cumulative, so the +Inf one must equal the count above.
    EXPECT_EQ(samples[R"(tambo_job_duration_seconds_bucket{source="http",le="+Inf"})"], 1);
    // The jobs were picked up within the test's waits, not counted from some old file time.
    EXPECT_LT(samples[R"(tambo_job_pickup_seconds_sum{source="file"})"], 60);
    EXPECT_GT(samples[R"(tambo_job_duration_seconds_sum{source="file"})"], 0);
    EXPECT_GT(samples["tambo_register_exchanges_total"], 10);
    EXPECT_EQ(samples[R"(tambo_jobs_queued{source="file"})"], 0);
    // Every frame the register got is one exchange, the new link's first (its sync) included.
    double counted = 0;
    // The two numbers are read one after the other and a frame may arrive in between, so they are
    // compared until they meet. The last scraped number is kept outside the lambda for the failure
    // message.
    EXPECT_TRUE(WaitUntil(
        [&] {
            counted = Samples(Scrape())["tambo_register_exchanges_total"];
            return counted == static_cast<double>(emu.Received().size());
        },
        10s))
        << counted << " counted, " << emu.Received().size() << " received";
}

TEST_F(MetricsTest, PaperOutShowsAsAConditionAnEventAndAWaitingJob) {
    StartProgram();
    std::filesystem::create_directory(scan / "folder.bon");
    // The link leads to a regular file that exists, so a check that follows links would take it
    // for a job.
    std::filesystem::create_symlink(dir / "settings.ini", scan / "link.bon");
    // The paper must be out before the job is dropped, or the receipt could print at once.
    emu.SetPaperOut(true);
    DropJob("held.bon", {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    ASSERT_TRUE(WaitForValue(R"(tambo_register_condition{condition="paper_out"})", 1)) << program->Output();
    // Held over two passes, each reading the register's status again.
    ASSERT_TRUE(program->WaitForOutput("(Driver) ERROR ErrorCode:EndOfPaper", 30s, 2)) << program->Output();
    auto samples = Samples(Scrape());
    // Paper out has been met on two passes by now, yet this stays 1: it counts the change into the
    // condition, not the readings.
    EXPECT_EQ(samples["tambo_register_paper_out_events_total"], 1);
    // Only the job: a folder or a link with a job's name is never one.
    EXPECT_EQ(samples[R"(tambo_jobs_queued{source="file"})"], 1);
    EXPECT_EQ(samples[R"(tambo_jobs_total{source="file",outcome="printed"})"], 0);

    emu.SetPaperOut(false);
    // Nothing is dropped again: the waiting file itself has to be printed and filed.
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "held.bon", 60s)) << program->Output();
    ASSERT_TRUE(WaitForValue(R"(tambo_register_condition{condition="paper_out"})", 0));
    samples = Samples(Scrape());
    EXPECT_EQ(samples["tambo_register_paper_out_events_total"], 1) << "one roll ran out once";
    EXPECT_EQ(samples[R"(tambo_jobs_queued{source="file"})"], 0);
    EXPECT_EQ(samples[R"(tambo_jobs_total{source="file",outcome="printed"})"], 1);
    // It waited for the paper, so its pickup counts the wait.
    EXPECT_EQ(samples[R"(tambo_job_pickup_seconds_count{source="file"})"], 1);
}

TEST_F(MetricsTest, ExchangeFailuresAreCountedByKind) {
    // One way to spoil an exchange. The kind is the label of the counter that must rise, and set
    // and clear enclose a single device request.
    struct Fault {
        const char* kind;
        std::function<void(emulator::Emulator&)> set;
        std::function<void(emulator::Emulator&)> clear;
    };
    const Fault faults[] = {
        {"nak", [](emulator::Emulator& e) { e.SetNak(1); }, [](emulator::Emulator& e) { e.SetNak(0); }},
        // Every repeat of the request goes unanswered.
        {"timeout", [](emulator::Emulator& e) { e.SetSilent(3); },
         [](emulator::Emulator& e) { e.SetSilent(0); }},
        {"bad_frame", [](emulator::Emulator& e) { e.SetCorruptChecksum(1); },
         [](emulator::Emulator& e) { e.SetCorruptChecksum(0); }},
        {"refused", [](emulator::Emulator& e) { e.SetNotAllowed(90, true); },
         [](emulator::Emulator& e) { e.SetNotAllowed(90, false); }},
    };
    StartProgram();
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.kind);
        const std::string sample =
            std::string(R"(tambo_register_exchange_failures_total{kind=")") + fault.kind + "\"}";
        // The faults share one run of the program, so each counter is compared with its own
        // earlier value, an absent sample taken as 0.
        const double before = Value(sample).value_or(0);
        fault.set(emu);
        // The status is ignored, since repeating the request may still bring an answer; what
        // matters is that the failure was counted.
        GetDevice();
        fault.clear(emu);
        // At least one more, not exactly one, because one device request may meet the fault in
        // several exchanges.
        EXPECT_GE(Value(sample).value_or(0), before + 1) << Scrape();
        EXPECT_EQ(GetDevice(), 200) << "the line works again";
    }
    EXPECT_FALSE(Value(R"(tambo_register_exchange_failures_total{kind="other"})").has_value()) << Scrape();
}

TEST_F(MetricsTest, AScrapeNeverTalksToTheRegister) {
    StartProgram();
    const std::string job = PostReceipt("Paine");
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / (job + ".bon"), 30s)) << program->Output();
    // Counted only after the receipt is filed, or its remaining frames would be put down to the
    // scrapes.
    const size_t frames = emu.Received().size();
    // ASSERT ends the loop at the first failed scrape, where 20 timeouts of 30 s would take ten
    // minutes.
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(Scrape().empty());
    }
    EXPECT_EQ(emu.Received().size(), frames);

    // Nor waits for it: a register that stopped answering still leaves the scrape free.
    emu.SetSilent(-1);
    DropJob("stuck.bon", {S + "Paine;1.00;1;1;1;1;0;0;buc", T + "0;1.00;;;;"});
    // A frame beyond the earlier count shows that the program has begun to talk to the silent
    // register, so the next scrape falls into its wait.
    ASSERT_TRUE(WaitUntil([&] { return emu.Received().size() > frames; }, 30s));
    EXPECT_EQ(Value(R"(tambo_jobs_queued{source="file"})"), 1);
    emu.SetSilent(0);
}

TEST_F(MetricsTest, TheLastZReportAndTheMailQueueAreReadFromTheFolders) {
    StartProgram();
    // Absent rather than 0, as 0 seconds would mean a report printed just now.
    EXPECT_FALSE(Value("tambo_seconds_since_last_z_report").has_value()) << "no Z printed yet";
    const std::filesystem::path waiting = dir / "Mail" / "OutBox" / "Z_000007";
    std::filesystem::create_directories(waiting);
    WriteBytes(waiting / "in_work", "");  // still being written: the sender leaves it
    // The length counts the waiting folder even though it is not ready to be sent.
    EXPECT_EQ(Value("tambo_mail_queue_length"), 1);

    const auto before = std::chrono::system_clock::now();
    DropJob("z.bon", {"Z,1,______,_,__;1;"});
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / "z.bon", 60s)) << program->Output();
    const auto after = std::chrono::system_clock::now();
    const auto unixSeconds = [](auto time) {
        return static_cast<double>(
            std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
    };
    auto samples = Samples(Scrape());
    // Seconds are cut to whole numbers: a start at 1000.9 gives 1000, and any stamp from 999 on
    // passes. The slack of one second on each side absorbs such rounding.
    EXPECT_GE(samples["tambo_last_z_report_timestamp_seconds"], unixSeconds(before) - 1);
    EXPECT_LE(samples["tambo_last_z_report_timestamp_seconds"], unixSeconds(after) + 1);
    EXPECT_LT(samples["tambo_seconds_since_last_z_report"], 120);

    // Known again after a restart, unlike the counters.
    program->Signal(SIGTERM);
    // The first run must have ended before the second starts, as both use the same folders and
    // register.
    ASSERT_EQ(program->WaitForExit(60s), 0) << program->Output();
    // Stored in the fixture's field because Scrape takes the port from there.
    httpPort = FreeLoopbackPort();
    program = Launch(httpPort);
    ASSERT_TRUE(program->WaitForOutput("Scanning active", 60s)) << program->Output();
    samples = Samples(Scrape());
    EXPECT_GE(samples["tambo_last_z_report_timestamp_seconds"], unixSeconds(before) - 1);
    EXPECT_EQ(samples[R"(tambo_jobs_total{source="file",outcome="printed"})"], 0);
}

TEST_F(MetricsTest, PromtoolAcceptsTheExposition) {
    StartProgram();
    const std::string job = PostReceipt("Paine");
    ASSERT_TRUE(WaitForPath(scan / "BonOK" / (job + ".bon"), 30s)) << program->Output();
    // A failed exchange before the scrape puts a failure sample into the text, so promtool checks
    // that metric too.
    emu.SetNak(1);
    GetDevice();
    const std::filesystem::path text = dir / "metrics.txt";
    WriteBytes(text, Scrape());
    const std::filesystem::path out = dir / "promtool.txt";
    // promtool reads the text from standard input. The single quotes keep a path with spaces
    // whole, and 2>&1 stands after the file so that error messages land in it too and can be
    // shown.
    const std::string command =
        "promtool check metrics < '" + text.string() + "' > '" + out.string() + "' 2>&1";
    // Without promtool installed the shell returns a non-zero status, so the test fails rather
    // than passing unchecked.
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(out) << "\n" << ReadBytes(text);
}

}  // namespace
}  // namespace tambo::testing
