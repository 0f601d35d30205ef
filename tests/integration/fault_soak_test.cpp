// Receipts and cash-ins through the scan folder and the HTTP API while the register's line
// misbehaves at random (seeded), runs out of paper before and after commands, and the program is
// killed (SIGKILL) at random moments and started again. A third of the file jobs share one name,
// each written over the one before while that one runs, and halfway the job folders are swapped
// for links into the application folder for a while. Afterwards the register's ledger must hold
// every job exactly once, and nothing was written through the links.
//
// TAMBO_SOAK_JOBS sets the number of jobs (default 40), TAMBO_SOAK_SEED the seed (default 1);
// TAMBO_SOAK_DUMP names a file for every frame the register got and what the programs printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "headless_fixture.h"

namespace tambo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using emulator::Fault;
using testing::ReadBytes;
using testing::WaitUntil;

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

std::string Cents(int cents) {
    const std::string fraction = std::to_string(cents % 100);
    return std::to_string(cents / 100) + "." + (fraction.size() == 1 ? "0" : "") + fraction;
}

struct SoakJob {
    int index = 0;
    bool viaHttp = false;
    bool cash = false;
    std::string marker;  // the total of a receipt, the amount of a cash-in
    std::vector<std::string> lines;
    std::string file;       // name in the scan folder; for HTTP known once a request was answered
    bool sameName = false;  // one of the file jobs that all use kSameName
    bool submitted = false;
    bool finished = false;
};

constexpr const char* kSameName = "bon.txt";

class FaultSoakTest : public testing::HeadlessFixture {
  protected:
    static constexpr size_t kInFlight = 4;

    emulator::RandomFaults Faults() const {
        emulator::RandomFaults f;
        f.silence = 0.02;
        f.lostAnswer = 0.03;
        f.lateAnswer = 0.03;
        f.nak = 0.03;
        f.synBurst = 0.03;
        f.badChecksum = 0.03;
        f.paperOutBefore = 0.01;
        f.paperOutAfter = 0.01;
        f.notAllowed = 0.015;
        f.notInPcMode = 0.01;
        f.disconnect = 0.01;
        return f;
    }

    SoakJob MakeJob(int index, std::mt19937& rng) const {
        SoakJob job;
        job.index = index;
        job.viaHttp = rng() % 2 == 0;
        job.cash = rng() % 8 == 0;
        if (job.cash) {
            job.marker = std::to_string(100 + index) + ".00";
            job.lines = {"I,1,______,_,__;0;" + job.marker};
        } else {
            // One article for all, so the register's article list (read at every start) stays
            // short; the price tells the receipts apart.
            const std::string price = Cents(100 + index);
            job.marker = Cents(125 + index);
            job.lines = {S + "Soak;" + price + ";1;1;1;1;0;0;buc", S + "Paine;0.25;1;1;1;1;0;0;buc",
                         T + "0;" + job.marker + ";;;;"};
        }
        if (!job.viaHttp) {
            // Many sales programs write every receipt under one name.
            job.sameName = !job.cash && rng() % 3 == 0;
            job.file = job.sameName ? kSameName : "soak-" + std::to_string(index) + ".bon";
        }
        return job;
    }

    // One attempt; a request the program never answered (killed, not ready) is tried again later
    // with the same key, which must bring back the same job.
    void TrySubmit(SoakJob& job) {
        if (!job.viaHttp) {
            DropJob(job.file, job.lines);
            job.submitted = true;
            return;
        }
        std::string body = R"({"syntax":"fprint","idempotency_key":"soak-)" + std::to_string(job.index) +
                           R"(","commands":[)";
        for (size_t i = 0; i < job.lines.size(); ++i) {
            body += (i == 0 ? "\"" : ",\"") + job.lines[i] + "\"";
        }
        body += "]}";
        httplib::Client client("127.0.0.1", httpPort);
        client.set_connection_timeout(1s);
        client.set_read_timeout(5s);
        const auto reply = client.Post("/api/v1/print", body, "application/json");
        ++httpAttempts;
        if (!reply || reply->status == 409) {
            return;
        }
        ASSERT_EQ(reply->status, 200) << reply->body;
        const std::string prefix = "{\"ok\":true,\"job_id\":\"";
        ASSERT_EQ(reply->body.rfind(prefix, 0), 0u) << reply->body;
        const std::string id =
            reply->body.substr(prefix.size(), reply->body.find('"', prefix.size()) - prefix.size());
        if (!job.file.empty()) {
            EXPECT_EQ(job.file, id + ".bon") << "the same key must bring back the same job";
        }
        job.file = id + ".bon";
        job.submitted = true;
    }

    // printedTotals: the totals of the register's fiscal receipts so far.
    bool Filed(const SoakJob& job, const std::set<std::string>& printedTotals) const {
        std::error_code ec;
        if (job.sameName) {
            return printedTotals.count(job.marker) != 0;  // its name is reused by the next one
        }
        return fs::exists(scan / "BonOK" / job.file, ec) || fs::exists(scan / "BonERR" / job.file, ec);
    }

    std::set<std::string> PrintedTotals() const {
        std::set<std::string> totals;
        for (const auto& entry : LedgerOf("fiscal")) {
            totals.insert(entry.total);
        }
        return totals;
    }

    // A job of the shared name goes in only once the one before it was taken by the driver: it is
    // written over a job that runs, never over one that waits.
    bool CanSubmit(const SoakJob& job) const {
        std::error_code ec;
        return !job.sameName || !fs::exists(scan / kSameName, ec);
    }

    // Halfway: BonOK, BonERR and BonANSWER become links into the application folder (each swapped
    // in one step), until the program said it refuses them; then the folders come back.
    void SwapJobFoldersForLinks() {
        const char* folders[] = {"BonOK", "BonERR", "BonANSWER"};
        const auto exchange = [&](const fs::path& a, const fs::path& b) {
            ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a;
        };
        for (const char* folder : folders) {
            fs::create_directory_symlink(dir.Path(), scan / (std::string(folder) + ".link"));
            exchange(scan / folder, scan / (std::string(folder) + ".link"));
        }
        ASSERT_TRUE(program->WaitForOutput("este o legatura (link), nu un folder", 60s)) << program->Output();
        for (const char* folder : folders) {
            exchange(scan / folder, scan / (std::string(folder) + ".link"));
            fs::remove(scan / (std::string(folder) + ".link"));
        }
        swapped = true;
    }

    std::string Unfinished() const {
        std::string text;
        for (const auto& job : jobs) {
            if (!job.finished) {
                text += std::to_string(job.index) + (job.submitted ? " submitted " : " not submitted ") +
                        job.file + " " + job.marker + "; ";
            }
        }
        return text;
    }

    size_t InFlight() const {
        return static_cast<size_t>(std::count_if(
            jobs.begin(), jobs.end(), [](const SoakJob& j) { return j.submitted && !j.finished; }));
    }

    bool MarkFinished() {
        bool any = false;
        const std::set<std::string> printed = PrintedTotals();
        for (auto& job : jobs) {
            if (job.submitted && !job.finished && Filed(job, printed)) {
                job.finished = true;
                any = true;
            }
        }
        return any;
    }

    // The register's start-up reads take over a hundred requests, which a line this bad would
    // never let through; the faults hit the jobs, the kills and the settling after a kill.
    void StartUnderFaults() {
        CollectFaults();
        emu.ClearRandomFaults();
        StartProgram();
        emulator::RandomFaults f = Faults();
        f.seed = static_cast<std::uint32_t>(seed * 1000 + kills);
        emu.SetRandomFaults(f);
    }

    void CollectFaults() {
        for (const Fault f : emu.FaultLog()) {
            ++faults[f];
        }
    }

    void Restart() {
        history += program->Output() + "---- killed\n";
        program->Kill();
        ++kills;
        StartUnderFaults();
    }

    void Report(Clock::duration elapsed) const {
        const auto count = [&](auto pred) { return std::count_if(jobs.begin(), jobs.end(), pred); };
        const std::set<std::string> printed = PrintedTotals();
        std::cout << "soak: seed " << seed << ", " << jobs.size() << " jobs ("
                  << count([](const SoakJob& j) { return j.viaHttp; }) << " over HTTP, "
                  << count([](const SoakJob& j) { return j.cash; }) << " cash-ins), " << kills << " kills, "
                  << httpAttempts << " HTTP attempts, "
                  << std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() << " s\n"
                  << "soak: filed OK " << count([&](const SoakJob& j) {
                         return j.sameName ? Filed(j, printed) : InFolder(j, "BonOK");
                     })
                  << ", ERR " << count([&](const SoakJob& j) { return !j.sameName && InFolder(j, "BonERR"); })
                  << "; cancelled receipts " << LedgerOf("cancelled").size() << "; "
                  << count([](const SoakJob& j) { return j.sameName; }) << " file jobs named " << kSameName
                  << "\nsoak: requests by fault:";
        static const char* const kNames[] = {"none",        "silence", "lost",    "late",
                                             "nak",         "syn",     "bad-bcc", "paper-before",
                                             "paper-after", "key11",   "key26",   "disconnect"};
        for (const auto& [fault, n] : faults) {
            std::cout << " " << kNames[static_cast<int>(fault)] << "=" << n;
        }
        std::cout << std::endl;
        for (const auto& job : jobs) {
            if (InFolder(job, "BonERR")) {
                std::string reason;
                for (const auto& line : base::SplitLines(ReadBytes(scan / "BonERR" / job.file))) {
                    if (line.rfind('#', 0) == 0) {
                        reason += line.substr(1) + " ";
                    }
                }
                std::cout << "soak: failed " << job.file << ": " << reason << "\n";
            }
        }
    }

    bool InFolder(const SoakJob& job, const char* folder) const {
        std::error_code ec;
        return fs::exists(scan / folder / job.file, ec);
    }

    // What the programs said about one job, for a failure message.
    std::string LinesAbout(const std::string& file) const {
        std::string out;
        std::string all = history + program->Output();
        const std::string stem = file.substr(0, file.rfind('.'));
        for (const auto& line : base::SplitLines(all)) {
            if (line.find(stem) != std::string::npos || line.find("killed") != std::string::npos) {
                out += line + "\n";
            }
        }
        return out;
    }

    std::string LedgerText() const {
        std::string out;
        for (const auto& e : emu.Ledger()) {
            out += e.kind + " " + std::to_string(e.number) + " " + e.total + ":";
            for (const auto& line : e.lines) {
                out += " | " + line;
            }
            out += "\n";
        }
        return out;
    }

    void CheckLedger() const {
        std::map<std::string, std::vector<emulator::LedgerEntry>> receipts;  // by total
        for (const auto& entry : LedgerOf("fiscal")) {
            receipts[entry.total].push_back(entry);
        }
        std::map<std::string, int> cashIns;
        for (const auto& entry : LedgerOf("cash_in")) {
            ++cashIns[entry.total];
        }
        const auto lastSameName =
            std::find_if(jobs.rbegin(), jobs.rend(), [](const SoakJob& j) { return j.sameName; });
        for (const auto& job : jobs) {
            if (job.sameName) {
                // Each once; the folders and the answer under the name are the last one's.
                const auto found = receipts.find(job.marker);
                EXPECT_EQ(found == receipts.end() ? 0u : found->second.size(), 1u)
                    << job.index << " " << job.file << " receipt " << job.marker << "\n"
                    << LinesAbout(job.file) << LedgerText();
                if (&job == &*lastSameName && found != receipts.end()) {
                    // Printed is not yet filed: its answer and the move come right after the close.
                    EXPECT_TRUE(testing::WaitUntil(
                        [&] {
                            return ReadBytes(scan / "BonOK" / job.file).find(job.marker) != std::string::npos;
                        },
                        30s));
                    EXPECT_NE(ReadBytes(scan / "BonANSWER" / job.file)
                                  .find("\r\nnFNum=" + std::to_string(found->second.front().number) + "\r\n"),
                              std::string::npos);
                }
                continue;
            }
            const bool ok = InFolder(job, "BonOK");
            EXPECT_NE(ok, InFolder(job, "BonERR"))
                << job.file << " must be in exactly one of BonOK and BonERR";
            EXPECT_FALSE(fs::exists(scan / job.file)) << job.file << " left in the scan folder";
            const std::string answer = ReadBytes(scan / "BonANSWER" / job.file);
            if (job.cash) {
                EXPECT_EQ(cashIns[job.marker], ok ? 1 : 0) << job.file << " cash-in " << job.marker << "\n"
                                                           << answer << "\n"
                                                           << LinesAbout(job.file) << LedgerText();
                if (ok) {
                    EXPECT_NE(answer.find("CommandName=receipt_CashIn_CashOut\r\nCode=P\r\n"),
                              std::string::npos)
                        << job.file << ": " << answer;
                }
                continue;
            }
            const auto found = receipts.find(job.marker);
            const size_t printed = found == receipts.end() ? 0 : found->second.size();
            EXPECT_EQ(printed, ok ? 1u : 0u) << job.file << " receipt " << job.marker << "\n"
                                             << answer << "\n"
                                             << LinesAbout(job.file) << LedgerText();
            if (ok && printed == 1) {
                EXPECT_NE(answer.find("\r\nnFNum=" + std::to_string(found->second.front().number) + "\r\n"),
                          std::string::npos)
                    << job.file << ": " << answer;
            }
        }
        EXPECT_FALSE(emu.ReceiptOpen()) << "a receipt was left open";
        EXPECT_TRUE(swapped) << "the job folders were never swapped for links";
        // Whatever went through a link would have landed in the application folder.
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".bon") || name == kSameName) << name << " written through a link";
        }
        // A frame answered from the register's memory of another frame of its command is taken
        // for done without running; every such repeat must be the same frame again.
        for (const auto& f : emu.Received()) {
            EXPECT_FALSE(f.answeredForAnother) << "SEQ " << f.sequence << " CMD " << f.command << " "
                                               << f.data << " got another frame's answer";
        }
    }

    // Every frame and what the programs printed: to TAMBO_SOAK_DUMP, or after a failure to
    // "fault_soak_failure.txt" in the working folder, since a failure is rare and timing-bound.
    void TearDown() override {
        const char* named = std::getenv("TAMBO_SOAK_DUMP");
        if (named != nullptr || HasFailure()) {
            std::ofstream dump(named != nullptr ? named : "fault_soak_failure.txt");
            for (const auto& f : emu.Received()) {
                dump << f.sequence << " " << f.command << " " << (f.repeated ? "R" : "-")
                     << (f.executed ? "X" : "-") << (f.answeredForAnother ? "!" : "") << " " << f.data
                     << "\n";
            }
            dump << history << (program ? program->Output() : std::string());
        }
    }

    bool swapped = false;
    int seed = EnvInt("TAMBO_SOAK_SEED", 1);
    std::vector<SoakJob> jobs;
    int kills = 0;
    int httpAttempts = 0;
    std::map<Fault, int> faults;
    std::string history;  // output of the programs killed so far
};

TEST_F(FaultSoakTest, EveryJobFiledOnceUnderRandomFaultsAndKills) {
    const int count = std::max(1, EnvInt("TAMBO_SOAK_JOBS", 40));
    std::mt19937 rng(static_cast<std::uint32_t>(seed));
    for (int i = 0; i < count; ++i) {
        jobs.push_back(MakeJob(i, rng));
    }
    fs::create_directories(scan);
    // The articles every job sells are programmed once, on a good line: a new article refused by a
    // fault fails its job before anything prints, which would leave a job of the shared name with
    // no trace of its own.
    StartProgram();
    if (HasFatalFailure()) {
        return;
    }
    DropJob("warmup.bon",
            {S + "Soak;50.00;1;1;1;1;0;0;buc", S + "Paine;0.25;1;1;1;1;0;0;buc", T + "0;50.25;;;;"});
    ASSERT_TRUE(testing::WaitForPath(scan / "BonOK" / "warmup.bon", 60s)) << program->Output();
    history += program->Output() + "---- killed\n";
    program->Kill();
    StartUnderFaults();
    if (HasFatalFailure()) {
        return;
    }

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(60 + 6 * count);
    std::uniform_int_distribution<int> killAfterMs(500, 6000);
    auto nextKill = Clock::now() + std::chrono::milliseconds(killAfterMs(rng));
    auto lastProgress = Clock::now();
    size_t next = 0;
    while (std::any_of(jobs.begin(), jobs.end(), [](const SoakJob& j) { return !j.finished; })) {
        ASSERT_LT(Clock::now(), deadline) << "jobs still waiting: " << Unfinished() << "\nprogram output:\n"
                                          << program->Output() << LedgerText();
        for (auto& job : jobs) {
            if (job.viaHttp && !job.submitted && &job - jobs.data() < static_cast<std::ptrdiff_t>(next)) {
                TrySubmit(job);  // a request that was not answered before
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
        if (next < jobs.size() && InFlight() < kInFlight && CanSubmit(jobs[next])) {
            TrySubmit(jobs[next++]);
            if (HasFatalFailure()) {
                return;
            }
        }
        if (!swapped && next >= jobs.size() / 2) {
            SwapJobFoldersForLinks();
            if (HasFatalFailure()) {
                return;
            }
        }
        if (Clock::now() >= nextKill && next < jobs.size()) {
            Restart();
            if (HasFatalFailure()) {
                return;
            }
            nextKill = Clock::now() + std::chrono::milliseconds(killAfterMs(rng));
        }
        bool progressed = false;
        WaitUntil(
            [&] {
                progressed = progressed || MarkFinished();
                return progressed || Clock::now() >= nextKill;
            },
            200ms);
        if (progressed) {
            lastProgress = Clock::now();
        }
        // No job ended for two minutes while the register is plainly free: one is lost.
        ASSERT_LT(Clock::now() - lastProgress, 120s)
            << "no job ended for two minutes: " << Unfinished() << "\n"
            << program->Output() << LedgerText();
    }
    const auto elapsed = Clock::now() - start;
    CollectFaults();
    emu.ClearRandomFaults();
    Report(elapsed);
    CheckLedger();
}

}  // namespace
}  // namespace tambo
