/*
 * Turns a character into the pair of character and scan code that the BIOS buffer holds, using
 * fixed tables and no state. KeyForChar tries the keys with a control code of their own, then
 * letters, then Ctrl+letter, and leaves the rest to PunctuationScan; AltKey shares the letter
 * table but gives character 0.
 */
#include "platform/pc/keyboard.h"

namespace pc {
namespace {

// Scan codes of the US layout's letter keys, a to z.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Also covers the space and the digits. A scan code names the key, not the character, so both
// characters of a key share a case; 0 means that no key here types c.
uint8_t PunctuationScan(uint8_t c) {
  switch (c) {
    case ' ':
      return 57;
    case '1':
    case '!':
      return 2;
    case '2':
    case '@':
      return 3;
    case '3':
    case '#':
      return 4;
    case '4':
    case '$':
      return 5;
    case '5':
    case '%':
      return 6;
    case '6':
    case '^':
      return 7;
    case '7':
    case '&':
      return 8;
    case '8':
    case '*':
      return 9;
    case '9':
    case '(':
      return 10;
    case '0':
    case ')':
      return 11;
    case '-':
    case '_':
      return 12;
    case '=':
    case '+':
      return 13;
    case '[':
    case '{':
      return 26;
    case ']':
    case '}':
      return 27;
    case ';':
    case ':':
      return 39;
    case '\'':
    case '"':
      return 40;
    case '`':
    case '~':
      return 41;
    case '\\':
    case '|':
      return 43;
    case ',':
    case '<':
      return 51;
    case '.':
    case '>':
      return 52;
    case '/':
    case '?':
      return 53;
    default:
      return 0;
  }
}

}  // namespace

Key KeyForChar(uint8_t c) {
  // These go first because 8, 9 and 13 also lie in the Ctrl+letter range: Backspace would
  // otherwise come back as Ctrl+H, with scan code 35 instead of 14.
  switch (c) {
    case 8:
      return Key{8, 14};
    case 9:
      return Key{9, 15};
    case 13:
      return Key{13, 28};
    case 27:
      return Key{27, 1};
    default:
      break;
  }
  if (c >= 'a' && c <= 'z') {
    return Key{c, kLetterScan[c - 'a']};
  }
  if (c >= 'A' && c <= 'Z') {
    return Key{c, kLetterScan[c - 'A']};
  }
  if (c >= 1 && c <= 26) {  // Ctrl+letter
    return Key{c, kLetterScan[c - 1]};
  }
  return Key{c, PunctuationScan(c)};
}

Key AltKey(uint8_t c) {
  if (c >= 'a' && c <= 'z') {
    return Key{0, kLetterScan[c - 'a']};
  }
  if (c >= 'A' && c <= 'Z') {
    return Key{0, kLetterScan[c - 'A']};
  }
  if (c >= '1' && c <= '9') {
    // With Alt the digit row has codes of its own: '1' gives 120 and '9' gives 128, where
    // KeyForChar gives 2 and 10. The 0 key follows 9, hence 129 below.
    return Key{0, static_cast<uint8_t>(120 + (c - '1'))};
  }
  if (c == '0') {
    return Key{0, 129};
  }
  return Key{0, 0};
}

}  // namespace pc
