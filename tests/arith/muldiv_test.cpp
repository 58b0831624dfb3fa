#include "arith/muldiv.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "arith/flags.h"
#include "platform/pc/console.h"
#include "platform/headless/headless.h"

namespace {

using pc::HeadlessMachine;

std::string Trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// As an operation screen leaves things: the menu's text window, cleared, all flags true.
void OperationScreen(HeadlessMachine& pcm, bool showTrace) {
  pcm.Run([] {
    SetWindow(3, 3, 78, 22);
    ClearWindow();
  });
  ShowTrace = showTrace;
  SumOk = true;
  DifferenceOk = true;
  ProductOk = true;
}

// The line every window of the engine writes at screen (27, 14).
std::string WindowLine(const HeadlessMachine& pcm) {
  return Trimmed(pcm.Text(27, 14, 16));
}

// The operation lines of the trace windows a routine opens, in order: each is seen while it
// waits, after the windows before it were answered with Enter.
std::vector<std::string> TraceLines(const std::function<void()>& routine) {
  std::vector<std::string> lines;
  for (int answered = 0;; ++answered) {
    HeadlessMachine pcm;
    OperationScreen(pcm, true);
    pcm.Type(std::string(static_cast<size_t>(answered), '\r'));
    if (pcm.Run(routine).outcome == HeadlessMachine::Outcome::Returned) {
      return lines;
    }
    EXPECT_EQ(pcm.Text(24, 12, 22), " Operaciones Internas ");
    lines.push_back(WindowLine(pcm));
  }
}

// How often a product that sets off many windows waits for an Enter: each arrives 1 ms after
// the one before, so the run ends after as many milliseconds as there were windows.
int64_t TraceWindowCount(int16_t a, int16_t b) {
  HeadlessMachine pcm;
  OperationScreen(pcm, true);
  for (int k = 1; k <= 1000; ++k) {
    pcm.TypeAt(k, "\r");
  }
  const auto r = pcm.Run([&] { Multiply(a, b, ShowTrace, ProductOk); });
  EXPECT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  return pcm.ElapsedMs();
}

enum class Flag { Keeps, True, False };

bool After(Flag flag, bool before) {
  return flag == Flag::Keeps ? before : flag == Flag::True;
}

TEST(Multiply, ValuesAndProductOk) {
  struct Case {
    int16_t a, b;
    int16_t product;  // when productOk ends true
    Flag productOk;
  };
  const Case cases[] = {
      {100, 100, 10000, Flag::Keeps},  // the square shortcut
      {101, 101, 10201, Flag::True},
      {-3, -3, 9, Flag::Keeps},
      {-3, 4, -12, Flag::True},
      {3, -4, -12, Flag::True},
      {-3, -4, 12, Flag::True},
      {0, 0, 0, Flag::Keeps},
      {7, 0, 0, Flag::True},
      {0, 7, 0, Flag::True},
      {-7, 0, 0, Flag::True},
      {1, 31999, 31999, Flag::True},
      {31999, 1, 31999, Flag::True},
      {-31999, 1, -31999, Flag::True},
      {1, 32000, 0, Flag::False},
      {32000, 1, 0, Flag::False},
      {200, 200, 0, Flag::False},
      {20000, 2, 0, Flag::False},
      {-181, -181, 32761, Flag::Keeps},
      {-182, -182, 0, Flag::False},
      {-32766, -32766, 0, Flag::False},
      {178, 179, 31862, Flag::True},
      {-179, 179, 0, Flag::False},
      // -32768 has no 16-bit magnitude; its 32768 passes still reach the limit.
      {1, -32768, 0, Flag::False},
      {-32768, 1, 0, Flag::False},
      {0, -32768, 0, Flag::True},
  };
  HeadlessMachine pcm;
  for (const Case& c : cases) {
    for (const bool before : {false, true}) {
      bool showTrace = false;
      bool productOk = before;
      int16_t product = 0;
      pcm.Run([&] { product = Multiply(c.a, c.b, showTrace, productOk); });
      const bool ok = After(c.productOk, before);
      EXPECT_EQ(productOk, ok) << c.a << " x " << c.b;
      if (ok) {
        EXPECT_EQ(product, c.product) << c.a << " x " << c.b;
      }
    }
  }
}

TEST(Multiply, AnAdditionThatLeavesTheRangeEndsTheProduct) {
  HeadlessMachine pcm;
  SumOk = true;
  bool showTrace = false;
  bool productOk = true;
  Multiply(20000, 2, showTrace, productOk);
  EXPECT_FALSE(productOk);
  EXPECT_FALSE(SumOk);
  // The shortcut leaves SumOk as it found it.
  Multiply(5, 5, showTrace, productOk);
  EXPECT_FALSE(SumOk);
  Multiply(5, 6, showTrace, productOk);
  EXPECT_TRUE(SumOk);
  EXPECT_TRUE(productOk);
}

TEST(Multiply, TraceWindowsInOrder) {
  struct Case {
    int16_t a, b;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {5, 3, {"5 + 0", "0 + 5", "5 + 0", "5 + 5", "5 + 0", "10 + 5"}},
      // The additions work on the magnitudes.
      {-3, 2, {"3 + 0", "0 + 3", "3 + 0", "3 + 3"}},
      {100, 100, {"100 X 100"}},
      {-181, -181, {"-181 X -181"}},
      {0, 0, {"0 X 0"}},
      {0, 2, {"0 + 0", "0 + 0", "0 + 0", "0 + 0"}},
      {7, 0, {}},
      // Refused squares and out-of-range additions open no window.
      {-182, -182, {}},
      {20000, 2, {"20000 + 0", "0 + 20000", "20000 + 0"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TraceLines([&] { Multiply(c.a, c.b, ShowTrace, ProductOk); }), c.lines)
        << c.a << " x " << c.b;
  }
  EXPECT_EQ(TraceWindowCount(101, 101), 202);
  EXPECT_EQ(TraceWindowCount(0, 7), 14);
}

TEST(Multiply, EscInOneWindowEndsTracingForTheRest) {
  HeadlessMachine pcm;
  OperationScreen(pcm, true);
  pcm.Type("\x1b");
  int16_t product = 0;
  const auto r = pcm.Run([&] { product = Multiply(5, 3, ShowTrace, ProductOk); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_EQ(product, 15);
  EXPECT_TRUE(ProductOk);
  EXPECT_FALSE(ShowTrace);
  EXPECT_EQ(pcm.ElapsedMs(), 1700);  // the one Esc sequence, nothing after it
}

TEST(Divide, ValuesFlagsAndTheResultWindow) {
  struct Case {
    int16_t a, b;
    int16_t quotient;  // when productOk ends true and there is no division by zero
    bool byZero;
    Flag productOk;
    const char* resultLine;  // nullptr: no window at all
  };
  const Case cases[] = {
      {10, 2, 5, false, Flag::True, "6 - 1"},
      {-10, -2, 5, false, Flag::True, "6 - 1"},
      {-10, 2, -5, false, Flag::True, "-(6 - 1)"},
      {10, -2, -5, false, Flag::True, "-(6 - 1)"},
      {7, -7, -1, false, Flag::True, "-(2 - 1)"},
      {-7, -7, 1, false, Flag::Keeps, nullptr},
      {0, 5, 0, false, Flag::Keeps, nullptr},
      {9, 0, 0, true, Flag::Keeps, nullptr},
      {0, 0, 0, true, Flag::Keeps, nullptr},
      {7, 2, 0, false, Flag::False, nullptr},
      {31999, 1, 31999, false, Flag::True, "32000 - 1"},
      {100, 100, 1, false, Flag::Keeps, nullptr},
      {10000, 100, 100, false, Flag::True, "101 - 1"},
      {32000, 1, 0, false, Flag::False, nullptr},
      {32766, 2, 0, false, Flag::False, nullptr},
      {-32000, 32000, 0, false, Flag::False, nullptr},
      {3, -32768, 0, false, Flag::False, nullptr},
  };
  for (const Case& c : cases) {
    for (const bool before : {false, true}) {
      HeadlessMachine pcm;
      OperationScreen(pcm, false);
      ProductOk = before;
      const std::string screen = pcm.Screen();
      bool byZero = !c.byZero;
      int16_t quotient = 0;
      const auto r = pcm.Run([&] { quotient = Divide(c.a, c.b, byZero, ProductOk); });
      ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
      const bool ok = After(c.productOk, before);
      EXPECT_EQ(byZero, c.byZero) << c.a << " / " << c.b;
      EXPECT_EQ(ProductOk, ok) << c.a << " / " << c.b;
      if (ok && !c.byZero) {
        EXPECT_EQ(quotient, c.quotient) << c.a << " / " << c.b;
      }
      EXPECT_EQ(pcm.ElapsedMs(), c.resultLine ? 1000 : 0) << c.a << " / " << c.b;
      EXPECT_EQ(pcm.Screen(), screen);
      EXPECT_FALSE(ShowTrace);
    }
    if (c.resultLine) {
      // Halfway through the second the window shows.
      HeadlessMachine pcm;
      OperationScreen(pcm, false);
      pcm.SetTimeLimitMs(500);
      bool byZero = false;
      pcm.Run([&] { Divide(c.a, c.b, byZero, ProductOk); });
      EXPECT_EQ(pcm.Text(17, 12, 28), "╔══ Operaciones Internas ══╗");
      EXPECT_EQ(pcm.Text(17, 20, 28), "╚══════════════════════════╝");
      EXPECT_EQ(WindowLine(pcm), c.resultLine);
      EXPECT_EQ(pcm.AttrAt(27, 14), 0x0E);
      EXPECT_FALSE(pcm.CursorVisible());
    }
  }
}

TEST(Divide, AFoundQuotientEndsWithTheCheckedSubtraction) {
  HeadlessMachine pcm;
  OperationScreen(pcm, false);
  DifferenceOk = false;
  SumOk = false;
  bool byZero = true;
  int16_t quotient = 0;
  pcm.Run([&] { quotient = Divide(12, 4, byZero, ProductOk); });
  EXPECT_EQ(quotient, 3);
  EXPECT_TRUE(DifferenceOk);
  EXPECT_TRUE(SumOk);
  EXPECT_TRUE(ProductOk);
  EXPECT_FALSE(byZero);
}

// With tracing on every candidate gets its own window for a second, the products and steps
// their trace windows, and the result window comes last.
TEST(Divide, CandidateWindowsAndTraceWindowsWithTracingOn) {
  const std::vector<std::string> trace = {"0 + 0", "0 + 0", "0 + 0", "0 + 0", "0 + 1",
                                          "1 + 0", "0 + 1", "1 + 0", "1 + 1", "1 + 1",
                                          "2 X 2", "2 + 1", "3 - 1"};
  bool byZero = false;
  EXPECT_EQ(TraceLines([&] { Divide(4, 2, byZero, ProductOk); }), trace);

  // The timed windows, with every trace window answered at once.
  const struct {
    int64_t atMs;
    const char* line;
  } timed[] = {{500, "0 X 2"}, {1500, "1 X 2"}, {2500, "2 X 2"}, {3500, "3 - 1"}};
  for (const auto& t : timed) {
    HeadlessMachine pcm;
    OperationScreen(pcm, true);
    pcm.Type(std::string(trace.size(), '\r'));
    pcm.SetTimeLimitMs(t.atMs);
    pcm.Run([&] { Divide(4, 2, byZero, ProductOk); });
    EXPECT_EQ(pcm.Text(20, 12, 22), " Operaciones Internas ") << t.atMs;
    EXPECT_EQ(WindowLine(pcm), t.line) << t.atMs;
  }
  HeadlessMachine pcm;
  OperationScreen(pcm, true);
  pcm.Type(std::string(trace.size(), '\r'));
  int16_t quotient = 0;
  pcm.Run([&] { quotient = Divide(4, 2, byZero, ProductOk); });
  EXPECT_EQ(quotient, 2);
  EXPECT_EQ(pcm.ElapsedMs(), 4000);
  EXPECT_TRUE(pcm.ScriptEmpty());
}

TEST(Divide, EscStopsTheCandidateWindowsButNotTheResult) {
  HeadlessMachine pcm;
  OperationScreen(pcm, true);
  pcm.Type("\x1b");
  bool byZero = false;
  int16_t quotient = 0;
  const auto r = pcm.Run([&] { quotient = Divide(10, -2, byZero, ProductOk); });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_EQ(quotient, -5);
  EXPECT_FALSE(ShowTrace);
  // The candidate 0 for a second, its first addition until Esc has run its 1.7 s, then only
  // the result window.
  EXPECT_EQ(pcm.ElapsedMs(), 1000 + 1700 + 1000);
}

// With tracing off the engine does integer work only: no window, no memory, no sound, no time.
TEST(Engine, WithTracingOffNothingTouchesTheScreenOrTheHeap) {
  HeadlessMachine pcm;
  OperationScreen(pcm, false);
  pcm.Run([] { Write("menu"); });
  const std::string screen = pcm.Screen();
  const std::string attributes = pcm.Attributes();
  const auto console = pc::M().console;
  const int cursorX = pcm.CursorX();
  pc::M().heapFree = 0;  // any screen copy would end the run
  const auto r = pcm.Run([] {
    const int16_t factors[][2] = {{5, 3},     {101, 101}, {100, 100},   {-3, 4},       {1, 31999},
                                  {200, 200}, {20000, 2}, {-182, -182}, {32766, 32766}};
    for (const auto& f : factors) {
      Multiply(f[0], f[1], ShowTrace, ProductOk);
    }
    bool byZero = false;
    const int16_t divisions[][2] = {{7, 2}, {9, 0}, {0, 5}, {-7, -7}, {32766, 2}};
    for (const auto& d : divisions) {
      Divide(d[0], d[1], byZero, ProductOk);
    }
  });
  ASSERT_EQ(r.outcome, HeadlessMachine::Outcome::Returned);
  EXPECT_EQ(pcm.Screen(), screen);
  EXPECT_EQ(pcm.Attributes(), attributes);
  EXPECT_EQ(pc::M().console.attribute, console.attribute);
  EXPECT_EQ(pc::M().console.left, console.left);
  EXPECT_EQ(pcm.CursorX(), cursorX);
  EXPECT_EQ(pcm.ElapsedMs(), 0);
  EXPECT_TRUE(pcm.SpeakerLog().empty());
}

}  // namespace
