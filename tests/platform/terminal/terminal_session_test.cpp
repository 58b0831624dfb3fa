// What the program asks of the terminal and gives back: the modes it sets and restores (read
// from its own output), GNU screen, the locale's character set, the message of a terminal too
// small and a terminal larger than the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/terminal/terminal_host.h"
#include "tmux_harness.h"

namespace pc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const std::string kCommand = std::string(CALC_BINARY) + " --mute --date=2024-03-15";
constexpr std::string_view kMenuTitle = "Menu de Opciones";
constexpr std::string_view kFirstPrompt = " Inserta el primer numero: ";
constexpr std::string_view kSecondPrompt = " Inserta el segundo numero: ";
constexpr std::string_view kTraceTitle = " Operaciones Internas ";
constexpr std::string_view kExitStatus = "status=";

bool Shows(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

size_t Count(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// --- GNU screen, from what the environment says -----------------------------------------------

TEST(TerminalSetting, InsideGnuScreenFromTermStyAndTmux) {
  const struct {
    const char* term;
    bool sty;
    bool tmux;
    bool inside;
  } cases[] = {
      {"screen", true, false, true},
      {"screen.xterm-256color", true, false, true},
      {"screen-256color", false, false, true},  // over ssh from a window of screen
      {"xterm-256color", true, false, true},    // TERM changed by hand
      {"screen-256color", true, true, true},    // screen started in a tmux pane
      {"screen", false, true, false},           // tmux's own default TERM
      {"tmux-256color", false, true, false},
      {"xterm-256color", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InsideGnuScreen(c.term, c.sty, c.tmux), c.inside)
        << c.term << " STY " << c.sty << " TMUX " << c.tmux;
  }
}

// --- Modes asked for and given back, from the program's own output -------------------------

class RealTerminalModes : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }
};

// Where the last of what turns a mode on stands before the last of what turns it off again.
void ExpectTurnedOffAfterOn(const std::string& out, std::string_view on, std::string_view off,
                            const char* what) {
  const size_t lastOn = out.rfind(on);
  ASSERT_NE(lastOn, std::string::npos) << what << " never asked for";
  const size_t lastOff = out.rfind(off);
  EXPECT_TRUE(lastOff != std::string::npos && lastOff > lastOn) << what << " not given back";
}

void ExpectModesGivenBack(const std::string& out) {
  // Meta sends escape: the user's setting saved first, restored at the end.
  const size_t saved = out.find("\x1b[?1036s");
  const size_t set = out.find("\x1b[?1036h");
  ASSERT_NE(saved, std::string::npos) << "meta-sends-escape not saved";
  EXPECT_LT(saved, set);
  ExpectTurnedOffAfterOn(out, "\x1b[?1036h", "\x1b[?1036r", "meta sends escape");
  ExpectTurnedOffAfterOn(out, "\x1b[?2004h", "\x1b[?2004l", "bracketed paste");
  ExpectTurnedOffAfterOn(out, "\x1b[?1003h", "\x1b[?1003l", "mouse motion reports");
  ExpectTurnedOffAfterOn(out, "\x1b[?1006h", "\x1b[?1006l", "SGR mouse reports");
  ExpectTurnedOffAfterOn(out, "\x1b[?1049h", "\x1b[?1049l", "the alternate screen");
  ExpectTurnedOffAfterOn(out, "\x1b[?7l", "\x1b[?7h", "no autowrap");
  // The cursor drawn in the colour of its cell, and the terminal's own colour back.
  ExpectTurnedOffAfterOn(out, "\x1b]12;", "\x1b]112", "the cursor's colour");
}

struct EndCase {
  const char* name;
  int signal;  // 0: Esc at the menu
  int status;
};

class ModesAtTheEnd : public RealTerminalModes, public testing::WithParamInterface<EndCase> {};

TEST_P(ModesAtTheEnd, AreAllGivenBack) {
  const EndCase& c = GetParam();
  TmuxSession::Setup setup;
  setup.logOutput = true;
  TmuxSession tmux("sh -c 'echo $$ > /tmp/calc-modes-$PPID.pid; exec " + kCommand + "'", setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
  if (c.signal == 0) {
    tmux.SendKeys({"Escape"});
  } else {
    const std::string shell = tmux.Tmux({"display-message", "-p", "#{pane_pid}"});
    const std::string pidFile = "/tmp/calc-modes-" + std::to_string(std::stol(shell)) + ".pid";
    pid_t pid = 0;
    if (std::FILE* f = std::fopen(pidFile.c_str(), "r")) {
      if (std::fscanf(f, "%d", &pid) != 1) {
        pid = 0;
      }
      std::fclose(f);
    }
    std::remove(pidFile.c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, c.signal), 0);
  }
  EXPECT_EQ(tmux.WaitForExit(), c.status);
  ExpectModesGivenBack(tmux.Output());
}

// Ctrl-C three times within two seconds ends the run from every screen as an interrupt does:
// status 130, every mode given back, the line discipline as it was. Once, or twice, it is only
// the PC's key, which every screen ignores.
struct CtrlCCase {
  const char* name;
  const char* keys;  // typed first, as a key script would
  std::string_view shows;
};

void PrintTo(const CtrlCCase& c, std::ostream* out) {
  *out << c.name;
}

class ThreeCtrlC : public RealTerminalModes, public testing::WithParamInterface<CtrlCCase> {};

TEST_P(ThreeCtrlC, EndTheRunAsAnInterruptDoes) {
  const CtrlCCase& c = GetParam();
  TmuxSession::Setup setup;
  setup.logOutput = true;
  setup.after = "stty -a";
  TmuxSession tmux(kCommand + " --key-pace=0 --keys='" + c.keys + "'", setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(c.shows)) << tmux.Capture();
  tmux.SendKeys({"C-c"});
  tmux.SendKeys({"C-c"});
  EXPECT_FALSE(tmux.WaitForExit(milliseconds(300)).has_value()) << "ended by two";
  EXPECT_TRUE(Shows(tmux.Capture(), c.shows)) << tmux.Capture();
  tmux.SendKeys({"C-c"});
  EXPECT_EQ(tmux.WaitForExit(), 130) << tmux.Capture();
  ExpectModesGivenBack(tmux.Output());
  const std::string all = tmux.CaptureAll();
  const std::string modes = all.substr(std::min(all.find("speed "), all.size()));
  EXPECT_TRUE(SttyFlagOn(modes, "echo") && SttyFlagOn(modes, "icanon") && SttyFlagOn(modes, "isig"))
      << all;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ThreeCtrlC,
    testing::Values(CtrlCCase{"Menu", "", kMenuTitle},
                    CtrlCCase{"NumberEntry", "112", kFirstPrompt},
                    CtrlCCase{"TraceWindow", "112{Enter}30{Enter}", kTraceTitle}),
    [](const testing::TestParamInfo<CtrlCCase>& param) { return std::string(param.param.name); });

// A refusal says what to give the program to run, on standard error once the terminal is back
// (after the alternate screen has been left), and the status stays the program's own, 0.
TEST_F(RealTerminalModes, ARefusalTellsWhatToGiveAfterTheTerminalIsBack) {
  const struct {
    const char* options;
    const char* screen;
    std::string hint;
  } cases[] = {
      {"--date=2026-02-14", "Rechazo la Fecha",
       "calculadora: se rechaza esta fecha; pruebe: " CALC_BINARY " --date=2026-02-13"},
      {"--date 2024-03-15 --dos-version=6.22", "MS-DOS: 6.22 o anterior",
       "calculadora: se rechaza MS-DOS 6.22; pruebe: " CALC_BINARY " --dos-version=7.10"},
  };
  for (const auto& c : cases) {
    TmuxSession::Setup setup;
    setup.logOutput = true;
    setup.columns = 300;  // the line holds the program's whole path
    TmuxSession tmux(std::string(CALC_BINARY) + " --mute " + c.options, setup);
    ASSERT_TRUE(tmux.started());
    EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Capture();
    const std::string out = tmux.Output();
    const size_t left = out.rfind("\x1b[?1049l");
    const size_t hint = out.find(c.hint);
    EXPECT_TRUE(left != std::string::npos && hint != std::string::npos && left < hint)
        << c.options << ": the hint after the leave sequence";
    EXPECT_TRUE(Shows(tmux.Capture(), c.screen)) << tmux.Capture();
    EXPECT_TRUE(Shows(tmux.Capture(), c.hint)) << tmux.Capture();
  }
}

// A terminal that answers the question for its cursor colour gets that colour back at the end,
// before the reset that those without OSC 112 ignore.
TEST_F(RealTerminalModes, TheCursorColourAnsweredIsGivenBackBeforeTheReset) {
  TmuxSession::Setup setup;
  setup.logOutput = true;
  TmuxSession tmux(kCommand, setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
  // The pane's log may be behind the pane under load: it is read once it holds the menu.
  ASSERT_TRUE(tmux.WaitForOutput(
      [](const std::string& written) { return written.find(kMenuTitle) != std::string::npos; }));
  const std::string out = tmux.Output();
  const size_t asked = out.find("\x1b]12;?\a");
  ASSERT_NE(asked, std::string::npos) << "the cursor colour never asked for";
  EXPECT_LT(asked, out.find("\x1b]12;rgb:")) << "asked after it was set";
  // The answer, as the terminal would type it; a second one is not taken.
  ASSERT_TRUE(tmux.SendBytes("\x1b]12;rgb:1234/5678/9abc\a\x1b]12;rgb:fedc/ba98/7654\a"));
  ASSERT_TRUE(tmux.SendKeys({"Escape"}));
  EXPECT_EQ(tmux.WaitForExit(), 0);
  const std::string all = tmux.Output();
  const size_t back = all.rfind("\x1b]12;rgb:1234/5678/9abc\a");
  ASSERT_NE(back, std::string::npos) << "the cursor colour not given back";
  EXPECT_LT(back, all.rfind("\x1b]112"));
  EXPECT_EQ(all.find("\x1b]12;rgb:fedc/ba98/7654"), std::string::npos);
  EXPECT_EQ(all.rfind("\x1b]12;rgb:"), back) << "set again after it was given back";
}

INSTANTIATE_TEST_SUITE_P(EscAndSignals, ModesAtTheEnd,
                         testing::Values(EndCase{"EscAtTheMenu", 0, 0},
                                         EndCase{"Terminate", SIGTERM, 128 + SIGTERM},
                                         EndCase{"User1", SIGUSR1, 128 + SIGUSR1},
                                         EndCase{"Alarm", SIGALRM, 128 + SIGALRM}),
                         [](const testing::TestParamInfo<EndCase>& param) {
                           return std::string(param.param.name);
                         });

// Polls until the program has read all that was typed into the pane: nothing waits in the
// pane's terminal for it. (A tmux command first, so that the server has passed on the keys.)
bool InputAllRead(TmuxSession& tmux) {
  tmux.Tmux({"display-message", "-p", ""});
  const int fd = open(tmux.PaneTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  const auto end = steady_clock::now() + std::chrono::seconds(10);
  int waiting = 1;
  while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 && steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  close(fd);
  return waiting == 0;
}

// --- Too small -------------------------------------------------------------------------------

// What is typed while the message shows is dropped, Esc included: the program, unseen, must
// not act on it. Back at full size the menu is as it was, and answers.
TEST_F(RealTerminalModes, KeysAtTheTooSmallMessageAreDiscarded) {
  TmuxSession tmux(kCommand);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
  const std::string menu = tmux.Capture(true);

  ASSERT_TRUE(tmux.Resize(80, 21));
  ASSERT_TRUE(tmux.WaitForText("80 x 21")) << tmux.Capture();
  EXPECT_TRUE(Shows(tmux.Capture(), "80 x 22 caracteres")) << "the size needed\n" << tmux.Capture();
  tmux.SendText("142");
  tmux.SendKeys({"Enter", "Escape", "Escape"});
  tmux.SendBytes("\x1b[<0;10;5M\x1b[<0;10;5m");
  ASSERT_TRUE(InputAllRead(tmux)) << "the program reads nothing";
  ASSERT_TRUE(tmux.Resize(80, 25));
  EXPECT_TRUE(tmux.WaitUntil([&](const std::string& s) { return s == menu; }, true))
      << tmux.Capture();
  EXPECT_FALSE(tmux.WaitForExit(milliseconds(200)).has_value()) << "ended unseen";
  tmux.SendKeys({"1"});
  ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
  EXPECT_FALSE(Shows(tmux.Capture(), "142")) << tmux.Capture();
}

// --- The locale's character set ---------------------------------------------------------------

// A Latin-1 locale of its own (none need be installed), made once for the tests that use it.
class InLocale : public RealTerminalModes {
 protected:
  static void SetUpTestSuite() {
    if (mkdtemp(dir_) == nullptr) {
      return;
    }
    const std::string make = "localedef -i es_ES -f ISO-8859-1 " + std::string(dir_) +
                             "/es_ES.ISO-8859-1 >/dev/null 2>&1";
    latin1_ = std::system(make.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + std::string(dir_)).c_str()); }

  // The program's output in the locale, from the start to the menu and out by Esc.
  std::string MenuOutput(const std::string& environment) {
    TmuxSession::Setup setup;
    setup.logOutput = true;
    TmuxSession tmux("env " + environment + " " + kCommand, setup);
    EXPECT_TRUE(tmux.started());
    EXPECT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
    EXPECT_TRUE(tmux.WaitForText("Salir")) << tmux.Capture();
    tmux.SendKeys({"Escape"});
    EXPECT_EQ(tmux.WaitForExit(), 0);
    return tmux.Output();
  }

  static inline char dir_[32] = "/tmp/calc-locale-XXXXXX";
  static inline bool latin1_ = false;
};

// Line drawing through the terminal's alternate character set: shifted out (SO) and back.
bool DrawsLinesThroughTheAlternateSet(const std::string& out) {
  return out.find('\x0e') != std::string::npos && out.find('\x0f') != std::string::npos;
}

TEST_F(InLocale, CLocaleWritesSevenBitsOnly) {
  const std::string out = MenuOutput("LC_ALL=C LANG=C");
  EXPECT_TRUE(DrawsLinesThroughTheAlternateSet(out));
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_LT(static_cast<uint8_t>(out[i]), 0x80) << "at " << i;
  }
}

TEST_F(InLocale, Latin1LocaleWritesItsLettersAndNoControls) {
  if (!latin1_) {
    GTEST_SKIP() << "no Latin-1 locale could be made (localedef)";
  }
  const std::string out =
      MenuOutput("LOCPATH=" + std::string(dir_) + " LC_ALL=es_ES.ISO-8859-1 LANG=es_ES.ISO-8859-1");
  EXPECT_TRUE(DrawsLinesThroughTheAlternateSet(out));
  EXPECT_NE(out.find("B\xe1sica"), std::string::npos) << "the title's a in Latin-1";
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(out[i]);
    ASSERT_FALSE(b >= 0x80 && b < 0xA0) << "a C1 control at " << i;
  }
}

// --- Larger than the screen ------------------------------------------------------------------

// The column, from 0, where text starts on a row of a capture (from 0); -1 when it is not there.
int ColumnOf(const std::string& screen, int row, std::string_view text) {
  std::istringstream lines(screen);
  std::string line;
  for (int r = 0; r <= row; ++r) {
    if (!std::getline(lines, line)) {
      return -1;
    }
  }
  const size_t at = line.find(text);
  if (at == std::string::npos) {
    return -1;
  }
  int column = 0;
  for (size_t i = 0; i < at; ++i) {
    column += (static_cast<uint8_t>(line[i]) & 0xC0) != 0x80 ? 1 : 0;  // UTF-8 lead bytes
  }
  return column;
}

// The screen centred, the surround black; a click on "[2]" opens the subtraction, one in the
// surround does nothing; a resize centres it again.
TEST_F(RealTerminalModes, ALargerTerminalHasTheScreenCentred) {
  TmuxSession::Setup setup;
  setup.columns = 120;
  setup.rows = 40;
  TmuxSession tmux(kCommand, setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("[2] = Resta")) << tmux.Capture();
  // 120 x 40: the screen's top-left cell at column 20, row 7 (from 0); "[2]" is at column 21,
  // row 8 of the screen.
  const std::string centred = tmux.Capture();
  EXPECT_EQ(ColumnOf(centred, 7 + 8, "[2] = Resta"), 20 + 21) << centred;
  EXPECT_EQ(ColumnOf(centred, 7 + 2, "Calculadora"), 20 + 3) << centred;
  EXPECT_TRUE(Shows(tmux.Capture(true), "\x1b[40m")) << "the surround painted black";

  // Where "[2]" would be with the screen in the corner, and the corner: the surround.
  tmux.SendBytes("\x1b[<0;22;9M\x1b[<0;22;9m");
  tmux.SendBytes("\x1b[<0;1;1M\x1b[<0;1;1m");
  ASSERT_TRUE(InputAllRead(tmux));
  EXPECT_TRUE(Shows(tmux.Capture(), kMenuTitle)) << tmux.Capture();

  // 100 x 30: the origin at column 10, row 2. Reports count from 1.
  ASSERT_TRUE(tmux.Resize(100, 30));
  ASSERT_TRUE(tmux.WaitUntil([](const std::string& s) {
    return ColumnOf(s, 2 + 8, "[2] = Resta") == 10 + 21;
  })) << tmux.Capture();
  tmux.SendBytes("\x1b[<0;33;11M\x1b[<0;33;11m");
  EXPECT_TRUE(tmux.WaitForText("Resta de dos numeros")) << tmux.Capture();
}

// --- The recording ---------------------------------------------------------------------------

class Recording : public RealTerminalModes {
 protected:
  void SetUp() override {
    RealTerminalModes::SetUp();
    ASSERT_NE(mkdtemp(dir_), nullptr);
  }
  void TearDown() override { std::system(("rm -rf " + std::string(dir_)).c_str()); }
  std::string Path(const std::string& name) const { return std::string(dir_) + "/" + name; }

  char dir_[32] = "/tmp/calc-wav-XXXXXX";
};

// A recording that cannot be had ends the run before anything is sent to the terminal: one
// line naming the file, and status 2, as a wrong option.
TEST_F(Recording, OneThatCannotBeOpenedEndsTheRunWithTheTerminalUntouched) {
  ASSERT_EQ(mkfifo(Path("no-reader").c_str(), 0600), 0);
  for (const std::string& path :
       {Path("no-reader"), Path("missing/folder.wav"), std::string(dir_)}) {
    TmuxSession::Setup setup;
    setup.logOutput = true;
    TmuxSession tmux(std::string(CALC_PROGRAM) + " --mute --speaker-wav=" + path, setup);
    ASSERT_TRUE(tmux.started());
    EXPECT_EQ(tmux.WaitForExit(), 2) << path;
    const std::string out = tmux.Output();
    EXPECT_TRUE(Shows(out, "calculadora: grabacion del altavoz: " + path + ": ")) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << path << ": the terminal was touched";
  }
}

// A recording that fails during the run (a full device, a reader that goes) stops; the
// program runs on, ends as ever, and then says so once, on the normal screen.
TEST_F(Recording, OneThatFailsOnTheWayIsToldOnceAfterTheEnd) {
  ASSERT_EQ(mkfifo(Path("reader-quits").c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string command;
  } cases[] = {
      {"a full device", std::string(CALC_PROGRAM) + " --mute --speaker-wav=/dev/full"},
      // The reader takes the header and a little more, then goes: the next write would raise
      // SIGPIPE.
      {"a reader that quits", "(head -c 100 " + Path("reader-quits") + " >/dev/null &); " +
                                  CALC_PROGRAM + " --mute --speaker-wav=" + Path("reader-quits")},
  };
  for (const auto& c : cases) {
    TmuxSession::Setup setup;
    setup.after = "stty -a";
    TmuxSession tmux(c.command, setup);
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << c.name << "\n" << tmux.Capture();
    tmux.SendKeys({"Escape"});
    EXPECT_EQ(tmux.WaitForExit(), 0) << c.name << "\n" << tmux.CaptureAll();
    const std::string all = tmux.CaptureAll();
    const std::string told = "calculadora: grabacion del altavoz interrumpida: ";
    EXPECT_EQ(Count(all, told), 1u) << c.name << "\n" << all;
    EXPECT_LT(all.find("Email:"), all.find(told)) << c.name << "\n" << all;
    EXPECT_TRUE(SttyFlagOn(all, "echo") && SttyFlagOn(all, "icanon")) << c.name << "\n" << all;
    EXPECT_EQ(tmux.Tmux({"display-message", "-p", "#{alternate_on}#{mouse_any_flag}"}), "00\n")
        << c.name;
  }
}

// --- GNU screen ------------------------------------------------------------------------------

bool ScreenAvailable() {
  return access("/usr/bin/screen", X_OK) == 0;
}

// The program in a window of GNU screen, in a tmux pane. Screen's own wait for the rest of a
// key sequence (maptimeout, 300 ms by default) is set short, so that what is measured is the
// program's; the window stays after the program with its exit status below what it left.
// Screen detaches when its terminal goes and lives on, so each session has a name of its own and
// is quit by name at the end, whatever the test's outcome; and should that never come (the test
// binary killed), autodetach off makes the hangup end it.
class InGnuScreen : public RealTerminalModes {
 protected:
  void SetUp() override {
    RealTerminalModes::SetUp();
    if (IsSkipped()) {
      return;
    }
    if (!ScreenAvailable()) {
      GTEST_SKIP() << "GNU screen is not installed";
    }
    const int fd = mkstemp(rc_);
    ASSERT_GE(fd, 0);
    const std::string rc = "maptimeout 10\nstartup_message off\nautodetach off\n";
    ASSERT_EQ(write(fd, rc.data(), rc.size()), static_cast<ssize_t>(rc.size()));
    close(fd);
    static int counter = 0;
    name_ = "calc-test-" + std::to_string(getpid()) + "-screen-" + std::to_string(counter++);
    tmux_ = std::make_unique<TmuxSession>("screen -S " + name_ + " -c " + std::string(rc_) +
                                          " -q sh -c '" + kCommand + "; echo " +
                                          std::string(kExitStatus) + "$?; exec sleep 600'");
    ASSERT_TRUE(tmux_->started());
    ASSERT_TRUE(tmux_->WaitForText(kMenuTitle)) << tmux_->Capture();
  }
  void TearDown() override {
    if (!name_.empty()) {
      RunProgram({"screen", "-S", name_, "-X", "quit"});
    }
    tmux_.reset();
    std::remove(rc_);
  }

  // Whether Esc, with no key after it, shows what it does (read from the colours of the
  // screen): a lone ESC that screen holds waits for the next key.
  bool EscAnswers(const std::function<bool(const std::string&)>& done) {
    tmux_->SendKeys({"Escape"});
    return tmux_->WaitUntil(done, true);
  }

  std::unique_ptr<TmuxSession> tmux_;

 private:
  char rc_[32] = "/tmp/calc-screenrc-XXXXXX";
  std::string name_;
};

// Screen holds a lone ESC while mouse reports are on, until the next key comes: inside it the
// program goes without the mouse, and Esc answers at once, with no key after it, in a line, in
// the window of the internal operations and in the menu. In the last two the program
// acknowledges it with a beep before "[Esc]" flashes black on light grey. (How soon the
// program takes an ESC alone is its input's own test, in virtual time.)
TEST_F(InGnuScreen, EscAnswersAtOnceEverywhere) {
  TmuxSession& tmux = *tmux_;
  auto escFlashes = [](const std::string& s) { return Shows(s, "\x1b[30m\x1b[47m[Esc]"); };
  tmux.SendKeys({"1"});
  ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
  tmux.SendText("12");
  ASSERT_TRUE(tmux.WaitForText(std::string(kFirstPrompt) + "12")) << tmux.Capture();
  EXPECT_TRUE(EscAnswers([](const std::string& s) {
    return Shows(s, kFirstPrompt) && !Shows(s, std::string(kFirstPrompt) + "12");
  })) << "Esc clearing the line\n"
      << tmux.Capture();

  tmux.SendText("123");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(kSecondPrompt)) << tmux.Capture();
  tmux.SendText("4");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Pulse [Enter] para continuar")) << tmux.Capture();
  EXPECT_TRUE(EscAnswers(escFlashes)) << "Esc stopping the trace\n" << tmux.Capture();
  ASSERT_TRUE(tmux.WaitForText("La suma de 123 mas 4 es: 127")) << tmux.Capture();

  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("[S/N]")) << tmux.Capture();
  tmux.SendKeys({"n"});
  ASSERT_TRUE(tmux.WaitUntil([](const std::string& s) {
    return Shows(s, kMenuTitle) && !Shows(s, "[S/N]");
  })) << tmux.Capture();
  EXPECT_TRUE(EscAnswers(escFlashes)) << "Esc at the menu\n" << tmux.Capture();
  EXPECT_TRUE(tmux.WaitForText(std::string(kExitStatus) + "0")) << tmux.Capture();
}

// Screen shows its windows without an alternate screen unless told otherwise: the program's
// last screen stays, its report once, and the shell goes on below it.
TEST_F(InGnuScreen, TheFinalScreenIsShownOnce) {
  TmuxSession& tmux = *tmux_;
  tmux.SendKeys({"Escape"});
  ASSERT_TRUE(tmux.WaitForText(std::string(kExitStatus) + "0")) << tmux.Capture();
  const std::string shown = tmux.Capture();
  EXPECT_EQ(Count(shown, "Contacto:"), 1u) << shown;
  EXPECT_EQ(Count(shown, "Tiempo Transcurrido:"), 1u) << shown;
  EXPECT_LT(shown.find("Contacto:"), shown.find(kExitStatus)) << shown;
  // What the shell writes after the program is in the terminal's own colours, not on black.
  const std::string coloured = tmux.Capture(true);
  const size_t status = coloured.find(kExitStatus);
  ASSERT_NE(status, std::string::npos);
  const size_t rowStart = coloured.rfind('\n', status) + 1;
  EXPECT_EQ(coloured.substr(rowStart, status - rowStart).find("\x1b[4"), std::string::npos)
      << coloured.substr(rowStart, status - rowStart + 10);
}

}  // namespace
}  // namespace pc
