// The PC's characters written in the terminal's character set.
//
// With UTF-8 every code page 437 byte has its glyph. Elsewhere the line drawing goes through the
// terminal's alternate character set (the VT100's graphics, single lines only: terminfo knows no
// double ones), the letters through Latin-1 where the locale has them, and everything else
// becomes a close plain ASCII character. Nothing written is ever a control character of the set:
// no C0, no DEL, no C1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/charset.h"

namespace pc {

// The set a codeset name stands for, as nl_langinfo(CODESET) gives it ("UTF-8", "ISO-8859-1",
// "ANSI_X3.4-1968", ...): Latin-1 for ISO 8859-1, -15 and Windows-1252, ASCII for anything
// else that is not UTF-8 (unknown sets included: only 7 bits are safe there).
Charset CharsetFromCodeset(std::string_view codeset);

// The terminal's set from the locale (LC_CTYPE, set from the environment here).
Charset LocaleCharset();

// One code page 437 byte as the terminal is to receive it.
struct TerminalGlyph {
  std::string text;
  bool alternate = false;  // to be sent while the alternate character set is on
};

// A byte's glyph as plain text in the set (no alternate character set): what is left printed on
// the terminal after the end.
std::string PlainGlyph(uint8_t c, Charset charset);

class TerminalCharset {
 public:
  explicit TerminalCharset(Charset charset = Charset::kUtf8, const AlternateCharset& alt = {});

  const TerminalGlyph& Glyph(uint8_t c) const { return glyphs_[c]; }
  // Whether some glyph needs the alternate set; only then are its sequences ever sent.
  bool UsesAlternate() const { return usesAlternate_; }
  const AlternateCharset& Alternate() const { return alt_; }

 private:
  std::array<TerminalGlyph, 256> glyphs_;
  AlternateCharset alt_;
  bool usesAlternate_ = false;
};

}  // namespace pc
