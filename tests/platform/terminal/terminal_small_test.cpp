// The real program on a terminal with fewer rows than the screen (80 x 24, the size most
// terminals open at, and tmux's pane in an 80 x 25 window with its status line on; 80 x 23, that
// pane in an 80 x 24 window; 80 x 22): every screen shown without its blank rows, clicks where
// the text is drawn; and the message in place of a screen that does not fit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tmux_harness.h"

namespace pc {
namespace {

using std::chrono::milliseconds;

const std::string kCommand = std::string(CALC_PROGRAM) + " --mute";
constexpr std::string_view kMenuTitle = "Menu de Opciones";
constexpr std::string_view kFirstPrompt = " Inserta el primer numero: ";
constexpr std::string_view kSecondPrompt = " Inserta el segundo numero: ";
constexpr std::string_view kTraceEnd = "Pulse [Enter] para continuar";
constexpr std::string_view kResult = "La suma de 123 mas 4 es: 127";
constexpr std::string_view kRepeatPrompt = "[S/N]";
constexpr std::string_view kExitMarker = "__EXIT__:";

bool Shows(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

std::vector<std::string> Rows(const std::string& capture) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (start < capture.size()) {
    const size_t end = capture.find('\n', start);
    rows.push_back(capture.substr(start, end - start));
    start = end == std::string::npos ? capture.size() : end + 1;
  }
  return rows;
}

std::string Format(TmuxSession& tmux, const std::string& format) {
  std::string value = tmux.Tmux({"display-message", "-p", format});
  while (!value.empty() && value.back() == '\n') {
    value.pop_back();
  }
  return value;
}

// A pane of 24, 23 or 22 rows beside one of 25, both given the same input: the short one must
// show the full one's rows from the second on (the first is blank on every screen here), as
// many as it has, and its cursor a row higher.
class ARowShort : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    TmuxSession::Setup setup;
    full_ = std::make_unique<TmuxSession>(kCommand, setup);
    setup.rows = GetParam();
    short_ = std::make_unique<TmuxSession>(kCommand, setup);
    ASSERT_TRUE(full_->started() && short_->started());
  }

  // Waits until both show text, then until the short pane shows the full one without its
  // first row, which must be blank, and without its last rows, which must be blank too.
  void ExpectSameWithoutFirstRow(std::string_view text) {
    ASSERT_TRUE(full_->WaitForText(text)) << full_->Capture();
    ASSERT_TRUE(short_->WaitForText(text)) << short_->Capture();
    std::vector<std::string> want;
    EXPECT_TRUE(short_->WaitUntil([&](const std::string& shown) {
      want = Rows(full_->Capture());
      if (want.size() != 25 || !want[0].empty()) {
        return false;
      }
      const size_t rows = static_cast<size_t>(GetParam());
      for (size_t row = rows + 1; row < want.size(); ++row) {
        if (!want[row].empty()) {
          return false;
        }
      }
      want.erase(want.begin());
      want.resize(rows);
      return Rows(shown) == want;
    })) << "at \""
        << text << "\": the full screen\n"
        << full_->Capture() << "the short one\n"
        << short_->Capture();
    const std::string cursor = "#{cursor_x} #{cursor_flag}";
    EXPECT_EQ(Format(*short_, cursor), Format(*full_, cursor)) << text;
    if (Format(*full_, "#{cursor_flag}") == "1") {
      EXPECT_EQ(std::stoi(Format(*short_, "#{cursor_y}")),
                std::stoi(Format(*full_, "#{cursor_y}")) - 1)
          << text;
    }
  }

  void SendKeys(std::initializer_list<std::string> keys) {
    full_->SendKeys(keys);
    short_->SendKeys(keys);
  }

  std::unique_ptr<TmuxSession> full_;
  std::unique_ptr<TmuxSession> short_;
};

// The menu whole (its title bar and the F-key line too), a click where "[1]" is drawn, the
// operand dialog, the window of the internal operations, the results and the question to
// repeat, and the final screen.
TEST_P(ARowShort, ShowsEveryScreenWithoutItsBlankRows) {
  ExpectSameWithoutFirstRow(kMenuTitle);
  const std::string menu = short_->Capture();
  EXPECT_TRUE(Shows(menu, "Calculadora B")) << menu;
  EXPECT_TRUE(Shows(menu, "[F1]=Formula Suma")) << menu;
  EXPECT_FALSE(Shows(menu, "caracteres")) << menu;

  // "[1]" is drawn at column 22 of the screen's row 7 (from 1): the short pane's row 6.
  full_->SendBytes("\x1b[<0;22;7M\x1b[<0;22;7m");
  short_->SendBytes("\x1b[<0;22;6M\x1b[<0;22;6m");
  ExpectSameWithoutFirstRow(kFirstPrompt);

  full_->SendText("123");
  short_->SendText("123");
  SendKeys({"Enter"});
  ExpectSameWithoutFirstRow(kSecondPrompt);
  full_->SendText("4");
  short_->SendText("4");
  SendKeys({"Enter"});
  ExpectSameWithoutFirstRow(kTraceEnd);
  SendKeys({"Enter"});
  ExpectSameWithoutFirstRow(kResult);
  SendKeys({"Enter"});
  ExpectSameWithoutFirstRow(kRepeatPrompt);
  SendKeys({"n"});
  ASSERT_TRUE(short_->WaitForTextGone(kRepeatPrompt)) << short_->Capture();
  ExpectSameWithoutFirstRow(kMenuTitle);

  // The final report, whole, on the normal screen.
  short_->SendKeys({"Escape"});
  EXPECT_EQ(short_->WaitForExit(), 0);
  const std::string all = short_->CaptureAll();
  const std::vector<std::string> rows = Rows(all.substr(0, all.find(kExitMarker)));
  size_t at = 0;
  while (at < rows.size() && !rows[at].starts_with(" Tiempo Transcurrido: ")) {
    ++at;
  }
  ASSERT_LT(at + 2, rows.size()) << all;
  EXPECT_EQ(rows[at + 1], " Contacto: https://calculadora.example.org") << all;
  EXPECT_EQ(rows[at + 2], " Email: autor@calculadora.example.org") << all;
  EXPECT_EQ(Format(*short_, "#{alternate_on}#{mouse_any_flag}"), "00");
}

INSTANTIATE_TEST_SUITE_P(Rows, ARowShort, testing::Values(24, 23, 22),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Rows";
                         });

// tmux with its status line on, in a terminal of 80 x 25: a tmux of its own in a pane of that
// size, its window the 24 rows above its status line. Its server goes with the test.
class TmuxStatusLine : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    tmux_ = std::make_unique<TmuxSession>("tmux -L " + inner_ + " -f /dev/null new-session '" +
                                          kCommand + "'");
    ASSERT_TRUE(tmux_->started());
  }
  void TearDown() override {
    tmux_.reset();
    std::system(("tmux -L " + inner_ + " kill-server 2>/dev/null").c_str());
  }

  const std::string inner_ = "calc-inner-" + std::to_string(getpid());
  std::unique_ptr<TmuxSession> tmux_;
};

TEST_F(TmuxStatusLine, TakesARowAndTheMenuStaysWhole) {
  TmuxSession& tmux = *tmux_;
  ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
  const std::vector<std::string> rows = Rows(tmux.Capture());
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_TRUE(Shows(rows[0], "\u2554\u2550")) << "the outer frame on the top row\n"
                                              << tmux.Capture();
  EXPECT_TRUE(Shows(rows[1], "Calculadora B")) << tmux.Capture();
  EXPECT_TRUE(Shows(rows[20], "[F1]=Formula Suma")) << tmux.Capture();
  EXPECT_TRUE(Shows(rows[24], "[0] 0:")) << "the status line\n" << tmux.Capture();
  tmux.SendBytes("\x1b[<0;22;6M\x1b[<0;22;6m");
  EXPECT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
}

// --- The size message ------------------------------------------------------------------------

struct LeaveCase {
  const char* name;
  const char* key;  // by tmux's name
  int columns, rows;
};

void PrintTo(const LeaveCase& c, std::ostream* out) {
  *out << c.name;
}

class SizeMessage : public testing::TestWithParam<LeaveCase> {};

// Where the last of on stands before the last of off.
bool TurnedOffAfterOn(const std::string& out, std::string_view on, std::string_view off) {
  const size_t lastOn = out.rfind(on);
  const size_t lastOff = out.rfind(off);
  return lastOn != std::string::npos && lastOff != std::string::npos && lastOff > lastOn;
}

// The message says how to leave, and Ctrl-C or q does at once, as an interrupt from outside:
// status 130, the terminal's modes back. Esc and Ctrl-D before them stay dropped (the menu
// would end the run normally on Esc).
TEST_P(SizeMessage, CtrlCOrQEndsTheRunWithTheTerminalGivenBack) {
  if (!TmuxSession::Available()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  const LeaveCase& c = GetParam();
  TmuxSession::Setup setup;
  setup.after = "stty -a";
  setup.logOutput = true;
  TmuxSession tmux(kCommand, setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
  ASSERT_TRUE(tmux.Resize(c.columns, c.rows));
  ASSERT_TRUE(tmux.WaitForText("Pulse Ctrl-C o q para salir.")) << tmux.Capture();
  tmux.SendKeys({"Escape", "C-d", "x"});
  tmux.SendKeys({c.key});
  EXPECT_EQ(tmux.WaitForExit(), 130) << tmux.Capture();

  const std::string all = tmux.CaptureAll();
  EXPECT_FALSE(Shows(all, "Tiempo Transcurrido")) << "Esc was taken\n" << all;
  const std::string modes = all.substr(std::min(all.find("speed "), all.size()));
  EXPECT_TRUE(SttyFlagOn(modes, "echo") && SttyFlagOn(modes, "icanon") && SttyFlagOn(modes, "isig"))
      << all;
  EXPECT_EQ(Format(tmux, "#{alternate_on}#{mouse_any_flag}#{cursor_flag}"), "001");
  const std::string out = tmux.Output();
  EXPECT_TRUE(TurnedOffAfterOn(out, "\x1b[?2004h", "\x1b[?2004l")) << "bracketed paste left on";
  EXPECT_TRUE(TurnedOffAfterOn(out, "\x1b[?1049h", "\x1b[?1049l")) << "alternate screen left on";
}

INSTANTIATE_TEST_SUITE_P(Keys, SizeMessage,
                         testing::Values(LeaveCase{"CtrlC", "C-c", 60, 20},
                                         LeaveCase{"q", "q", 80, 21},
                                         LeaveCase{"CapitalQ", "Q", 79, 25}),
                         [](const testing::TestParamInfo<LeaveCase>& param) {
                           return std::string(param.param.name);
                         });

// Started in a pane too small for it: the message names the size this screen needs (the
// menu's 22 rows, not 25), and q leaves nothing of a screen never seen, only the shell's own.
struct SmallPane {
  int columns, rows;
};

void PrintTo(const SmallPane& c, std::ostream* out) {
  *out << c.columns << "x" << c.rows;
}

class StartedTooSmall : public testing::TestWithParam<SmallPane> {};

TEST_P(StartedTooSmall, NamesTheSizeNeededAndLeavesNothingBehind) {
  if (!TmuxSession::Available()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  const SmallPane& c = GetParam();
  TmuxSession::Setup setup;
  setup.columns = c.columns;
  setup.rows = c.rows;
  TmuxSession tmux(kCommand, setup);
  ASSERT_TRUE(tmux.started());
  const std::string now = std::to_string(c.columns) + " x " + std::to_string(c.rows);
  ASSERT_TRUE(tmux.WaitForText("Ahora tiene " + now + ".")) << tmux.Capture();
  EXPECT_TRUE(Shows(tmux.Capture(), "al menos\n80 x 22 caracteres.")) << tmux.Capture();
  tmux.SendKeys({"q"});
  EXPECT_EQ(tmux.WaitForExit(), 130) << tmux.Capture();
  const std::string all = tmux.CaptureAll();
  const std::string before = all.substr(0, all.find(kExitMarker));
  EXPECT_EQ(before.find_first_not_of(" \n"), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(Panes, StartedTooSmall,
                         testing::Values(SmallPane{70, 20}, SmallPane{71, 22}),
                         [](const testing::TestParamInfo<SmallPane>& param) {
                           return std::to_string(param.param.columns) + "x" +
                                  std::to_string(param.param.rows);
                         });

// A key script started under the message types nothing that nobody sees: the screen shown
// once the window is large enough is the one the program began with, and the script then goes
// on from there at its pace.
TEST(SizeMessageAndScript, TheScriptWaitsForTheScreen) {
  if (!TmuxSession::Available()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  const std::string cast = "/tmp/calc-small-script-" + std::to_string(getpid()) + ".cast";
  TmuxSession::Setup setup;
  setup.columns = 70;
  setup.rows = 20;
  setup.logOutput = true;
  TmuxSession tmux(kCommand + " --key-pace=20 --keys='112{Enter}30{Enter}' --record=" + cast,
                   setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Ahora tiene 70 x 20.")) << tmux.Capture();
  // The whole script takes some 200 ms at this pace: in the frames the program draws it must
  // not come past the menu while the message shows.
  auto recorded = [&cast]() {
    std::string text;
    if (std::FILE* f = std::fopen(cast.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        text.append(buffer, n);
      }
      std::fclose(f);
    }
    return text;
  };
  EXPECT_FALSE(Eventually([&] { return Shows(recorded(), "Inserta"); }, milliseconds(600)))
      << "typed under the message";
  ASSERT_TRUE(tmux.Resize(80, 25));
  ASSERT_TRUE(tmux.WaitForText(" Operaciones Internas ")) << tmux.Capture();
  // The pane's log may be behind the pane under load: it is read once it holds the prompt.
  ASSERT_TRUE(tmux.WaitForOutput([](const std::string& written) {
    const size_t shown = written.rfind("Ahora tiene 70 x 20.");
    return shown != std::string::npos &&
           written.find("Inserta el primer", shown) != std::string::npos;
  }));
  const std::string out = tmux.Output();
  const size_t message = out.rfind("Ahora tiene 70 x 20.");
  ASSERT_NE(message, std::string::npos);
  const size_t menu = out.find(kMenuTitle, message);
  const size_t prompt = out.find("Inserta el primer", message);
  EXPECT_TRUE(menu != std::string::npos && prompt != std::string::npos && menu < prompt)
      << "the menu was not shown first";
  tmux.SendKeys({"C-c", "C-c", "C-c"});
  EXPECT_EQ(tmux.WaitForExit(), 130);
  std::remove(cast.c_str());
}

}  // namespace
}  // namespace pc
