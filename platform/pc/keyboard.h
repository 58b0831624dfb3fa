// The PC keyboard: the codes a key puts into the BIOS buffer.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"

namespace pc {

// Scan codes of the keys without a character (the second byte of an extended key).
namespace scan {
inline constexpr uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65,
                         kF8 = 66, kF9 = 67, kF10 = 68;
inline constexpr uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                         kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
}  // namespace scan

// The key a US keyboard gives for a character (code page 437 byte): its character and the scan
// code of the key that types it; control characters as Ctrl+letter, Enter, Tab, Backspace, Esc.
Key KeyForChar(uint8_t c);

// Alt+letter or Alt+digit: character 0 and the key's scan code.
Key AltKey(uint8_t letterOrDigit);

// A key without a character.
inline Key ExtendedKey(uint8_t scanCode) {
  return Key{0, scanCode};
}

}  // namespace pc
