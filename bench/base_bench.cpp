#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/money.h"
#include "base/text.h"

using tambo::base::Money;

// Money parse, multiply, round and print: the per-line arithmetic of every sale line.
static void BM_MoneyLine(benchmark::State& state) {
    const std::vector<std::string> prices = {"12.5", "3.99", "1000", "0.015", "-7.25"};
    size_t i = 0;
    for (auto _ : state) {
        const auto price = Money::Parse(prices[i++ % prices.size()]);
        const auto quantity = Money::Parse("1.375");
        const std::string out = (*price * *quantity).Round2().ToFixed2();
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MoneyLine);

// UTF-8 to code page, as every HTTP print request goes through it.
static void BM_Utf8ToAnsi(benchmark::State& state) {
    const std::string line = "S,1,______,_,__;Pâine albă de casă, ștrudel;3.50;1.000;1;1;1;0;0;buc";
    for (auto _ : state) {
        benchmark::DoNotOptimize(tambo::base::Utf8ToAnsi(line));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_Utf8ToAnsi);
