#include "platform/browser/browser_host.h"

#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser/browser_keys.h"
#include "platform/browser/browser_register_view.h"
#include "platform/link/machine_link.h"
#include "platform/pc/cp437.h"
#include "platform/pc/machine.h"

namespace pc {
namespace {

// The page's side of the seam. Module.page is the object the page's script passes to the
// module.

// Rows of the screen as HTML, a span for each run of cells that look alike: first the row's
// number, a line break, then its cells, for each row that changed.
EM_JS(void, JsRows, (const char* html, int size), { Module.page.rows(UTF8ToString(html, size)); });

// The hardware cursor: its cell, its scan lines out of the cell's, and the colour it is drawn
// in; hidden when lines is 0.
EM_JS(void, JsCursor, (int column, int row, int start, int end, int lines, int colour),
      { Module.page.cursor(column, row, start, end, lines, colour); });

// What a screen reader should hear of what the program shows while it waits for the user.
EM_JS(void, JsSpeak, (const char* text), { Module.page.speak(UTF8ToString(text)); });

// Whether the driver's pointer is drawn from the start: not on a touch screen alone, where no
// mouse rests anywhere; there it shows from the first tap.
EM_JS(int, JsPointerShown, (),
      { return matchMedia("(any-pointer: fine), not all and (any-pointer: coarse)").matches; });

EM_JS(int, JsInputSize, (), { return Module.page.inputSize(); });

// The oldest input event queued on the page: its kind (0 when there is none), its modifiers
// and its cell and buttons in fields, and for a key its code and key value (a line break
// between them), for text the text, in text.
EM_JS(int, JsTakeInput, (int* fields, char* text, int capacity), {
  const e = Module.page.takeInput();
  if (!e) {
    return 0;
  }
  HEAP32.set([ e.mods | 0, e.column | 0, e.row | 0, e.buttons | 0 ], fields >> 2);
  stringToUTF8(e.text || "", text, capacity);
  return e.kind;
});

// Resolves when input is queued, or after timeoutMs (never, when negative).
EM_ASYNC_JS(void, JsWaitForInput, (double timeoutMs),
            { await Module.page.waitForInput(timeoutMs); });

// The machine's record of register-level calls moved: the page asks for the registers view at
// its next frame (calc_registers_view), if it shows it. Whether it does: the toggle is the
// page's.
EM_JS(void, JsRegistersMoved, (), { Module.page.registersMoved(); });
EM_JS(int, JsRegistersShown, (), { return Module.page.registersShown() ? 1 : 0; });

// atMs on the clock of emscripten_get_now (the page's performance.now()).
EM_JS(void, JsSpeaker, (double atMs, int hz), { Module.page.speaker(atMs, hz); });

EM_JS(void, JsLocalNow, (int* fields), {
  const d = new Date();
  const values = [
    d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getDay(), d.getHours(), d.getMinutes(),
    d.getSeconds(), Math.floor(d.getMilliseconds() / 10)
  ];
  HEAP32.set(values, fields >> 2);
});

// The page's input events (the order of kinds in its script).
enum InputKind { kNoInput = 0, kKeyDown = 1, kKeyUp = 2, kText = 3, kMouse = 4 };
// Modifier bits.
constexpr int kShiftBit = 1, kCtrlBit = 2, kAltBit = 4, kMetaBit = 8;

double CeilMs(int64_t ns) {
  return ns <= 0 ? 0.0 : static_cast<double>((ns + 999'999) / 1'000'000);
}

// The standard driver's text pointer: the cell's attribute ANDed with 77h and XORed with 77h,
// its character kept. Blink and intensity go; foreground and background are inverted.
uint8_t PointerAttribute(uint8_t attr) {
  return static_cast<uint8_t>((attr & 0x77) ^ 0x77);
}

// How a cell looks: the page's class names for its colours and for blink, underline and the
// pointer. The colour adapter shows the attribute's colours; the monochrome adapter knows only
// normal, bright, underlined and inverse text, and shows nothing for black on black.
struct Look {
  uint8_t fg = 7;
  uint8_t bg = 0;
  bool blink = false;
  bool underline = false;
  bool pointer = false;
  bool operator==(const Look&) const = default;
};

Look LookOf(uint8_t attr, bool mono, bool pointer, uint8_t& ch) {
  if (pointer) {
    attr = PointerAttribute(attr);
  }
  Look look;
  look.pointer = pointer;
  look.blink = (attr & 0x80) != 0;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  if (!mono) {
    look.fg = static_cast<uint8_t>(fg);
    look.bg = static_cast<uint8_t>(bg);
    return look;
  }
  if ((attr & 0x77) == 0) {
    ch = ' ';
    look.blink = false;
    return look;
  }
  const bool bright = (attr & 0x08) != 0;
  if ((fg & 7) == 0 && bg == 7) {
    look.fg = 0;
    look.bg = 7;
  } else {
    look.fg = bright ? 15 : 7;
    look.underline = (fg & 7) == 1 && bg == 0;
  }
  return look;
}

void AppendClass(std::string& out, const Look& look) {
  out += "<span class=\"f";
  out += std::to_string(look.fg);
  out += " b";
  out += std::to_string(look.bg);
  if (look.blink) {
    out += " k";
  }
  if (look.underline) {
    out += " u";
  }
  if (look.pointer) {
    out += " p";
  }
  out += "\">";
}

void AppendGlyph(std::string& out, uint8_t ch) {
  switch (ch) {
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '&':
      out += "&amp;";
      break;
    default:
      out += Cp437ToUtf8(ch);
  }
}

bool PointerOn(const TextScreen& s, int row) {
  return s.pointerVisible && s.pointerRow == row && s.pointerColumn >= 0 &&
         s.pointerColumn < kTextColumns;
}

// The box-drawing, shade and block glyphs of code page 437: lines and areas, not words. The
// page draws them to fill their cells.
bool IsFrameGlyph(uint8_t ch) {
  return ch >= 0xB0 && ch <= 0xDF;
}

bool IsBlank(uint8_t ch) {
  return ch == 0 || ch == ' ' || ch == 0xFF;
}

// A row as HTML. What a screen reader reads of it is its words: frame glyphs and blanks are
// hidden from it, all but one blank between two words, so that a line reads "[1] = Suma"
// rather than "║ ═══ ║ [1] = Suma". Hidden cells stay text, to be selected and copied.
std::string RowHtml(const TextScreen& s, int row) {
  std::array<uint8_t, kTextColumns> chars{};
  std::array<Look, kTextColumns> looks{};
  for (int column = 0; column < kTextColumns; ++column) {
    const size_t i = 2 * static_cast<size_t>(row * kTextColumns + column);
    chars[column] = s.page[i];
    const bool pointer = PointerOn(s, row) && s.pointerColumn == column;
    looks[column] = LookOf(s.page[i + 1], s.mono, pointer, chars[column]);
  }
  std::array<bool, kTextColumns> hidden{};
  for (int column = 0; column < kTextColumns;) {
    if (!IsBlank(chars[column]) && !IsFrameGlyph(chars[column])) {
      ++column;
      continue;
    }
    const int start = column;
    bool blankKept = start == 0;  // none before the row's first word
    for (; column < kTextColumns && (IsBlank(chars[column]) || IsFrameGlyph(chars[column]));
         ++column) {
      hidden[column] = blankKept || !IsBlank(chars[column]);
      blankKept = blankKept || !hidden[column];
    }
    if (column == kTextColumns) {  // none after the last
      std::fill(hidden.begin() + start, hidden.end(), true);
    }
  }
  std::string out;
  for (int column = 0; column < kTextColumns; ++column) {
    const bool lookStarts = column == 0 || looks[column] != looks[column - 1];
    const bool hiddenEnds = column > 0 && hidden[column - 1] && (lookStarts || !hidden[column]);
    if (hiddenEnds) {
      out += "</i>";
    }
    if (lookStarts) {
      if (column > 0) {
        out += "</span>";
      }
      AppendClass(out, looks[column]);
    }
    if (hidden[column] && (lookStarts || !hidden[column - 1])) {
      out += "<i aria-hidden=\"true\">";
    }
    AppendGlyph(out, chars[column]);
  }
  out += hidden[kTextColumns - 1] ? "</i></span>" : "</span>";
  return out;
}

// What a screen reader is told of a change: the text of a window or pop-up, one line a row.

uint8_t CharAt(const TextScreen& s, int column, int row) {
  return s.page[2 * static_cast<size_t>(row * kTextColumns + column)];
}

struct Box {
  int left, top, right, bottom;  // the frame's own cells
};

// The double-line frames on the screen: every window and pop-up of the program has one.
std::vector<Box> Frames(const TextScreen& s) {
  std::vector<Box> boxes;
  for (int top = 0; top < kTextRows; ++top) {
    for (int left = 0; left < kTextColumns; ++left) {
      if (CharAt(s, left, top) != 0xC9) {  // ╔
        continue;
      }
      int right = left + 1;
      while (right < kTextColumns && CharAt(s, right, top) != 0xBB) {  // ╗
        ++right;
      }
      int bottom = top + 1;
      while (bottom < kTextRows && CharAt(s, left, bottom) != 0xC8) {  // ╚
        ++bottom;
      }
      if (right < kTextColumns && bottom < kTextRows && CharAt(s, right, bottom) == 0xBC) {
        boxes.push_back({left, top, right, bottom});
      }
    }
  }
  return boxes;
}

// The cells' text, the frame glyphs and runs of blanks each made one blank.
std::string LineText(const TextScreen& s, int row, int left, int right) {
  std::string text;
  for (int column = left; column <= right; ++column) {
    const uint8_t ch = CharAt(s, column, row);
    if (IsBlank(ch) || IsFrameGlyph(ch)) {
      if (!text.empty() && text.back() != ' ') {
        text += ' ';
      }
    } else {
      text += Cp437ToUtf8(ch);
    }
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text.starts_with(' ') ? text.substr(1) : text;
}

// The text of the rows from changed.top to changed.bottom, inside the smallest frame that
// holds the cells from changed.left to changed.right (a pop-up's own, or the screen's outer
// frame when a screen was drawn anew).
std::string RowsText(const TextScreen& s, const Box& changed) {
  Box area{0, 0, kTextColumns - 1, kTextRows - 1};
  for (const Box& b : Frames(s)) {
    const bool holds = b.left <= changed.left && b.right >= changed.right && b.top <= changed.top &&
                       b.bottom >= changed.bottom;
    if (holds && (b.right - b.left) * (b.bottom - b.top) <
                     (area.right - area.left) * (area.bottom - area.top)) {
      area = b;
    }
  }
  std::string text;
  for (int row = std::max(area.top, changed.top); row <= std::min(area.bottom, changed.bottom);
       ++row) {
    const std::string line = LineText(s, row, area.left, area.right);
    if (!line.empty()) {
      text += text.empty() ? line : "\n" + line;
    }
  }
  return text;
}

// The cells where what is typed is echoed: on the row the cursor was on when the screen was
// last spoken, those the cursor has moved across since (all those right of it, when the cursor
// has left the row, as after Enter or a wrap).
struct Echo {
  int row = -1;
  int left = 0, right = 0;  // columns, right excluded
  bool Holds(int column, int r) const { return r == row && column >= left && column < right; }
};

Echo EchoOf(const TextScreen& before, const TextScreen& now) {
  Echo echo;
  if (!before.cursorVisible) {
    return echo;
  }
  echo.row = before.cursorRow;
  echo.left = before.cursorColumn;
  echo.right = kTextColumns;
  if (now.cursorVisible && now.cursorRow == before.cursorRow) {
    echo.left = std::min(before.cursorColumn, now.cursorColumn);
    echo.right = std::max(before.cursorColumn, now.cursorColumn);
  }
  return echo;
}

// What changed since the screen was last spoken, read as the program wrote it: the rows that
// changed, inside the frame that holds every change. The echo of typing is left out: a prompt
// written on the cursor's row is read, the digits typed after it are not. After Enter
// (lineEnded) the echo's cells count too, since what the program does to a finished line is
// its own: a line it refuses and clears brings its prompt again.
std::string Speech(const TextScreen& before, const TextScreen& now, bool lineEnded) {
  const Echo echo = EchoOf(before, now);
  Box changed{kTextColumns, kTextRows, -1, -1};
  bool echoChanged = false;
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      if (CharAt(before, column, row) == CharAt(now, column, row)) {
        continue;
      }
      if (echo.Holds(column, row)) {
        echoChanged = true;
        continue;
      }
      changed = {std::min(changed.left, column), std::min(changed.top, row),
                 std::max(changed.right, column), std::max(changed.bottom, row)};
    }
  }
  if (changed.bottom < 0) {
    if (!lineEnded || !echoChanged) {
      return {};
    }
    changed = {echo.left, echo.row, echo.right - 1, echo.row};
  }
  std::string speech = RowsText(now, changed);
  // A pop-up gone, and nothing under it to read: the user is back where the cursor waits.
  if (speech.empty() && now.cursorVisible) {
    speech = RowsText(now, {now.cursorColumn, now.cursorRow, now.cursorColumn, now.cursorRow});
  }
  return speech;
}

class BrowserHost final : public Host {
 public:
  explicit BrowserHost(const Options& options)
      : mute_(options.mute), pointerShown_(JsPointerShown() != 0) {}

  int64_t NowNs() override {
    return static_cast<int64_t>(std::llround(emscripten_get_now() * 1e6));
  }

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

  // The page's input is taken without giving up the thread while some is queued; otherwise
  // the program waits on a promise that input or the deadline resolves.
  void Wait(int64_t deadlineNs, bool wakeOnInput) override {
    Present();
    if (wakeOnInput) {
      SpeakChanges();
    }
    // One mouse event per call, so that a press and its release that came together are both
    // seen by a program that polls the driver between calls.
    bool mouseGiven = false;
    if (input_.GiveQueuedMouse()) {
      mouseGiven = true;
      if (wakeOnInput) {
        return;
      }
    }
    for (;;) {
      TakeInput();
      if (input_.Deliver(mouseGiven) && wakeOnInput) {
        return;
      }
      const int64_t now = NowNs();
      if (deadlineNs != kForever && now >= deadlineNs) {
        return;
      }
      if (JsInputSize() == 0) {
        JsWaitForInput(deadlineNs == kForever ? -1.0 : CeilMs(deadlineNs - now));
      }
    }
  }

  // Only the rows whose cells changed, and the rows of the pointer before and now, are drawn
  // again: a typed character costs one row.
  void Present() override {
    Draw(ReadTextScreen());
    TellRegistersMoved();
  }

  void SpeakerChanged(int64_t atNs, int hz) override {
    if (!mute_) {
      JsSpeaker(static_cast<double>(atNs) / 1e6, hz);
    }
  }

  // The final screen as it is, without the pointer; the speaker off.
  void Finish() {
    TextScreen s = ReadTextScreen();
    s.pointerVisible = false;
    Draw(s);
    SpeakChanges();
    if (M().speakerHz != 0) {
      SpeakerChanged(NowNs(), 0);
    }
  }

 private:
  void Draw(TextScreen s) {
    s.pointerVisible = s.pointerVisible && pointerShown_;
    if (shown_ && *shown_ == s) {
      return;
    }
    // One call for every row that changed, which the page parses at once.
    std::string html;
    for (int row = 0; row < kTextRows; ++row) {
      if (RowChanged(s, row)) {
        html += std::to_string(row);
        html += '\n';
        html += RowHtml(s, row);
        html += '\n';
      }
    }
    if (!html.empty()) {
      JsRows(html.data(), static_cast<int>(html.size()));
    }
    PlaceCursor(s);
    shown_ = s;
  }

  bool RowChanged(const TextScreen& s, int row) const {
    if (!shown_ || shown_->mono != s.mono) {
      return true;
    }
    const size_t bytes = 2 * kTextColumns;
    const size_t at = static_cast<size_t>(row) * bytes;
    return std::memcmp(&s.page[at], &shown_->page[at], bytes) != 0 ||
           PointerOn(s, row) != PointerOn(*shown_, row) ||
           (PointerOn(s, row) && s.pointerColumn != shown_->pointerColumn);
  }

  // The colour adapter draws the cursor in the foreground colour of its cell, in the scan lines
  // from start to end of its 8 (the monochrome adapter's 14); a start past the end wraps round
  // the cell, as the colour adapter shows it.
  static void PlaceCursor(const TextScreen& s) {
    const bool onScreen = s.cursorColumn >= 0 && s.cursorColumn < kTextColumns &&
                          s.cursorRow >= 0 && s.cursorRow < kTextRows;
    if (!s.cursorVisible || !onScreen) {
      JsCursor(0, 0, 0, 0, 0, 0);
      return;
    }
    const int lines = s.mono ? 14 : 8;
    const size_t i = 2 * static_cast<size_t>(s.cursorRow * kTextColumns + s.cursorColumn);
    uint8_t attr = s.page[i + 1];
    if (PointerOn(s, s.cursorRow) && s.pointerColumn == s.cursorColumn) {
      attr = PointerAttribute(attr);
    }
    uint8_t ch = s.page[i];
    const Look look = LookOf(attr, s.mono, false, ch);
    JsCursor(s.cursorColumn, s.cursorRow, std::min(s.cursorStart & 0x1F, lines - 1),
             std::min(s.cursorEnd & 0x1F, lines - 1), lines, look.fg);
  }

  void SpeakChanges() {
    const TextScreen s = ReadTextScreen();
    std::string speech = Speech(spoken_, s, lineEnded_);
    spoken_ = s;
    lineEnded_ = false;
    const std::string step = RegisterStepToSpeak();
    if (!step.empty()) {
      if (!speech.empty()) {
        speech += '\n';
      }
      speech += step;
    }
    if (!speech.empty()) {
      JsSpeak(speech.c_str());
    }
  }

  void TakeInput() {
    std::array<int, 4> fields{};
    std::array<char, 1024> text{};
    for (;;) {
      const int kind = JsTakeInput(fields.data(), text.data(), static_cast<int>(text.size()));
      if (kind == kNoInput) {
        return;
      }
      const std::string_view t(text.data());
      if (kind == kKeyDown || kind == kKeyUp) {
        const size_t split = t.find('\n');
        const int m = fields[0];
        const KeyModifiers mods{(m & kShiftBit) != 0, (m & kCtrlBit) != 0, (m & kAltBit) != 0,
                                (m & kMetaBit) != 0};
        const std::optional<Key> key =
            split == std::string_view::npos
                ? std::nullopt
                : KeyForKeyEvent(t.substr(0, split), t.substr(split + 1), mods, kind == kKeyUp);
        if (key) {
          input_.AddKey(*key);
          lineEnded_ = lineEnded_ || (kind == kKeyDown && key->ch == '\r');
        }
      } else if (kind == kText) {
        for (const Key& key : KeysForText(t)) {
          input_.AddKey(key);
          lineEnded_ = lineEnded_ || key.ch == '\r';
        }
      } else if (kind == kMouse) {
        input_.AddMouse({fields[1], fields[2], fields[3]});
        pointerShown_ = true;
      }
    }
  }

  void TellRegistersMoved() {
    if (M().registers.changes != registersTold_) {
      registersTold_ = M().registers.changes;
      JsRegistersMoved();
    }
  }

  // The step the user sees as the program waits for a key (with the trace window open, the
  // window's; with it off, the operation's last), told once, while the view is shown. A step
  // made while it was hidden is not told when it is shown.
  std::string RegisterStepToSpeak() {
    const RegisterRecord& record = M().registers;
    if (record.changes == registersSpoken_) {
      return {};
    }
    registersSpoken_ = record.changes;
    if (record.current.caller == RegisterCaller::kNone || JsRegistersShown() == 0) {
      return {};
    }
    return RegisterStepWords(record.current);
  }

  bool mute_;
  bool pointerShown_;                // false on a touch screen until it is first touched
  std::optional<TextScreen> shown_;  // what the page's rows and cursor show
  TextScreen spoken_;                // the screen as the screen reader was last told of it
  bool lineEnded_ = false;           // Enter given since then
  MachineInput input_;

  uint64_t registersTold_ = ~uint64_t{0};  // the record's counter when the page was told of it
  uint64_t registersSpoken_ = 0;           // and when its step was last spoken
};

}  // namespace

// The run's end without unwinding its frames: the final screen, then a JavaScript exception
// that leaves the module at once and ends the page's call of calc_run with the exit code. The
// module's memory is not used again: each run has an instance of its own.
EM_JS(void, JsEndRun, (int status), { throw {calcExitStatus : status}; });

namespace {
BrowserHost* gRunning = nullptr;
}  // namespace

void EndRunHere(int exitCode) {
  gRunning->Finish();
  JsEndRun(exitCode);
  __builtin_unreachable();
}

void RunInBrowser(const Options& options, void (*program)()) {
  BrowserHost host(options);
  gRunning = &host;
  Boot(options, host);
  program();
  // The program ends through EndProgram; a routine that returns ends the run with 0.
  EndRunHere(0);
}

}  // namespace pc
