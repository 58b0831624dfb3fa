// The real program in a real terminal (a tmux pane) under faults from outside: stop signals,
// resizing, a huge paste, line noise, no sound device, no memory. After each, the terminal is
// given back as it was, the program's last screen is left on it and nothing else is.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tmux_harness.h"

namespace pc {
namespace {

using std::chrono::milliseconds;

// A date on which the program runs, and no sound card.
const std::string kCommand = std::string(CALC_BINARY) + " --mute --date=2024-03-15";

constexpr std::string_view kMenuTitle = "Menu de Opciones";
constexpr std::string_view kFirstPrompt = " Inserta el primer numero: ";
constexpr std::string_view kSecondPrompt = " Inserta el segundo numero: ";
constexpr std::string_view kLeavePrompt = " Deseas Salir de este Módulo?...[S/N] ";
constexpr std::string_view kRepeatPrompt = " Deseas Repetir la operación?...[S/N]...";
constexpr std::string_view kTraceTitle = " Operaciones Internas ";

// What a normal end leaves: a blank row, the elapsed time as hh:mm:ss.cc, the credits.
bool IsNormalEnd(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream lines(text);
  for (std::string row; std::getline(lines, row);) {
    rows.push_back(row);
  }
  const std::string_view elapsed = " Tiempo Transcurrido: ";
  if (!text.ends_with('\n') || rows.size() != 4 || !rows[0].empty() ||
      !rows[1].starts_with(elapsed) || rows[1].size() != elapsed.size() + 11 ||
      !rows[2].starts_with(" Contacto: ") || !rows[3].starts_with(" Email: ")) {
    return false;
  }
  const std::string_view time = std::string_view(rows[1]).substr(elapsed.size());
  for (size_t k = 0; k < time.size(); ++k) {
    const char want = k == 2 || k == 5 ? ':' : k == 8 ? '.' : '0';
    if (want == '0' ? time[k] < '0' || time[k] > '9' : time[k] != want) {
      return false;
    }
  }
  return true;
}

TmuxSession::Setup WithSttyAfter() {
  TmuxSession::Setup setup;
  setup.after = "stty -a";
  return setup;
}

bool Shows(const std::string& screen, std::string_view text) {
  return screen.find(text) != std::string::npos;
}

// The menu with no window open over it.
bool ShowsMenu(const std::string& screen) {
  return Shows(screen, kMenuTitle) && Shows(screen, "[Esc] = Salir") && !Shows(screen, "[S/N]") &&
         !Shows(screen, "[Enter]");
}

// A capture of the pane as the program's own text dump of its screen has it: no blank rows at
// the bottom.
std::string WithoutTrailingBlankRows(std::string screen) {
  while (screen.ends_with("\n\n")) {
    screen.pop_back();
  }
  return screen == "\n" ? "" : screen;
}

std::string PaneFormat(TmuxSession& tmux, const std::string& format) {
  std::string value = tmux.Tmux({"display-message", "-p", format});
  while (!value.empty() && value.back() == '\n') {
    value.pop_back();
  }
  return value;
}

// Waits for the program to end with the status given, checks that the terminal has its modes
// back and shows the cursor, and returns what the pane holds before the output of stty -a:
// the program's final screen, and whatever else it printed after it.
std::string EndedScreen(TmuxSession& tmux, int expectedStatus) {
  const std::optional<int> status = tmux.WaitForExit();
  EXPECT_TRUE(status.has_value()) << tmux.Capture();
  if (!status.has_value()) {
    return "";
  }
  EXPECT_EQ(*status, expectedStatus);
  const std::string all = tmux.CaptureAll();
  const size_t stty = all.find("speed ");
  EXPECT_NE(stty, std::string::npos) << all;
  const std::string modes = all.substr(stty == std::string::npos ? 0 : stty);
  EXPECT_TRUE(SttyFlagOn(modes, "echo")) << modes;
  EXPECT_TRUE(SttyFlagOn(modes, "icanon")) << modes;
  EXPECT_EQ(PaneFormat(tmux, "#{cursor_flag}"), "1") << "the cursor is left hidden";
  EXPECT_EQ(PaneFormat(tmux, "#{alternate_on}"), "0") << "left on the alternate screen";
  EXPECT_EQ(PaneFormat(tmux, "#{mouse_any_flag}"), "0") << "mouse reports left on";
  EXPECT_EQ(PaneFormat(tmux, "#{wrap_flag}"), "1") << "autowrap left off";
  return all.substr(0, stty == std::string::npos ? all.size() : stty);
}

// Esc in the menu: the run ends normally, its report on the terminal and nothing after it.
void LeaveFromMenu(TmuxSession& tmux) {
  tmux.SendKeys({"Escape"});
  const std::string left = EndedScreen(tmux, 0);
  EXPECT_TRUE(IsNormalEnd(left)) << left;
}

// From an empty line of the operand dialog back to the menu, and out.
void LeaveFromDialog(TmuxSession& tmux) {
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(kLeavePrompt)) << tmux.Capture();
  tmux.SendKeys({"s"});
  ASSERT_TRUE(tmux.WaitForText(kRepeatPrompt)) << tmux.Capture();
  tmux.SendKeys({"n"});
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  LeaveFromMenu(tmux);
}

class TerminalFault : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }
};

// --- Stop signals ---------------------------------------------------------------------------

// From the menu into the sum screen's operand dialog, with text typed after the first prompt.
void OpenDialog(TmuxSession& tmux, const std::string& typed) {
  tmux.SendKeys({"1"});
  ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
  if (!typed.empty()) {
    tmux.SendText(typed);
    ASSERT_TRUE(tmux.WaitForText(std::string(kFirstPrompt) + typed)) << tmux.Capture();
  }
}

struct StopCase {
  const char* name;
  int signal;
  bool inDialog;  // in the operand dialog with digits typed, or in the menu
  bool tooSmall;  // with the too-small message (and no cursor) shown instead
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class StopSignal : public TerminalFault, public testing::WithParamInterface<StopCase> {};

// The run ends with 128 + the signal, and the screen as it stood is what stays on the terminal,
// followed by nothing; where the size message stood in its place, nothing at all (the screen
// was never seen, and its rows would wrap).
TEST_P(StopSignal, EndsTheRunLeavingTheScreenAsItWas) {
  const StopCase& c = GetParam();
  TmuxSession tmux(kCommand, WithSttyAfter());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  if (c.inDialog) {
    ASSERT_NO_FATAL_FAILURE(OpenDialog(tmux, "-417"));
  }
  const std::string before = WithoutTrailingBlankRows(tmux.Capture());
  const pid_t pid = tmux.ProgramPid();
  ASSERT_GT(pid, 0);
  if (c.tooSmall) {
    ASSERT_TRUE(tmux.Resize(60, 20));
    ASSERT_TRUE(tmux.WaitForText("Ahora tiene 60 x 20.")) << tmux.Capture();
  }

  ASSERT_EQ(kill(pid, c.signal), 0);
  EXPECT_EQ(EndedScreen(tmux, 128 + c.signal), c.tooSmall ? "" : before);
}

// Every signal whose default action would end the process takes the same way out.
INSTANTIATE_TEST_SUITE_P(EveryEndingSignal, StopSignal,
                         testing::Values(StopCase{"TermInMenu", SIGTERM, false, false},
                                         StopCase{"TermInDialog", SIGTERM, true, false},
                                         StopCase{"TermWhileTooSmall", SIGTERM, false, true},
                                         StopCase{"HangUpInMenu", SIGHUP, false, false},
                                         StopCase{"HangUpInDialog", SIGHUP, true, false},
                                         StopCase{"User1InMenu", SIGUSR1, false, false},
                                         StopCase{"User2InDialog", SIGUSR2, true, false},
                                         StopCase{"AlarmInMenu", SIGALRM, false, false},
                                         StopCase{"AlarmInDialog", SIGALRM, true, false},
                                         StopCase{"VirtualAlarmInMenu", SIGVTALRM, false, false},
                                         StopCase{"ProfilingInMenu", SIGPROF, false, false},
                                         StopCase{"InputOutputInMenu", SIGIO, false, false},
                                         StopCase{"PowerInMenu", SIGPWR, false, false},
                                         StopCase{"CpuLimitInMenu", SIGXCPU, false, false},
                                         StopCase{"StackFaultInMenu", SIGSTKFLT, false, false},
                                         StopCase{"RealTimeInMenu", SIGRTMIN, false, false},
                                         StopCase{"LastRealTimeInMenu", SIGRTMAX, false, false},
                                         StopCase{"User1WhileTooSmall", SIGUSR1, false, true}),
                         [](const testing::TestParamInfo<StopCase>& param) {
                           return std::string(param.param.name);
                         });

// --- Resizing --------------------------------------------------------------------------------

struct ResizeCase {
  const char* name;
  bool inDialog;
};

void PrintTo(const ResizeCase& c, std::ostream* out) {
  *out << c.name;
}

class Resizing : public TerminalFault, public testing::WithParamInterface<ResizeCase> {};

// Too small a terminal shows the message instead of the screen; back at 80 x 25 the screen
// comes back cell for cell, colours and cursor included, and the line being typed is intact.
TEST_P(Resizing, TooSmallAndBackRestoresTheScreenExactly) {
  const ResizeCase& c = GetParam();
  TmuxSession tmux(kCommand, WithSttyAfter());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  if (c.inDialog) {
    ASSERT_NO_FATAL_FAILURE(OpenDialog(tmux, "12"));
  }
  const std::string cursorFormat = "#{cursor_x},#{cursor_y},#{cursor_flag}";
  const std::string before = tmux.Capture(true);
  const std::string cursorBefore = PaneFormat(tmux, cursorFormat);

  ASSERT_TRUE(tmux.Resize(60, 20));
  ASSERT_TRUE(tmux.WaitForText("Ahora tiene 60 x 20.")) << tmux.Capture();
  EXPECT_FALSE(Shows(tmux.Capture(), kMenuTitle)) << tmux.Capture();

  ASSERT_TRUE(tmux.Resize(80, 25));
  EXPECT_TRUE(tmux.WaitUntil([&](const std::string& screen) { return screen == before; }, true))
      << tmux.Capture();
  EXPECT_EQ(PaneFormat(tmux, cursorFormat), cursorBefore);

  if (!c.inDialog) {
    LeaveFromMenu(tmux);
    return;
  }
  // The digits typed before are still the start of the line.
  tmux.SendText("3");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(kSecondPrompt)) << tmux.Capture();
  tmux.SendText("4");
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(kTraceTitle)) << tmux.Capture();
  EXPECT_TRUE(Shows(tmux.Capture(), "123 + 4")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText("La suma de 123 mas 4 es: 127")) << tmux.Capture();
  tmux.SendKeys({"Enter"});
  ASSERT_TRUE(tmux.WaitForText(kRepeatPrompt)) << tmux.Capture();
  tmux.SendKeys({"n"});
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  LeaveFromMenu(tmux);
}

INSTANTIATE_TEST_SUITE_P(MenuAndDialog, Resizing,
                         testing::Values(ResizeCase{"InMenu", false},
                                         ResizeCase{"InDialogWithDigits", true}),
                         [](const testing::TestParamInfo<ResizeCase>& param) {
                           return std::string(param.param.name);
                         });

// --- A huge paste ----------------------------------------------------------------------------

// The digits on the screen, in reading order.
std::string DigitsOn(const std::string& screen) {
  std::string digits;
  for (char ch : screen) {
    if (ch >= '0' && ch <= '9') {
      digits += ch;
    }
  }
  return digits;
}

TEST_F(TerminalFault, AHugePasteKeepsWhatTheLineTakesAndTheDialogStillAnswers) {
  TmuxSession tmux(kCommand, WithSttyAfter());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  ASSERT_NO_FATAL_FAILURE(OpenDialog(tmux, ""));
  const std::string empty = tmux.Capture(true);
  // The dialog's own screen holds no digits, so those shown are the ones typed.
  ASSERT_EQ(DigitsOn(tmux.Capture()), "") << tmux.Capture();

  std::string pasted;
  for (int k = 0; k < 10'000; ++k) {
    pasted += static_cast<char>('0' + (k * 7 + k / 10) % 10);
  }
  // As the terminal sends a paste, in pieces small enough for one tmux command each.
  const std::string bracketed = "\x1b[200~" + pasted + "\x1b[201~";
  for (size_t at = 0; at < bracketed.size(); at += 4000) {
    ASSERT_TRUE(tmux.SendBytes(std::string_view(bracketed).substr(at, 4000)));
  }
  const std::string kept = pasted.substr(0, 126);
  EXPECT_TRUE(tmux.WaitUntil([&](const std::string& s) { return DigitsOn(s) == kept; }))
      << tmux.Capture();

  // Esc erases the whole line: the dialog as it was before the paste.
  tmux.SendKeys({"Escape"});
  EXPECT_TRUE(tmux.WaitUntil([&](const std::string& screen) { return screen == empty; }, true))
      << tmux.Capture();
  LeaveFromDialog(tmux);
}

// --- Line noise ------------------------------------------------------------------------------

// Bytes as line noise or a cat on the keyboard would make them, but never the Esc key, which
// would rightly end the run at the menu, nor Ctrl-C, three of which rightly end it anywhere:
// an Esc only ever starts a control sequence, and never
// an old-style mouse report (Esc [ M), whose three bytes could click [Esc] = Salir. Each chunk
// ends in a NUL, which completes or breaks whatever sequence is open, so that what the
// program reads does not depend on how the chunks are timed.
std::string Noise(std::mt19937& random, size_t size) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string noise;
  while (noise.size() + 1 < size) {
    const int b = byte(random);
    if (b == 0x1B) {
      noise += (byte(random) & 1) != 0 ? "\x1b[" : "\x1bO";
    } else if ((b == 'M' && noise.ends_with("\x1b[")) || b == 0x03) {
      continue;
    } else {
      noise += static_cast<char>(b);
    }
  }
  noise += '\0';
  return noise;
}

bool ProcessRunning(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat)) {
    return false;
  }
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The keys that take the screen shown one step back towards the menu, and Esc at the menu. The
// program may have moved on by the time they are read; none of them does harm elsewhere, and
// an Esc that reaches the menu ends the run, which is where this is going anyway.
std::vector<std::string> KeysTowardsTheMenu(const std::string& screen) {
  if (Shows(screen, kLeavePrompt)) {
    return {"s"};
  }
  if (Shows(screen, kRepeatPrompt)) {
    return {"n"};
  }
  if (Shows(screen, kTraceTitle)) {
    // Esc stops the trace for this operation; a division step waits for no key.
    return Shows(screen, "Pulse [Enter] para continuar") ? std::vector<std::string>{"Escape"}
                                                         : std::vector<std::string>{};
  }
  if (Shows(screen, "[Enter]")) {
    return {"Enter"};
  }
  if (Shows(screen, " Inserta el ")) {
    return {"Escape", "Enter"};  // an empty line asks whether to leave
  }
  if (ShowsMenu(screen)) {
    return {"Escape"};
  }
  return {};
}

TEST_F(TerminalFault, LineNoiseLeavesTheProgramRunningAndAnswering) {
  TmuxSession tmux(kCommand, WithSttyAfter());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  const pid_t pid = tmux.ProgramPid();
  ASSERT_GT(pid, 0);

  // About two seconds of noise, going wherever it takes the program.
  std::mt19937 random(20240315);
  for (int chunk = 0; chunk < 400; ++chunk) {
    ASSERT_TRUE(tmux.SendBytes(Noise(random, 64)));
  }
  ASSERT_TRUE(ProcessRunning(pid)) << tmux.CaptureAll();

  // Back to the menu, through whatever windows are open, and out with Esc.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (!(ended = tmux.WaitForExit(milliseconds(0)).has_value()) &&
         std::chrono::steady_clock::now() < end) {
    const std::string screen = tmux.Capture();
    for (const std::string& key : KeysTowardsTheMenu(screen)) {
      tmux.SendKeys({key});
    }
    tmux.WaitUntil([&](const std::string& now) { return now != screen; }, false,
                   milliseconds(1000));
  }
  ASSERT_TRUE(ended) << "never got back to the menu and out:\n" << tmux.Capture();
  const std::string left = EndedScreen(tmux, 0);
  EXPECT_TRUE(IsNormalEnd(left)) << left;
}

// --- No sound device -------------------------------------------------------------------------

// With a sound driver that does not exist, or a device that does not, the program runs as it
// does muted: the about window (the tune) and the range pop-up (a beep) look exactly the same,
// with nothing printed over them.
TEST_F(TerminalFault, NoSoundDeviceShowsNothingButTheProgram) {
  const std::string program = std::string(CALC_BINARY) + " --date=2024-03-15";
  const std::vector<std::string> commands = {
      kCommand,
      "SDL_AUDIODRIVER=nonexistent " + program,
      "env -u SDL_AUDIODRIVER AUDIODEV=/nonexistent " + program,
  };
  std::vector<std::unique_ptr<TmuxSession>> panes;
  for (const std::string& command : commands) {
    panes.push_back(std::make_unique<TmuxSession>(command, WithSttyAfter()));
    ASSERT_TRUE(panes.back()->started());
  }
  // The same keys to every pane, then the same screen awaited on every one; the muted one's
  // screen is the one the others must show.
  auto step = [&](std::initializer_list<std::string> keys,
                  const std::function<bool(const std::string&)>& ready) {
    for (auto& pane : panes) {
      if (keys.size() != 0) {
        pane->SendKeys(keys);
      }
    }
    for (size_t k = 0; k < panes.size(); ++k) {
      EXPECT_TRUE(panes[k]->WaitUntil(ready)) << commands[k] << "\n" << panes[k]->Capture();
    }
    const std::string muted = panes[0]->Capture();
    const std::string mutedInColour = panes[0]->Capture(true);
    for (size_t k = 1; k < panes.size(); ++k) {
      EXPECT_EQ(panes[k]->Capture(), muted) << commands[k];
      EXPECT_TRUE(panes[k]->Capture(true) == mutedInColour) << commands[k] << ": other colours";
    }
  };
  auto showing = [](std::string_view text) {
    return [text](const std::string& screen) { return Shows(screen, text); };
  };

  step({}, ShowsMenu);
  step({"F4"}, showing("Pulse [Enter] Para Continuar..."));
  step({"Enter"}, ShowsMenu);
  step({"1"}, showing(kFirstPrompt));
  step({"40000", "Enter"}, showing("Pulse [Enter] Para Continuar..."));
  step({"Enter"}, [](const std::string& screen) {
    return Shows(screen, kFirstPrompt) && !Shows(screen, "[Enter]");
  });
  step({"Enter"}, showing(kLeavePrompt));
  step({"s"}, showing(kRepeatPrompt));
  step({"n"}, ShowsMenu);
  for (auto& pane : panes) {
    pane->SendKeys({"Escape"});
  }
  for (size_t k = 0; k < panes.size(); ++k) {
    SCOPED_TRACE(commands[k]);
    const std::string left = EndedScreen(*panes[k], 0);
    EXPECT_TRUE(IsNormalEnd(left)) << left;
  }
}

// --- No memory -------------------------------------------------------------------------------

struct HeapCase {
  const char* name;
  int bytes;
  bool emptyFirstLine;  // the menu's copy is had; the exit pop-up's is not
};

void PrintTo(const HeapCase& c, std::ostream* out) {
  *out << c.name;
}

class OutOfMemory : public TerminalFault, public testing::WithParamInterface<HeapCase> {};

// A screen copy (4000 bytes) that cannot be had ends the run with the memory message on row 2,
// exit status 0, and the terminal put back.
TEST_P(OutOfMemory, TheFirstCopyRefusedEndsTheRunWithTheMessage) {
  const HeapCase& c = GetParam();
  TmuxSession tmux(kCommand + " --heap=" + std::to_string(c.bytes), WithSttyAfter());
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitUntil(ShowsMenu)) << tmux.Capture();
  tmux.SendKeys({"1"});
  if (c.emptyFirstLine) {
    ASSERT_TRUE(tmux.WaitForText(kFirstPrompt)) << tmux.Capture();
    tmux.SendKeys({"Enter"});
  }
  EXPECT_EQ(EndedScreen(tmux, 0), "\nError en asignación de memoria...\n");
}

INSTANTIATE_TEST_SUITE_P(MenuCopyAndExitPopUpCopy, OutOfMemory,
                         testing::Values(HeapCase{"NoRoomForTheMenusCopy", 3999, false},
                                         HeapCase{"NoRoomForTheExitPopUpsCopy", 4000, true}),
                         [](const testing::TestParamInfo<HeapCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace pc
