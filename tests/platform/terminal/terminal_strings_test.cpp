// The real program in a real terminal (a tmux pane) reading what a terminal or a slow link sends
// besides keys: replies and strings (OSC, DCS, APC, PM, SOS), broken or absurd control
// sequences, a mouse report cut in two, a paste whose end never comes. None of it may type a
// character or open a window; a report cut in two is still one click.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "tmux_harness.h"

namespace pc {
namespace {

using std::chrono::milliseconds;

const std::string kCommand = std::string(CALC_BINARY) + " --mute --date=2024-03-15";

constexpr std::string_view kMenuTitle = "Menu de Opciones";
constexpr std::string_view kSumTitle = "Suma de dos numeros";
constexpr std::string_view kFirstPrompt = " Inserta el primer numero: ";

bool Shows(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

bool ShowsMenu(const std::string& screen) {
  return Shows(screen, kMenuTitle) && Shows(screen, "[Esc] = Salir") && !Shows(screen, "[S/N]") &&
         !Shows(screen, "[Enter]");
}

// What the operand dialog's line holds: the text after the first prompt up to the frame, with
// no blanks after it; nothing when the prompt is not shown.
std::string Line(const std::string& screen) {
  const size_t prompt = screen.find(kFirstPrompt);
  if (prompt == std::string::npos) {
    return "";
  }
  const size_t from = prompt + kFirstPrompt.size();
  std::string line = screen.substr(from, screen.find("║", from) - from);
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  return line;
}

// Waits until the line reads exactly text; on time out the test fails showing the screen.
void ExpectLine(TmuxSession& tmux, const std::string& text, const char* what) {
  const bool reached =
      tmux.WaitUntil([&](const std::string& s) { return Line(s) == text; }, false,
                     milliseconds(3000));
  EXPECT_TRUE(reached) << what << ": the line reads '" << Line(tmux.Capture()) << "', not '"
                       << text << "'\n"
                       << tmux.Capture();
}

// A click on "[1] = Suma": the press and the release, in SGR form, at column 22 of row 7.
constexpr std::string_view kClickOnSum = "\x1b[<0;22;7M\x1b[<0;22;7m";

// Sends first, then second once tmux has waited ms: the gap is made on tmux's side, between
// two writes to the terminal, as a slow link makes it.
bool SendWithGap(TmuxSession& tmux, std::string_view first, int ms, std::string_view second) {
  std::vector<std::string> args = {"send-keys", "-H"};
  auto hex = [&args](std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      args.push_back({kHex[b >> 4], kHex[b & 15]});
    }
  };
  hex(first);
  args.insert(args.end(), {";", "run-shell", "sleep " + std::to_string(ms / 1000.0), ";",
                           "send-keys", "-H"});
  hex(second);
  int status = -1;
  tmux.Tmux(args, &status);
  return status == 0;
}

class TerminalStrings : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }
};

struct Received {
  const char* what;
  std::string bytes;
};

// What a terminal may send on its own, or a line may carry, that must give no key.
const std::vector<Received>& Unasked() {
  static const std::vector<Received> kCases = {
      {"an OSC title", "\x1b]0;12345\a"},
      {"an OSC colour reply", "\x1b]11;rgb:1234/5678/9abc\x1b\\"},
      {"an XTVERSION reply (DCS)", "\x1bP>|xterm(390)\x1b\\"},
      {"a graphics reply (APC)", "\x1b_Gi=31;OK\x1b\\"},
      {"a PM string", "\x1b^7=F4\x1b\\"},
      {"an SOS string", "\x1bX3=>\x1b\\"},
      {"a CSI broken by a parameter after an intermediate", "\x1b[<0;-5;3M"},
      {"a cursor position report", "\x1b[12;40R"},
      {"device attributes", "\x1b[?64;1;2;6c\x1b[>41;351;0c"},
  };
  return kCases;
}

TEST_F(TerminalStrings, RepliesAndStringsTypeNothingInTheDialog) {
  TmuxSession tmux(kCommand);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  tmux.SendKeys({"1"});
  ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
  for (const Received& c : Unasked()) {
    // Between two digits: the second lands right after the first, so nothing was typed and the
    // cursor has not moved.
    tmux.SendText("1");
    ExpectLine(tmux, "1", c.what);
    ASSERT_TRUE(tmux.SendBytes(c.bytes + "2"));
    ExpectLine(tmux, "12", c.what);
    tmux.SendKeys({"Escape"});  // the whole line erased
    ExpectLine(tmux, "", c.what);
  }
}

TEST_F(TerminalStrings, RepliesAndStringsOpenNothingInTheMenu) {
  TmuxSession tmux(kCommand);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  std::string all;
  for (const Received& c : Unasked()) {
    all += c.bytes;
  }
  // Then 1: had anything opened a window (F3 through '=', F4 through '>'), the 1 would go to
  // it and not open the sum.
  ASSERT_TRUE(tmux.SendBytes(all + "1"));
  ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
  EXPECT_TRUE(Shows(tmux.Capture(), kSumTitle)) << tmux.Capture();
  ExpectLine(tmux, "", "after the sum opened");
}

TEST_F(TerminalStrings, AMouseReportCutInTwoOnASlowLinkIsOneReport) {
  TmuxSession tmux(kCommand);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  // Motion in the menu, then a click on the sum, each cut 30 ms apart: the click opens it.
  ASSERT_TRUE(SendWithGap(tmux, "\x1b[<35;40", 30, ";12M"));
  const std::string_view click = kClickOnSum;
  ASSERT_TRUE(SendWithGap(tmux, click.substr(0, 7), 30, click.substr(7)));
  ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
  // Motion over the dialog, cut the same way, types nothing.
  ASSERT_TRUE(SendWithGap(tmux, "\x1b[<35;40", 30, ";12M"));
  tmux.SendText("7");
  ExpectLine(tmux, "7", "after motion cut in two");
}

TEST_F(TerminalStrings, APasteWhoseEndNeverComesSwallowsNoEsc) {
  TmuxSession tmux(kCommand);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  tmux.SendKeys({"1"});
  ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
  // The start of a paste and its text, then Up and F1 and motion in the same write: its text
  // is typed, the keys inside it are neither keys nor text.
  ASSERT_TRUE(tmux.SendBytes("\x1b[200~12\x1b[A\x1bOP\x1b[<35;40;12M"));
  ExpectLine(tmux, "12", "inside the paste");
  // The first Esc pressed is the Esc key, which erases the line, and ends the paste.
  tmux.SendKeys({"Escape"});
  ExpectLine(tmux, "", "after Esc");
  tmux.SendText("3");
  ExpectLine(tmux, "3", "after the paste");
}

}  // namespace
}  // namespace pc
