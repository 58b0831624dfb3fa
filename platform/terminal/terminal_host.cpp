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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc/bios.h"
#include "platform/speaker/speaker_output.h"
#include "platform/terminal/machine_link.h"
#include "platform/terminal/terminal_charset.h"
#include "platform/terminal/terminal_info.h"
#include "platform/terminal/terminal_input.h"
#include "platform/terminal/terminal_renderer.h"

namespace pc {
namespace {

// Terminal modes, switched on in this order and off in the reverse order:
//   ?1036 saved (XTSAVE) and set: "meta sends escape", so that xterm sends Alt+key as ESC and
//     the key, the form the PC's Alt keys are read from, instead of the key with bit 7 set,
//   ?1049 the alternate screen (where the terminal has one), ?7 off: no autowrap, so the last
//     column never scrolls,
//   ?1000 ?1002 ?1003 mouse presses, drags and all motion, ?1006 reported in SGR form,
//   ?2004 bracketed paste.
// ?1036 is reset before it is restored (XTRESTORE): a terminal that knows the mode but cannot
// save it is left with xterm's default.
constexpr std::string_view kMetaEscapeSave = "\x1b[?1036s";
constexpr std::string_view kMetaEscapeOn = "\x1b[?1036h";
constexpr std::string_view kMetaEscapeOff = "\x1b[?1036l\x1b[?1036r";
constexpr std::string_view kAltScreenOn = "\x1b[?1049h";
constexpr std::string_view kAltScreenOff = "\x1b[?1049l";
constexpr std::string_view kAutowrapOff = "\x1b[?7l";
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
// Autowrap, the cursor shown, in the terminal's own shape and colour, default colours.
constexpr std::string_view kAutowrapCursorOn = "\x1b[?7h\x1b[?25h";
constexpr std::string_view kCursorShapeDefault = "\x1b[0 q";
constexpr std::string_view kCursorColorDefault = "\x1b]112\x07";
// The cursor's colour asked for at the start: terminals that answer but take no OSC 112
// (urxvt, st) are given that colour back at the end, just before the reset.
constexpr std::string_view kCursorColorQuery = "\x1b]12;?\x07";
constexpr std::string_view kColorsDefault = "\x1b[0m";
// Without an alternate screen, a signal's end leaves the program's screen where it is and puts
// the cursor on the terminal's last row, below it, for the shell's prompt.
constexpr std::string_view kCursorBelow = "\x1b[999;1H\r\n";

// What the terminal is asked for at the start and given back at every end.
struct TerminalModes {
  bool altScreen = true;
  bool mouse = true;
  bool cursorShape = true;
  bool cursorColor = false;  // the cursor's colour is set (OSC 12): reset it (OSC 112)
  // What leaves the terminal's alternate character set (line drawing), where it may be used.
  std::string alternateCharsetExit;
};

// What the signal handlers need, set up before any of them is installed. The handlers only
// call async-signal-safe functions (write, tcsetattr, dup2, sigaction, sigprocmask, raise).
struct TerminalState {
  int in = -1;
  int out = -1;
  termios original{};
  termios raw{};
  char save[16] = {};  // sent before enter when the terminal has the user's modes
  size_t saveSize = 0;
  char enter[192] = {};
  size_t enterSize = 0;
  char leave[192] = {};
  size_t leaveSize = 0;
  char park[16] = {};  // where a signal leaves the cursor; empty on the alternate screen
  size_t parkSize = 0;
  // The terminal's own cursor colour (OSC 12 with its answer), sent before leave; set once,
  // by the main thread, the size last.
  char cursorRestore[40] = {};
  volatile sig_atomic_t cursorRestoreSize = 0;
  int savedStderr = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  volatile sig_atomic_t active = 0;     // the terminal is in our modes
  volatile sig_atomic_t suspended = 0;  // left them for a stop (Ctrl-Z from outside)
  volatile sig_atomic_t redraw = 0;     // size changed, or back from a stop
  volatile sig_atomic_t stopping = 0;   // a signal asked the run to end
};

TerminalState gTerm;

// The handlers that were there before ours, for the crash handler to hand the signal on to.
struct sigaction gPrevious[NSIG];

// Gives up when a signal interrupts a write the terminal holds up (output stopped by XOFF, say)
// once the run is asked to end, so that the end is never held up with it.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR && gTerm.stopping == 0) {
        continue;
      }
      return;  // the terminal is gone, or the end must not wait for it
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

// Async-signal-safe. The modes are put back even when a signal interrupts the wait for the
// output to drain: then at once.
void LeaveTerminalModes(bool park) {
  if (gTerm.active == 0) {
    return;
  }
  gTerm.active = 0;
  WriteAll(gTerm.out, gTerm.cursorRestore, static_cast<size_t>(gTerm.cursorRestoreSize));
  WriteAll(gTerm.out, gTerm.leave, gTerm.leaveSize);
  if (park) {
    WriteAll(gTerm.out, gTerm.park, gTerm.parkSize);
  }
  if (tcsetattr(gTerm.in, TCSADRAIN, &gTerm.original) != 0 && errno == EINTR) {
    tcsetattr(gTerm.in, TCSANOW, &gTerm.original);
  }
}

// Async-signal-safe. When the terminal has the user's modes, not ours (at the start, and after
// we left them), they are saved first.
void EnterTerminalModes() {
  tcsetattr(gTerm.in, TCSANOW, &gTerm.raw);
  if (gTerm.active == 0) {
    WriteAll(gTerm.out, gTerm.save, gTerm.saveSize);
  }
  WriteAll(gTerm.out, gTerm.enter, gTerm.enterSize);
  gTerm.active = 1;
}

void RestoreStderr() {
  if (gTerm.savedStderr >= 0) {
    dup2(gTerm.savedStderr, STDERR_FILENO);
  }
}

void OnStopRequest(int sig) {
  gTerm.stopping = 1;
  RequestStop(sig);
  Wake();
}

void OnResize(int) {
  gTerm.redraw = 1;
  Wake();
}

// SIGTSTP, SIGTTIN, SIGTTOU: the terminal given back, then the process stopped. By SIGSTOP,
// not the signal itself: the system discards a job-control stop in a process group with no
// shell left to continue it (a window of a terminal multiplexer, say), and the stop asked for
// would then not happen.
void OnJobStop(int) {
  const int saved = errno;
  if (gTerm.active != 0) {
    LeaveTerminalModes(true);
    gTerm.suspended = 1;
  }
  kill(getpid(), SIGSTOP);
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  // Back from a stop, or from a SIGSTOP we never saw, after which the shell may have changed
  // the terminal's modes: set them again and draw everything.
  if (gTerm.suspended != 0 || gTerm.active != 0) {
    EnterTerminalModes();
    gTerm.suspended = 0;
  }
  gTerm.redraw = 1;
  Wake();
  errno = saved;
}

// A fault, or a signal that asks for a core dump: the terminal given back at once, then the
// signal handed on as if we had never caught it: to the handler there before (the sanitizer's,
// which reports the fault on the restored standard error), or to the default action.
void OnCrash(int sig, siginfo_t* info, void* context) {
  LeaveTerminalModes(true);
  RestoreStderr();
  const struct sigaction& previous = gPrevious[sig];
  sigaction(sig, &previous, nullptr);
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  } else {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);  // installed with SA_NODEFER: the default action now
  }
}

void AtExitRestore() {
  LeaveTerminalModes(true);
  RestoreStderr();
}

// Signals whose default action ends the process and that come from outside, such as kill(1):
// the run ends in order, at the program's next call of a service, with status 128 + n.
// (SIGPIPE and SIGXFSZ are ignored instead: a write that fails says so itself, and the
// recording it was for ends with a message, not the program.)
constexpr int kStopSignals[] = {
    SIGTERM, SIGHUP,  SIGINT,    SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXCPU,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Faults, and the signals whose default action dumps core for a debugger.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};
constexpr int kJobStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

struct InstalledHandler {
  int sig;
  struct sigaction previous;
};

// No handler for a signal that was ignored when the program started (a stop request after
// nohup, or in a background job), unless asked to catch it all the same.
void Install(std::vector<InstalledHandler>& installed, int sig, void (*handler)(int), int flags,
             bool evenIfIgnored = true) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  InstalledHandler h{sig, {}};
  if (!evenIfIgnored && sigaction(sig, nullptr, &h.previous) == 0 &&
      (h.previous.sa_flags & SA_SIGINFO) == 0 && h.previous.sa_handler == SIG_IGN) {
    return;
  }
  if (sigaction(sig, &action, &h.previous) == 0) {
    installed.push_back(h);
  }
}

void InstallCrash(std::vector<InstalledHandler>& installed, int sig) {
  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  sigemptyset(&action.sa_mask);
  // On the alternate signal stack where there is one (the sanitizer sets one up), so that a
  // stack overflow is reported too.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  InstalledHandler h{sig, {}};
  if (sigaction(sig, nullptr, &gPrevious[sig]) != 0) {
    return;
  }
  // One that was ignored stays so (SIGQUIT in a background job); a fault cannot be ignored.
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  if (!fault && (gPrevious[sig].sa_flags & SA_SIGINFO) == 0 &&
      gPrevious[sig].sa_handler == SIG_IGN) {
    return;
  }
  if (sigaction(sig, &action, &h.previous) == 0) {
    installed.push_back(h);
  }
}

// A stack of its own for the crash handler, so that a stack overflow gives the terminal back
// too; unless there is one already (the sanitizer sets up its own).
void EnsureSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
    return;
  }
  static std::vector<char> memory(64 * 1024);
  stack_t stack{};
  stack.ss_sp = memory.data();
  stack.ss_size = memory.size();
  sigaltstack(&stack, nullptr);
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int CeilMs(int64_t ns) {
  if (ns <= 0) {
    return 0;
  }
  return static_cast<int>(std::min<int64_t>((ns + 999'999) / 1'000'000, 1'000'000'000));
}

class TerminalHost final : public Host {
 public:
  TerminalHost(int in, int out, TerminalCaps caps, std::unique_ptr<SpeakerOutput> speaker)
      : in_(in), out_(out), charset_(caps.charset), renderer_(caps), speaker_(std::move(speaker)) {
    parser_.SetCharset(charset_);
  }

  int64_t NowNs() override { return MonotonicNs(); }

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
    if (delivery_.GiveQueuedMouse()) {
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
        parser_.Expire(t, delivery_.Events());
      }
      PlaceMouseEvents();
      const bool given = delivery_.Deliver(mouseGiven);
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
      const bool wasTooSmall = TooSmall();
      ReadSize();
      renderer_.Invalidate();
      tooSmallShown_ = false;
      if (wasTooSmall && !TooSmall()) {
        // Nothing read at the message may come out later either: not the Esc the parser still
        // holds, waiting for the rest of a sequence.
        parser_ = InputParser();
        parser_.SetCharset(charset_);
        delivery_.Events().clear();
      }
    }
    if (TooSmall()) {
      delivery_.DropQueuedMouse();
      if (!tooSmallShown_) {
        Write(renderer_.RenderTooSmall(columns_, rows_));
        tooSmallShown_ = true;
      }
      return;
    }
    tooSmallShown_ = false;
    Write(renderer_.Render(MachineScreen()));
  }

  void SpeakerChanged(int64_t atNs, int hz) override {
    if (speaker_) {
      speaker_->Change(atNs, hz);
    }
  }

  // Ends the recording; the line to print about it after the end, if it stopped early.
  std::string CloseSpeaker() {
    std::string error;
    if (speaker_) {
      speaker_->Close(NowNs());
      error = speaker_->RecordingError();
      speaker_.reset();
    }
    return error;
  }

  // The final screen's text rows, for the normal screen after the alternate one.
  std::string FinalText() const { return ScreenText(ActiveTextPage(), charset_); }

  // For a terminal without an alternate screen, where the program's last screen stays: the
  // bytes, sent while the modes are still ours, that leave it there in the terminal's own
  // colours where the program's are the plain ones, with the cursor below it; and the text to
  // print after them. A terminal too small for the screen has it printed as text instead.
  std::pair<std::string, std::string> FinalScreen() {
    if (TooSmall()) {
      return {std::string("\x1b[0m\x1b[H\x1b[2J"), FinalText()};
    }
    return {renderer_.RenderFinal(MachineScreen()), std::string()};
  }

 private:
  bool TooSmall() const { return columns_ < kScreenColumns || rows_ < kScreenRows; }

  void ReadSize() {
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      columns_ = ws.ws_col;
      rows_ = ws.ws_row;
    } else {
      columns_ = kScreenColumns;  // no size to be had: assume the screen fits
      rows_ = kScreenRows;
    }
    renderer_.SetTerminalSize(columns_, rows_);
  }

  void Write(const std::string& bytes) { WriteAll(out_, bytes.data(), bytes.size()); }

  static void DrainWakePipe() {
    char buffer[64];
    while (read(gTerm.wakeRead, buffer, sizeof buffer) > 0) {
    }
  }

  // The terminal's answer to the cursor colour question, kept for the end: the first one.
  void KeepCursorColor() {
    const std::string& reply = parser_.CursorColorReply();
    if (gTerm.cursorRestoreSize != 0 || reply.empty()) {
      return;
    }
    const std::string restore = "\x1b]12;" + reply + "\x07";
    if (restore.size() <= sizeof gTerm.cursorRestore) {
      std::memcpy(gTerm.cursorRestore, restore.data(), restore.size());
      gTerm.cursorRestoreSize = static_cast<sig_atomic_t>(restore.size());
    }
  }

  // False when the terminal has hung up.
  bool ReadInput() {
    char buffer[4096];
    const ssize_t n = read(in_, buffer, sizeof buffer);
    if (n > 0) {
      parser_.Feed(std::string_view(buffer, static_cast<size_t>(n)), NowNs(), delivery_.Events());
      KeepCursorColor();
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
  }

  // What was read while the terminal is too small for the screen is dropped: the program does
  // not show, so nothing may be typed into it. Mouse reports are taken from the terminal's
  // cells to the screen's, once, with the origin of the moment they were read. Nothing happens
  // in the surround: a press there is not passed on, a release is, where the pointer stands,
  // so that no button is left held.
  void PlaceMouseEvents() {
    std::vector<InputEvent>& events = delivery_.Events();
    if (TooSmall()) {
      events.clear();
      return;
    }
    size_t kept = 0;
    for (InputEvent e : events) {
      if (e.kind == InputEvent::Kind::kMouse) {
        // The screen is centred on a terminal larger than 80 x 25.
        const int column = e.column - renderer_.OriginColumn();
        const int row = e.row - renderer_.OriginRow();
        if (column >= 1 && column <= kScreenColumns && row >= 1 && row <= kScreenRows) {
          e.column = column;
          e.row = row;
          pointerColumn_ = column;
          pointerRow_ = row;
        } else if ((placedButtons_ & e.buttons) != placedButtons_) {
          e.buttons &= placedButtons_;
          e.column = pointerColumn_;
          e.row = pointerRow_;
        } else {
          continue;
        }
        placedButtons_ = e.buttons;
      }
      events[kept++] = e;
    }
    events.resize(kept);
  }

  int in_;
  int out_;
  Charset charset_;
  TerminalRenderer renderer_;
  InputParser parser_;
  InputDelivery delivery_;
  int columns_ = kScreenColumns;
  int rows_ = kScreenRows;
  bool tooSmallShown_ = false;
  // The buttons held and the cell of the last mouse event passed on, in screen cells.
  int placedButtons_ = 0;
  int pointerColumn_ = kScreenColumns / 2 + 1;
  int pointerRow_ = kScreenRows / 2 + 1;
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
  explicit TerminalSession(const TerminalModes& modes) {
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

    auto enter = [](std::string_view text) {
      Append(gTerm.enter, gTerm.enterSize, sizeof gTerm.enter, text);
    };
    auto leave = [](std::string_view text) {
      Append(gTerm.leave, gTerm.leaveSize, sizeof gTerm.leave, text);
    };
    gTerm.saveSize = gTerm.enterSize = gTerm.leaveSize = gTerm.parkSize = 0;
    gTerm.cursorRestoreSize = 0;
    Append(gTerm.save, gTerm.saveSize, sizeof gTerm.save, kMetaEscapeSave);
    enter(kMetaEscapeOn);
    if (modes.altScreen) {
      enter(kAltScreenOn);
    } else {
      Append(gTerm.park, gTerm.parkSize, sizeof gTerm.park, kCursorBelow);
    }
    enter(kAutowrapOff);
    if (modes.cursorColor) {
      enter(kCursorColorQuery);
    }
    if (modes.mouse) {
      enter(kMouseOn);
    }
    enter(kPasteOn);
    leave(kPasteOff);
    if (modes.mouse) {
      leave(kMouseOff);
    }
    leave(kAutowrapCursorOn);
    if (modes.cursorShape) {
      leave(kCursorShapeDefault);
    }
    if (modes.cursorColor) {
      leave(kCursorColorDefault);
    }
    leave(kColorsDefault);
    if (modes.alternateCharsetExit.size() <= 16) {
      leave(modes.alternateCharsetExit);
    }
    if (modes.altScreen) {
      leave(kAltScreenOff);
    }
    leave(kMetaEscapeOff);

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
    gTerm.stopping = 0;

    // A stop request interrupts the call it arrives in (no SA_RESTART): a read, a write the
    // terminal holds up, or a wait for the output to drain ends instead of starting again.
    for (int sig : kStopSignals) {
      Install(handlers_, sig, OnStopRequest, 0, false);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
      Install(handlers_, sig, OnStopRequest, 0, false);
    }
    Install(handlers_, SIGWINCH, OnResize, SA_RESTART);
    for (int sig : kJobStopSignals) {
      Install(handlers_, sig, OnJobStop, SA_RESTART);
    }
    Install(handlers_, SIGCONT, OnContinue, SA_RESTART);
    EnsureSignalStack();
    for (int sig : kCrashSignals) {
      InstallCrash(handlers_, sig);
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

  // Puts the terminal and the process back as they were: first writes beforeLeave in the
  // program's modes, then afterLeave in the user's.
  void End(std::string_view beforeLeave = {}, std::string_view afterLeave = {}) {
    if (ended_) {
      return;
    }
    ended_ = true;
    if (!ok_) {
      return;
    }
    WriteAll(gTerm.out, beforeLeave.data(), beforeLeave.size());
    LeaveTerminalModes(false);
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
    WriteAll(gTerm.out, afterLeave.data(), afterLeave.size());
  }

 private:
  bool ok_ = false;
  bool ended_ = false;
  std::vector<InstalledHandler> handlers_;
};

}  // namespace

bool InsideGnuScreen(std::string_view term, bool stySet, bool tmuxSet) {
  // STY is set in every window of GNU screen, also in a tmux started there (then screen sits
  // between tmux and the terminal all the same). Over ssh only TERM tells.
  return stySet || (term.starts_with("screen") && !tmuxSet);
}

int RunInTerminal(const Options& options, void (*program)()) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    std::fputs("calculadora: necesita un terminal interactivo\n", stderr);
    return 1;
  }
  // A reader that goes away, or a file that may grow no more, makes the write fail instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  // The recording, before anything is sent to the terminal: one that cannot be had ends the
  // run here, as a wrong option does.
  std::string recordingError;
  std::unique_ptr<SpeakerOutput> speaker =
      OpenSpeakerOutput(options.mute, options.speakerWav, MonotonicNs(), recordingError);
  if (!recordingError.empty()) {
    std::fprintf(stderr, "%s\n", recordingError.c_str());
    return 2;
  }

  const std::string term = Env("TERM");
  TerminalTraits traits = DescribeTerminal(term, Env("COLORTERM"), LoadTerminfo(term));
  traits.caps.charset = LocaleCharset();
  // GNU screen holds a lone ESC from the terminal while mouse reporting is on, until the next
  // byte comes: Esc would never come alone. Its windows have no alternate screen unless the
  // user turned it on (its terminfo entry has one all the same).
  const bool inScreen =
      InsideGnuScreen(term, std::getenv("STY") != nullptr, std::getenv("TMUX") != nullptr);
  TerminalModes modes;
  modes.mouse = options.mouse && traits.mouse && !inScreen;
  modes.altScreen = traits.alternateScreen && !inScreen;
  modes.cursorShape = traits.caps.cursorShape;
  modes.cursorColor = traits.caps.cursorColor;
  if (traits.caps.charset != Charset::kUtf8) {
    modes.alternateCharsetExit = traits.caps.alternate.exit;
  }
  Options machineOptions = options;
  machineOptions.mouse = modes.mouse;

  TerminalSession session(modes);
  if (!session.ok()) {
    speaker.reset();
    std::fputs("calculadora: no se puede preparar el terminal\n", stderr);
    return 1;
  }
  TerminalHost host(STDIN_FILENO, STDOUT_FILENO, traits.caps, std::move(speaker));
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
  recordingError = host.CloseSpeaker();
  if (modes.altScreen) {
    session.End({}, host.FinalText());
  } else {
    const auto [screen, text] = host.FinalScreen();
    session.End(screen, text);
  }
  // A recording that stopped during the run is told once, on the normal screen, below what the
  // program left there. The run itself went on; its status is the program's.
  if (!recordingError.empty()) {
    std::fprintf(stderr, "%s\n", recordingError.c_str());
  }
  return status;
}

}  // namespace pc
