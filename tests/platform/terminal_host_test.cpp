// The real program in a real terminal (a tmux pane): start-up, keys, signals, resizing, and
// the terminal put back afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tmux_harness.h"

namespace pc {
namespace {

// A date on which the program runs, and no sound card.
const std::string kCommand = std::string(CALC_BINARY) + " --mute --date=2024-03-15";
// What the program's first screen shows.
constexpr std::string_view kStartText = "Calculadora";

// True when stty -a output shows the flag set (e.g. "echo", not "-echo").
bool FlagOn(const std::string& stty, const std::string& flag) {
  std::istringstream words(stty);
  std::string word;
  bool on = false;
  while (words >> word) {
    if (word == flag) {
      on = true;
    } else if (word == "-" + flag) {
      return false;
    }
  }
  return on;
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
    EXPECT_TRUE(FlagOn(after, flag)) << flag << " not restored:\n" << after;
  }
}

TEST_F(RealTerminal, SigtermEndsTheRunAndRestoresTheTerminal) {
  char pidFile[] = "/tmp/calc-pid-XXXXXX";
  const int fd = mkstemp(pidFile);
  ASSERT_GE(fd, 0);
  close(fd);
  TmuxSession::Setup setup;
  setup.after = "stty -a";
  // The inner shell writes its process id and becomes the program.
  TmuxSession tmux("sh -c 'echo $$ > " + std::string(pidFile) + "; exec " + kCommand + "'",
                   setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kStartText)) << tmux.Capture();
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  std::remove(pidFile);
  ASSERT_GT(pid, 0);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const std::optional<int> status = tmux.WaitForExit();
  ASSERT_TRUE(status.has_value()) << tmux.CaptureAll();
  EXPECT_EQ(*status, 128 + SIGTERM);
  const std::string after = tmux.CaptureAll();
  EXPECT_TRUE(FlagOn(after, "echo")) << after;
  EXPECT_TRUE(FlagOn(after, "icanon")) << after;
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
  const std::string command = std::string(CALC_BINARY) + " --mute </dev/null 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
    output += buffer;
  }
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(output.find("terminal"), std::string::npos) << output;
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
}

}  // namespace
}  // namespace pc
