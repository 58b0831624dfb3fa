// The terminal session: the modes the program asks of the terminal and gives back at every
// end, and the signal handlers that give them back, sharing one async-signal-safe write path.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// What the terminal is asked for at the start and given back at every end.
struct TerminalModes {
  bool altScreen = true;
  bool mouse = true;
  bool cursorShape = true;
  // DECSCUSR's number for the shape the terminal has unless the user chose another, given back
  // where the terminal does not report its shape: 0 asks the terminal for its own default,
  // which some take as a shape of their own (urxvt: a blinking block).
  int cursorShapeDefault = 0;
  bool cursorColor = false;  // the cursor's colour is set (OSC 12): reset it (OSC 112)
  // What leaves the terminal's alternate character set (line drawing), where it may be used.
  std::string alternateCharsetExit;
};

// What the signal handlers need, set up before any of them is installed. The handlers only
// call async-signal-safe functions (write, poll, fcntl, ioctl, tcsetattr, tcflush, dup2,
// sigaction, clock_gettime, kill, raise).
struct TerminalState {
  int in = -1;
  // The terminal opened again for output, non-blocking, where it can be: waiting for a terminal
  // that holds its output is then always a poll that a signal or a deadline can cut short,
  // whatever the descriptors the program was given are set to. Else standard output.
  int out = -1;
  bool ownOut = false;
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
  // The terminal's own cursor shape (DECSCUSR with its answer to DECRQSS), sent after the
  // colour, in the same way; where nothing answered, the terminal's default shape
  // (cursorShapeDefault: CSI n q with TerminalModes::cursorShapeDefault) when the shape was
  // ours to set.
  char cursorShapeRestore[16] = {};
  volatile sig_atomic_t cursorShapeRestoreSize = 0;
  bool cursorShapeReset = false;
  char cursorShapeDefault[8] = {};  // what is sent where nothing answered
  size_t cursorShapeDefaultSize = 0;
  int savedStderr = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  volatile sig_atomic_t active = 0;     // the terminal is in our modes
  volatile sig_atomic_t suspended = 0;  // left them for a stop (Ctrl-Z from outside)
  volatile sig_atomic_t redraw = 0;     // size changed, or back from a stop
  volatile sig_atomic_t stopping = 0;   // a signal asked the run to end
  volatile sig_atomic_t ending = 0;     // the terminal is being given back for good
  volatile sig_atomic_t continues = 0;  // SIGCONTs seen
  // When the end stops waiting for anything; 0 until it has begun (BeginEnd).
  volatile int64_t endDeadlineNs = 0;
  // When it stops waiting for the terminal; 0 until one of its writes has had to wait.
  volatile int64_t terminalDeadlineNs = 0;
};

extern TerminalState gTerm;

// How long an end lasts, in all, from the stop request (or the program's own end) on: every
// wait it makes, for the terminal, the recordings' readers and the sound device, counts against
// this one deadline, whatever mix of them takes nothing, and what does not fit by then is given
// up, so that the process ends.
inline constexpr int64_t kEndWaitNs = 2'000'000'000;
// Of that, how long the end waits, in all, for a terminal that takes no output (a stalled link,
// a paused terminal): the recordings, drained after the last frame is drawn, keep the rest.
inline constexpr int64_t kTerminalEndWaitNs = 1'000'000'000;

// The end's deadline set, unless it is already. Async-signal-safe.
void BeginEnd();
// The time the end has left, in nanoseconds; 0 once its deadline has passed.
int64_t EndLeftNs();

// The one write path to the terminal, async-signal-safe. While the run goes on it waits for a
// full terminal as long as it takes (also one the parent left non-blocking); once an end is
// asked for (a stop request, or the terminal given back for good), all the waits of that end
// together last at most kTerminalEndWaitNs, and never past the end's deadline; what does not
// fit by then is dropped. Also for what is printed after the end (to standard error).
void WriteAll(int fd, const char* data, size_t size);

// The monotonic clock in nanoseconds, as the host and the end's deadline both count it.
// Async-signal-safe.
int64_t MonotonicNs();

// Takes what the signal handlers wrote into the wake-up pipe, so that the next poll sleeps.
void DrainWakePipe();

struct InstalledHandler {
  int sig;
  struct sigaction previous;
};

// Everything RunInTerminal changes in the process and the terminal, undone in reverse order,
// also when an exception nobody expected passes through.
class TerminalSession {
 public:
  explicit TerminalSession(const TerminalModes& modes);
  ~TerminalSession() { End(); }

  bool ok() const { return ok_; }

  // Puts the terminal and the process back as they were: first writes beforeLeave in the
  // program's modes, then afterLeave in the user's.
  void End(std::string_view beforeLeave = {}, std::string_view afterLeave = {});

 private:
  bool ok_ = false;
  bool ended_ = false;
  std::vector<InstalledHandler> handlers_;
};

}  // namespace pc
