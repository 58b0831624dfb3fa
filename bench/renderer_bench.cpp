// What the terminal renderer costs per frame: the frame that changed nothing (what every timer
// tick of a waiting program renders), the frame that echoes one typed digit, and the full
// redraw after a resize (centred in 120 x 40, with its black surround), each with the bytes
// it sends.
#include <benchmark/benchmark.h>

#include "platform/terminal/terminal_renderer.h"

namespace {

// A screen like the menu's: a frame of double lines and text in a few colours on blue.
pc::ScreenSnapshot MenuLike() {
  pc::ScreenSnapshot s;
  for (int i = 0; i < pc::kScreenCells; ++i) {
    const int row = i / pc::kScreenColumns;
    const int column = i % pc::kScreenColumns;
    const bool edge = row == 2 || row == 20 || column == 10 || column == 69;
    const bool inside = row > 2 && row < 20 && column > 10 && column < 69;
    s.page[2 * i] = edge && !inside ? 0xCD : static_cast<uint8_t>('a' + i % 26);
    s.page[2 * i + 1] = inside ? 0x1F : (edge ? 0x1E : 0x07);
  }
  s.cursorColumn = 30;
  s.cursorRow = 12;
  return s;
}

void UnchangedFrame(benchmark::State& state) {
  pc::TerminalRenderer renderer;
  const pc::ScreenSnapshot s = MenuLike();
  renderer.Render(s);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string none = renderer.Render(s);
    bytes = none.size();
    benchmark::DoNotOptimize(none);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(UnchangedFrame);

// One digit typed at the cursor, then taken back, so that every iteration changes one cell and
// moves the cursor.
void EchoedDigit(benchmark::State& state) {
  pc::TerminalRenderer renderer;
  pc::ScreenSnapshot s = MenuLike();
  renderer.Render(s);
  const pc::ScreenSnapshot before = s;
  pc::ScreenSnapshot after = s;
  after.page[2 * (12 * pc::kScreenColumns + 30)] = '7';
  after.cursorColumn = 31;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string typed = renderer.Render(after);
    bytes = typed.size();
    benchmark::DoNotOptimize(renderer.Render(before));
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(EchoedDigit);

void FullRedraw(benchmark::State& state) {
  pc::TerminalRenderer renderer;
  const pc::ScreenSnapshot s = MenuLike();
  size_t bytes = 0;
  for (auto _ : state) {
    renderer.SetTerminalSize(120, 40);
    const std::string all = renderer.Render(s);
    bytes = all.size();
    benchmark::DoNotOptimize(all);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(FullRedraw);

}  // namespace
