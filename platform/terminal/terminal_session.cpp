#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/machine.h"

namespace pc {

TerminalState gTerm;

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
// And its shape (DECRQSS for DECSCUSR): CSI 0 q is the terminal's default shape, which is not
// the user's where they chose another one (a steady block, say) in a setting of the terminal
// or with a sequence of their own.
constexpr std::string_view kCursorShapeQuery = "\x1bP$q q\x1b\\";
constexpr std::string_view kColorsDefault = "\x1b[0m";
// Without an alternate screen, a signal's end leaves the program's screen where it is and puts
// the cursor on the terminal's last row, below it, for the shell's prompt.
constexpr std::string_view kCursorBelow = "\x1b[999;1H\r\n";

// The handlers that were there before ours, for the crash handler to hand the signal on to.
struct sigaction gPrevious[NSIG];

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
  if (gTerm.cursorShapeRestoreSize != 0) {
    WriteAll(gTerm.out, gTerm.cursorShapeRestore,
             static_cast<size_t>(gTerm.cursorShapeRestoreSize));
  } else if (gTerm.cursorShapeReset) {
    WriteAll(gTerm.out, kCursorShapeDefault.data(), kCursorShapeDefault.size());
  }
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

}  // namespace

TerminalSession::TerminalSession(const TerminalModes& modes) {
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
  gTerm.cursorShapeRestoreSize = 0;
  gTerm.cursorShapeReset = modes.cursorShape;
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
  if (modes.cursorShape) {
    enter(kCursorShapeQuery);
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

void TerminalSession::End(std::string_view beforeLeave, std::string_view afterLeave) {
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

}  // namespace pc
