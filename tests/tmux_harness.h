// Runs a command in a tmux pane of its own, for tests of the real program in a real terminal.
//
// Each session has its own tmux server (a socket of its own, no user configuration), killed
// when the session object goes. Waiting is a bounded poll of the pane, never a fixed sleep.
//
//   if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
//   TmuxSession tmux(CALC_PROGRAM " --mute");
//   ASSERT_TRUE(tmux.WaitForText("Calculadora")) << tmux.Capture();
//   tmux.SendKeys({"Escape"});
//   EXPECT_EQ(tmux.WaitForExit(), 0);
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The program with a date it runs on: it refuses seven days of the year, so every test that
// starts it and is not about the date gives it one.
#define CALC_PROGRAM CALC_BINARY " --date=2024-03-15"

namespace pc {

// Runs a program found on PATH, with no input; its standard output (standard error is
// discarded). status, when given, gets its exit status, or -1 when it did not run or exit.
std::string RunProgram(const std::vector<std::string>& argv, int* status = nullptr);

// Polls until done holds, every step, for timeout at most: false when the time ran out. For
// what another process or thread does in its own time; never a fixed sleep.
template <typename Done>
bool Eventually(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(step);
  }
  return true;
}

// /proc/PID/status's line for name, without the name ("" when there is none).
std::string StatusField(int pid, std::string_view name);

// True when `stty -a` output shows the flag set (e.g. "echo", not "-echo").
bool SttyFlagOn(const std::string& stty, const std::string& flag);

class TmuxSession {
 public:
  struct Setup {
    int columns = 80;
    int rows = 25;
    std::string term = "tmux-256color";  // TERM inside the pane (tmux's default-terminal)
    // Shell commands run in the pane after the command has ended, before its exit status is
    // printed, such as "stty -a" to see the terminal modes it left.
    std::string after;
    // Whether everything written to the pane (the command's own bytes, escape sequences and
    // all) is kept, from the command's first byte on, for Output().
    bool logOutput = false;
  };

  static bool Available();

  // command is a shell command line.
  explicit TmuxSession(const std::string& command) : TmuxSession(command, Setup{}) {}
  TmuxSession(const std::string& command, const Setup& setup);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }

  // Keys by tmux's names: "Escape", "Enter", "F1", "Up", "C-c", "M-x".
  bool SendKeys(std::initializer_list<std::string> keys);
  // Text typed as it is.
  bool SendText(std::string_view text);
  // Bytes as the terminal would send them, escape sequences included.
  bool SendBytes(std::string_view bytes);
  bool Resize(int columns, int rows);

  // The pane's visible rows; with colours, SGR sequences as capture-pane -e gives them.
  std::string Capture(bool withColours = false);
  // The visible rows and the scrolled-off history above them.
  std::string CaptureAll();

  // Polls the pane until text shows on it (or, for WaitForTextGone, no longer does); false when
  // the time runs out.
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForTextGone(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Polls until test holds for what the pane shows (with colours, as Capture gives them).
  bool WaitUntil(const std::function<bool(const std::string&)>& test, bool withColours = false,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Polls until the command has ended; its exit status, or nothing when the time ran out.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // What was written to the pane so far (with Setup::logOutput).
  std::string Output() const;
  // Polls the output log until test holds for it; false when the time runs out.
  bool WaitForOutput(const std::function<bool(const std::string&)>& test,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The pane's terminal device, e.g. /dev/pts/3.
  std::string PaneTty();

  // The program's process: the child of the pane's shell that is named calculadora; 0 while
  // there is none.
  int ProgramPid();

  // Runs a tmux command on this session's server; its standard output.
  std::string Tmux(const std::vector<std::string>& args, int* status = nullptr);

 private:
  std::string socket_;
  std::string outputLog_;
  bool started_ = false;
};

}  // namespace pc
