// The character set the terminal shows and sends, taken from the locale (LC_CTYPE).
#pragma once

#include <cstdint>

namespace pc {

enum class Charset : uint8_t {
  kUtf8,    // every code page 437 character has a Unicode one
  kLatin1,  // ISO 8859-1 and its kin (8859-15, Windows-1252): the Spanish letters, no lines
  kAscii,   // 7 bits only
};

}  // namespace pc
