#include "platform/browser/browser_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

struct Case {
  const char* code;
  const char* key;
  KeyModifiers mods;
  int ch;  // -1: no key
  int scan;
};

constexpr KeyModifiers kNone{};
constexpr KeyModifiers kShift{.shift = true};
constexpr KeyModifiers kCtrl{.ctrl = true};
constexpr KeyModifiers kAlt{.alt = true};
constexpr KeyModifiers kAltGr{.ctrl = true, .alt = true};
constexpr KeyModifiers kMeta{.meta = true};

// What Chromium reports for each key (code, key, modifiers), and what the PC's BIOS put in its
// buffer for the same key.
const Case kCases[] = {
    // Characters: the layout's character, the physical key's scan code.
    {"Digit1", "1", kNone, '1', 2},
    {"Digit0", "0", kNone, '0', 11},
    {"Minus", "-", kNone, '-', 12},
    {"Digit4", "$", kShift, '$', 5},
    {"KeyS", "s", kNone, 's', 31},
    {"KeyN", "N", kShift, 'N', 49},
    {"Space", " ", kNone, ' ', 57},
    {"Semicolon", "ñ", kNone, 0xA4, 39},  // a Spanish keyboard
    {"KeyQ", "a", kNone, 'a', 16},        // a French one: the letter is the layout's
    {"Digit2", "@", kAltGr, '@', 3},      // AltGr is Ctrl and Alt together
    {"", "7", kNone, '7', 8},             // a key with no physical code: the US key for it
    // Keys with a character of their own.
    {"Enter", "Enter", kNone, 13, 28},
    {"NumpadEnter", "Enter", kNone, 13, 28},
    {"Enter", "Enter", kCtrl, 10, 28},
    {"Backspace", "Backspace", kNone, 8, 14},
    {"Tab", "Tab", kNone, 9, 15},
    {"Tab", "Tab", kShift, 0, 15},
    {"Escape", "Escape", kNone, 27, 1},
    // Function keys: the program's help keys are 59 to 62.
    {"F1", "F1", kNone, 0, 59},
    {"F4", "F4", kNone, 0, 62},
    {"F10", "F10", kNone, 0, 68},
    {"F1", "F1", kShift, 0, 84},
    {"F2", "F2", kCtrl, 0, 95},
    {"F3", "F3", kAlt, 0, 106},
    {"F11", "F11", kNone, 0, 133},
    {"F12", "F12", kShift, 0, 136},
    // Cursor keys, grey or on the keypad without Num Lock.
    {"Delete", "Delete", kNone, 0, 83},
    {"ArrowUp", "ArrowUp", kNone, 0, 72},
    {"Home", "Home", kNone, 0, 71},
    {"PageDown", "PageDown", kNone, 0, 81},
    {"ArrowLeft", "ArrowLeft", kCtrl, 0, 115},
    {"Numpad7", "Home", kNone, 0, 71},
    {"NumpadDecimal", "Delete", kNone, 0, 83},
    // The keypad with Num Lock: the digit with the keypad key's scan code.
    {"Numpad7", "7", kNone, '7', 71},
    {"Numpad0", "0", kNone, '0', 82},
    {"NumpadDecimal", ".", kNone, '.', 83},
    {"NumpadSubtract", "-", kNone, '-', 74},
    {"NumpadAdd", "+", kNone, '+', 78},
    {"NumpadMultiply", "*", kNone, '*', 55},
    {"NumpadDivide", "/", kNone, '/', 53},
    {"Numpad5", "Clear", kNone, -1, 0},
    // Ctrl: the line editor's keys are control characters.
    {"KeyS", "s", kCtrl, 19, 31},
    {"KeyF", "f", kCtrl, 6, 33},
    {"KeyD", "d", kCtrl, 4, 32},
    {"KeyA", "a", kCtrl, 1, 30},
    {"KeyZ", "Z", {.shift = true, .ctrl = true}, 26, 44},
    {"BracketLeft", "[", kCtrl, 27, 26},
    {"Digit1", "1", kCtrl, -1, 0},
    // Alt: the scan code alone, of the physical key.
    {"KeyX", "x", kAlt, 0, 45},
    {"KeyQ", "a", kAlt, 0, 16},
    {"Digit1", "1", kAlt, 0, 120},
    {"Digit0", "0", kAlt, 0, 129},
    {"Minus", "-", kAlt, 0, 130},
    // Nothing: modifiers alone, dead keys, input methods, the system's combinations.
    {"ShiftLeft", "Shift", kShift, -1, 0},
    {"ControlLeft", "Control", kCtrl, -1, 0},
    {"AltRight", "AltGraph", kNone, -1, 0},
    {"BracketLeft", "Dead", kNone, -1, 0},
    {"KeyA", "Process", kNone, -1, 0},
    {"", "Unidentified", kNone, -1, 0},
    {"KeyC", "c", kMeta, -1, 0},
    {"KeyE", "€", kNone, -1, 0},  // no such character in code page 437
};

TEST(BrowserKeys, KeyEventsGiveTheBiosKeys) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.code) + " / " + c.key);
    const std::optional<Key> key = KeyForKeyEvent(c.code, c.key, c.mods);
    if (c.ch < 0) {
      EXPECT_FALSE(key.has_value());
      continue;
    }
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->ch, c.ch);
    EXPECT_EQ(key->scan, c.scan);
  }
}

TEST(BrowserKeys, AReleaseGivesNothing) {
  EXPECT_FALSE(KeyForKeyEvent("Digit1", "1", kNone, true).has_value());
  EXPECT_FALSE(KeyForKeyEvent("F1", "F1", kNone, true).has_value());
}

std::string Typed(const std::vector<Key>& keys) {
  std::string out;
  for (const Key& k : keys) {
    out += std::to_string(k.ch) + "/" + std::to_string(k.scan) + " ";
  }
  return out;
}

TEST(BrowserKeys, TextFromAnInputMethodIsTypedCharacterByCharacter) {
  EXPECT_EQ(Typed(KeysForText("12")), "49/2 50/3 ");
  EXPECT_EQ(Typed(KeysForText("-$7F")), "45/12 36/5 55/8 70/33 ");
  EXPECT_EQ(Typed(KeysForText("ñ\n")), "164/0 13/28 ");  // no key of a US keyboard
  // Control characters, characters the code page lacks, broken UTF-8 and a cut character are
  // left out.
  EXPECT_EQ(Typed(KeysForText("a\x1b[A\tb")), "97/30 91/26 65/30 98/48 ");
  EXPECT_EQ(Typed(KeysForText("€s\xff"
                              "\xc3")),
            "115/31 ");
}

}  // namespace
}  // namespace pc
