// The user's cursor shape: asked for at the start (DECRQSS), the answer read as a string and
// never as keys, and given back at every end; the terminal's default where nothing answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal_input.h"
#include "tmux_harness.h"

namespace pc {
namespace {

// Only DCS 1 $ r Ps SP q ST with Ps 0-6 is an answer to keep; the first one.
TEST(InputParser, KeepsOnlyAWellFormedCursorShapeAnswer) {
  struct Answer {
    const char* what;
    std::string bytes;  // '|' splits it between two reads
    int kept;
  };
  const Answer cases[] = {
      {"a steady bar", "\x1bP1$r6 q\x1b\\", 6},
      {"a steady block", "\x1bP1$r2 q\x1b\\", 2},
      {"the default", "\x1bP1$r0 q\x1b\\", 0},
      {"in two reads", "\x1bP1$r|4 q\x1b\\", 4},
      {"the first answer stays", "\x1bP1$r2 q\x1b\\\x1bP1$r5 q\x1b\\", 2},
      {"not understood", "\x1bP0$r\x1b\\", -1},
      {"not understood, with the setting", "\x1bP0$r q\x1b\\", -1},
      {"a shape past 6", "\x1bP1$r7 q\x1b\\", -1},
      {"two digits", "\x1bP1$r12 q\x1b\\", -1},
      {"no number", "\x1bP1$r q\x1b\\", -1},
      {"another setting's answer", "\x1bP1$r1\"q\x1b\\", -1},
      {"something after it", "\x1bP1$r6 qq\x1b\\", -1},
      {"cut short by CAN", "\x1bP1$r6 q\x18", -1},
      {"cut short by another sequence", "\x1bP1$r6 q\x1b[A", -1},
      {"an OSC, not a DCS", "\x1b]1$r6 q\x1b\\", -1},
      {"a long string", "\x1bP1$r6 q" + std::string(40, ' ') + "\x1b\\", -1},
  };
  for (const Answer& c : cases) {
    InputParser parser;
    parser.ExpectCursorShape(kForever);
    std::vector<InputEvent> out;
    std::string bytes = c.bytes;
    if (const size_t cut = bytes.find('|'); cut != std::string::npos) {
      parser.Feed(bytes.substr(0, cut), 0, out);
      bytes = bytes.substr(cut + 1);
    }
    parser.Feed(bytes, 0, out);
    EXPECT_EQ(parser.CursorShapeReply(), c.kept) << c.what;
    const bool arrow = c.bytes.ends_with("\x1b[A");
    EXPECT_EQ(out.size(), arrow ? 1u : 0u) << c.what << ": typed as keys";
  }
}

// Where DECSCUSR (CSI Ps SP q, Ps one digit) is in the output, in order, and their Ps.
struct ShapeSet {
  size_t at;
  int ps;
};
std::vector<ShapeSet> CursorShapesSet(const std::string& out) {
  std::vector<ShapeSet> sets;
  for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    if (at + 4 < out.size() && out[at + 2] >= '0' && out[at + 2] <= '9' &&
        out.compare(at + 3, 2, " q") == 0) {
      sets.push_back({at, out[at + 2] - '0'});
    }
  }
  return sets;
}

struct EndCase {
  const char* name;
  bool answered;  // the terminal answers 6 SP q, a steady bar
  int signal;     // 0: Esc at the menu
  int status;     // -1: whatever a crash gives (the sanitizer's handler has its own)
  int shape;      // given back at the end
  const char* term = "tmux-256color";
};

void PrintTo(const EndCase& c, std::ostream* out) {
  *out << c.name;
}

class CursorShapeAtTheEnd : public testing::TestWithParam<EndCase> {};

TEST_P(CursorShapeAtTheEnd, IsTheOneTheTerminalAnswered) {
  if (!TmuxSession::Available()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  const EndCase& c = GetParam();
  TmuxSession::Setup setup;
  setup.logOutput = true;
  setup.term = c.term;
  const std::string pidFile = "/tmp/calc-shape-" + std::to_string(getpid()) + "-" + c.name;
  TmuxSession tmux(
      "ulimit -c 0; sh -c 'echo $$ > " + pidFile + "; exec " + CALC_PROGRAM + " --mute'", setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("Menu de Opciones")) << tmux.Capture();
  // The pane's log may be behind the pane under load: it is read once it holds the menu.
  ASSERT_TRUE(tmux.WaitForOutput([](const std::string& written) {
    return written.find("Menu de Opciones") != std::string::npos;
  }));
  const std::string start = tmux.Output();
  const size_t asked = start.find("\x1bP$q q\x1b\\");
  ASSERT_NE(asked, std::string::npos) << "the shape never asked for";
  const std::vector<ShapeSet> setBefore = CursorShapesSet(start);
  EXPECT_TRUE(setBefore.empty() || setBefore.front().at > asked) << "asked after it was set";

  if (c.answered) {
    ASSERT_TRUE(tmux.SendBytes("\x1bP1$r6 q\x1b\\"));
  }
  if (c.signal == 0) {
    ASSERT_TRUE(tmux.SendKeys({"Escape"}));
  } else {
    pid_t pid = 0;
    if (std::FILE* f = std::fopen(pidFile.c_str(), "r")) {
      if (std::fscanf(f, "%d", &pid) != 1) {
        pid = 0;
      }
      std::fclose(f);
    }
    ASSERT_GT(pid, 0);
    // The answer read before the signal comes: the menu still answers a key after it.
    ASSERT_TRUE(tmux.SendKeys({"1"}));
    ASSERT_TRUE(tmux.WaitForText("Inserta el primer numero")) << tmux.Capture();
    ASSERT_EQ(kill(pid, c.signal), 0);
  }
  std::remove(pidFile.c_str());
  const std::optional<int> status = tmux.WaitForExit();
  ASSERT_TRUE(status.has_value()) << tmux.Capture();
  if (c.status >= 0) {
    EXPECT_EQ(*status, c.status);
  }
  const std::vector<ShapeSet> sets = CursorShapesSet(tmux.Output());
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.back().ps, c.shape);
  int defaults = 0;
  for (const ShapeSet& set : sets) {
    defaults += set.ps == 0 ? 1 : 0;
  }
  EXPECT_EQ(defaults, c.shape == 0 ? 1 : 0) << "the terminal's default shape sent as well";
}

INSTANTIATE_TEST_SUITE_P(
    AnsweredOrNot, CursorShapeAtTheEnd,
    testing::Values(EndCase{"AnsweredEsc", true, 0, 0, 6},
                    EndCase{"AnsweredTerminate", true, SIGTERM, 143, 6},
                    // From the crash handler, out of the session's state.
                    EndCase{"AnsweredCrash", true, SIGSEGV, -1, 6},
                    EndCase{"NoAnswerEsc", false, 0, 0, 0},
                    EndCase{"NoAnswerCrash", false, SIGSEGV, -1, 0},
                    // urxvt answers nothing, and its default is a steady
                    // block, which CSI 0 q would make a blinking one.
                    EndCase{"UrxvtEsc", false, 0, 0, 2, "rxvt-unicode-256color"},
                    EndCase{"UrxvtCrash", false, SIGSEGV, -1, 2, "rxvt-unicode-256color"},
                    EndCase{"UrxvtAnswered", true, 0, 0, 6, "rxvt-unicode-256color"}),
    [](const testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pc
