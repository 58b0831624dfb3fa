// The engine's slowest paths with tracing off: tens of thousands of checked additions each, with
// no window, no allocation and no wait.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "arith/flags.h"
#include "arith/muldiv.h"
#include "platform/headless/headless.h"

namespace {

// The frame and copy routines need a machine; the engine itself touches it only through the
// trace windows, which stay shut here.
pc::HeadlessMachine& Machine() {
  static pc::HeadlessMachine machine;
  return machine;
}

void TracingOff() {
  Machine();
  ShowTrace = false;
  SumOk = true;
  DifferenceOk = true;
  ProductOk = true;
}

// No whole quotient: 16001 candidates, up to the product 32000.
void DivideSevenByTwo(benchmark::State& state) {
  TracingOff();
  for (auto _ : state) {
    bool byZero = false;
    benchmark::DoNotOptimize(Divide(7, 2, byZero, ProductOk));
  }
}
BENCHMARK(DivideSevenByTwo)->Unit(benchmark::kMicrosecond);

// A dividend past the limit: 16000 candidates.
void DivideLargestByTwo(benchmark::State& state) {
  TracingOff();
  for (auto _ : state) {
    bool byZero = false;
    benchmark::DoNotOptimize(Divide(32766, 2, byZero, ProductOk));
  }
}
BENCHMARK(DivideLargestByTwo)->Unit(benchmark::kMicrosecond);

// The longest product that succeeds: 31999 passes of two additions.
void MultiplyOneBy31999(benchmark::State& state) {
  TracingOff();
  for (auto _ : state) {
    benchmark::DoNotOptimize(Multiply(1, 31999, ShowTrace, ProductOk));
  }
}
BENCHMARK(MultiplyOneBy31999)->Unit(benchmark::kMicrosecond);

}  // namespace
