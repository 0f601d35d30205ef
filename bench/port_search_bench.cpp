// Auto-detection over silent pseudo-terminals: nobody answers, so each probe costs its read
// time-out. Probes run at once, so eight silent ports should cost about what one costs.
//  - BM_SilentPortSearch/N: wall time of one whole search over N silent ports.
//  - BM_SilentPortSearchRatio: both in the same run; the counter "ratio" is the time over eight
//    ports divided by the time over one (near 1 when the probes really run side by side).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/data_protection.h"
#include "base/logging.h"
#include "base/settings.h"
#include "devicelink/device_link.h"
#include "devicelink/port_search.h"
#include "emulator/pseudo_terminal.h"
#include "temp_dir.h"
#include "test_event_loop.h"

namespace {

using namespace tambo;

class Rig {
  public:
    explicit Rig(int ports)
        : m_log(m_dir.Path(), m_clock),
          m_settings(m_log, m_dir.Path(), base::DataProtector(), [](const char*) { return std::string(); }),
          m_link(m_settings, m_log) {
        for (int i = 0; i < ports; ++i) {
            auto& pty = m_ptys.emplace_back(std::make_unique<emulator::PseudoTerminal>());
            std::string error;
            if (!pty->Open(115200, error)) {
                throw std::runtime_error(error);
            }
            m_ports.push_back(pty->SlavePath());
        }
        m_search =
            std::make_unique<devicelink::PortSearch>(m_link, m_loop, m_listener, [this] { return m_ports; });
    }

    // Seconds from the start of a search to its end; negative when it never ended.
    double Search() {
        const auto start = std::chrono::steady_clock::now();
        m_search->Start();
        if (!m_listener.Wait({}, std::chrono::seconds(30), ++m_searches)) {
            return -1;
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

  private:
    testing::TempDir m_dir;
    base::SystemClock m_clock;
    base::Logger m_log;
    base::Settings m_settings;
    devicelink::DeviceLink m_link;
    std::vector<std::unique_ptr<emulator::PseudoTerminal>> m_ptys;
    std::vector<std::string> m_ports;
    testing::TestEventLoop m_loop;
    devicelink::PortSearchWatcher m_listener;
    int m_searches = 0;
    std::unique_ptr<devicelink::PortSearch> m_search;  // last: stopped before the rest goes
};

void BM_SilentPortSearch(benchmark::State& state) {
    Rig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const double seconds = rig.Search();
        if (seconds < 0) {
            state.SkipWithError("the search never ended");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_SilentPortSearch)->Arg(1)->Arg(8)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SilentPortSearchRatio(benchmark::State& state) {
    Rig one(1);
    Rig eight(8);
    double oneTotal = 0;
    double eightTotal = 0;
    for (auto _ : state) {
        const double a = one.Search();
        const double b = eight.Search();
        if (a < 0 || b < 0) {
            state.SkipWithError("a search never ended");
            break;
        }
        oneTotal += a;
        eightTotal += b;
    }
    state.counters["ratio"] = oneTotal > 0 ? eightTotal / oneTotal : 0;
}
BENCHMARK(BM_SilentPortSearchRatio)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
