#include "platform/pc/console.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/bios.h"
#include "platform/pc/cp437.h"
#include "platform/pc/key_script.h"
#include "platform/pc/machine.h"
#include "platform/pc/mouse.h"

namespace {

using pc::M;

// The console's beep for character 7: the BIOS's tone, about 896 Hz (divisor 1331).
constexpr unsigned kBeepHz = 896;
constexpr unsigned kBeepMs = 200;

pc::ConsoleState& Con() {
  return M().console;
}

// Two bytes per cell, character then attribute, with both arguments from 0 in screen coordinates.
// Cell(79, 24) is byte (24 * 80 + 79) * 2 = 3998, the last cell of the 4000-byte page. Nothing is
// range-checked here, so callers must keep within the screen.
uint8_t* Cell(int column0, int row0) {
  return pc::ActiveTextPage() + (row0 * 80 + column0) * 2;
}

// Scrolls the text window up one row; the new bottom row is blank in the current attribute.
void ScrollWindowUp() {
  const auto& c = Con();
  const int width = c.right - c.left + 1;
  // The row counts from 1, so as a 0-based index it names the row below the target row - 1. Going
  // downwards copies each row before it is overwritten. A window one row high skips the loop and
  // is only blanked.
  for (int row = c.top; row < c.bottom; ++row) {
    std::memmove(Cell(c.left - 1, row - 1), Cell(c.left - 1, row), static_cast<size_t>(width) * 2);
  }
  for (int col = c.left; col <= c.right; ++col) {
    uint8_t* cell = Cell(col - 1, c.bottom - 1);
    cell[0] = ' ';
    cell[1] = c.attribute;
  }
}

void LineFeed() {
  auto& m = M();
  // On the window's bottom row the text moves and the cursor stays; the column is left alone in
  // both cases.
  if (m.cursorRow + 1 >= Con().bottom) {
    ScrollWindowUp();
  } else {
    ++m.cursorRow;
  }
}

void Beep() {
  SpeakerTone(kBeepHz);
  Delay(kBeepMs);
  SpeakerOff();
}

// One code page 437 byte at the cursor, with the console's control characters.
void PutByte(uint8_t ch) {
  auto& m = M();
  const auto& c = Con();
  switch (ch) {
    case 7:
      Beep();
      return;
    case 8:
      // Stops at the window's left edge and erases nothing; EraseBack is the one that blanks and
      // climbs to the previous row.
      if (m.cursorColumn + 1 > c.left) {
        --m.cursorColumn;
      }
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      m.cursorColumn = c.left - 1;
      return;
    default:
      break;
  }
  uint8_t* cell = Cell(m.cursorColumn, m.cursorRow);
  cell[0] = ch;
  cell[1] = c.attribute;
  // The wrap comes with the write to the last column, not with the next character, so filling the
  // window's bottom-right cell scrolls it at once.
  if (m.cursorColumn + 1 >= c.right) {
    m.cursorColumn = c.left - 1;
    LineFeed();
  } else {
    ++m.cursorColumn;
  }
}

void PutBytes(std::string_view cp437, int width) {
  // Width counts code page 437 bytes, one per cell. WriteInt(42, 5) gives three blanks and then
  // 42; text longer than the width is written whole.
  for (int pad = width - static_cast<int>(cp437.size()); pad > 0; --pad) {
    PutByte(' ');
  }
  for (char ch : cp437) {
    PutByte(static_cast<uint8_t>(ch));
  }
}

// Moves the cursor one place back in the window, onto the previous row's last column at the
// left edge, and blanks that cell: how line input takes back a character it echoed.
void EraseBack() {
  auto& m = M();
  const auto& c = Con();
  // PutByte wraps right after the last column, so a character echoed there leaves the cursor at
  // the left edge of the next row. That is why stepping back can mean going up a row. At the
  // window's top-left cell nothing happens.
  if (m.cursorColumn + 1 > c.left) {
    --m.cursorColumn;
  } else if (m.cursorRow + 1 > c.top) {
    --m.cursorRow;
    m.cursorColumn = c.right - 1;
  } else {
    return;
  }
  uint8_t* cell = Cell(m.cursorColumn, m.cursorRow);
  cell[0] = ' ';
  cell[1] = c.attribute;
}

}  // namespace

namespace pc {

void ConsoleStartup() {
  auto& m = M();
  const uint8_t mode = m.biosData[kVideoModeOffset];
  if (mode > 3 && mode != 7) {
    BiosSetVideoMode(3);
  }
  auto& c = Con();
  c.left = 1;
  c.top = 1;
  c.right = 80;
  c.bottom = 25;
  // Read after the possible mode switch, which homes the cursor and fills the page with attribute
  // 07h. Without a switch, the colours already on the screen are taken over.
  c.startupAttribute = Cell(m.cursorColumn, m.cursorRow)[1] & 0x7F;
  c.attribute = c.startupAttribute;
  c.checkBreak = true;
}

}  // namespace pc

void SetWindow(int left, int top, int right, int bottom) {
  pc::Service();
  if (left < 1 || top < 1 || right > 80 || bottom > 25 || left > right || top > bottom) {
    return;
  }
  auto& c = Con();
  c.left = left;
  c.top = top;
  c.right = right;
  c.bottom = bottom;
  M().cursorColumn = left - 1;
  M().cursorRow = top - 1;
}

void ClearWindow() {
  pc::Service();
  const auto& c = Con();
  for (int row = c.top; row <= c.bottom; ++row) {
    for (int col = c.left; col <= c.right; ++col) {
      uint8_t* cell = Cell(col - 1, row - 1);
      cell[0] = ' ';
      cell[1] = c.attribute;
    }
  }
  M().cursorColumn = c.left - 1;
  M().cursorRow = c.top - 1;
}

void ClearToEndOfRow() {
  pc::Service();
  const auto& c = Con();
  // Starts at the cursor's own cell, which is blanked too.
  for (int col = M().cursorColumn + 1; col <= c.right; ++col) {
    uint8_t* cell = Cell(col - 1, M().cursorRow);
    cell[0] = ' ';
    cell[1] = c.attribute;
  }
}

void MoveCursor(int column, int row) {
  pc::Service();
  const auto& c = Con();
  // Window to screen coordinates: with the left edge at 10, column 3 is screen column 12, stored
  // as cursorColumn 11. CursorColumn reverses it: 11 + 1 - 10 + 1 = 3.
  const int x = c.left + column - 1;
  const int y = c.top + row - 1;
  if (column < 1 || row < 1 || x > c.right || y > c.bottom) {
    return;
  }
  M().cursorColumn = x - 1;
  M().cursorRow = y - 1;
}

int CursorColumn() {
  return M().cursorColumn + 1 - Con().left + 1;
}
int CursorRow() {
  return M().cursorRow + 1 - Con().top + 1;
}

void SetForeground(int color) {
  pc::Service();
  auto& a = Con().attribute;
  // Keeps the background and sets blink anew each time. Colour 20 on background 1 gives 10h + 04h
  // + 80h = 94h; a later colour of 15 or less stops the blinking.
  a = static_cast<uint8_t>((a & 0x70) | (color & 0x0F) | (color > 15 ? 0x80 : 0));
}

void SetBackground(int color) {
  pc::Service();
  auto& a = Con().attribute;
  // Foreground and blink survive. Colour 9 becomes 1, since bit 7 belongs to blink.
  a = static_cast<uint8_t>((a & 0x8F) | ((color & 0x07) << 4));
}

void RestoreStartupAttribute() {
  pc::Service();
  Con().attribute = Con().startupAttribute;
}

uint8_t CurrentAttribute() {
  return Con().attribute;
}
uint8_t StartupAttribute() {
  return Con().startupAttribute;
}

void Write(std::string_view text, int width) {
  pc::Service();
  PutBytes(pc::Utf8ToCp437(text), width);
}

void WriteChar(char c, int width) {
  pc::Service();
  // The byte goes out as code page 437 without the UTF-8 conversion that Write does.
  PutBytes(std::string_view(&c, 1), width);
}

void WriteInt(int32_t value, int width) {
  pc::Service();
  PutBytes(IntegerToText(value), width);
}

void WriteLineEnd() {
  pc::Service();
  PutByte(13);
  PutByte(10);
}

bool KeyPressed() {
  pc::Service();
  if (Con().extendedPending || !M().keys.empty()) {
    return true;
  }
  // When this returns true the answer is no at once, without waiting in AwaitKey.
  if (pc::TakeMouseNews()) {
    return false;
  }
  // May sleep for input, a tick or a scripted step, so a program polling in a loop does not spin.
  // A key can arrive meanwhile, hence the second look at the queue.
  pc::typist::AwaitKey();
  return Con().extendedPending || !M().keys.empty();
}

uint8_t ReadKey() {
  pc::Service();
  auto& c = Con();
  // An extended key takes two calls: the first returns 0 and stores the scan code, the next
  // returns it before the queue is looked at.
  if (c.extendedPending) {
    c.extendedPending = false;
    return c.pendingScan;
  }
  // AwaitKey can return with no key, for instance after a tick or a scripted click, so the wait
  // repeats.
  while (M().keys.empty()) {
    pc::typist::AwaitKey();
  }
  const pc::Key key = M().keys.front();
  M().keys.pop_front();
  if (key.ch == 0) {
    c.extendedPending = true;
    c.pendingScan = key.scan;
  }
  return key.ch;
}

std::string ReadLine() {
  pc::Service();
  // Kept in code page 437 so that one byte is one screen cell; each byte removed then matches one
  // EraseBack.
  std::string line;  // code page 437
  const std::string& previous = Con().lastLine;
  auto echo = [&line](uint8_t ch) {
    // A full line drops the character from both the text and the screen, which keeps the two in
    // step.
    if (line.size() < static_cast<size_t>(kMaxLineLength)) {
      line += static_cast<char>(ch);
      PutByte(ch);
    }
  };
  for (;;) {
    const uint8_t ch = ReadKey();
    if (ch == 0) {
      ReadKey();  // the scan code of an extended key: ignored with it
      continue;
    }
    switch (ch) {
      case 13:
        // Saved even when empty, after which Ctrl-D and Ctrl-F have nothing to recall.
        Con().lastLine = line;
        M().cursorColumn = Con().left - 1;
        LineFeed();
        return pc::Cp437ToUtf8Text(line);
      case 8:   // Backspace
      case 19:  // Ctrl-S
        if (!line.empty()) {
          line.pop_back();
          EraseBack();
        }
        break;
      case 27:  // Esc
      case 1:   // Ctrl-A
        while (!line.empty()) {
          line.pop_back();
          EraseBack();
        }
        break;
      case 4:  // Ctrl-D: one character of the previous line
        // The recall goes by position: after typing "ab" over a previous "hello", Ctrl-D adds the
        // "l" at index 2.
        if (line.size() < previous.size()) {
          echo(static_cast<uint8_t>(previous[line.size()]));
        }
        break;
      case 6:  // Ctrl-F: the rest of the previous line
        // echo adds nothing to a full line, so the length test is needed to guarantee an end to
        // the loop.
        while (line.size() < previous.size() && line.size() < static_cast<size_t>(kMaxLineLength)) {
          echo(static_cast<uint8_t>(previous[line.size()]));
        }
        break;
      default:
        if (ch >= 32 && ch != 127) {
          echo(ch);
        }
        break;  // Ctrl-Z and the other control keys are ignored
    }
  }
}

// Takes leading blanks, one optional sign, then decimal digits or '$' and hexadecimal ones.
// Anything after the digits fails, a blank included. A failure returns 0 and the position from 1
// of the offending character: "12x" gives 3, an empty text 1.
int32_t TextToInteger(std::string_view text, int& errorPosition) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  auto fail = [&errorPosition](size_t at) {
    errorPosition = static_cast<int>(at) + 1;
    return 0;
  };
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i >= text.size()) {
      return fail(i);
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
      const char ch = text[i];
      int digit;
      if (ch >= '0' && ch <= '9') {
        digit = ch - '0';
      } else if (ch >= 'a' && ch <= 'f') {
        digit = ch - 'a' + 10;
      } else if (ch >= 'A' && ch <= 'F') {
        digit = ch - 'A' + 10;
      } else {
        return fail(i);
      }
      value = value * 16 + static_cast<uint64_t>(digit);
      // Testing after every digit keeps the 64-bit value from overflowing. "$FFFFFFFF" passes and
      // reads as -1.
      if (value > 0xFFFFFFFFu) {
        return fail(i);
      }
    }
    // The 32-bit pattern read as signed, then negated (in 32 bits) after a '-'.
    const auto pattern = static_cast<uint32_t>(value);
    errorPosition = 0;
    return static_cast<int32_t>(negative ? 0u - pattern : pattern);
  }
  if (i >= text.size()) {
    return fail(i);
  }
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch < '0' || ch > '9') {
      return fail(i);
    }
    magnitude = magnitude * 10 + (ch - '0');
    // The limit is one above the largest positive value because -2147483648 is valid; the sign is
    // settled after the loop.
    if (magnitude > 2147483648LL) {
      return fail(i);
    }
  }
  if (!negative && magnitude > 2147483647LL) {
    return fail(text.size() - 1);
  }
  errorPosition = 0;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::string IntegerToText(int32_t value) {
  return std::to_string(value);
}

namespace {

// The decimal digits of a finite value > 0 rounded to 12 significant ones (half to even on the
// exact binary value, as printf's %.11e), and the power of ten of the first. Exact: the value is
// m * 2^k; as an integer times a power of ten it is m * 2^k, or m * 5^-k / 10^-k for k < 0,
// which a number of base 10^9 limbs holds.
void TwelveDigits(double value, std::string& digits, int& exponent) {
  int k = 0;
  const double fraction = std::frexp(value, &k);  // value = fraction * 2^k, fraction in [0.5, 1)
  k -= 53;
  std::vector<uint32_t> limbs;
  for (auto m = static_cast<uint64_t>(std::ldexp(fraction, 53)); m != 0; m /= 1000000000) {
    limbs.push_back(static_cast<uint32_t>(m % 1000000000));
  }
  const auto multiply = [&limbs](uint32_t by) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t v = static_cast<uint64_t>(limb) * by + carry;
      limb = static_cast<uint32_t>(v % 1000000000);
      carry = v / 1000000000;
    }
    if (carry != 0) {
      limbs.push_back(static_cast<uint32_t>(carry));
    }
  };
  for (; k > 0; --k) {
    multiply(2);
  }
  const int scale = -k;  // the digits stand for the value times 10^scale
  for (; k < 0; ++k) {
    multiply(5);
  }
  std::string all;
  for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
    std::string limb = std::to_string(*it);
    all += all.empty() ? limb : std::string(9 - limb.size(), '0') + limb;
  }
  all.erase(0, std::min(all.find_first_not_of('0'), all.size()));
  exponent = static_cast<int>(all.size()) - 1 - scale;
  all.append(13, '0');
  digits = all.substr(0, 12);
  const char next = all[12];
  const bool rest = all.find_first_not_of('0', 13) != std::string::npos;
  if (next > '5' || (next == '5' && (rest || (digits.back() - '0') % 2 == 1))) {
    int i = 11;
    while (i >= 0 && digits[static_cast<size_t>(i)] == '9') {
      digits[static_cast<size_t>(i--)] = '0';
    }
    if (i >= 0) {
      ++digits[static_cast<size_t>(i)];
    } else {
      digits.insert(0, "1");
      digits.pop_back();
      ++exponent;
    }
  }
}

}  // namespace

std::string RealToText(double value, int decimals) {
  // The value is taken to 12 significant digits first, as the run-time library's real type
  // holds them, and then rounded half up on its decimal digits.
  if (!std::isfinite(value)) {
    return value != value ? "NaN" : (value < 0 ? "-Inf" : "Inf");
  }
  std::string digits(12, '0');
  int exponent = 0;
  if (value != 0) {
    TwelveDigits(std::fabs(value), digits, exponent);
  }
  // digits holds the significant digits; the decimal point stands after exponent + 1 of them.
  int pointAt = exponent + 1;
  if (pointAt < 0) {
    digits.insert(0, static_cast<size_t>(-pointAt), '0');
    pointAt = 0;
  }
  const int wanted = pointAt + decimals;  // digits kept
  if (static_cast<int>(digits.size()) < wanted + 1) {
    digits.append(static_cast<size_t>(wanted + 1 - static_cast<int>(digits.size())), '0');
  }
  const bool roundUp = digits[static_cast<size_t>(wanted)] >= '5';
  digits.resize(static_cast<size_t>(wanted));
  if (roundUp) {
    int k = wanted - 1;
    while (k >= 0 && digits[static_cast<size_t>(k)] == '9') {
      digits[static_cast<size_t>(k)] = '0';
      --k;
    }
    if (k >= 0) {
      ++digits[static_cast<size_t>(k)];
    } else {
      digits.insert(0, "1");
      ++pointAt;
    }
  }
  std::string whole = digits.substr(0, static_cast<size_t>(pointAt));
  std::string fraction = digits.substr(static_cast<size_t>(pointAt));
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) {
    whole = "0";
  }
  const bool isZero = whole == "0" && fraction.find_first_not_of('0') == std::string::npos;
  std::string text = (value < 0 && !isZero) ? "-" : "";
  text += whole;
  if (decimals > 0) {
    text += '.';
    text += fraction;
  }
  return text;
}

uint8_t UpperCase(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

void Delay(unsigned ms) {
  pc::Service();
  if (ms == 0) {
    return;
  }
  // The deadline is fixed once, so work done at ticks along the way does not lengthen the delay.
  const int64_t deadline = M().host->NowNs() + static_cast<int64_t>(ms) * 1'000'000;
  while (M().host->NowNs() < deadline) {
    pc::WaitFor(std::min(deadline, pc::NextTickNs()), false);
  }
}

namespace {

// The speaker's new tone, logged and told to the host, which takes it without waiting. Kept a
// function of its own (never inlined) for the same reason as pc::CallInterrupt.
[[gnu::noinline]] void SpeakerChangedAt(int64_t at, int hz) {
  auto& m = M();
  m.speakerLog.push_back({at, hz});
  m.host->SpeakerChanged(at, hz);
}

}  // namespace

void SpeakerTone(unsigned hz) {
  pc::Service();
  // The timer's divisor 1193181 / hz must fit 16 bits.
  if (hz <= 18) {
    return;
  }
  auto& m = M();
  if (m.speakerHz == static_cast<int>(hz)) {
    return;
  }
  m.speakerHz = static_cast<int>(hz);
  SpeakerChangedAt(pc::NowNs(), m.speakerHz);
}

void SpeakerOff() {
  pc::Service();
  auto& m = M();
  if (m.speakerHz == 0) {
    return;
  }
  m.speakerHz = 0;
  SpeakerChangedAt(pc::NowNs(), 0);
}

void SetCtrlBreakChecking(bool on) {
  pc::Service();
  Con().checkBreak = on;
}

void* Allocate(int32_t bytes) {
  pc::Service();
  auto& m = M();
  // A positive count makes that many requests fail whatever their size, before the heap is
  // consulted.
  if (m.allocationsToFail > 0) {
    --m.allocationsToFail;
    return nullptr;
  }
  if (bytes < 0 || bytes > m.heapFree) {
    return nullptr;
  }
  // heapFree is only a budget; the zero-filled block itself comes from the C++ heap and is owned
  // by heapBlocks.
  m.heapFree -= bytes;
  m.heapBlocks.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(bytes)));
  return m.heapBlocks.back().get();
}

void Release(void* block, int32_t bytes) {
  pc::Service();
  if (block == nullptr) {
    return;
  }
  auto& blocks = M().heapBlocks;
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->get() == block) {
      blocks.erase(it);
      // The caller's size is credited as given, so it must equal the one passed to Allocate. A
      // pointer not in the list credits nothing.
      M().heapFree += bytes;
      return;
    }
  }
}

int32_t TotalFreeMemory() {
  pc::Service();
  return M().heapFree;
}

void EndProgram(int exitCode) {
#if defined(__cpp_exceptions)
  throw pc::ProgramEnded{exitCode};
#else
  pc::EndRunHere(exitCode);
#endif
}
