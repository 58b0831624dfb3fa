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
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/speaker/pulse_server.h"
#include "platform/terminal/address_sanitizer.h"
#include "tmux_harness.h"

extern char** environ;

namespace pc {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::string_view kMenuTitle = "Menu de Opciones";
constexpr std::string_view kAltScreenOff = "\x1b[?1049l";

class HostileHost : public testing::Test {};

// --- A pseudo-terminal of the test's own ------------------------------------------------------

// The program on a pseudo-terminal whose other end is the test: what the program writes is read
// only while the test says so, and the test types, resizes and signals as a terminal and a user
// would. The program is a session of its own with the terminal as its controlling one.
class PtyProgram {
 public:
  struct Setup {
    int columns = 80;
    int rows = 25;
    std::vector<std::string> environment;  // NAME=value, over the test's own
    bool nonBlocking = false;  // the descriptors given left non-blocking, as a parent may
  };

  // command is a shell command line; one that starts the program by exec gives it the shell's
  // pid.
  explicit PtyProgram(const std::string& command) : PtyProgram(command, Setup{}) {}
  PtyProgram(const std::string& command, const Setup& setup);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The terminal stops reading, as over a stalled link: the program's writes go on only while
  // the system has room for them.
  void StopReading() { paused_ = true; }
  // The terminal holds all output, as a paused one does (XOFF): not a byte more goes.
  void HoldOutput();
  // Output read and taken again.
  void Resume();

  // What the program wrote and the test has read.
  const std::string& Output() const { return output_; }
  // Polls (reading, unless paused) until test holds; false when the time runs out.
  bool WaitUntil(const std::function<bool()>& test, milliseconds timeout = milliseconds(10'000));
  bool WaitForOutput(std::string_view text, size_t from = 0,
                     milliseconds timeout = milliseconds(10'000)) {
    return WaitUntil([&] { return output_.find(text, from) != std::string::npos; }, timeout);
  }
  // The exit status, 128 + n after signal n (as a shell gives it); nothing when the time ran out.
  std::optional<int> WaitForExit(milliseconds timeout = milliseconds(10'000));

  void Type(std::string_view bytes);
  void Resize(int columns, int rows);
  // The terminal's modes, as the program left them.
  termios Modes() const;
  // Bytes typed that nobody has read.
  int InputWaiting() const;
  // Bytes written that the test has not read.
  int OutputWaiting() const;

 private:
  // One short wait for output (or, paused, for nothing), then reaps the program if it ended.
  void Pump(int timeoutMs);

  int master_ = -1;
  int slave_ = -1;  // held, so that the terminal outlives the program
  pid_t pid_ = -1;
  bool paused_ = false;
  std::string output_;
  std::optional<int> status_;
};

PtyProgram::PtyProgram(const std::string& command, const Setup& setup) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    return;
  }
  const std::string slaveName = ptsname(master_);
  slave_ = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(setup.columns);
  size.ws_row = static_cast<unsigned short>(setup.rows);
  if (slave_ < 0 || ioctl(master_, TIOCSWINSZ, &size) != 0) {
    return;
  }
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

  // Everything the child needs is made before the fork.
  std::vector<std::string> environment;
  auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const std::string& e : setup.environment) {
      if (std::string_view(e).substr(0, e.find('=')) == name) {
        return true;
      }
    }
    return name == "TERM" || name == "LC_ALL" || name == "STY" || name == "TMUX";
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) {
      environment.emplace_back(*e);
    }
  }
  environment.emplace_back("TERM=xterm-256color");
  environment.emplace_back("LC_ALL=C.UTF-8");
  environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
  std::vector<char*> envp;
  for (std::string& e : environment) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};

  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    const int tty = open(slaveName.c_str(), O_RDWR);  // the session's controlling terminal
    if (tty < 0) {
      _exit(127);
    }
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    dup2(tty, STDERR_FILENO);
    if (setup.nonBlocking) {
      fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }
    for (int fd = 3; fd < 1024; ++fd) {
      close(fd);
    }
    execve(argv[0], const_cast<char**>(argv), envp.data());
    _exit(127);
  }
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (slave_ >= 0) {
    close(slave_);
  }
  if (master_ >= 0) {
    close(master_);
  }
}

void PtyProgram::HoldOutput() {
  paused_ = true;
  tcflow(slave_, TCOOFF);
}

void PtyProgram::Resume() {
  tcflow(slave_, TCOON);
  paused_ = false;
}

void PtyProgram::Pump(int timeoutMs) {
  if (paused_) {
    poll(nullptr, 0, timeoutMs);
  } else {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) > 0) {
      char buffer[65536];
      ssize_t n;
      while ((n = read(master_, buffer, sizeof buffer)) > 0) {
        output_.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  if (!status_ && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
}

bool PtyProgram::WaitUntil(const std::function<bool()>& test, milliseconds timeout) {
  const auto end = steady_clock::now() + timeout;
  while (!test()) {
    if (steady_clock::now() >= end) {
      return false;
    }
    Pump(10);
  }
  return true;
}

std::optional<int> PtyProgram::WaitForExit(milliseconds timeout) {
  WaitUntil([&] { return status_.has_value(); }, timeout);
  if (status_ && !paused_) {
    Pump(0);  // what the program wrote last
  }
  return status_;
}

void PtyProgram::Type(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void PtyProgram::Resize(int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the program
}

termios PtyProgram::Modes() const {
  termios modes{};
  tcgetattr(slave_, &modes);
  return modes;
}

int PtyProgram::InputWaiting() const {
  int n = -1;
  ioctl(slave_, FIONREAD, &n);
  return n;
}

int PtyProgram::OutputWaiting() const {
  int n = -1;
  ioctl(master_, FIONREAD, &n);
  return n;
}

bool UserModes(const termios& modes) {
  return (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0 &&
         (modes.c_lflag & ISIG) != 0 && (modes.c_oflag & OPOST) != 0;
}

// Whether a handler for sig is running in the program: a signal is blocked while its own
// handler runs.
bool HandlerRunning(pid_t pid, int sig) {
  const std::string blocked = StatusField(pid, "SigBlk");
  return !blocked.empty() && (std::stoull(blocked, nullptr, 16) >> (sig - 1) & 1) != 0;
}

// The process state letter: R running, S sleeping, T stopped...
char State(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// The program with a date it runs on, and no sound card.
const std::string kProgram = "exec " CALC_PROGRAM " --mute";

// A window so large that each full frame is far more than a pseudo-terminal holds: while the
// test does not read, the program is held writing it.
constexpr int kLargeColumns = 500;
constexpr int kLargeRows = 200;

// How the terminal stops taking output.
enum class Stall {
  kPaused,   // it holds all output (XOFF)
  kNotRead,  // it reads no more (a stalled link); the program is held in a frame too large
};

// Stops the terminal, once the program has drawn its menu.
void StallTerminal(PtyProgram& program, Stall stall) {
  if (stall == Stall::kPaused) {
    program.HoldOutput();
    return;
  }
  program.StopReading();
  program.Resize(kLargeColumns, kLargeRows);
  // Held once the output waiting stays the same.
  int last = -1;
  int sameFor = 0;
  EXPECT_TRUE(program.WaitUntil([&] {
    const int now = program.OutputWaiting();
    sameFor = now == last && now > 0 ? sameFor + 1 : 0;
    last = now;
    return sameFor >= 10;
  })) << "the program's output never filled the terminal";
}

// --- A terminal that stops taking output -----------------------------------------------------

struct StallCase {
  const char* name;
  int signal;
  Stall stall;
};

void PrintTo(const StallCase& c, std::ostream* out) {
  *out << c.name;
}

class StalledTerminal : public HostileHost, public testing::WithParamInterface<StallCase> {};

// Output held, then a signal that ends the run: the end waits for the terminal a bounded time,
// then gives up what does not fit; the process ends with the signal's status and the terminal
// has the user's modes back. Where the terminal still had room, the leave sequence got into it.
TEST_P(StalledTerminal, TheEndWaitsABoundedTime) {
  const StallCase& c = GetParam();
  PtyProgram program("ulimit -c 0; " + kProgram);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output();
  StallTerminal(program, c.stall);

  ASSERT_EQ(kill(program.pid(), c.signal), 0);
  const std::optional<int> status = program.WaitForExit(milliseconds(2'000));
  ASSERT_TRUE(status.has_value()) << "still running 2 s after the signal";
#if !defined(CALC_ADDRESS_SANITIZER)  // the sanitizer reports a fault and exits its own way
  EXPECT_EQ(*status, 128 + c.signal);
#endif
  EXPECT_TRUE(UserModes(program.Modes())) << "the terminal's modes not given back";
  if (c.stall == Stall::kNotRead) {
    const size_t read = program.Output().size();
    program.Resume();
    program.WaitUntil([&] { return program.OutputWaiting() == 0; });
    EXPECT_NE(program.Output().find(kAltScreenOff, read), std::string::npos)
        << "the leave sequence never written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    EndingSignals, StalledTerminal,
    testing::Values(StallCase{"TerminateWhilePaused", SIGTERM, Stall::kPaused},
                    StallCase{"HangUpWhilePaused", SIGHUP, Stall::kPaused},
                    StallCase{"FaultWhilePaused", SIGSEGV, Stall::kPaused},
                    StallCase{"TerminateWhileNotRead", SIGTERM, Stall::kNotRead},
                    StallCase{"HangUpWhileNotRead", SIGHUP, Stall::kNotRead}),
    [](const testing::TestParamInfo<StallCase>& param) { return std::string(param.param.name); });

class StalledThenTaken : public StalledTerminal {};

// The terminal takes output again while the end waits: nothing the end writes is lost, the
// leave sequence then the final screen's text.
TEST_P(StalledThenTaken, WhatTheEndWritesArrives) {
  const StallCase& c = GetParam();
  PtyProgram program(kProgram);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output();
  StallTerminal(program, c.stall);

  ASSERT_EQ(kill(program.pid(), c.signal), 0);
  const size_t read = program.Output().size();
  program.Resume();
  EXPECT_EQ(program.WaitForExit(), 128 + c.signal);
  const std::string& out = program.Output();
  const size_t left = out.find(kAltScreenOff, read);
  ASSERT_NE(left, std::string::npos) << "the alternate screen never left";
  EXPECT_NE(out.find("\x1b[?2004l", read), std::string::npos) << "bracketed paste left on";
  EXPECT_NE(out.find("\x1b[?25h", read), std::string::npos) << "the cursor left hidden";
  EXPECT_NE(out.find(kMenuTitle, left), std::string::npos) << "no final screen";
  EXPECT_TRUE(UserModes(program.Modes()));
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, StalledThenTaken,
                         testing::Values(StallCase{"TerminateWhilePaused", SIGTERM, Stall::kPaused},
                                         StallCase{"HangUpWhileNotRead", SIGHUP, Stall::kNotRead}),
                         [](const testing::TestParamInfo<StallCase>& param) {
                           return std::string(param.param.name);
                         });

// A FIFO whose reader is the test's and never reads; its pipe as small as the system allows, so
// that a recording fills it at once.
class UnreadFifo {
 public:
  explicit UnreadFifo(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) == 0) {
      reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      fcntl(reader_, F_SETPIPE_SZ, 4096);
      probe_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  ~UnreadFifo() {
    for (int fd : {reader_, probe_}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    unlink(path_.c_str());
  }
  UnreadFifo(const UnreadFifo&) = delete;
  UnreadFifo& operator=(const UnreadFifo&) = delete;

  bool ok() const { return reader_ >= 0 && probe_ >= 0; }
  const std::string& path() const { return path_; }
  // Something was written, and a writer can put nothing more in.
  bool Full() const {
    int waiting = 0;
    pollfd room{probe_, POLLOUT, 0};
    return ioctl(reader_, FIONREAD, &waiting) == 0 && waiting > 0 && poll(&room, 1, 0) == 0;
  }

 private:
  std::string path_;
  int reader_ = -1;
  int probe_ = -1;  // a writer of the test's own, only to see whether there is room
};

// Every sink the end waits for stalled at once: the terminal reads no more, the readers of both
// recordings never read, and the sound server (where there is one) hangs while the tune plays.
// The end's waits share one deadline: the process is gone a little over two seconds after the
// signal at most, with the terminal's modes given back.
TEST_F(HostileHost, EverySinkStalledTheEndKeepsOneDeadline) {
  std::string dir = testing::TempDir() + "stalled_sinks_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  UnreadFifo wav(dir + "/speaker.wav");
  UnreadFifo cast(dir + "/screen.cast");
  ASSERT_TRUE(wav.ok() && cast.ok());
  std::unique_ptr<PulseServer> server;
  std::string sound = " --mute";
  if (PulseServer::Available()) {
    server = std::make_unique<PulseServer>();
    if (!server->Address().empty()) {
      sound = "";
    }
  }
  PtyProgram::Setup setup;
  if (sound.empty()) {
    setup.environment.push_back("PULSE_SERVER=" + server->Address());
  }
  PtyProgram program(
      "exec " CALC_PROGRAM + sound + " --speaker-wav=" + wav.path() + " --record=" + cast.path(),
      setup);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output();
  program.Type("\x1bOS");  // F4: the about window, with its tune
  ASSERT_TRUE(program.WaitForOutput("Pulse [Enter]")) << program.Output();
  if (sound.empty()) {
    ASSERT_TRUE(Eventually([&] { return server->SinkInputs() == 1; })) << "no sound";
    server->Hold();
  }
  ASSERT_TRUE(Eventually([&] { return wav.Full() && cast.Full(); })) << "a FIFO not filled";
  StallTerminal(program, Stall::kNotRead);

  const auto signalled = steady_clock::now();
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  const std::optional<int> status = program.WaitForExit(milliseconds(5'000));
  const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - signalled);
  if (server) {
    server->Release();
  }
  rmdir(dir.c_str());
  ASSERT_TRUE(status.has_value()) << "still running 5 s after the signal";
  EXPECT_LE(took.count(), 2'200) << "the end took " << took.count() << " ms";
#if !defined(CALC_ADDRESS_SANITIZER)
  EXPECT_EQ(*status, 128 + SIGTERM);
#endif
  EXPECT_TRUE(UserModes(program.Modes())) << "the terminal's modes not given back";
}

// --- Refused before the terminal is touched --------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string arguments;  // after the program, with DIR for a scratch folder
  int status;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class Refused : public HostileHost, public testing::WithParamInterface<RefusalCase> {};

// What the program cannot run with is told on standard error, and the run ends there, before
// a byte is sent to the terminal or its modes change: one file named for both recordings
// (under any of its names), and a standard input that cannot be read.
TEST_P(Refused, BeforeTheTerminalIsTouched) {
  const RefusalCase& c = GetParam();
  std::string dir = testing::TempDir() + "refused_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  ASSERT_EQ(symlink("out", (dir + "/link").c_str()), 0);
  ASSERT_TRUE(std::ofstream(dir + "/file").good());
  ASSERT_EQ(link((dir + "/file").c_str(), (dir + "/hard").c_str()), 0);
  std::string arguments = c.arguments;
  for (size_t at; (at = arguments.find("DIR")) != std::string::npos;) {
    arguments.replace(at, 3, dir);
  }
  PtyProgram program(kProgram + " " + arguments);
  ASSERT_TRUE(program.started());
  const termios before = program.Modes();
  EXPECT_EQ(program.WaitForExit(), c.status) << program.Output();
  EXPECT_NE(program.Output().find(c.message), std::string::npos) << program.Output();
  EXPECT_EQ(program.Output().find('\x1b'), std::string::npos) << "the terminal was touched";
  EXPECT_EQ(program.Modes().c_lflag, before.c_lflag);
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    StartChecks, Refused,
    testing::Values(
        RefusalCase{"OneFileForBothRecordings", "--speaker-wav=DIR/out --record=DIR/out", 2,
                    "calculadora: grabacion de la pantalla: "},
        RefusalCase{"OneFileByAnotherPath", "--speaker-wav=DIR/out --record=DIR/./out", 2,
                    "es el fichero de --speaker-wav"},
        RefusalCase{"OneFileThroughASymbolicLink", "--speaker-wav=DIR/link --record=DIR/out", 2,
                    "es el fichero de --speaker-wav"},
        RefusalCase{"OneFileThroughAHardLink", "--speaker-wav=DIR/file --record=DIR/hard", 2,
                    "es el fichero de --speaker-wav"},
        RefusalCase{"InputOpenedForWritingOnly", "0>/dev/tty", 1,
                    "calculadora: la entrada estandar no se puede leer"}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

// A mouse report that arrives while the run ends is thrown away with the program's modes, not
// left in the terminal for the shell to read as typed text.
TEST_F(HostileHost, InputInFlightAtTheEndIsNotLeftForTheShell) {
  PtyProgram program(kProgram);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output();
  program.HoldOutput();  // so that the end lasts until the report has come
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  program.Type("\x1b[<35;10;5M");
  program.Resume();
  EXPECT_EQ(program.WaitForExit(), 128 + SIGTERM);
  EXPECT_EQ(program.InputWaiting(), 0) << "left for the shell";
}

// A SIGCONT that comes while the terminal is still being given back for a stop (the leave
// sequence held by a paused terminal) cancels the stop: the program goes on, draws its screen
// again and answers.
TEST_F(HostileHost, AContinueDuringTheStopIsNotLost) {
  PtyProgram program(kProgram);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output();
  program.HoldOutput();
  ASSERT_EQ(kill(program.pid(), SIGTSTP), 0);
  ASSERT_TRUE(program.WaitUntil([&] { return HandlerRunning(program.pid(), SIGTSTP); }))
      << "the stop was never taken";
  ASSERT_EQ(kill(program.pid(), SIGCONT), 0);
  const size_t read = program.Output().size();
  program.Resume();
  EXPECT_TRUE(program.WaitUntil([&] {
    const size_t at = program.Output().find("\x1b[?1049h", read);
    return at != std::string::npos && program.Output().find(kMenuTitle, at) != std::string::npos;
  })) << "no screen after the continue; the program is "
      << (State(program.pid()) == 'T' ? "stopped" : "running");
  program.Type("\x1b");
  EXPECT_EQ(program.WaitForExit(), 0);
}

// --- Descriptors the parent closed or left non-blocking --------------------------------------

// What the program has done on its own since it started: the times it was switched to and the
// processor time it took, in clock ticks. Unchanged while it sleeps.
std::string Activity(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field, utime, stime;
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k == 14) {
      utime = field;
    } else if (k == 15) {
      stime = field;
    }
  }
  return StatusField(pid, "voluntary_ctxt_switches") + "/" +
         StatusField(pid, "nonvoluntary_ctxt_switches") + "/" + utime + "/" + stime;
}

// Polls until the program has been idle for a whole window: no wake-up, no processor time.
bool IdleForAWindow(PtyProgram& program, milliseconds window) {
  const auto end = steady_clock::now() + milliseconds(5'000);
  while (steady_clock::now() < end) {
    const std::string before = Activity(program.pid());
    const auto windowEnd = steady_clock::now() + window;
    bool quiet = true;
    program.WaitUntil(
        [&] {
          quiet = Activity(program.pid()) == before;
          return !quiet || steady_clock::now() >= windowEnd;
        },
        window + milliseconds(100));
    if (quiet) {
      return true;
    }
  }
  return false;
}

// Standard error closed: the wait still sleeps until something happens, with no wake-ups.
TEST_F(HostileHost, ClosedStandardErrorLeavesTheWaitAsleep) {
  PtyProgram program(kProgram + " 2>&-");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output();
  EXPECT_TRUE(IdleForAWindow(program, milliseconds(300)))
      << "never idle: " << Activity(program.pid()) << " (switches, ticks)";
  program.Type("\x1b");
  EXPECT_EQ(program.WaitForExit(), 0);
}

// The last full frame written (from its erase to the end of the output so far).
std::string LastFullFrame(const std::string& out) {
  const size_t at = out.rfind("\x1b[0m\x1b[2J");
  return at == std::string::npos ? "" : out.substr(at);
}

// Polls until the program has written nothing for a while.
void WaitForQuiet(PtyProgram& program) {
  size_t last = 0;
  int sameFor = 0;
  program.WaitUntil([&] {
    sameFor = program.Output().size() == last ? sameFor + 1 : 0;
    last = program.Output().size();
    return sameFor >= 20;
  });
}

// Standard output left non-blocking by the parent, and a terminal that cannot keep up with a
// burst of sixty resizes (between its size and a far larger one): no frame is lost, the last
// one drawn is whole; an end while the terminal is still full gives it back all the same.
TEST_F(HostileHost, NonBlockingOutputLosesNothing) {
  PtyProgram::Setup setup;
  setup.columns = 200;  // a frame more than the room a full terminal has left for small writes
  setup.rows = 60;
  setup.nonBlocking = true;
  PtyProgram program(kProgram, setup);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output();
  WaitForQuiet(program);
  const std::string whole = LastFullFrame(program.Output());
  ASSERT_NE(whole, "");

  auto burst = [&] {
    program.StopReading();
    for (int k = 0; k < 60; ++k) {
      program.Resize(k % 2 == 0 ? kLargeColumns : setup.columns,
                     k % 2 == 0 ? kLargeRows : setup.rows);
    }
  };
  burst();
  program.Resume();
  WaitForQuiet(program);
  EXPECT_TRUE(LastFullFrame(program.Output()) == whole) << "the screen is not whole";

  burst();
  const size_t read = program.Output().size();
  program.Type("\x1b");
  program.Resume();
  EXPECT_EQ(program.WaitForExit(), 0);
  const std::string& out = program.Output();
  const size_t left = out.find(kAltScreenOff, read);
  ASSERT_NE(left, std::string::npos) << "the alternate screen never left";
  EXPECT_NE(out.find("\x1b[?1003l", read), std::string::npos) << "mouse reports left on";
  EXPECT_NE(out.find("Tiempo Transcurrido", left), std::string::npos) << "no final screen";
  EXPECT_TRUE(UserModes(program.Modes()));
}

// --- A window of absurd size -----------------------------------------------------------------

struct SizeCase {
  const char* name;
  int columns;
  int rows;
};

void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.name;
}

class HugeWindow : public HostileHost, public testing::WithParamInterface<SizeCase> {};

// The screen is drawn in a bounded part of it: memory stays small, and keys and signals are
// answered at once.
TEST_P(HugeWindow, CostsLittleAndAnswers) {
  const SizeCase& c = GetParam();
  PtyProgram::Setup setup;
  setup.columns = c.columns;
  setup.rows = c.rows;
  PtyProgram program(kProgram, setup);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output().size() << " bytes";
  const size_t read = program.Output().size();
  program.Type("\x1bOP");  // F1: the sum's listing
  EXPECT_TRUE(program.WaitForOutput("Function Suma", read)) << "F1 not answered";
#if !defined(CALC_ADDRESS_SANITIZER)
  const std::string peak = StatusField(program.pid(), "VmHWM");
  EXPECT_LT(std::stol(peak), 16 * 1024) << "peak resident memory:" << peak;
#endif
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.WaitForExit(), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugeWindow,
                         testing::Values(SizeCase{"TenThousandSquare", 10000, 10000},
                                         SizeCase{"Largest", 65535, 65535}),
                         [](const testing::TestParamInfo<SizeCase>& param) {
                           return std::string(param.param.name);
                         });

// --- A fault the sanitizer finds --------------------------------------------------------------

class SanitizerFault : public HostileHost, public testing::WithParamInterface<bool> {};

// Allocations held at a megabyte, so that the frame of the largest terminal drawn (1024 x 1024,
// a megabyte of surround and more) is refused: a fault of the sanitizer's own finding, not a
// signal. Its report is printed where standard error was, after the terminal has been given
// back, with abort_on_error or without.
TEST_P(SanitizerFault, IsReportedOnTheTerminalGivenBack) {
#if !defined(CALC_ADDRESS_SANITIZER)
  GTEST_SKIP() << "only in the sanitizer build";
#else
  const bool abort = GetParam();
  PtyProgram::Setup setup;
  const char* given = std::getenv("ASAN_OPTIONS");
  setup.environment.push_back("ASAN_OPTIONS=" + std::string(given != nullptr ? given : "") +
                              ":max_allocation_size_mb=1:abort_on_error=" + (abort ? "1" : "0"));
  PtyProgram program("ulimit -c 0; " + kProgram, setup);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.WaitForOutput(kMenuTitle)) << program.Output();
  const size_t read = program.Output().size();
  program.Resize(1024, 1024);
  const std::optional<int> status = program.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string& out = program.Output();
  const size_t left = out.find(kAltScreenOff, read);
  ASSERT_NE(left, std::string::npos) << "the alternate screen never left";
  EXPECT_NE(out.find("AddressSanitizer", left), std::string::npos)
      << "no report after the terminal was given back:\n"
      << out.substr(read, 2000);
  EXPECT_TRUE(UserModes(program.Modes())) << "the terminal left raw";
#endif
}

INSTANTIATE_TEST_SUITE_P(AbortOnError, SanitizerFault, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Abort" : "Exit");
                         });

// Undefined behaviour found by the other sanitizer, in the terminal's modes (injected at the
// start for this test): its report, too, is printed where standard error was, once the
// terminal has been given back.
TEST_F(HostileHost, AnUndefinedBehaviourReportIsOnTheTerminalGivenBack) {
#if !defined(CALC_ADDRESS_SANITIZER)
  GTEST_SKIP() << "only in the sanitizer build";
#else
  PtyProgram::Setup setup;
  setup.environment = {"CALC_UNDEFINED_FAULT=1", "UBSAN_OPTIONS=halt_on_error=1"};
  PtyProgram program("ulimit -c 0; " + kProgram, setup);
  ASSERT_TRUE(program.started());
  const std::optional<int> status = program.WaitForExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string& out = program.Output();
  const size_t entered = out.find("\x1b[?1049h");
  ASSERT_NE(entered, std::string::npos) << "the fault came before the terminal was set up";
  const size_t left = out.find(kAltScreenOff, entered);
  ASSERT_NE(left, std::string::npos) << "the alternate screen never left:\n" << out;
  EXPECT_NE(out.find("runtime error: signed integer overflow", left), std::string::npos)
      << "no report after the terminal was given back:\n"
      << out.substr(entered, 2000);
  EXPECT_TRUE(UserModes(program.Modes())) << "the terminal left raw";
#endif
}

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

// --- A full output device --------------------------------------------------------------------

// What the program prints and leaves by is checked as it is written: a full device is an error,
// told on standard error, with a status that says so.
TEST_F(HostileHost, HelpAndVersionIntoAFullDeviceFail) {
  for (const char* option : {"--help", "--version"}) {
    const std::string command = std::string(CALC_PROGRAM) + " " + option + " 2>&1 >/dev/full";
    int status = -1;
    const std::string told = RunProgram({"sh", "-c", command}, &status);
    EXPECT_GT(status, 0) << option << ": exited, and not with 0";
    EXPECT_NE(told.find("calculadora: error de escritura: "), std::string::npos)
        << option << ": " << told;
  }
}

}  // namespace
}  // namespace pc
