#include "platform/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

#include "platform/files/recording_file.h"
#include "platform/pc/bios.h"
#include "platform/pc/options.h"
#include "platform/speaker/speaker_output.h"
#include "platform/terminal/machine_link.h"
#include "platform/terminal/terminal_charset.h"
#include "platform/terminal/terminal_info.h"
#include "platform/terminal/terminal_input.h"
#include "platform/terminal/terminal_record.h"
#include "platform/terminal/terminal_register_view.h"
#include "platform/terminal/terminal_renderer.h"
#include "platform/terminal/terminal_session.h"

namespace pc {
namespace {

int CeilMs(int64_t ns) {
  if (ns <= 0) {
    return 0;
  }
  return static_cast<int>(std::min<int64_t>((ns + 999'999) / 1'000'000, 1'000'000'000));
}

// The largest terminal drawn: one larger is drawn as if it were this size, with the screen
// centred in its top-left part, so that no frame is much more than a megabyte.
constexpr int kLargestTerminal = 1024;
// How long after the question the terminal's answer with its cursor colour may come; and its
// answer with its cursor shape.
constexpr int64_t kCursorColorAnswerNs = 3'000'000'000;
constexpr int64_t kCursorShapeAnswerNs = kCursorColorAnswerNs;

class TerminalHost final : public Host {
 public:
  TerminalHost(int in, int out, TerminalCaps caps, std::unique_ptr<SpeakerOutput> speaker,
               bool registers)
      : in_(in),
        out_(out),
        charset_(caps.charset),
        renderer_(caps),
        registers_(registers),
        registerView_(caps),
        speaker_(std::move(speaker)) {
    if (caps.cursorColor) {
      cursorColorUntilNs_ = MonotonicNs() + kCursorColorAnswerNs;
    }
    if (caps.cursorShape) {
      cursorShapeUntilNs_ = MonotonicNs() + kCursorShapeAnswerNs;
    }
    ResetParser();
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
        const bool shown = fits_;
        Present();
        // The screen shows again (the window was made larger): news for a key script that
        // waited for it.
        if (!shown && fits_ && wakeOnInput) {
          return;
        }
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

  // Whether the screen fits is decided again for every frame: at 80 x 24 it depends on what
  // the screen's first and last rows hold.
  void Present() override {
    const ScreenSnapshot screen = ReadTextScreen();
    if (recording_ != nullptr) {
      recording_->Frame(screen, NowNs());
    }
    if (gTerm.redraw != 0) {
      gTerm.redraw = 0;
      ReadSize();
      renderer_.Invalidate();
      tooSmallShown_ = false;
    }
    const bool fitted = fits_;
    fits_ = renderer_.Fits(screen);
    M().screenShown = fits_;
    if (!fits_) {
      delivery_.DropQueuedMouse();
      const int needed = TerminalRenderer::RowsNeeded(screen);
      if (!tooSmallShown_ || needed != tooSmallNeeded_) {
        registerView_.Invalidate();
        Write(renderer_.RenderTooSmall(columns_, rows_, needed));
        tooSmallShown_ = true;
        tooSmallNeeded_ = needed;
      }
      return;
    }
    tooSmallShown_ = false;
    if (!fitted) {
      // Nothing read at the message may come out later either: not the Esc the parser still
      // holds, waiting for the rest of a sequence.
      ResetParser();
      delivery_.Events().clear();
    }
    std::string out = renderer_.Render(screen);
    out += registerView_.Render(M().registers, renderer_.OriginColumn(), renderer_.OriginRow(),
                                screen.mono);
    Write(out);
  }

  void SpeakerChanged(int64_t atNs, int hz) override {
    if (speaker_) {
      speaker_->Change(atNs, hz);
    }
  }

  // Ends the recording, waiting until at most; the line to print about it after the end, if
  // it stopped early.
  std::string CloseSpeaker(std::chrono::steady_clock::time_point until) {
    std::string error;
    if (speaker_) {
      speaker_->Close(NowNs(), until);
      error = speaker_->RecordingError();
      speaker_.reset();
    }
    return error;
  }

  // The screen's recording (--record), drawn at every Present.
  void SetRecording(TerminalRecording* recording) { recording_ = recording; }

  // The final screen's text rows, for the normal screen after the alternate one. When the
  // terminal showed the size message in its place, nothing if the user left from there (the
  // screen was never seen), else its rows cut to the terminal's width, so that none wraps.
  std::string FinalText(bool leftFromMessage) const {
    if (fits_) {
      return ScreenText(ActiveTextPage(), charset_);
    }
    return leftFromMessage ? std::string() : ScreenText(ActiveTextPage(), charset_, columns_);
  }

  // For a terminal without an alternate screen, where the program's last screen stays: the
  // bytes, sent while the modes are still ours, that leave it there in the terminal's own
  // colours where the program's are the plain ones, with the cursor below it; and the text to
  // print after them. A terminal too small for the screen has it printed as text instead.
  std::pair<std::string, std::string> FinalScreen(bool leftFromMessage) {
    const ScreenSnapshot screen = ReadTextScreen();
    if (!renderer_.Fits(screen)) {
      return {std::string("\x1b[0m\x1b[H\x1b[2J"), FinalText(leftFromMessage)};
    }
    return {renderer_.RenderFinal(screen), std::string()};
  }

 private:
  void ResetParser() {
    parser_ = InputParser();
    parser_.SetCharset(charset_);
    parser_.ExpectCursorColor(cursorColorUntilNs_);
    parser_.ExpectCursorShape(cursorShapeUntilNs_);
  }

  void ReadSize() {
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      columns_ = std::min<int>(ws.ws_col, kLargestTerminal);
      rows_ = std::min<int>(ws.ws_row, kLargestTerminal);
    } else {
      columns_ = kScreenColumns;  // no size to be had: assume the screen fits
      rows_ = kScreenRows;
    }
    // The registers view takes its part of the terminal when there is one; the screen is
    // centred in the rest, so that the two stand together in the middle.
    const RegisterViewLayout layout =
        registers_ ? PlaceRegisterView(columns_, rows_)
                   : RegisterViewLayout{RegisterViewPlace::kNone, columns_, rows_};
    registerView_.SetPlace(layout.place, columns_, rows_);
    renderer_.SetTerminalSize(layout.screenColumns, layout.screenRows);
  }

  void Write(const std::string& bytes) { WriteAll(out_, bytes.data(), bytes.size()); }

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

  // And its answer to the cursor shape question, the first one too.
  void KeepCursorShape() {
    const int shape = parser_.CursorShapeReply();
    if (!gTerm.cursorShapeReset || gTerm.cursorShapeRestoreSize != 0 || shape < 0) {
      return;
    }
    const char restore[] = {'\x1b', '[', static_cast<char>('0' + shape), ' ', 'q'};
    static_assert(sizeof restore <= sizeof gTerm.cursorShapeRestore);
    std::memcpy(gTerm.cursorShapeRestore, restore, sizeof restore);
    gTerm.cursorShapeRestoreSize = static_cast<sig_atomic_t>(sizeof restore);
  }

  // False when the terminal has hung up.
  bool ReadInput() {
    char buffer[4096];
    const ssize_t n = read(in_, buffer, sizeof buffer);
    if (n > 0) {
      parser_.Feed(std::string_view(buffer, static_cast<size_t>(n)), NowNs(), delivery_.Events());
      KeepCursorColor();
      KeepCursorShape();
      return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN);
  }

  // Ctrl-C three times within two seconds ends the run anywhere, as an interrupt from outside
  // does (status 130); each is also handed on as the PC's key. What was read while the screen
  // does not fit is dropped: the program does not show, so nothing may be typed into it. Only
  // Ctrl-C and q (or Q), which the message offers, end the run there, both as an interrupt from
  // outside does: the program never reached its own end. Mouse reports are taken from the
  // terminal's cells to the screen's, once, with the origin of the moment they were read. Nothing
  // happens in the surround: a press there is not passed on, a release is, where the pointer
  // stands, so that no button is left held.
  void PlaceMouseEvents() {
    std::vector<InputEvent>& events = delivery_.Events();
    for (const InputEvent& e : events) {
      if (e.kind == InputEvent::Kind::kKey && e.ch == 0x03 && ctrlC_.Press(NowNs())) {
        RequestStop(SIGINT);
        events.clear();
        return;
      }
    }
    if (!fits_) {
      for (const InputEvent& e : events) {
        if (e.kind == InputEvent::Kind::kKey && (e.ch == 0x03 || e.ch == 'q' || e.ch == 'Q')) {
          RequestStop(SIGINT);
          break;
        }
      }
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
  bool registers_;  // --registers
  TerminalRegisterView registerView_;
  InputParser parser_;
  // After this an answer to the cursor colour question is too late; -1 when none was asked.
  int64_t cursorColorUntilNs_ = -1;
  int64_t cursorShapeUntilNs_ = -1;  // and the cursor shape question
  InputDelivery delivery_;
  int columns_ = kScreenColumns;
  int rows_ = kScreenRows;
  bool fits_ = true;  // the last frame fitted the terminal: not the size message
  bool tooSmallShown_ = false;
  int tooSmallNeeded_ = 0;  // the rows the message said were needed
  TripleCtrlC ctrlC_;
  // The buttons held and the cell of the last mouse event passed on, in screen cells.
  int placedButtons_ = 0;
  int pointerColumn_ = kScreenColumns / 2 + 1;
  int pointerRow_ = kScreenRows / 2 + 1;
  std::unique_ptr<SpeakerOutput> speaker_;
  TerminalRecording* recording_ = nullptr;
};

// Until when one of the end's sinks other than the terminal may be waited for, on the clock
// the recordings and the sound device wait by: a second, as the terminal's share, but never past
// the end's deadline.
std::chrono::steady_clock::time_point EndDeadline() {
  return std::chrono::steady_clock::now() +
         std::min<std::chrono::nanoseconds>(RecordingFile::kDrainWait,
                                            std::chrono::nanoseconds(EndLeftNs()));
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool InsideGnuScreen(std::string_view term, bool stySet, bool tmuxSet) {
  // STY is set in every window of GNU screen, also in a tmux started there (then screen sits
  // between tmux and the terminal all the same). Over ssh only TERM tells.
  return stySet || (term.starts_with("screen") && !tmuxSet);
}

int RunInTerminal(const Options& options, void (*program)()) {
  // Standard input, output or error closed by the caller (2>&-) is opened on /dev/null first:
  // else the next file or pipe opened takes its number, and the wait would watch a descriptor
  // that is then put over it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    std::fputs("calculadora: necesita un terminal interactivo\n", stderr);
    return 1;
  }
  // A terminal opened for writing only (0>/dev/tty) passes for one, but
  // the first key read from it would fail as if the terminal had hung up.
  if (const int mode = fcntl(STDIN_FILENO, F_GETFL); mode < 0 || (mode & O_ACCMODE) == O_WRONLY) {
    std::fputs("calculadora: la entrada estandar no se puede leer: abierta solo para escribir\n",
               stderr);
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
  std::unique_ptr<TerminalRecording> screenRecording;
  // One file for both recordings would end as the WAV with the screen's frames through it.
  // Compared once the speaker's is there (it may have just been made), before the screen's is
  // opened, so that the refusal leaves the file as the speaker's recording left it.
  if (!options.record.empty() && !options.speakerWav.empty() &&
      SameRecordingFile(options.speakerWav, options.record)) {
    speaker.reset();
    std::fprintf(stderr,
                 "calculadora: grabacion de la pantalla: %s: es el fichero de --speaker-wav\n",
                 PrintablePath(options.record).c_str());
    return 2;
  }
  if (!options.record.empty()) {
    screenRecording = TerminalRecording::Open(
        options.record, MonotonicNs(), static_cast<int64_t>(std::time(nullptr)), recordingError);
    if (!screenRecording) {
      speaker.reset();
      std::fprintf(stderr, "%s\n", recordingError.c_str());
      return 2;
    }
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
  modes.cursorShapeDefault = traits.defaultCursorShape;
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
  TerminalHost host(STDIN_FILENO, gTerm.out, traits.caps, std::move(speaker), options.registers);
  host.SetRecording(screenRecording.get());
  int status = 0;
  try {
    Boot(machineOptions, host);
    program();
  } catch (const ProgramEnded& end) {
    status = end.exitCode;
  } catch (const MachineStopped& stop) {
    status = 128 + stop.signal;
  } catch (...) {
    gTerm.ending = 1;
    host.CloseSpeaker(EndDeadline());
    session.End();
    throw;
  }
  // From here on nothing waits for a terminal that takes no output, and every wait of the end
  // (the terminal, the sound device, the recordings' readers) counts against one deadline.
  gTerm.ending = 1;
  BeginEnd();
  host.Present();
  recordingError = host.CloseSpeaker(EndDeadline());
  const std::string screenRecordingError =
      screenRecording ? screenRecording->Close(EndDeadline()) : "";
  // A run ended from outside (a signal, or Ctrl-C or q at the size message) while the message
  // showed leaves nothing of a screen that was never seen.
  const bool leftFromMessage = status > 128;
  if (modes.altScreen) {
    session.End({}, host.FinalText(leftFromMessage));
  } else {
    const auto [screen, text] = host.FinalScreen(leftFromMessage);
    session.End(screen, text);
  }
  // A recording that stopped during the run is told once, on the normal screen, below what the
  // program left there. The run itself went on; its status is the program's. By the end's own
  // write path: a terminal that takes no output must not hold the process here for good.
  for (const std::string& error : {recordingError, screenRecordingError}) {
    if (!error.empty()) {
      const std::string line = error + "\n";
      WriteAll(STDERR_FILENO, line.data(), line.size());
    }
  }
  return status;
}

}  // namespace pc
