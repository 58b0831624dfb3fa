// The real program in a real terminal (a tmux pane): start-up, keys, signals, resizing, and
// the terminal put back afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/terminal/address_sanitizer.h"
#include "tmux_harness.h"

namespace pc {
namespace {

// A date on which the program runs, and no sound card.
const std::string kCommand = std::string(CALC_BINARY) + " --mute --date=2024-03-15";
// What the program's first screen shows.
constexpr std::string_view kStartText = "Calculadora";

// The process id of the program in a pane: an inner shell writes its own, then becomes the
// program.
class PidFile {
 public:
  PidFile() {
    const int fd = mkstemp(path_);
    if (fd >= 0) {
      close(fd);
    }
  }
  ~PidFile() { std::remove(path_); }
  std::string Command(const std::string& command) const {
    return "sh -c 'echo $$ > " + std::string(path_) + "; exec " + command + "'";
  }
  pid_t Read() const {
    pid_t pid = 0;
    std::ifstream(path_) >> pid;
    return pid;
  }

 private:
  char path_[32] = "/tmp/calc-pid-XXXXXX";
};

std::string SttyOf(const std::string& tty) {
  std::FILE* p = popen(("stty -a < " + tty + " 2>&1").c_str(), "r");
  std::string out;
  if (p != nullptr) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
      out += buffer;
    }
    pclose(p);
  }
  return out;
}

// Polls the terminal's modes until the flag is as wanted; what stty -a said last.
std::string WaitForFlag(const std::string& tty, const std::string& flag, bool on) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string stty = SttyOf(tty);
  while (SttyFlagOn(stty, flag) != on && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stty = SttyOf(tty);
  }
  return stty;
}

class RealTerminal : public testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }
};

TEST_F(RealTerminal, RunsRawAndPutsTheTerminalBack) {
  TmuxSession::Setup setup;
  setup.after = "stty -a";
  TmuxSession tmux(kCommand, setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();

  // With ISIG and IXON off these are keys like any other: the program neither stops, nor
  // suspends, nor freezes.
  tmux.SendKeys({"C-c", "C-z", "C-\\", "C-s", "C-q"});
  tmux.SendKeys({"Escape"});
  const std::optional<int> status = tmux.WaitForExit();
  ASSERT_TRUE(status.has_value()) << tmux.CaptureAll();
  EXPECT_EQ(*status, 0);

  const std::string after = tmux.CaptureAll();
  for (const char* flag : {"echo", "icanon", "isig", "icrnl", "ixon", "opost"}) {
    EXPECT_TRUE(SttyFlagOn(after, flag)) << flag << " not restored:\n" << after;
  }
}

TEST_F(RealTerminal, SigtermEndsTheRunAndRestoresTheTerminal) {
  TmuxSession::Setup setup;
  setup.after = "stty -a";
  PidFile pidFile;
  TmuxSession tmux(pidFile.Command(kCommand), setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();
  const pid_t pid = pidFile.Read();
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const std::optional<int> status = tmux.WaitForExit();
  ASSERT_TRUE(status.has_value()) << tmux.CaptureAll();
  EXPECT_EQ(*status, 128 + SIGTERM);
  const std::string after = tmux.CaptureAll();
  EXPECT_TRUE(SttyFlagOn(after, "echo")) << after;
  EXPECT_TRUE(SttyFlagOn(after, "icanon")) << after;
}

TEST_F(RealTerminal, ACrashStillRestoresTheTerminal) {
  TmuxSession::Setup setup;
  setup.after = "stty -a";
  PidFile pidFile;
  TmuxSession tmux("ulimit -c 0; " + pidFile.Command(kCommand), setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();
  const pid_t pid = pidFile.Read();
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  const std::optional<int> status = tmux.WaitForExit();
  ASSERT_TRUE(status.has_value()) << tmux.CaptureAll();
  const std::string after = tmux.CaptureAll();
#if defined(CALC_ADDRESS_SANITIZER)
  // The sanitizer's own handler, there before, is handed the fault: it reports and exits.
  EXPECT_NE(after.find("AddressSanitizer"), std::string::npos) << after;
#else
  EXPECT_EQ(*status, 128 + SIGSEGV) << "ends by the signal, as it would have without a handler";
#endif
  EXPECT_TRUE(SttyFlagOn(after, "echo")) << after;
  EXPECT_TRUE(SttyFlagOn(after, "icanon")) << after;
  EXPECT_EQ(tmux.Capture().find(kStartText), std::string::npos) << "left the alternate screen";
}

// Each signal that stops a job: the terminal given back while stopped, the program's modes
// and screen again when continued.
class JobStop : public RealTerminal, public testing::WithParamInterface<int> {};

TEST_P(JobStop, GivesTheTerminalBackAndRedrawsOnContinue) {
  const int signal = GetParam();
  PidFile pidFile;
  TmuxSession tmux(pidFile.Command(kCommand));
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();
  const pid_t pid = pidFile.Read();
  ASSERT_GT(pid, 0);
  const std::string tty = tmux.PaneTty();
  EXPECT_FALSE(SttyFlagOn(SttyOf(tty), "icanon")) << "raw while running";

  ASSERT_EQ(kill(pid, signal), 0);
  EXPECT_TRUE(tmux.WaitForTextGone(kStartText)) << "still on the alternate screen";
  const std::string stopped = WaitForFlag(tty, "icanon", true);
  EXPECT_TRUE(SttyFlagOn(stopped, "icanon")) << stopped;
  EXPECT_TRUE(SttyFlagOn(stopped, "echo")) << stopped;

  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();
  EXPECT_FALSE(SttyFlagOn(SttyOf(tty), "icanon")) << "raw again";
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(StopSignals, JobStop, testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

// The main menu shows the mouse driver's pointer: a cell in reverse video.
TEST_F(RealTerminal, MouseReportsMoveThePointer) {
  TmuxSession tmux(kCommand);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();
  auto reverseOnRow = [](const std::string& screen, int row) {
    std::istringstream lines(screen);
    std::string line;
    for (int r = 0; r <= row && std::getline(lines, line); ++r) {
    }
    return line.find("\x1b[7m") != std::string::npos;
  };

  tmux.SendBytes("\x1b[<35;41;13M");  // motion, no button, to column 41 of row 13
  EXPECT_TRUE(tmux.WaitUntil(
      [&](const std::string& screen) {
        return reverseOnRow(screen, 12) && !reverseOnRow(screen, 0);
      },
      true))
      << tmux.Capture(true);

  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

TEST_F(RealTerminal, TooSmallATerminalShowsAMessageUntilItGrowsAgain) {
  TmuxSession tmux(kCommand);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();

  ASSERT_TRUE(tmux.Resize(60, 20));
  EXPECT_TRUE(tmux.WaitForText("60 x 20")) << tmux.Capture();

  ASSERT_TRUE(tmux.Resize(80, 25));
  EXPECT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0);
}

TEST(NotATerminal, RefusesWithOneLine) {
  const std::string command = std::string(CALC_PROGRAM) + " --mute </dev/null 2>&1";
  int status = -1;
  const std::string output = RunProgram({"sh", "-c", command}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("terminal"), std::string::npos) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
}

}  // namespace
}  // namespace pc
