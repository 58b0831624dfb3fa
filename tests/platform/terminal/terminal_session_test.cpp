// What the program asks of the terminal and gives back: the modes it sets and restores (read
// from its own output), GNU screen, the locale's character set, the message of a terminal too
// small and a terminal larger than the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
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

// --- The locale's character set and GNU screen, from what the environment says ---------------

TEST(TerminalSetting, CharsetOfTheLocalesCodeset) {
  const struct {
    const char* codeset;
    Charset charset;
  } cases[] = {
      {"UTF-8", Charset::kUtf8},           {"utf8", Charset::kUtf8},
      {"ISO-8859-1", Charset::kLatin1},    {"ISO8859-1", Charset::kLatin1},
      {"ISO-8859-15", Charset::kLatin1},   {"CP1252", Charset::kLatin1},
      {"ANSI_X3.4-1968", Charset::kAscii},  // the C locale
      {"KOI8-R", Charset::kAscii},         {"ISO-8859-5", Charset::kAscii},
      {"", Charset::kAscii},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharsetOfCodeset(c.codeset), c.charset) << c.codeset;
  }
}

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

  ASSERT_TRUE(tmux.Resize(80, 24));
  ASSERT_TRUE(tmux.WaitForText("80 x 24")) << tmux.Capture();
  EXPECT_TRUE(Shows(tmux.Capture(), "80 x 25")) << "the size needed\n" << tmux.Capture();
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

// --- GNU screen ------------------------------------------------------------------------------

bool ScreenAvailable() {
  return access("/usr/bin/screen", X_OK) == 0;
}

// The program in a window of GNU screen, in a tmux pane. Screen's own wait for the rest of a
// key sequence (maptimeout, 300 ms by default) is set short, so that what is measured is the
// program's; the window stays after the program with its exit status below what it left.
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
    const std::string rc = "maptimeout 10\nstartup_message off\n";
    ASSERT_EQ(write(fd, rc.data(), rc.size()), static_cast<ssize_t>(rc.size()));
    close(fd);
    tmux_ = std::make_unique<TmuxSession>("screen -c " + std::string(rc_) + " -q sh -c '" +
                                          kCommand + "; echo " + std::string(kExitStatus) +
                                          "$?; exec sleep 600'");
    ASSERT_TRUE(tmux_->started());
    ASSERT_TRUE(tmux_->WaitForText(kMenuTitle)) << tmux_->Capture();
  }
  void TearDown() override {
    tmux_.reset();
    std::remove(rc_);
  }

  // How long Esc takes to show what it does, measured from the colours of the screen.
  milliseconds EscTakes(const std::function<bool(const std::string&)>& done) {
    const auto start = steady_clock::now();
    tmux_->SendKeys({"Escape"});
    EXPECT_TRUE(tmux_->WaitUntil(done, true)) << tmux_->Capture();
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  }

  std::unique_ptr<TmuxSession> tmux_;

 private:
  char rc_[32] = "/tmp/calc-screenrc-XXXXXX";
};

// Screen holds a lone ESC while mouse reports are on, until the next key comes: inside it the
// program goes without the mouse, and Esc answers at once in a line, in the window of the
// internal operations and in the menu. In the last two the program acknowledges it with a
// 450 ms beep before "[Esc]" flashes black on light grey.
TEST_F(InGnuScreen, EscAnswersAtOnceEverywhere) {
  TmuxSession& tmux = *tmux_;
  constexpr milliseconds kAtOnce(300);
  constexpr milliseconds kBeep(450);
  auto escFlashes = [](const std::string& s) { return Shows(s, "\x1b[30m\x1b[47m[Esc]"); };
  tmux.SendKeys({"1"});
  ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
  tmux.SendText("12");
  ASSERT_TRUE(tmux.WaitForText(std::string(kFirstPrompt) + "12")) << tmux.Capture();
  EXPECT_LT(EscTakes([](const std::string& s) {
              return Shows(s, kFirstPrompt) && !Shows(s, std::string(kFirstPrompt) + "12");
            }),
            kAtOnce)
      << "Esc clearing the line";

  tmux.SendText("123");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(kSecondPrompt)) << tmux.Capture();
  tmux.SendText("4");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("Pulse [Enter] para continuar")) << tmux.Capture();
  EXPECT_LT(EscTakes(escFlashes), kBeep + kAtOnce) << "Esc stopping the trace";
  ASSERT_TRUE(tmux.WaitForText("La suma de 123 mas 4 es: 127")) << tmux.Capture();

  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("[S/N]")) << tmux.Capture();
  tmux.SendKeys({"n"});
  ASSERT_TRUE(tmux.WaitUntil([](const std::string& s) {
    return Shows(s, kMenuTitle) && !Shows(s, "[S/N]");
  })) << tmux.Capture();
  EXPECT_LT(EscTakes(escFlashes), kBeep + kAtOnce) << "Esc at the menu";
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
}

}  // namespace
}  // namespace pc
