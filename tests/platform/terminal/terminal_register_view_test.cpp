// The registers view on the terminal: where it goes for a size, what it sends, and the real
// program with --registers in tmux.
#include "platform/terminal/terminal_register_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/debug_port.h"
#include "tmux_harness.h"

namespace pc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(RegisterViewPlace, RightThenBelowThenNowhere) {
  struct Case {
    int columns, rows;
    RegisterViewPlace place;
    int screenColumns, screenRows;
  };
  const Case cases[] = {
      {120, 25, RegisterViewPlace::kRight, 80, 25},  {200, 60, RegisterViewPlace::kRight, 160, 60},
      {119, 37, RegisterViewPlace::kBelow, 119, 25}, {80, 37, RegisterViewPlace::kBelow, 80, 25},
      {120, 24, RegisterViewPlace::kNone, 120, 24},  {119, 36, RegisterViewPlace::kNone, 119, 36},
      {80, 25, RegisterViewPlace::kNone, 80, 25},    {79, 50, RegisterViewPlace::kNone, 79, 50},
  };
  for (const Case& c : cases) {
    const RegisterViewLayout layout = PlaceRegisterView(c.columns, c.rows);
    EXPECT_EQ(layout.place, c.place) << c.columns << " x " << c.rows;
    EXPECT_EQ(layout.screenColumns, c.screenColumns) << c.columns << " x " << c.rows;
    EXPECT_EQ(layout.screenRows, c.screenRows) << c.columns << " x " << c.rows;
  }
}

RegisterRecord ASum(int16_t i, int16_t j) {
  RegisterRecord record;
  record.changes = 1;
  record.current = {RegisterCaller::kCheckedAdd, i, j, true};
  return record;
}

// Nothing while the record stands still; then only the rows that changed, between DECSC and
// DECRC so that the screen's cursor and colours stay where they were.
TEST(TerminalRegisterView, SendsOnlyWhatMoved) {
  TerminalRegisterView view;
  view.SetPlace(RegisterViewPlace::kRight, 120, 25);
  RegisterRecord record = ASum(12, 30);
  const std::string first = view.Render(record, 0, 0, false);
  EXPECT_TRUE(
      first.starts_with("\x1b"
                        "7"))
      << first;
  EXPECT_TRUE(
      first.ends_with("\x1b"
                      "8"))
      << first;
  EXPECT_NE(first.find("\x1b[1;83H"), std::string::npos) << "the title right of the screen";
  EXPECT_EQ(view.Render(record, 0, 0, false), "");

  // 12 + 31 changes the operation, the instruction, the written sum and the values: the
  // flags' row and the label rows stay.
  RegisterRecord next = ASum(12, 31);
  next.changes = 2;
  const std::string update = view.Render(next, 0, 0, false);
  EXPECT_EQ(update.find("\x1b[9;83H"), std::string::npos) << "the flags' row was sent again";
  EXPECT_NE(update.find("\x1b[6;83H"), std::string::npos) << "the instruction was not sent";
  EXPECT_EQ(update.find("CF 0"), std::string::npos);

  view.SetPlace(RegisterViewPlace::kNone, 80, 25);
  next.changes = 3;
  EXPECT_EQ(view.Render(next, 0, 0, false), "");
}

// 16 colours or none, the locale's set: in ASCII the rule under the sum is the line-drawing
// set's, and no byte above 7Fh is sent.
TEST(TerminalRegisterView, FollowsTheColoursAndTheCharacterSet) {
  TerminalCaps caps;
  caps.charset = Charset::kAscii;
  caps.alternate = {"qq", "\x0e", "\x0f", ""};
  TerminalRegisterView view(caps);
  view.SetPlace(RegisterViewPlace::kBelow, 80, 37);
  const std::string ascii = view.Render(ASum(12, 30), 0, 0, false);
  EXPECT_NE(ascii.find("\x0eqqqqqqqqqqqqqqqqqqq\x0f"), std::string::npos) << ascii;
  for (const char ch : ascii) {
    EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
  }
  EXPECT_NE(ascii.find("\x1b[26;1H"), std::string::npos) << "the view's first row below the screen";
  EXPECT_NE(ascii.find("\x1b[0;93;40mRegistros"), std::string::npos) << ascii;

  TerminalRegisterView mono;
  mono.SetPlace(RegisterViewPlace::kRight, 120, 25);
  const std::string plain = mono.Render(ASum(12, 30), 0, 0, true);
  EXPECT_NE(plain.find("\x1b[0;1mRegistros"), std::string::npos) << plain;
  EXPECT_EQ(plain.find(";40m"), std::string::npos) << "a colour on the monochrome adapter";
}

// --- The real program ------------------------------------------------------------------------

const std::string kSumToItsTrace =
    std::string(CALC_PROGRAM) + " --mute --keys='112{Enter}30{Enter}'";
constexpr std::string_view kTraceEnd = "Pulse [Enter] para continuar";

bool Shows(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

std::string Row(const std::string& capture, int row) {
  size_t start = 0;
  for (int k = 0; k < row && start != std::string::npos; ++k) {
    start = capture.find('\n', start);
    start = start == std::string::npos ? start : start + 1;
  }
  return start == std::string::npos ? "" : capture.substr(start, capture.find('\n', start) - start);
}

// The cell where text starts on a row of the capture (UTF-8, one cell a character); -1 when the
// row does not hold it.
int ColumnOf(const std::string& row, std::string_view text) {
  const size_t at = row.find(text);
  if (at == std::string::npos) {
    return -1;
  }
  int column = 0;
  for (size_t k = 0; k < at; ++k) {
    column += (static_cast<unsigned char>(row[k]) & 0xC0) != 0x80;
  }
  return column;
}

// The run's output with its elapsed time, which the final screen shows, left out.
std::string WithoutElapsedTime(std::string out) {
  for (size_t at = out.find("Transcurrido: "); at != std::string::npos;
       at = out.find("Transcurrido: ", at + 1)) {
    out.replace(at + 14, 11, "hh:mm:ss.cc");
  }
  return out;
}

class RegistersInTmux : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }

  // The sum 12 + 30 with --registers on a terminal of 120 x 25, up to its trace window with the
  // view beside it.
  void StartTheSumAt120Columns() {
    TmuxSession::Setup setup;
    setup.columns = 120;
    tmux_ = std::make_unique<TmuxSession>(kSumToItsTrace + " --registers", setup);
    ASSERT_TRUE(tmux_->started());
    ASSERT_TRUE(tmux_->WaitForText("Indicadores tras Add")) << tmux_->Capture();
    ASSERT_TRUE(tmux_->WaitForText(kTraceEnd)) << tmux_->Capture();
  }

  std::unique_ptr<TmuxSession> tmux_;
};

// At 120 x 25 the view stands right of the screen, the screen as it is; Esc in the trace window
// leaves the view open.
TEST_F(RegistersInTmux, RightOfTheScreenAt120Columns) {
  ASSERT_NO_FATAL_FAILURE(StartTheSumAt120Columns());
  TmuxSession& tmux = *tmux_;
  const std::string shown = tmux.Capture();
  EXPECT_EQ(ColumnOf(Row(shown, 0), "Registros"), 82) << shown;
  EXPECT_EQ(ColumnOf(Row(shown, 5), "Add AX,30"), 82) << shown;
  EXPECT_TRUE(Row(shown, 1).starts_with(" ╔═")) << shown;
  EXPECT_TRUE(Row(shown, 13).starts_with(" ║              ║         12 + 30")) << shown;

  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitForText("La suma de 12 mas 30 es: 42")) << tmux.Capture();
  EXPECT_EQ(ColumnOf(Row(tmux.Capture(), 5), "Add AX,30"), 82) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("[S/N]"));
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones"));
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

// At 80 x 25 there is no room: the program sends byte for byte what it sends without the
// option, up to the trace window and through to the end.
TEST_F(RegistersInTmux, NoRoomAt80ColumnsChangesNoByte) {
  std::string outputs[2];
  for (int k = 0; k < 2; ++k) {
    TmuxSession::Setup setup;
    setup.logOutput = true;
    TmuxSession tmux(kSumToItsTrace + (k == 1 ? " --registers" : ""), setup);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.WaitForText(kTraceEnd)) << tmux.Capture();
    EXPECT_FALSE(Shows(tmux.Capture(), "Registros"));
    tmux.SendKeys({"Escape"});
    ASSERT_TRUE(tmux.WaitForText("La suma de 12 mas 30 es: 42")) << tmux.Capture();
    tmux.SendKeys({"Enter"});
    ASSERT_TRUE(tmux.WaitForText("[S/N]"));
    tmux.SendText("n");
    ASSERT_TRUE(tmux.WaitForText("Menu de Opciones"));
    tmux.SendKeys({"Escape"});
    ASSERT_EQ(tmux.WaitForExit(), 0);
    outputs[k] = WithoutElapsedTime(tmux.Output());
  }
  // Compared whole, but not printed: a frame is thousands of bytes.
  EXPECT_TRUE(outputs[1] == outputs[0])
      << "the outputs part at byte "
      << std::mismatch(outputs[0].begin(), outputs[0].end(), outputs[1].begin(), outputs[1].end())
                 .first -
             outputs[0].begin();
}

// Each resize decides again: 120 columns, 80 (the view goes, the screen stays whole), 120.
TEST_F(RegistersInTmux, AResizeDecidesAgain) {
  ASSERT_NO_FATAL_FAILURE(StartTheSumAt120Columns());
  TmuxSession& tmux = *tmux_;
  ASSERT_TRUE(tmux.Resize(80, 25));
  ASSERT_TRUE(tmux.WaitForTextGone("Registros")) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForText(kTraceEnd)) << tmux.Capture();
  EXPECT_TRUE(Row(tmux.Capture(), 1).starts_with(" ╔═")) << tmux.Capture();
  ASSERT_TRUE(tmux.Resize(120, 25));
  ASSERT_TRUE(tmux.WaitForText("Indicadores tras Add")) << tmux.Capture();
  EXPECT_EQ(ColumnOf(Row(tmux.Capture(), 0), "Registros"), 82) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("La suma de 12 mas 30 es: 42")) << tmux.Capture();
}

// Waiting with the view on costs nothing: no wake-up over a whole window, in the trace window
// whose step the view shows.
TEST_F(RegistersInTmux, WaitingWithTheViewWakesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartTheSumAt120Columns());
  TmuxSession& tmux = *tmux_;
  const int pid = tmux.ProgramPid();
  ASSERT_GT(pid, 0);
  // The last frame may still be on its way out: a window of 300 ms with no switch at all, within
  // five seconds.
  bool quiet = false;
  const auto end = steady_clock::now() + milliseconds(5'000);
  while (!quiet && steady_clock::now() < end) {
    const std::string before = StatusField(pid, "voluntary_ctxt_switches");
    const auto windowEnd = steady_clock::now() + milliseconds(300);
    quiet = true;
    Eventually(
        [&] {
          quiet = StatusField(pid, "voluntary_ctxt_switches") == before;
          return !quiet || steady_clock::now() >= windowEnd;
        },
        milliseconds(400));
  }
  EXPECT_TRUE(quiet) << "the wait wakes: " << StatusField(pid, "voluntary_ctxt_switches");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("La suma de 12 mas 30 es: 42")) << tmux.Capture();
}

}  // namespace
}  // namespace pc
