#include "platform/browser/browser_keys.h"

#include <array>

#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"

namespace pc {
namespace {

// KeyboardEvent.code to the PC keyboard's scan code (set 1 make codes, as the BIOS puts them
// in the buffer).
struct CodeScan {
  std::string_view code;
  uint8_t scan;
};

constexpr std::array kCodes = {
    CodeScan{"Escape", 1},
    CodeScan{"Digit1", 2},
    CodeScan{"Digit2", 3},
    CodeScan{"Digit3", 4},
    CodeScan{"Digit4", 5},
    CodeScan{"Digit5", 6},
    CodeScan{"Digit6", 7},
    CodeScan{"Digit7", 8},
    CodeScan{"Digit8", 9},
    CodeScan{"Digit9", 10},
    CodeScan{"Digit0", 11},
    CodeScan{"Minus", 12},
    CodeScan{"Equal", 13},
    CodeScan{"Backspace", 14},
    CodeScan{"Tab", 15},
    CodeScan{"KeyQ", 16},
    CodeScan{"KeyW", 17},
    CodeScan{"KeyE", 18},
    CodeScan{"KeyR", 19},
    CodeScan{"KeyT", 20},
    CodeScan{"KeyY", 21},
    CodeScan{"KeyU", 22},
    CodeScan{"KeyI", 23},
    CodeScan{"KeyO", 24},
    CodeScan{"KeyP", 25},
    CodeScan{"BracketLeft", 26},
    CodeScan{"BracketRight", 27},
    CodeScan{"Enter", 28},
    CodeScan{"KeyA", 30},
    CodeScan{"KeyS", 31},
    CodeScan{"KeyD", 32},
    CodeScan{"KeyF", 33},
    CodeScan{"KeyG", 34},
    CodeScan{"KeyH", 35},
    CodeScan{"KeyJ", 36},
    CodeScan{"KeyK", 37},
    CodeScan{"KeyL", 38},
    CodeScan{"Semicolon", 39},
    CodeScan{"Quote", 40},
    CodeScan{"Backquote", 41},
    CodeScan{"Backslash", 43},
    CodeScan{"KeyZ", 44},
    CodeScan{"KeyX", 45},
    CodeScan{"KeyC", 46},
    CodeScan{"KeyV", 47},
    CodeScan{"KeyB", 48},
    CodeScan{"KeyN", 49},
    CodeScan{"KeyM", 50},
    CodeScan{"Comma", 51},
    CodeScan{"Period", 52},
    CodeScan{"Slash", 53},
    CodeScan{"NumpadMultiply", 55},
    CodeScan{"Space", 57},
    CodeScan{"F1", 59},
    CodeScan{"F2", 60},
    CodeScan{"F3", 61},
    CodeScan{"F4", 62},
    CodeScan{"F5", 63},
    CodeScan{"F6", 64},
    CodeScan{"F7", 65},
    CodeScan{"F8", 66},
    CodeScan{"F9", 67},
    CodeScan{"F10", 68},
    CodeScan{"Numpad7", 71},
    CodeScan{"Numpad8", 72},
    CodeScan{"Numpad9", 73},
    CodeScan{"NumpadSubtract", 74},
    CodeScan{"Numpad4", 75},
    CodeScan{"Numpad5", 76},
    CodeScan{"Numpad6", 77},
    CodeScan{"NumpadAdd", 78},
    CodeScan{"Numpad1", 79},
    CodeScan{"Numpad2", 80},
    CodeScan{"Numpad3", 81},
    CodeScan{"Numpad0", 82},
    CodeScan{"NumpadDecimal", 83},
    CodeScan{"IntlBackslash", 86},
    CodeScan{"NumpadEnter", 28},
    CodeScan{"NumpadDivide", 53},
    CodeScan{"Home", scan::kHome},
    CodeScan{"ArrowUp", scan::kUp},
    CodeScan{"PageUp", scan::kPageUp},
    CodeScan{"ArrowLeft", scan::kLeft},
    CodeScan{"ArrowRight", scan::kRight},
    CodeScan{"End", scan::kEnd},
    CodeScan{"ArrowDown", scan::kDown},
    CodeScan{"PageDown", scan::kPageDown},
    CodeScan{"Insert", scan::kInsert},
    CodeScan{"Delete", scan::kDelete},
};

uint8_t ScanFor(std::string_view code) {
  for (const CodeScan& c : kCodes) {
    if (c.code == code) {
      return c.scan;
    }
  }
  return 0;
}

// The one code page 437 character a key value names, or -1 (a named key such as "Enter", a
// dead key, or a character the code page lacks).
int CharacterOf(std::string_view key) {
  size_t i = 0;
  const int32_t cp = DecodeUtf8(key, i);
  if (cp < 0x20 || cp == 0x7F || i != key.size()) {
    return -1;
  }
  return UnicodeToCp437(static_cast<char32_t>(cp));
}

bool IsFunctionKey(uint8_t scan) {
  return scan >= scan::kF1 && scan <= scan::kF10;
}

// The grey keys of the enhanced keyboard, and the keypad's when Num Lock is off: no character.
bool IsCursorKey(std::string_view key) {
  for (std::string_view k : {"Home", "ArrowUp", "PageUp", "ArrowLeft", "ArrowRight", "End",
                             "ArrowDown", "PageDown", "Insert", "Delete"}) {
    if (key == k) {
      return true;
    }
  }
  return false;
}

std::optional<Key> FunctionKey(std::string_view code, uint8_t scan, KeyModifiers mods) {
  // F1-F10: Shift, Ctrl and Alt each have a row of codes of their own (84, 94, 104 on); F11 and
  // F12 came with the enhanced keyboard, at 133 and 134 (135, 137, 139 with the modifiers).
  if (code == "F11" || code == "F12") {
    const uint8_t base = code == "F11" ? 133 : 134;
    const uint8_t step = mods.alt ? 6 : mods.ctrl ? 4 : mods.shift ? 2 : 0;
    return ExtendedKey(static_cast<uint8_t>(base + step));
  }
  if (!IsFunctionKey(scan)) {
    return std::nullopt;
  }
  const int offset = mods.alt ? 45 : mods.ctrl ? 35 : mods.shift ? 25 : 0;
  return ExtendedKey(static_cast<uint8_t>(scan + offset));
}

std::optional<Key> CursorKey(uint8_t scan, KeyModifiers mods) {
  if (mods.ctrl) {
    switch (scan) {
      case scan::kLeft:
        return ExtendedKey(115);
      case scan::kRight:
        return ExtendedKey(116);
      case scan::kEnd:
        return ExtendedKey(117);
      case scan::kPageDown:
        return ExtendedKey(118);
      case scan::kHome:
        return ExtendedKey(119);
      case scan::kPageUp:
        return ExtendedKey(132);
      default:
        break;
    }
  }
  return ExtendedKey(scan);
}

// Ctrl with a key of the main block: the control characters the PC gives.
std::optional<Key> ControlKey(std::string_view key, uint8_t scan) {
  const int c = CharacterOf(key);
  if (c >= 'a' && c <= 'z') {
    return Key{static_cast<uint8_t>(c - 'a' + 1), scan};
  }
  if (c >= 'A' && c <= 'Z') {
    return Key{static_cast<uint8_t>(c - 'A' + 1), scan};
  }
  switch (c) {
    case '[':
      return Key{27, scan};
    case '\\':
      return Key{28, scan};
    case ']':
      return Key{29, scan};
    case '6':
    case '^':
      return Key{30, scan};
    case '-':
    case '_':
      return Key{31, scan};
    case '2':
    case '@':
      return Key{0, scan};
    default:
      return std::nullopt;
  }
}

// Alt with a key of the main block: the scan code alone, from the physical key.
std::optional<Key> AltCombination(std::string_view code, uint8_t scan) {
  if (code.starts_with("Key") && code.size() == 4) {
    return Key{0, scan};
  }
  if (code.starts_with("Digit") && code.size() == 6) {
    return AltKey(static_cast<uint8_t>(code[5]));
  }
  if (code == "Minus") {
    return ExtendedKey(130);
  }
  if (code == "Equal") {
    return ExtendedKey(131);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Key> KeyForKeyEvent(std::string_view code, std::string_view key, KeyModifiers mods,
                                  bool released) {
  // The BIOS buffers a key's make code only: its release gives the program nothing.
  if (released || mods.meta) {
    return std::nullopt;
  }
  const uint8_t scan = ScanFor(code);
  if (code.starts_with('F') && (IsFunctionKey(scan) || code == "F11" || code == "F12")) {
    return FunctionKey(code, scan, mods);
  }
  if (key == "Escape") {
    return Key{27, 1};
  }
  if (key == "Enter") {
    return Key{static_cast<uint8_t>(mods.ctrl ? 10 : 13), 28};
  }
  if (key == "Backspace") {
    return Key{static_cast<uint8_t>(mods.ctrl ? 127 : 8), 14};
  }
  if (key == "Tab") {
    return mods.shift ? ExtendedKey(15) : Key{9, 15};
  }
  if (IsCursorKey(key)) {
    return CursorKey(scan != 0 ? scan : ScanFor(key), mods);
  }
  // Ctrl and Alt together are AltGr on many layouts: the key value is then the character.
  const bool altGr = mods.ctrl && mods.alt;
  if (mods.alt && !altGr) {
    return AltCombination(code, scan);
  }
  if (mods.ctrl && !altGr) {
    return ControlKey(key, scan);
  }
  const int c = CharacterOf(key);
  if (c < 0) {
    return std::nullopt;
  }
  const auto ch = static_cast<uint8_t>(c);
  return Key{ch, scan != 0 ? scan : KeyForChar(ch).scan};
}

std::vector<Key> KeysForText(std::string_view utf8) {
  std::vector<Key> keys;
  size_t i = 0;
  while (i < utf8.size()) {
    const int32_t cp = DecodeUtf8(utf8, i);
    if (cp == -2) {
      break;  // cut inside a character
    }
    if (cp == '\n' || cp == '\r') {
      keys.push_back(KeyForChar(13));
      continue;
    }
    if (cp < 0x20 || cp == 0x7F) {
      continue;
    }
    const int c = UnicodeToCp437(static_cast<char32_t>(cp));
    if (c >= 0) {
      keys.push_back(KeyForChar(static_cast<uint8_t>(c)));
    }
  }
  return keys;
}

}  // namespace pc
