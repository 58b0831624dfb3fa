// The character set the terminal shows and sends, taken from the locale (LC_CTYPE).
#pragma once

#include <cstdint>
#include <string>

namespace pc {

enum class Charset : uint8_t {
  kUtf8,    // every code page 437 character has a Unicode one
  kLatin1,  // ISO 8859-1 and its kin (8859-15, Windows-1252): the Spanish letters, no lines
  kAscii,   // 7 bits only
};

// The terminal's alternate character set (the VT100's line drawing), as terminfo describes it.
struct AlternateCharset {
  std::string pairs;   // acsc: each VT100 graphic character followed by what this terminal takes
  std::string enter;   // smacs
  std::string exit;    // rmacs
  std::string enable;  // enacs: sent once before the set can be entered (designates G1 for SO)
  bool operator==(const AlternateCharset&) const = default;
};

}  // namespace pc
