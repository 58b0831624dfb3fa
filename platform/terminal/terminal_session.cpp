#include "platform/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/machine.h"
#include "platform/terminal/address_sanitizer.h"

#if defined(CALC_ADDRESS_SANITIZER)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>

#include <limits>
#endif

namespace pc {

TerminalState gTerm;

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void DrainWakePipe() {
  char buffer[64];
  while (gTerm.wakeRead >= 0 && read(gTerm.wakeRead, buffer, sizeof buffer) > 0) {
  }
}

void BeginEnd() {
  if (gTerm.endDeadlineNs == 0) {
    gTerm.endDeadlineNs = MonotonicNs() + kEndWaitNs;
  }
}

int64_t EndLeftNs() {
  BeginEnd();
  return std::max<int64_t>(gTerm.endDeadlineNs - MonotonicNs(), 0);
}

namespace {

bool Ending() {
  return gTerm.stopping != 0 || gTerm.ending != 0;
}

// How long the end may still wait for the terminal, in whole milliseconds; its share is counted
// from the first wait. 0 once it has passed.
int EndWaitLeftMs() {
  BeginEnd();
  const int64_t now = MonotonicNs();
  if (gTerm.terminalDeadlineNs == 0) {
    const int64_t end = gTerm.endDeadlineNs;
    gTerm.terminalDeadlineNs = std::min(end, now + kTerminalEndWaitNs);
  }
  const int64_t left = gTerm.terminalDeadlineNs - now;
  return left <= 0 ? 0 : static_cast<int>((left + 999'999) / 1'000'000);
}

void Wake() {
  const int saved = errno;
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = write(gTerm.wakeWrite, &byte, 1);
  errno = saved;
}

// The terminal opened again by its name for output of the program's own, non-blocking, when it
// is the same device; -1 when it cannot be (a terminal owned by another user, after su).
int OpenOwnOutput(int fd) {
  char name[256];
  struct stat given {};
  if (ttyname_r(fd, name, sizeof name) != 0 || fstat(fd, &given) != 0) {
    return -1;
  }
  const int own = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  struct stat opened {};
  if (own >= 0 && (fstat(own, &opened) != 0 || opened.st_rdev != given.st_rdev)) {
    close(own);
    return -1;
  }
  return own;
}

#if defined(CALC_ADDRESS_SANITIZER)
// Where the sanitizer's reports go during the run: where standard error went, not /dev/null. A
// terminal there is written without blocking, so that a report never holds up the end of a
// process whose terminal takes no output. -1 when standard error is no terminal.
int gReportFd = -1;
#endif

// Until the terminal takes output again: true then; false when it is gone, or when an end is
// asked for and its time has run out. The wake-up pipe is watched as well, so that a stop
// request that comes just before the wait still cuts it short; a wake-up taken here is owed to
// the host's wait loop (woken).
bool WaitForRoom(int fd, bool& woken) {
  for (;;) {
    int timeoutMs = -1;
    if (Ending() && (timeoutMs = EndWaitLeftMs()) == 0) {
      return false;
    }
    pollfd fds[2] = {{fd, POLLOUT, 0}, {gTerm.wakeRead, POLLIN, 0}};
    const int ready = poll(fds, gTerm.wakeRead >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    }
    if (ready <= 0) {
      continue;
    }
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return false;
    }
    if ((fds[0].revents & POLLOUT) != 0) {
      return true;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      DrainWakePipe();
      woken = true;
    }
  }
}

}  // namespace

void WriteAll(int fd, const char* data, size_t size) {
  const int savedErrno = errno;
  bool woken = false;
  // A descriptor that blocks (the program's own, where the terminal could not be opened again)
  // is made non-blocking for the writes of an end, and put back as it was after them.
  int blockingFlags = -1;
  while (size > 0) {
    if (blockingFlags < 0 && Ending()) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        blockingFlags = flags;
      }
    }
    const ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;  // the terminal is gone
    }
    if (!WaitForRoom(fd, woken)) {
      break;  // the end must not wait for it any longer
    }
  }
  if (blockingFlags >= 0) {
    fcntl(fd, F_SETFL, blockingFlags);
  }
  if (woken) {
    Wake();
  }
  errno = savedErrno;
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

// The user's modes, once what was written in ours has gone out (a serial line sends it with the
// settings it was written with). Not by TCSADRAIN, which waits for good on a terminal that holds
// its output: the queue is watched instead, for as long as an end may wait.
void RestoreUserModes() {
  int queued = 0;
  while (ioctl(gTerm.out, TIOCOUTQ, &queued) == 0 && queued > 0) {
    if (Ending() && EndWaitLeftMs() == 0) {
      break;
    }
    poll(nullptr, 0, 10);
  }
  tcsetattr(gTerm.in, TCSANOW, &gTerm.original);
}

// Async-signal-safe. Input that came after the last read (a mouse report in flight, keys typed
// for the program) is thrown away with the modes, not left for the shell to read: once before
// they change, while it is still read raw (neither echoed nor taken for Ctrl-C), and once after,
// for what came in between.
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
    WriteAll(gTerm.out, gTerm.cursorShapeDefault, gTerm.cursorShapeDefaultSize);
  }
  WriteAll(gTerm.out, gTerm.leave, gTerm.leaveSize);
  if (park) {
    WriteAll(gTerm.out, gTerm.park, gTerm.parkSize);
  }
  tcflush(gTerm.in, TCIFLUSH);
  RestoreUserModes();
  tcflush(gTerm.in, TCIFLUSH);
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

// Standard error back where it went. For what is written as the process dies (the sanitizer
// writes its first line there), without blocking where that is a terminal.
void RestoreStderr([[maybe_unused]] bool dying = false) {
#if defined(CALC_ADDRESS_SANITIZER)
  if (dying && gReportFd >= 0) {
    dup2(gReportFd, STDERR_FILENO);
    return;
  }
#endif
  if (gTerm.savedStderr >= 0) {
    dup2(gTerm.savedStderr, STDERR_FILENO);
  }
}

void OnStopRequest(int sig) {
  BeginEnd();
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
// would then not happen. A SIGCONT that comes while the terminal is still being given back (a
// slow terminal) cancels the stop, as an end asked for meanwhile does: stopping after it would
// leave the process stopped with nothing to continue it.
void OnJobStop(int) {
  const int saved = errno;
  const sig_atomic_t continues = gTerm.continues;
  if (gTerm.active != 0) {
    LeaveTerminalModes(true);
    gTerm.suspended = 1;
  }
  if (gTerm.continues == continues && !Ending()) {
    kill(getpid(), SIGSTOP);
  } else if (gTerm.suspended != 0 && !Ending()) {
    EnterTerminalModes();
    gTerm.suspended = 0;
    gTerm.redraw = 1;
    Wake();
  }
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  gTerm.continues = gTerm.continues + 1;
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
  gTerm.ending = 1;
  LeaveTerminalModes(true);
  RestoreStderr(true);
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
  gTerm.ending = 1;
  LeaveTerminalModes(true);
  RestoreStderr(true);
}

#if defined(CALC_ADDRESS_SANITIZER)
// A fault the sanitizer finds by its own checks ends the process without a signal (or with an
// abort after the report): the terminal is given back before the report and before that end.
void OnSanitizerDeath() {
  AtExitRestore();
}

void SetSanitizerReportFd(int fd) {
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
}

// GCC's libubsan sets the report path afresh at its first report, through the descriptor
// functions libasan's copy answers: the descriptor given closed, standard error chosen. Opened
// again then, as at the start, when it is gone.
void ReopenReportFd() {
  struct stat report {};
  struct stat saved {};
  if (gReportFd < 0 || fstat(gTerm.savedStderr, &saved) != 0) {
    return;
  }
  if (fstat(gReportFd, &report) != 0 || report.st_rdev != saved.st_rdev) {
    gReportFd = OpenOwnOutput(gTerm.savedStderr);
  }
}

// UndefinedBehaviorSanitizer's runtime where it is one of its own, as GCC's libubsan is beside
// its libasan (clang's one runtime carries both): its death callbacks are its own. It writes
// its reports to standard error, which __ubsan_on_report puts back first.
void SetUndefinedSanitizerDeathCallback() {
  void* library = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) {
    return;
  }
  using SetDeathCallback = void (*)(void (*)());
  if (const auto set =
          reinterpret_cast<SetDeathCallback>(dlsym(library, "__sanitizer_set_death_callback"));
      set != nullptr) {
    set(OnSanitizerDeath);
  }
}

void ReportToSavedStderr() {
  gReportFd = isatty(gTerm.savedStderr) != 0 ? OpenOwnOutput(gTerm.savedStderr) : -1;
  SetSanitizerReportFd(gReportFd >= 0 ? gReportFd : gTerm.savedStderr);
  __sanitizer_set_death_callback(OnSanitizerDeath);
  SetUndefinedSanitizerDeathCallback();
}

// For the tests: undefined behaviour the sanitizer reports, on the terminal in the program's
// modes, when CALC_UNDEFINED_FAULT is set.
void MaybeUndefinedFault() {
  if (std::getenv("CALC_UNDEFINED_FAULT") != nullptr) {
    volatile int most = std::numeric_limits<int>::max();
    most = most + 1;
  }
}

void ReportToStderr() {
  SetSanitizerReportFd(STDERR_FILENO);
  if (gReportFd >= 0) {
    close(gReportFd);
    gReportFd = -1;
  }
}
#endif

// Signals whose default action ends the process and that come from outside, such as kill(1):
// the run ends in order, at the program's next call of a service, with status 128 + n.
// (SIGPIPE and SIGXFSZ are ignored instead: a write that fails says so itself, and the
// recording it was for ends with a message, not the program.)
constexpr int kStopSignals[] = {
    SIGTERM,   SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXCPU,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
// Faults, and the signals whose default action dumps core for a debugger.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,
                                 SIGABRT, SIGQUIT, SIGTRAP, SIGSYS};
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
  gTerm.ownOut = false;
  ok_ = tcgetattr(gTerm.in, &gTerm.original) == 0;
  if (!ok_) {
    return;
  }
  if (const int own = OpenOwnOutput(STDOUT_FILENO); own >= 0) {
    gTerm.out = own;
    gTerm.ownOut = true;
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
  gTerm.cursorShapeDefaultSize = 0;
  const char shapeDefault[] = {
      '\x1b', '[', static_cast<char>('0' + std::clamp(modes.cursorShapeDefault, 0, 6)), ' ', 'q'};
  Append(gTerm.cursorShapeDefault, gTerm.cursorShapeDefaultSize, sizeof gTerm.cursorShapeDefault,
         std::string_view(shapeDefault, sizeof shapeDefault));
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
  gTerm.ending = 0;
  gTerm.endDeadlineNs = 0;
  gTerm.terminalDeadlineNs = 0;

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
#if defined(CALC_ADDRESS_SANITIZER)
  if (gTerm.savedStderr >= 0) {
    ReportToSavedStderr();
  }
#endif

  EnterTerminalModes();
#if defined(CALC_ADDRESS_SANITIZER)
  MaybeUndefinedFault();
#endif
}

void TerminalSession::End(std::string_view beforeLeave, std::string_view afterLeave) {
  if (ended_) {
    return;
  }
  ended_ = true;
  if (!ok_) {
    return;
  }
  gTerm.ending = 1;
  WriteAll(gTerm.out, beforeLeave.data(), beforeLeave.size());
  LeaveTerminalModes(false);
  RestoreStderr();
#if defined(CALC_ADDRESS_SANITIZER)
  ReportToStderr();
#endif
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
  if (gTerm.ownOut) {
    close(gTerm.out);
    gTerm.out = STDOUT_FILENO;
    gTerm.ownOut = false;
  }
}

}  // namespace pc

#if defined(CALC_ADDRESS_SANITIZER)
// Called by the sanitizer as soon as it has found an error, before its report: the report is then
// printed on the terminal's normal screen, in the user's modes, where it stays.
extern "C" void __asan_on_error() {
  pc::gTerm.ending = 1;
  pc::OnSanitizerDeath();
}

// And by UndefinedBehaviorSanitizer, before each report, in either runtime. The build sets no
// check of it to recover: every report ends the process.
extern "C" void __ubsan_on_report() {
  pc::ReopenReportFd();
  pc::gTerm.ending = 1;
  pc::OnSanitizerDeath();
}
#endif
