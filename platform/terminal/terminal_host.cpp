#include "platform/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/bios.h"
#include "platform/pc/mouse.h"
#include "platform/speaker/speaker_output.h"
#include "platform/terminal/terminal_info.h"
#include "platform/terminal/terminal_input.h"
#include "platform/terminal/terminal_renderer.h"

namespace pc {
namespace {

// Terminal modes, switched on in this order and off in the reverse order:
//   ?1049 the alternate screen, ?7 off: no autowrap, so the last column never scrolls,
//   ?1000 ?1002 ?1003 mouse presses, drags and all motion, ?1006 reported in SGR form,
//   ?2004 bracketed paste.
constexpr std::string_view kScreenOn = "\x1b[?1049h\x1b[?7l";
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
// Cursor shown, in the terminal's own shape, default colours, autowrap, the normal screen.
constexpr std::string_view kScreenOffStart = "\x1b[?7h\x1b[?25h";
constexpr std::string_view kCursorShapeDefault = "\x1b[0 q";
constexpr std::string_view kScreenOffEnd = "\x1b[0m\x1b[?1049l";

// What the signal handlers need, set up before any of them is installed. The handlers only
// call async-signal-safe functions (write, tcsetattr, dup2, kill, raise).
struct TerminalState {
  int in = -1;
  int out = -1;
  termios original{};
  termios raw{};
  char enter[128] = {};
  size_t enterSize = 0;
  char leave[128] = {};
  size_t leaveSize = 0;
  int savedStderr = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  volatile sig_atomic_t active = 0;     // the terminal is in our modes
  volatile sig_atomic_t suspended = 0;  // left them for a stop (Ctrl-Z from outside)
  volatile sig_atomic_t redraw = 0;     // size changed, or back from a stop
};

TerminalState gTerm;

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // the terminal is gone; nothing to be done
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void Append(char* buffer, size_t& size, size_t capacity, std::string_view text) {
  const size_t n = std::min(text.size(), capacity - size);
  std::memcpy(buffer + size, text.data(), n);
  size += n;
}

void Wake() {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(gTerm.wakeWrite, &byte, 1);
  errno = saved;
}

// Async-signal-safe.
void LeaveTerminalModes() {
  if (gTerm.active == 0) {
    return;
  }
  gTerm.active = 0;
  WriteAll(gTerm.out, gTerm.leave, gTerm.leaveSize);
  tcsetattr(gTerm.in, TCSADRAIN, &gTerm.original);
}

// Async-signal-safe.
void EnterTerminalModes() {
  tcsetattr(gTerm.in, TCSANOW, &gTerm.raw);
  WriteAll(gTerm.out, gTerm.enter, gTerm.enterSize);
  gTerm.active = 1;
}

void RestoreStderr() {
  if (gTerm.savedStderr >= 0) {
    dup2(gTerm.savedStderr, STDERR_FILENO);
  }
}

void OnStopRequest(int sig) {
  RequestStop(sig);
  Wake();
}

void OnResize(int) {
  gTerm.redraw = 1;
  Wake();
}

void OnSuspend(int) {
  const int saved = errno;
  if (gTerm.active != 0) {
    LeaveTerminalModes();
    gTerm.suspended = 1;
  }
  kill(getpid(), SIGSTOP);
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  // Back from Ctrl-Z, or from a SIGSTOP we never saw, after which the shell may have changed
  // the terminal's modes: set them again and draw everything.
  if (gTerm.suspended != 0 || gTerm.active != 0) {
    gTerm.suspended = 0;
    EnterTerminalModes();
  }
  gTerm.redraw = 1;
  Wake();
  errno = saved;
}

void OnCrash(int sig) {
  LeaveTerminalModes();
  RestoreStderr();
  raise(sig);  // installed with SA_RESETHAND: the default action now
}

void AtExitRestore() {
  LeaveTerminalModes();
  RestoreStderr();
}

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGFPE, SIGILL,  SIGABRT,
                                 SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ};

struct InstalledHandler {
  int sig;
  struct sigaction previous;
};

void Install(std::vector<InstalledHandler>& installed, int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  InstalledHandler h{sig, {}};
  if (sigaction(sig, &action, &h.previous) == 0) {
    installed.push_back(h);
  }
}

int CeilMs(int64_t ns) {
  if (ns <= 0) {
    return 0;
  }
  return static_cast<int>(std::min<int64_t>((ns + 999'999) / 1'000'000, 1'000'000'000));
}

class TerminalHost final : public Host {
 public:
  TerminalHost(int in, int out, TerminalCaps caps, const Options& options)
      : in_(in), out_(out), renderer_(caps) {
    speaker_ = OpenSpeakerOutput(options.mute, options.speakerWav, NowNs());
  }

  int64_t NowNs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  LocalDateTime LocalNow() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    LocalDateTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.dayOfWeek = local.tm_wday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = std::min(local.tm_sec, 59);  // a leap second shows as :59
    t.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
    return t;
  }

  void Wait(int64_t deadlineNs, bool wakeOnInput) override {
    Present();
    // One mouse event per call, so that a press and its release that came in one read are
    // both seen by a program that polls the driver between calls.
    bool mouseGiven = false;
    if (!mouseQueue_.empty()) {
      GiveMouse(mouseQueue_.front());
      mouseQueue_.pop_front();
      mouseGiven = true;
      if (wakeOnInput) {
        return;
      }
    }
    while (M().stopSignal == 0) {
      const int64_t now = NowNs();
      int timeoutMs = deadlineNs == kForever ? -1 : CeilMs(deadlineNs - now);
      if (const int64_t inputNs = parser_.DeadlineNs(); inputNs != kForever) {
        const int inputMs = CeilMs(inputNs - now);
        timeoutMs = timeoutMs < 0 ? inputMs : std::min(timeoutMs, inputMs);
      }
      pollfd fds[2] = {{in_, POLLIN, 0}, {gTerm.wakeRead, POLLIN, 0}};
      const int ready = poll(fds, 2, timeoutMs);
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
        DrainWakePipe();
      }
      if (gTerm.redraw != 0) {
        Present();
      }
      if (M().stopSignal != 0) {
        return;
      }
      if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (!ReadInput()) {
          RequestStop(SIGHUP);  // the terminal went away
          return;
        }
      }
      if (const int64_t t = NowNs(); t >= parser_.DeadlineNs()) {
        parser_.Expire(t, events_);
      }
      const bool given = Deliver(mouseGiven);
      if (given && wakeOnInput) {
        return;
      }
      if (deadlineNs != kForever && NowNs() >= deadlineNs) {
        return;
      }
    }
  }

  void Present() override {
    if (gTerm.redraw != 0) {
      gTerm.redraw = 0;
      ReadSize();
      renderer_.Invalidate();
      tooSmallShown_ = false;
    }
    if (columns_ < kScreenColumns || rows_ < kScreenRows) {
      if (!tooSmallShown_) {
        Write(renderer_.RenderTooSmall(columns_, rows_));
        tooSmallShown_ = true;
      }
      return;
    }
    tooSmallShown_ = false;
    Write(renderer_.Render(Snapshot()));
  }

  void SpeakerChanged(int64_t atNs, int hz) override {
    if (speaker_) {
      speaker_->Change(atNs, hz);
    }
  }

  void CloseSpeaker() {
    if (speaker_) {
      speaker_->Close(NowNs());
      speaker_.reset();
    }
  }

 private:
  static ScreenSnapshot Snapshot() {
    ScreenSnapshot s;
    std::memcpy(s.page.data(), ActiveTextPage(), s.page.size());
    const Machine& m = M();
    s.mono = m.options.mono;
    s.cursorColumn = m.cursorColumn;
    s.cursorRow = m.cursorRow;
    s.cursorVisible = !CursorHidden();
    s.cursorStart = m.cursorStart;
    s.cursorEnd = m.cursorEnd;
    s.pointerVisible = MousePointerVisible();
    s.pointerColumn = m.mouse.x / 8;
    s.pointerRow = m.mouse.y / 8;
    return s;
  }

  void ReadSize() {
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      columns_ = ws.ws_col;
      rows_ = ws.ws_row;
    } else {
      columns_ = kScreenColumns;  // no size to be had: assume the screen fits
      rows_ = kScreenRows;
    }
  }

  void Write(const std::string& bytes) { WriteAll(out_, bytes.data(), bytes.size()); }

  static void DrainWakePipe() {
    char buffer[64];
    while (read(gTerm.wakeRead, buffer, sizeof buffer) > 0) {
    }
  }

  // False when the terminal has hung up.
  bool ReadInput() {
    char buffer[4096];
    const ssize_t n = read(in_, buffer, sizeof buffer);
    if (n > 0) {
      parser_.Feed(std::string_view(buffer, static_cast<size_t>(n)), NowNs(), events_);
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
  }

  // Hands parsed events to the machine: every key, and one mouse event unless one was given in
  // this call already. The rest of the mouse events wait, motion that changes no button merged
  // into the event before it. True when something was given.
  bool Deliver(bool& mouseGiven) {
    bool given = false;
    for (const InputEvent& e : events_) {
      if (e.kind == InputEvent::Kind::kKey) {
        PushKey(e.AsKey());
        given = true;
      } else if (!mouseGiven && mouseQueue_.empty()) {
        GiveMouse(e);
        mouseGiven = true;
        given = true;
      } else if (!mouseQueue_.empty() && mouseQueue_.back().buttons == e.buttons) {
        mouseQueue_.back() = e;
      } else {
        mouseQueue_.push_back(e);
      }
    }
    events_.clear();
    return given;
  }

  static void GiveMouse(const InputEvent& e) {
    const int column = std::clamp(e.column, 1, kScreenColumns);
    const int row = std::clamp(e.row, 1, kScreenRows);
    PushMouse(8 * (column - 1), 8 * (row - 1), e.buttons);
  }

  int in_;
  int out_;
  TerminalRenderer renderer_;
  InputParser parser_;
  std::vector<InputEvent> events_;
  std::deque<InputEvent> mouseQueue_;
  int columns_ = kScreenColumns;
  int rows_ = kScreenRows;
  bool tooSmallShown_ = false;
  std::unique_ptr<SpeakerOutput> speaker_;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Everything RunInTerminal changes in the process and the terminal, undone in reverse order,
// also when an exception nobody expected passes through.
class TerminalSession {
 public:
  TerminalSession(bool mouse, bool cursorShape) {
    gTerm.in = STDIN_FILENO;
    gTerm.out = STDOUT_FILENO;
    ok_ = tcgetattr(gTerm.in, &gTerm.original) == 0;
    if (!ok_) {
      return;
    }
    // Raw input: no echo, no line editing, Ctrl-C, Ctrl-Z, Ctrl-\, Ctrl-S and Ctrl-Q come as
    // bytes, CR stays CR, eight bits; output unprocessed.
    termios& raw = gTerm.raw;
    raw = gTerm.original;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    gTerm.enterSize = 0;
    Append(gTerm.enter, gTerm.enterSize, sizeof gTerm.enter, kScreenOn);
    if (mouse) {
      Append(gTerm.enter, gTerm.enterSize, sizeof gTerm.enter, kMouseOn);
    }
    Append(gTerm.enter, gTerm.enterSize, sizeof gTerm.enter, kPasteOn);
    gTerm.leaveSize = 0;
    Append(gTerm.leave, gTerm.leaveSize, sizeof gTerm.leave, kPasteOff);
    if (mouse) {
      Append(gTerm.leave, gTerm.leaveSize, sizeof gTerm.leave, kMouseOff);
    }
    Append(gTerm.leave, gTerm.leaveSize, sizeof gTerm.leave, kScreenOffStart);
    if (cursorShape) {
      Append(gTerm.leave, gTerm.leaveSize, sizeof gTerm.leave, kCursorShapeDefault);
    }
    Append(gTerm.leave, gTerm.leaveSize, sizeof gTerm.leave, kScreenOffEnd);

    int wake[2];
    if (pipe(wake) != 0) {
      ok_ = false;
      return;
    }
    for (int fd : wake) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    gTerm.wakeRead = wake[0];
    gTerm.wakeWrite = wake[1];
    gTerm.redraw = 1;  // the first Present reads the size

    for (int sig : kStopSignals) {
      Install(handlers_, sig, OnStopRequest, SA_RESTART);
    }
    Install(handlers_, SIGWINCH, OnResize, SA_RESTART);
    Install(handlers_, SIGTSTP, OnSuspend, SA_RESTART);
    Install(handlers_, SIGCONT, OnContinue, SA_RESTART);
    for (int sig : kCrashSignals) {
      Install(handlers_, sig, OnCrash, SA_RESETHAND | SA_NODEFER);
    }
    static bool atExitRegistered = false;
    if (!atExitRegistered) {
      atExitRegistered = std::atexit(AtExitRestore) == 0;
    }

    // Whatever a library prints on stderr would land in the middle of the screen.
    std::fflush(stderr);
    gTerm.savedStderr = dup(STDERR_FILENO);
    if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
      dup2(null, STDERR_FILENO);
      close(null);
    }

    EnterTerminalModes();
  }

  ~TerminalSession() { End(); }

  bool ok() const { return ok_; }

  // Puts the terminal and the process back as they were; then prints text on the normal screen.
  void End(const std::string& text = "") {
    if (ended_) {
      return;
    }
    ended_ = true;
    if (!ok_) {
      return;
    }
    LeaveTerminalModes();
    RestoreStderr();
    if (gTerm.savedStderr >= 0) {
      close(gTerm.savedStderr);
      gTerm.savedStderr = -1;
    }
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
      sigaction(it->sig, &it->previous, nullptr);
    }
    close(gTerm.wakeRead);
    close(gTerm.wakeWrite);
    gTerm.wakeRead = gTerm.wakeWrite = -1;
    WriteAll(gTerm.out, text.data(), text.size());
  }

 private:
  bool ok_ = false;
  bool ended_ = false;
  std::vector<InstalledHandler> handlers_;
};

}  // namespace

int RunInTerminal(const Options& options, void (*program)()) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    std::fputs("calculadora: necesita un terminal interactivo\n", stderr);
    return 1;
  }
  const std::string term = Env("TERM");
  const TerminalTraits traits = DescribeTerminal(term, Env("COLORTERM"), LoadTerminfo(term));
  Options machineOptions = options;
  machineOptions.mouse = options.mouse && traits.mouse;

  TerminalSession session(machineOptions.mouse, traits.caps.cursorShape);
  if (!session.ok()) {
    std::fputs("calculadora: no se puede preparar el terminal\n", stderr);
    return 1;
  }
  TerminalHost host(STDIN_FILENO, STDOUT_FILENO, traits.caps, machineOptions);
  int status = 0;
  try {
    Boot(machineOptions, host);
    program();
  } catch (const ProgramEnded& end) {
    status = end.exitCode;
  } catch (const MachineStopped& stop) {
    status = 128 + stop.signal;
  } catch (...) {
    host.CloseSpeaker();
    session.End();
    throw;
  }
  host.Present();
  host.CloseSpeaker();
  session.End(ScreenText(ActiveTextPage()));
  return status;
}

}  // namespace pc
