// One command against the emulated register over a pseudo-terminal.
//  - BM_ExchangeCpu: driver CPU per exchange (the emulator answers at once); the CPU column is
//    the calling thread's time, so the emulator's own work is not counted.
//  - BM_ExchangeWireTime: the emulator paces bytes as a 115200 baud line would; the counter
//    "ratio" is the exchange's wall time over the pure wire time of its bytes.
#include <benchmark/benchmark.h>

#include <chrono>

#include "base/text.h"
#include "devicelink/catalogue.h"
#include "devicelink/command_exchange.h"
#include "emulator/emulator.h"

namespace {

using namespace tambo;

struct Rig {
    explicit Rig(bool wireTime) : emu(emulator::EmulatorOptions{115200, wireTime, {}}) {
        std::string error;
        if (!emu.Start(error) || port.Open(emu.PortPath(), 115200, 0) != 0) {
            throw std::runtime_error("emulator: " + error);
        }
    }
    emulator::Emulator emu;
    devicelink::Tserial port;
    devicelink::Catalogue catalogue;
    devicelink::SequenceCounter sequence;
};

// The diagnostics request: a short request and one of the longer answers.
bool Exchange(Rig& rig, size_t& wireBytes) {
    std::string error;
    devicelink::ComandaDatecs* c = rig.catalogue.CommandWithCommandCode(90, error);
    c->Reset();
    c->AssignInputs("1", error);
    devicelink::FiscalPrinterStatus status;
    const bool ok = devicelink::ExecuteCommand(rig.port, rig.sequence, *c, &status, error);
    // request: 10 bytes around the data; answer: 18 bytes around the data
    wireBytes = c->RequestData().size() + 10 + c->OutputParameters.JoinValues().size() + 18;
    return ok;
}

void BM_ExchangeCpu(benchmark::State& state) {
    Rig rig(false);
    size_t bytes = 0;
    for (auto _ : state) {
        if (!Exchange(rig, bytes)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
}
BENCHMARK(BM_ExchangeCpu)->Unit(benchmark::kMicrosecond);

void BM_ExchangeWireTime(benchmark::State& state) {
    Rig rig(true);
    double wall = 0;
    double wire = 0;
    for (auto _ : state) {
        size_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        if (!Exchange(rig, bytes)) {
            state.SkipWithError("exchange failed");
            break;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wire += static_cast<double>(bytes) * 10.0 / 115200.0;
    }
    state.counters["ratio"] = wire > 0 ? wall / wire : 0;
}
BENCHMARK(BM_ExchangeWireTime)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
