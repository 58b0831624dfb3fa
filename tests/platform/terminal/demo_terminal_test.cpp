// Demonstrations on the real program in a real terminal: a key script that types by itself, and
// the screen recorded as an asciicast file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal_record.h"
#include "tmux_harness.h"

namespace pc {
namespace {

constexpr std::string_view kMenuTitle = "Menu de Opciones";
constexpr std::string_view kEmail = " Email: autor@calculadora.example.org";
// The same in a recording, where a frame draws only the cells that changed.
constexpr std::string_view kEmailDrawn = "Email: autor@calculadora.example.org";

bool Shows(const std::string& text, std::string_view what) {
  return text.find(what) != std::string::npos;
}

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Row r (from 1) of a capture.
std::string CapturedRow(const std::string& capture, int r) {
  std::istringstream lines(capture);
  std::string line;
  for (int k = 1; k <= r; ++k) {
    if (!std::getline(lines, line)) {
      return "";
    }
  }
  return line;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Demo : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    ASSERT_NE(mkdtemp(dir_), nullptr);
  }
  void TearDown() override {
    if (dir_[std::string_view(dir_).size() - 1] != 'X') {
      std::system(("rm -rf " + std::string(dir_)).c_str());
    }
  }
  std::string Path(const std::string& name) const { return std::string(dir_) + "/" + name; }

  char dir_[32] = "/tmp/calc-demo-XXXXXX";
};

// The script types the sum by itself, each key when the program asks for it, to the results'
// pop-up; nothing is sent to the terminal. Then the keyboard is the user's.
TEST_F(Demo, AScriptTypesASumToItsResultsByItself) {
  TmuxSession tmux(CALC_PROGRAM " --mute --keys='112{Enter}30{Enter}{Enter}'");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(" La suma de 12 mas 30 es: 42")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Deseas Repetir la operación?")) << tmux.Capture();
  tmux.SendText("n");
  ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

// A malformed script is refused as any malformed value, naming the place, before the terminal
// is touched.
TEST_F(Demo, AMalformedScriptIsRefusedNamingThePlace) {
  TmuxSession::Setup setup;
  setup.logOutput = true;
  TmuxSession tmux(CALC_PROGRAM " --mute --keys='1{Entr}'", setup);
  ASSERT_TRUE(tmux.started());
  EXPECT_EQ(tmux.WaitForExit(), 2);
  const std::string out = tmux.Output();
  EXPECT_TRUE(Shows(out,
                    "calculadora: valor no valido para --keys: '1{Entr}' en la posicion 2: "
                    "nombre desconocido"))
      << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "the terminal was touched";
}

// The recording of a run that a script drives to its end, in a terminal of another size and
// kind: an asciicast v2 header for 80 x 25, frames whose times never go back, the menu and the
// final screen in them, drawn for 80 x 25 (not centred as on the real terminal), and a file
// that asciinema reads.
TEST_F(Demo, TheRecordingIsAnAsciicastOfTheScreen) {
  const std::string cast = Path("run.cast");
  TmuxSession::Setup setup;
  setup.columns = 100;
  setup.rows = 30;
  setup.term = "screen-256color";
  TmuxSession tmux(std::string(CALC_PROGRAM) +
                       " --mute --key-pace=20 --keys='112{Enter}30{Enter}{Enter}{Enter}n{Esc}'"
                       " --record=" +
                       cast,
                   setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_EQ(tmux.WaitForExit(), 0) << tmux.CaptureAll();

  std::ifstream in(cast);
  std::string header;
  ASSERT_TRUE(std::getline(in, header));
  for (const std::string_view field : {"{\"version\": 2, ", "\"width\": 80, ", "\"height\": 25, ",
                                       "\"timestamp\": ", "\"title\": \"Calculadora Básica\"",
                                       "\"env\": {\"TERM\": \"xterm-256color\"}}"}) {
    EXPECT_TRUE(Shows(header, field)) << header;
  }
  std::string line;
  double last = 0;
  int frames = 0;
  while (std::getline(in, line)) {
    ++frames;
    double seconds = -1;
    char kind[4] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "[%lf, \"%1[o]\", \"", &seconds, kind), 2) << line;
    EXPECT_GE(seconds, last) << line;
    last = seconds;
    EXPECT_EQ(line.substr(line.size() - 2), "\"]") << line;
  }
  EXPECT_GT(frames, 10);
  const std::string all = ReadAll(cast);
  EXPECT_TRUE(Shows(all, kMenuTitle));
  EXPECT_TRUE(Shows(all, " La suma de 12 mas 30 es: 42"));
  EXPECT_TRUE(Shows(all, kEmailDrawn));

  if (std::system("command -v asciinema >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "asciinema is not installed";
  }
  // asciinema reads from the terminal; with none at hand, script gives it one. It runs on the
  // real clock: the suite is also run under a faked one, in which its sleeps fail.
  const std::string player = "env -u LD_PRELOAD -u FAKETIME asciinema cat " + cast;
  const std::string played = Path("played.txt");
  EXPECT_EQ(std::system(
                ("script -qec '" + player + "' /dev/null </dev/null >" + played + " 2>&1").c_str()),
            0)
      << ReadAll(played);
  EXPECT_TRUE(Shows(ReadAll(played), kEmailDrawn)) << ReadAll(played);
  // Played on an 80 x 25 terminal, the final screen stands where the program put it.
  TmuxSession pane(player + "; sleep 600");
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.WaitForText(kEmail)) << pane.Capture();
  EXPECT_EQ(CapturedRow(pane.Capture(), 2).find(" Tiempo Transcurrido: "), 0u) << pane.Capture();
}

// A recording that cannot be had ends the run before anything is sent to the terminal: one
// line naming the file, and status 2. A terminal is no place for one.
TEST_F(Demo, ARecordingThatCannotBeOpenedEndsTheRunWithTheTerminalUntouched) {
  ASSERT_EQ(mkfifo(Path("no-reader").c_str(), 0600), 0);
  for (const std::string& path : {Path("no-reader"), Path("missing/folder.cast"), std::string(dir_),
                                  std::string("/dev/tty"), std::string("/dev/stdout")}) {
    TmuxSession::Setup setup;
    setup.logOutput = true;
    TmuxSession tmux(std::string(CALC_PROGRAM) + " --mute --record=" + path, setup);
    ASSERT_TRUE(tmux.started());
    EXPECT_EQ(tmux.WaitForExit(), 2) << path;
    const std::string out = tmux.Output();
    EXPECT_TRUE(Shows(out, "calculadora: grabacion de la pantalla: " + path + ": ")) << out;
    EXPECT_EQ(Count(out, "calculadora:"), 1u) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << path << ": the terminal was touched";
  }
}

// A recording that fails during the run stops; the program runs on, ends as ever, and then
// says so once, below its final screen.
TEST_F(Demo, ARecordingThatFailsOnTheWayIsToldOnceAfterTheEnd) {
  TmuxSession tmux(CALC_PROGRAM " --mute --record=/dev/full");
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.CaptureAll();
  const std::string all = tmux.CaptureAll();
  const std::string told = "calculadora: grabacion de la pantalla interrumpida: ";
  EXPECT_EQ(Count(all, told), 1u) << all;
  EXPECT_LT(all.find(kEmail), all.find(told)) << all;
}

// Text in a recording's lines is JSON: quotes, backslashes and control characters escaped,
// UTF-8 kept, and a byte that is no UTF-8 replaced so that the file stays readable.
TEST(TerminalRecording, FramesAreJsonStrings) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString("\x1b[2J\r\n\t\x7f"), "\"\\u001b[2J\\r\\n\\t\\u007f\"");
  EXPECT_EQ(JsonString("╔═ñ"), "\"╔═ñ\"");
  EXPECT_EQ(JsonString("a\xff"
                       "b\xc3"),
            "\"a\\ufffdb\\ufffd\"");
}

// The header of a recording, and its frames: the first draws the whole screen, one that shows
// nothing new is no frame, and a time before the last frame's is taken as the last one's.
TEST(TerminalRecording, FramesFollowTheScreenAndTimeNeverGoesBack) {
  EXPECT_EQ(AsciicastFrames::Header(1'700'000'000),
            "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1700000000, "
            "\"title\": \"Calculadora Básica\", \"env\": {\"TERM\": \"xterm-256color\"}}\n");
  AsciicastFrames frames(5'000'000'000);
  ScreenSnapshot screen;
  for (size_t cell = 0; cell < screen.page.size(); cell += 2) {
    screen.page[cell] = ' ';
    screen.page[cell + 1] = 0x07;
  }
  screen.page[0] = 'A';
  const std::string first = frames.Frame(screen, 6'250'000'000);
  EXPECT_EQ(first.rfind("[1.250000, \"o\", \"\\u001b[0m\\u001b[2J", 0), 0u) << first;
  EXPECT_NE(first.find('A'), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 3), "\"]\n");
  EXPECT_EQ(frames.Frame(screen, 7'000'000'000), "");
  screen.page[2] = 'B';
  const std::string second = frames.Frame(screen, 6'000'000'000);
  EXPECT_EQ(second.rfind("[1.250000, \"o\", \"", 0), 0u) << second;
  EXPECT_NE(second.find('B'), std::string::npos) << second;
  EXPECT_EQ(second.find("\\u001b[2J"), std::string::npos) << "only what changed: " << second;
}

}  // namespace
}  // namespace pc
