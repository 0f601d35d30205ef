// Receipt conversion without device traffic: the article lookup answers from memory, so what is
// measured is the text and money work of the driver.
//  - BM_ConvertFPrintLines: lines per second through ConvertFPrintLine (target >= 500,000/s).
//  - BM_PrepareJobLines1000: the whole pre-pass over a 1,000-line job (target < 10 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

#include "base/clock.h"
#include "base/logging.h"
#include "base/settings.h"
#include "receipt/fprint.h"
#include "receipt/job_runner.h"

namespace {

using namespace tambo;

// Both benchmarks build a Rig, a device session whose article lookup is the map here and whose VAT
// table is filled by hand, on a port that the Rig never opens. One converts single lines in
// rotation, the other hands a whole job to the job runner. The map lives as long as its Rig, so an
// article name is new only the first time and later iterations measure the lookup of known names.
class MemoryArticles : public receipt::ArticleLookup {
  public:
    bool FindOrProgramArticle(receipt::DeviceSession&, const std::string& name, const std::string&,
                              const std::string&, int& article, std::string&) override {
        // The size is read before the insertion, so new names are numbered 1, 2, 3 and so on. For
        // a known name try_emplace changes nothing and the old number is returned.
        auto [it, added] = m_numbers.try_emplace(name, static_cast<int>(m_numbers.size()) + 1);
        article = it->second;
        return true;
    }

  private:
    std::map<std::string, int> m_numbers;
};

struct Rig {
    // The comma expression creates the folder before the logger receives its path.
    Rig()
        : folder(std::filesystem::temp_directory_path() / "tambo-receipt-bench"),
          log((std::filesystem::create_directories(folder), folder), clock),
          settings(log, folder, base::DataProtector(), [](const char*) { return std::string(); }) {
        std::string error;
        settings.Init(error);
        link = std::make_unique<devicelink::DeviceLink>(settings, log);
        // No register answers here, so the rates are supplied directly and the table is marked as
        // requested.
        vat.rates = {"19.00", "9.00", "5.00", "0.00"};
        vat.requested = true;
        session =
            std::make_unique<receipt::DeviceSession>(receipt::DeviceSession{*link, port, articles, vat});
    }
    ~Rig() { std::filesystem::remove_all(folder); }

    // Members are initialised in the order of declaration: folder and clock must stay above log,
    // and log above settings.
    std::filesystem::path folder;
    base::SystemClock clock;
    base::Logger log;
    base::Settings settings;
    std::unique_ptr<devicelink::DeviceLink> link;
    devicelink::Tserial port;
    MemoryArticles articles;
    receipt::VatRateTable vat;
    // Declared last and so destroyed first, before the link and the port it was built from.
    std::unique_ptr<receipt::DeviceSession> session;
};

const std::vector<std::string> kMix = {
    "S,1,______,_,__;Paine alba;3.50;2;1;1;19%;0;0;buc",
    "S,1,______,_,__;Lapte 1.5%;5.49;1.000;1;1;2;0;0;buc",
    "S,1,______,_,__;Mere;4.99;0.750;1;1;1;0;0;kg;|C,1,______,_,__;1;10;;;;",
    "P,1,______,_,__;Multumim pentru cumparaturi",
    "L,1,______,_,__;;;;;;|C,1,______,_,__;1;5;;;;",
    "T,1,______,_,__;1;20.00;;;;",
    "T,1,______,_,__;0;0;;;;",
};

void BM_ConvertFPrintLines(benchmark::State& state) {
    Rig rig;
    size_t i = 0;
    for (auto _ : state) {
        // New amounts for every line, so that nothing carries over from the line converted before.
        base::Money value, share;
        std::string line, error;
        if (!receipt::ConvertFPrintLine(*rig.session, kMix[i++ % kMix.size()], value, share, line, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ConvertFPrintLines);

void BM_PrepareJobLines1000(benchmark::State& state) {
    Rig rig;
    receipt::ConfiguredPortHold hold(*rig.link, rig.port);
    receipt::ReceiptHooks hooks;
    receipt::JobRunner runner(*rig.session, hold, hooks, {});
    std::vector<std::string> job;
    // The names repeat after 300 articles. Each sale is 1.25 times 2, or 2.50, and 999 of them
    // make the 2497.50 of the payment line; change one and the other must follow.
    for (int n = 0; n < 999; ++n) {
        job.push_back("S,1,______,_,__;Articol " + std::to_string(n % 300) + ";1.25;2;1;1;1;0;0;buc");
    }
    job.push_back("T,1,______,_,__;0;2497.50;;;;");
    for (auto _ : state) {
        // Every iteration starts from the same unprocessed job. The copy is made inside the loop
        // and so counts in the measured time.
        std::vector<std::string> lines = job;
        std::string failingLine, error;
        int failingIndex = 0;
        if (!runner.PrepareJobLines(lines, false, failingLine, failingIndex, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}
BENCHMARK(BM_PrepareJobLines1000)->Unit(benchmark::kMillisecond);

}  // namespace
