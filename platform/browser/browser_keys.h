// A browser's keyboard events as the PC's keyboard would have given them: the BIOS buffer's
// (character, scan code) pairs, US layout scan codes for the physical keys.
//
// KeyboardEvent.code names the physical key, which gives the scan code; KeyboardEvent.key the
// character the user's layout makes of it, which becomes the code page 437 character. Text that
// arrives without key events (an input method, a phone's keyboard) is typed character by
// character. Compiled on the native build too, so that the table is tested there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/pc/machine.h"

namespace pc {

// KeyboardEvent's modifier state.
struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
};

// The key a keydown (or a keyup, released true) puts into the BIOS buffer: none for a
// release, a modifier alone, a key the PC has no code for, or a combination with Meta (the
// browser's and the system's).
std::optional<Key> KeyForKeyEvent(std::string_view code, std::string_view key, KeyModifiers mods,
                                  bool released = false);

// The keys that type UTF-8 text; characters code page 437 lacks are left out, a line break is
// Enter.
std::vector<Key> KeysForText(std::string_view utf8);

}  // namespace pc
