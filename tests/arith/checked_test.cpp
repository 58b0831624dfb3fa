/*
 * Compares the checked 16-bit addition, subtraction and square with exact results, covering the
 * returned value, the success flag and the trace window. A grid of operand pairs is run with
 * tracing off against 32-bit arithmetic, then a table of edge cases is run with tracing both off
 * and on. The last two tests use the global flags, which persist between calls and therefore are
 * set before each check that depends on them.
 */
#include "arith/checked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "arith/flags.h"
#include "platform/headless/headless.h"

namespace {

using pc::HeadlessMachine;

// Keeps the low 16 bits and reads them as signed: 30000 + 30000 = 60000 becomes -5536.
int16_t Wrapped(int32_t exact) {
  return static_cast<int16_t>(static_cast<uint16_t>(exact & 0xFFFF));
}

// Every value near the ends, near the halves and near zero, and a stride through the rest.
std::vector<int16_t> DenseGrid() {
  std::vector<int16_t> values;
  // The 32-bit counter can step past 32767 and end the loop; a 16-bit one could not.
  for (int32_t v = -32768; v <= 32767; v += 61) {
    values.push_back(static_cast<int16_t>(v));
  }
  for (const int32_t centre : {-32768, -16384, -1, 0, 1, 16384, 32767}) {
    for (int32_t d = -3; d <= 3; ++d) {
      const int32_t v = centre + d;
      // Around the end centres some offsets fall outside 16 bits, such as -32768 - 3, and are
      // dropped before the cast could wrap them.
      if (v >= -32768 && v <= 32767) {
        values.push_back(static_cast<int16_t>(v));
      }
    }
  }
  return values;
}

// Against exact arithmetic: the wrapped value always; ok when the sum lies in -32767..32767 and
// the difference in -32768..32767. With no memory left, a window would end the run.
TEST(CheckedOps, RangeRulesAgainstExactArithmetic) {
  HeadlessMachine pcm;
  pc::M().heapFree = 0;
  const std::vector<int16_t> grid = DenseGrid();
  const auto r = pcm.Run([&] {
    bool showTrace = false;
    for (const int16_t i : grid) {
      for (const int16_t j : grid) {
        const int32_t sum = int32_t{i} + j;
        const int32_t difference = int32_t{i} - j;
        bool ok = false;
        ASSERT_EQ(CheckedAdd(i, j, showTrace, ok), Wrapped(sum)) << i << " + " << j;
        // The sum's lower limit is -32767, so -16384 + -16384 is refused although -32768 fits in
        // 16 bits. The difference below accepts -32768.
        ASSERT_EQ(ok, sum >= -32767 && sum <= 32767) << i << " + " << j;
        // Starts as the opposite of the expected flag, so a call that left it unwritten would
        // fail.
        ok = !(difference >= -32768 && difference <= 32767);
        ASSERT_EQ(CheckedSub(i, j, showTrace, ok), Wrapped(difference)) << i << " - " << j;
        ASSERT_EQ(ok, difference >= -32768 && difference <= 32767) << i << " - " << j;
      }
    }
  });
  EXPECT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
}

// With tracing on, a window opens (and waits for its Enter) exactly when the step stays in range.
TEST(CheckedOps, EdgeValuesAndWhenTheTraceWindowOpens) {
  struct Case {
    char op;
    int16_t i, j;
    int16_t result;
    bool ok;
  };
  const Case cases[] = {
      {'+', 32767, 1, -32768, false},       {'+', 16384, 16384, -32768, false},
      {'+', -16384, -16384, -32768, false}, {'+', 30000, 30000, -5536, false},
      {'+', 32766, 1, 32767, true},         {'+', -32766, -1, -32767, true},
      {'+', -32767, 0, -32767, true},       {'-', -32766, 2, -32768, true},
      {'-', -32766, 3, 32767, false},       {'-', 32766, -2, -32768, false},
      {'-', 32766, -1, 32767, true},        {'-', -32766, 32766, 4, false},
      {'-', 0, -32768, -32768, false},      {'-', -1, 32767, -32768, true},
  };
  for (const Case& c : cases) {
    for (const bool showTrace : {false, true}) {
      HeadlessMachine pcm;
      bool trace = showTrace;
      bool ok = !c.ok;
      int16_t result = 0;
      const auto r = pcm.Run([&] {
        result = c.op == '+' ? CheckedAdd(c.i, c.j, trace, ok) : CheckedSub(c.i, c.j, trace, ok);
      });
      // No key is scripted, so an opened window leaves the run waiting. The call has then not
      // returned and its result cannot be checked.
      const bool windowOpened = r.outcome == HeadlessMachine::Outcome::WaitingForInput;
      EXPECT_EQ(windowOpened, showTrace && c.ok) << c.i << c.op << c.j;
      if (!windowOpened) {
        EXPECT_EQ(result, c.result) << c.i << c.op << c.j;
        EXPECT_EQ(ok, c.ok) << c.i << c.op << c.j;
        EXPECT_EQ(trace, showTrace);
      }
    }
  }
}

// Each flag is made false by an overflow and must turn true again on the next good call, so a
// failure does not stick.
TEST(CheckedOps, EachCallDescribesOnlyItself) {
  HeadlessMachine pcm;
  bool showTrace = false;
  SumOk = true;
  CheckedAdd(32767, 1, showTrace, SumOk);
  EXPECT_FALSE(SumOk);
  EXPECT_EQ(CheckedAdd(2, 3, showTrace, SumOk), 5);
  EXPECT_TRUE(SumOk);
  DifferenceOk = true;
  CheckedSub(-32766, 3, showTrace, DifferenceOk);
  EXPECT_FALSE(DifferenceOk);
  EXPECT_EQ(CheckedSub(2, 3, showTrace, DifferenceOk), -1);
  EXPECT_TRUE(DifferenceOk);
}

// The square wraps without any report: 182 x 182 = 33124, less 65536, is -32412.
TEST(CheckedOps, SquareOfTouchesNoFlag) {
  HeadlessMachine pcm;
  const struct {
    int16_t i, square;
  } cases[] = {{-181, 32761}, {181, 32761}, {-12, 144}, {182, -32412}, {0, 0}};
  for (const auto& c : cases) {
    // Both starting values are tried, with the difference flag opposed to the other two, so
    // writing a constant to any flag shows up in one of the passes.
    for (const bool start : {false, true}) {
      SumOk = start;
      DifferenceOk = !start;
      ProductOk = start;
      bool showTrace = false;
      EXPECT_EQ(SquareOf(c.i, showTrace), c.square) << c.i;
      EXPECT_EQ(SumOk, start);
      EXPECT_EQ(DifferenceOk, !start);
      EXPECT_EQ(ProductOk, start);
      EXPECT_FALSE(showTrace);
    }
  }
  // Tracing on: its one window, which Enter closes.
  pcm.Type("\r");
  bool showTrace = true;
  int16_t square = 0;
  const auto r = pcm.Run([&] { square = SquareOf(-181, showTrace); });
  EXPECT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  // The consumed Enter shows that a window did open, and the returned outcome above that no second
  // one was left waiting.
  EXPECT_TRUE(pcm.ScriptEmpty());
  EXPECT_EQ(square, 32761);
  EXPECT_TRUE(showTrace);
}

}  // namespace
