#include "platform/terminal/terminal_input.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"

namespace pc {
namespace {

constexpr uint8_t kEsc = 0x1B;

constexpr uint8_t kScanEnter = 28;
constexpr uint8_t kScanBackspace = 14;
constexpr uint8_t kScanTab = 15;
constexpr uint8_t kScanEsc = 1;

// Alt with a key gives character 0 and a scan code: the key's own for letters, 120-131 for
// the top row 1-9, 0, - and =. Other Alt combinations give nothing through the BIOS.
Key AltWith(uint8_t c) {
  switch (c) {
    case '-':
      return {0, 130};
    case '=':
      return {0, 131};
    default:
      return AltKey(c);
  }
}

// A byte below 80h typed on its own. Terminals send Backspace as DEL and Enter as CR or LF;
// Ctrl with the keys around the letters gives what the PC's Ctrl gives.
Key TypedKey(uint8_t c) {
  switch (c) {
    case 0x00:
      return {0, 3};  // Ctrl+2: an extended key on the PC
    case 0x7F:
      return {8, kScanBackspace};
    case 0x0A:
      return {13, kScanEnter};
    case 0x1C:
      return {28, 43};  // Ctrl+Backslash
    case 0x1D:
      return {29, 27};  // Ctrl+]
    case 0x1E:
      return {30, 7};  // Ctrl+6
    case 0x1F:
      return {31, 12};  // Ctrl+-
    default:
      return KeyForChar(c);
  }
}

bool Gives(Key k) {
  return k.ch != 0 || k.scan != 0;
}

InputEvent Extended(uint8_t code) {
  return InputEvent::FromKey(0, code);
}

// The mouse button a report's low two bits name, as a bit of the held mask.
int ButtonBit(int low) {
  switch (low) {
    case 0:
      return 1;  // left
    case 1:
      return 4;  // middle
    case 2:
      return 2;  // right
    default:
      return 0;
  }
}

// Numeric parameters of a control sequence, "1;5" -> {1, 5}. Sub-parameters after ':' are
// ignored; an empty parameter is -1.
std::vector<int> Numbers(std::string_view params) {
  std::vector<int> numbers;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(params.find(';', start), params.size());
    std::string_view field = params.substr(start, end - start);
    field = field.substr(0, field.find(':'));
    int value = -1;
    if (!field.empty()) {
      const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
      if (result.ec != std::errc() || result.ptr != field.data() + field.size()) {
        value = -1;
      }
    }
    numbers.push_back(value);
    if (end == params.size()) {
      break;
    }
    start = end + 1;
  }
  return numbers;
}

// Keys of the CSI n ~ form.
uint8_t TildeKeyScan(int n) {
  switch (n) {
    case 1:
    case 7:
      return scan::kHome;
    case 2:
      return scan::kInsert;
    case 3:
      return scan::kDelete;
    case 4:
    case 8:
      return scan::kEnd;
    case 5:
      return scan::kPageUp;
    case 6:
      return scan::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(scan::kF1 + (n - 11));  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(scan::kF1 + 5 + (n - 17));  // F6-F10
    default:
      return 0;
  }
}

// The final letter of CSI and SS3 keys: arrows, Home, End and F1-F4.
uint8_t LetterKeyScan(uint8_t final) {
  switch (final) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<uint8_t>(scan::kF1 + (final - 'P'));
    default:
      return 0;
  }
}

// The numeric keypad in application mode (SS3 j-y, M, X), as the PC keypad with Num Lock on.
Key KeypadKey(uint8_t final) {
  static constexpr std::array<uint8_t, 10> kDigitScan = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
  if (final >= 'p' && final <= 'y') {
    return {static_cast<uint8_t>('0' + (final - 'p')), kDigitScan[final - 'p']};
  }
  switch (final) {
    case 'M':
      return {13, kScanEnter};
    case 'j':
      return {'*', 55};
    case 'k':
      return {'+', 78};
    case 'l':
      return {',', 51};
    case 'm':
      return {'-', 74};
    case 'n':
      return {'.', 83};
    case 'o':
      return {'/', 53};
    case 'X':
      return {'=', 13};
    default:
      return {0, 0};
  }
}

constexpr std::string_view kPasteEnd = "\x1b[201~";

}  // namespace

void InputParser::Feed(std::string_view bytes, std::vector<InputEvent>& out) {
  pending_.append(bytes);
  size_t i = 0;
  while (i < pending_.size()) {
    const size_t used = ParseOne(i, out);
    if (used == 0) {
      break;
    }
    i += used;
  }
  pending_.erase(0, i);
}

void InputParser::Flush(std::vector<InputEvent>& out) {
  if (inPaste_) {
    // A paste whose end marker stalled half-way: the rest of it comes as typing anyway.
    if (!pending_.empty() && static_cast<uint8_t>(pending_[0]) == kEsc) {
      inPaste_ = false;
    }
  } else if (pending_ == "\x1b") {
    out.push_back(InputEvent::FromKey(27, kScanEsc));
  } else if (pending_ == "\x1bO") {
    out.push_back(Extended(AltWith('O').scan));  // Alt+Shift+O, not the start of SS3
  }
  pending_.clear();
}

size_t InputParser::ParseOne(size_t i, std::vector<InputEvent>& out) {
  if (inPaste_) {
    return ParsePasted(i, out);
  }
  if (static_cast<uint8_t>(pending_[i]) == kEsc) {
    return ParseEscape(i, out);
  }
  return ParseCharacter(i, out);
}

size_t InputParser::ParseCharacter(size_t i, std::vector<InputEvent>& out) {
  const auto c = static_cast<uint8_t>(pending_[i]);
  if (c < 0x80) {
    if (const Key k = TypedKey(c); Gives(k)) {
      out.push_back(InputEvent::FromKey(k.ch, k.scan));
    }
    return 1;
  }
  size_t next = i;
  const int32_t cp = DecodeUtf8(pending_, next);
  if (cp == -2) {
    return 0;
  }
  if (cp == -1) {
    return 1;  // not UTF-8: dropped
  }
  // A character typed with no key of its own: the PC gives it with scan code 0, as Alt and the
  // numeric keypad do.
  if (const int b = UnicodeToCp437(static_cast<char32_t>(cp)); b >= 0x80) {
    out.push_back(InputEvent::FromKey(static_cast<uint8_t>(b), 0));
  }
  return next - i;
}

size_t InputParser::ParsePasted(size_t i, std::vector<InputEvent>& out) {
  if (static_cast<uint8_t>(pending_[i]) != kEsc) {
    return ParseCharacter(i, out);
  }
  const std::string_view rest = std::string_view(pending_).substr(i);
  if (rest.starts_with(kPasteEnd)) {
    inPaste_ = false;
    return kPasteEnd.size();
  }
  if (kPasteEnd.starts_with(rest)) {
    return 0;
  }
  return 1;  // an Esc inside pasted text is no key
}

size_t InputParser::ParseEscape(size_t i, std::vector<InputEvent>& out) {
  if (i + 1 >= pending_.size()) {
    return 0;
  }
  const auto c = static_cast<uint8_t>(pending_[i + 1]);
  if (c == '[') {
    return ParseCsi(i, out);
  }
  if (c == 'O') {
    return ParseSs3(i, out);
  }
  if (c >= 0x20 && c < 0x7F) {
    // Terminals send Alt+key as Esc and the key.
    if (const Key k = AltWith(c); Gives(k)) {
      out.push_back(InputEvent::FromKey(k.ch, k.scan));
    }
    return 2;
  }
  // Esc followed by a control character or another Esc: the Esc key, then that byte on its own.
  out.push_back(InputEvent::FromKey(27, kScanEsc));
  return 1;
}

size_t InputParser::ParseSs3(size_t i, std::vector<InputEvent>& out) {
  size_t j = i + 2;
  while (j < pending_.size() && pending_[j] >= '0' && pending_[j] <= '9') {
    ++j;  // a modifier, as in \EO2P
  }
  if (j >= pending_.size()) {
    return 0;
  }
  const auto final = static_cast<uint8_t>(pending_[j]);
  if (final < 0x40 || final > 0x7E) {
    return j - i;  // broken: dropped, the byte that broke it parsed afresh
  }
  if (const uint8_t code = LetterKeyScan(final); code != 0) {
    out.push_back(Extended(code));
  } else if (const Key k = KeypadKey(final); Gives(k)) {
    out.push_back(InputEvent::FromKey(k.ch, k.scan));
  }
  return j + 1 - i;
}

size_t InputParser::ParseCsi(size_t i, std::vector<InputEvent>& out) {
  size_t j = i + 2;
  if (j >= pending_.size()) {
    return 0;
  }
  if (pending_[j] == '[') {
    // The Linux console's F1-F5: \E[[A to \E[[E.
    if (j + 1 >= pending_.size()) {
      return 0;
    }
    const auto c = static_cast<uint8_t>(pending_[j + 1]);
    if (c < 0x20 || c >= 0x7F) {
      return j + 1 - i;
    }
    if (c >= 'A' && c <= 'E') {
      out.push_back(Extended(static_cast<uint8_t>(scan::kF1 + (c - 'A'))));
    }
    return j + 2 - i;
  }
  if (pending_[j] == 'M') {
    return ParseLegacyMouse(i, out);
  }

  // ECMA-48: parameter bytes 30h-3Fh, intermediate bytes 20h-2Fh, a final byte 40h-7Eh.
  const size_t paramsStart = j;
  size_t paramsEnd = j;
  bool intermediates = false;
  for (; j < pending_.size(); ++j) {
    const auto b = static_cast<uint8_t>(pending_[j]);
    if (b >= 0x30 && b <= 0x3F && !intermediates) {
      paramsEnd = j + 1;
    } else if (b >= 0x20 && b <= 0x2F) {
      intermediates = true;
    } else if (b >= 0x40 && b <= 0x7E) {
      break;
    } else {
      return j - i;  // broken
    }
  }
  if (j >= pending_.size()) {
    return 0;
  }
  const auto final = static_cast<uint8_t>(pending_[j]);
  const size_t used = j + 1 - i;
  if (intermediates) {
    return used;  // only terminal responses carry these
  }
  std::string_view params = std::string_view(pending_).substr(paramsStart, paramsEnd - paramsStart);

  if (!params.empty() && params[0] >= 0x3C) {
    // Private parameters: SGR mouse reports (<); otherwise answers to queries (?, >, =).
    if (params[0] == '<' && (final == 'M' || final == 'm')) {
      const std::vector<int> n = Numbers(params.substr(1));
      if (n.size() == 3 && n[0] >= 0 && n[1] >= 0 && n[2] >= 0) {
        SgrMouse(n[0], n[1], n[2], final == 'm', out);
      }
    }
    return used;
  }

  const std::vector<int> n = Numbers(params);
  if (final == '~') {
    if (n[0] == 200) {
      inPaste_ = true;
    } else if (const uint8_t code = TildeKeyScan(n[0]); code != 0) {
      out.push_back(Extended(code));
    }
    return used;
  }
  if (final == 'Z') {
    out.push_back(Extended(kScanTab));  // Shift+Tab
    return used;
  }
  if (final == 'R' && !(params.empty() || (n.size() == 2 && n[0] == 1))) {
    return used;  // a cursor position report, not F3 with a modifier
  }
  // Arrows, Home, End, F1-F4: bare (\E[A) or with a modifier (\E[1;5D); the modifier is dropped.
  if (n.size() <= 2 && (n[0] == -1 || n[0] == 1)) {
    if (const uint8_t code = LetterKeyScan(final); code != 0) {
      out.push_back(Extended(code));
    }
  }
  return used;
}

size_t InputParser::ParseLegacyMouse(size_t i, std::vector<InputEvent>& out) {
  // \E[M then three bytes: 32 + button code, 32 + column, 32 + row.
  if (i + 6 > pending_.size()) {
    return 0;
  }
  const int b = static_cast<uint8_t>(pending_[i + 3]) - 32;
  // A coordinate of 0 is a position the encoding cannot give (beyond column 223): kept on the
  // screen, so that a press or release there still counts.
  const int column = std::max(1, static_cast<uint8_t>(pending_[i + 4]) - 32);
  const int row = std::max(1, static_cast<uint8_t>(pending_[i + 5]) - 32);
  if (b < 0) {
    return 6;
  }
  const int low = b & 3;
  if ((b & (64 | 128)) != 0) {
    // Wheel and extra buttons move nothing held.
  } else if ((b & 32) != 0) {
    buttons_ = low == 3 ? 0 : buttons_ | ButtonBit(low);
  } else if (low == 3) {
    buttons_ = 0;  // a release, which does not say of which button
  } else {
    buttons_ |= ButtonBit(low);
  }
  out.push_back(InputEvent::FromMouse(column, row, buttons_));
  return 6;
}

void InputParser::SgrMouse(int b, int column, int row, bool release, std::vector<InputEvent>& out) {
  const int low = b & 3;
  if ((b & (64 | 128)) != 0) {
    // Wheel and extra buttons move nothing held.
  } else if ((b & 32) != 0) {
    // Motion names the button held, or 3 when none is.
    buttons_ = low == 3 ? 0 : buttons_ | ButtonBit(low);
  } else if (release) {
    buttons_ = low == 3 ? 0 : buttons_ & ~ButtonBit(low);
  } else {
    buttons_ |= ButtonBit(low);
  }
  out.push_back(InputEvent::FromMouse(std::max(1, column), std::max(1, row), buttons_));
}

}  // namespace pc
