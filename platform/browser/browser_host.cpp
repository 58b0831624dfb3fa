#include "platform/browser/browser_host.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/pc/machine.h"
#include "platform/terminal/machine_link.h"
#include "platform/terminal/terminal_input.h"
#include "platform/terminal/terminal_renderer.h"

namespace pc {
namespace {

// The page's side of the seam. Module.page is the object web/page.js passes to the module.

// Copies: the widget parses what it is given later, when the program may have written over
// the buffer.
EM_JS(void, JsShow, (const char* data, int size),
      { Module.page.show(HEAPU8.slice(data, data + size)); });

EM_JS(int, JsInputSize, (), { return Module.page.inputSize(); });

// Moves up to capacity queued input bytes into buffer; returns how many.
EM_JS(int, JsTakeInput, (char* buffer, int capacity),
      { return Module.page.takeInput(HEAPU8.subarray(buffer, buffer + capacity)); });

// Resolves when input is queued, or after timeoutMs (never, when negative).
EM_ASYNC_JS(void, JsWaitForInput, (double timeoutMs),
            { await Module.page.waitForInput(timeoutMs); });

// atMs on the clock of emscripten_get_now (the page's performance.now()).
EM_JS(void, JsSpeaker, (double atMs, int hz), { Module.page.speaker(atMs, hz); });

EM_JS(void, JsLocalNow, (int* fields), {
  const d = new Date();
  const values = [ d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getDay(), d.getHours(),
                   d.getMinutes(), d.getSeconds(), Math.floor(d.getMilliseconds() / 10) ];
  HEAP32.set(values, fields >> 2);
});

// The widget's modes, as the terminal host sets them: no autowrap, so the last column never
// scrolls; mouse presses, drags and all motion, in SGR form; bracketed paste.
constexpr std::string_view kModesOn = "\x1b[?7l\x1b[?2004h";
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
// After the program: clicks on the final screen are no input for anyone.
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

double CeilMs(int64_t ns) {
  return ns <= 0 ? 0.0 : static_cast<double>((ns + 999'999) / 1'000'000);
}

class BrowserHost final : public Host {
 public:
  explicit BrowserHost(const Options& options) : mute_(options.mute) {
    Show(kModesOn);
    if (options.mouse) {
      Show(kMouseOn);
    }
  }

  int64_t NowNs() override { return static_cast<int64_t>(std::llround(emscripten_get_now() * 1e6)); }

  LocalDateTime LocalNow() override {
    int f[8] = {};
    JsLocalNow(f);
    LocalDateTime t;
    t.year = f[0];
    t.month = f[1];
    t.day = f[2];
    t.dayOfWeek = f[3];
    t.hour = f[4];
    t.minute = f[5];
    t.second = std::min(f[6], 59);
    t.hundredths = f[7];
    return t;
  }

  // The terminal host's wait, with the promise in place of poll(): input already queued on the
  // page is taken without giving up the thread.
  void Wait(int64_t deadlineNs, bool wakeOnInput) override {
    Present();
    // One mouse event per call, so that a press and its release that came together are both
    // seen by a program that polls the driver between calls.
    bool mouseGiven = false;
    if (delivery_.GiveQueuedMouse()) {
      mouseGiven = true;
      if (wakeOnInput) {
        return;
      }
    }
    for (;;) {
      TakeInput();
      ExpireInput();
      if (delivery_.Deliver(mouseGiven) && wakeOnInput) {
        return;
      }
      const int64_t now = NowNs();
      if (deadlineNs != kForever && now >= deadlineNs) {
        return;
      }
      int64_t until = std::min(deadlineNs, InputDeadlineNs());
      if (JsInputSize() == 0) {
        JsWaitForInput(until == kForever ? -1.0 : CeilMs(until - now));
      }
    }
  }

  void Present() override {
    const std::string bytes = renderer_.Render(MachineScreen());
    Show(bytes);
  }

  void SpeakerChanged(int64_t atNs, int hz) override {
    if (!mute_) {
      JsSpeaker(static_cast<double>(atNs) / 1e6, hz);
    }
  }

  // The final screen as it is, the speaker off, the mouse reports off.
  void Finish() {
    Present();
    if (M().speakerHz != 0) {
      SpeakerChanged(NowNs(), 0);
    }
    Show(kMouseOff);
  }

 private:
  static void Show(std::string_view bytes) {
    if (!bytes.empty()) {
      JsShow(bytes.data(), static_cast<int>(bytes.size()));
    }
  }

  // The parser's three calls, kept together: its deadlines are all they know of time.
  void TakeInput() {
    char buffer[4096];
    while (JsInputSize() > 0) {
      const int n = JsTakeInput(buffer, sizeof buffer);
      if (n <= 0) {
        return;
      }
      parser_.Feed(std::string_view(buffer, static_cast<size_t>(n)), NowNs(), delivery_.Events());
    }
  }

  void ExpireInput() {
    const int64_t now = NowNs();
    if (now >= parser_.DeadlineNs()) {
      parser_.Expire(now, delivery_.Events());
    }
  }

  int64_t InputDeadlineNs() const { return parser_.DeadlineNs(); }

  bool mute_;
  TerminalRenderer renderer_;
  InputParser parser_;
  InputDelivery delivery_;
};

}  // namespace

int RunInBrowser(const Options& options, void (*program)()) {
  BrowserHost host(options);
  int status = 0;
  try {
    Boot(options, host);
    program();
  } catch (const ProgramEnded& end) {
    status = end.exitCode;
  } catch (...) {
    host.Finish();
    throw;
  }
  host.Finish();
  return status;
}

}  // namespace pc
