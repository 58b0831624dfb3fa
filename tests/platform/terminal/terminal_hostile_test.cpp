// The real program against hostile hosts: a terminal that stops taking output, descriptors
// closed or left non-blocking by the parent, a window of absurd size, signals that race, faults
// the sanitizer finds, input still in flight at the end, a full output device, 8-bit controls
// and stray answers. Whatever the host does, the program ends when asked, gives the terminal
// back, and waits for nothing for good.
//
// Most run the program on a pseudo-terminal of the test's own, which can stop reading as a
// stalled link does; those that must see the screen as a terminal shows it run in tmux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tmux_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define CALC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALC_ADDRESS_SANITIZER 1
#endif
#endif

extern char** environ;

namespace pc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kMenuTitle = "Menu de Opciones";
constexpr std::string_view kAltScreenOff = "\x1b[?1049l";

class HostileHost : public testing::Test {};

// --- 8-bit controls and stray answers --------------------------------------------------------

struct StrayCase {
  const char* name;
  std::string term;
  std::string bytes;
};

void PrintTo(const StrayCase& c, std::ostream* out) {
  *out << c.name;
}

class StrayInput : public HostileHost, public testing::WithParamInterface<StrayCase> {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) {
      GTEST_SKIP() << "tmux is not installed";
    }
  }
};

// Polls until nothing typed into the pane waits for the program. (A tmux command first, so
// that the server has passed on the keys.)
bool InputAllRead(TmuxSession& tmux) {
  tmux.Tmux({"display-message", "-p", ""});
  const int fd = open(tmux.PaneTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  const auto end = steady_clock::now() + milliseconds(10'000);
  int waiting = 1;
  while (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 && steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  close(fd);
  return waiting == 0;
}

// Bytes a terminal might send in a form the program must not take for keys, or a cursor colour
// "answer" it must not keep (and send back at the end): the menu takes no key from them, and
// Esc ends the run there as ever, with no such colour written.
TEST_P(StrayInput, TypesNothingAndIsNotSentBack) {
  const StrayCase& c = GetParam();
  TmuxSession::Setup setup;
  setup.term = c.term;
  setup.logOutput = true;
  TmuxSession tmux(CALC_PROGRAM " --mute", setup);
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText(kMenuTitle)) << tmux.Capture();
  ASSERT_TRUE(tmux.SendBytes(c.bytes));
  ASSERT_TRUE(InputAllRead(tmux));
  tmux.SendKeys({"Escape"});
  EXPECT_EQ(tmux.WaitForExit(), 0) << tmux.Capture();
  EXPECT_NE(tmux.CaptureAll().find("Tiempo Transcurrido"), std::string::npos) << tmux.Capture();
  EXPECT_EQ(tmux.Output().find("rgb:1234/5678/9abc"), std::string::npos) << "sent back";
}

INSTANTIATE_TEST_SUITE_P(
    C1AndAnswers, StrayInput,
    testing::Values(StrayCase{"DeviceAttributesIn8Bits", "tmux-256color", "\x9b?1;2c"},
                    StrayCase{"DeviceAttributesAsUtf8", "tmux-256color", "\xc2\x9b?1;2c"},
                    StrayCase{"OscIn8Bits", "tmux-256color", std::string("\x9d") + "0;2+3\x9c"},
                    StrayCase{"ColourAnswerInAPaste", "tmux-256color",
                              "\x1b[200~\x1b]12;rgb:1234/5678/9abc\a\x1b[201~"},
                    StrayCase{"ColourAnswerNeverAskedFor", "linux",
                              "\x1b]12;rgb:1234/5678/9abc\a"}),
    [](const testing::TestParamInfo<StrayCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pc
