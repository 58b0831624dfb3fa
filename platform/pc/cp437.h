// Code page 437, the PC's character set, and its mapping to Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The Unicode character shown for each byte of code page 437, the glyphs of 01h-1Fh and 7Fh
// included (byte 0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t c);

// UTF-8 text of the glyph of a byte, never a control character.
std::string_view Cp437ToUtf8(uint8_t c);

// The byte for a Unicode character, or -1 when code page 437 has none. Control characters
// (below 20h and 7Fh) map to themselves.
int UnicodeToCp437(char32_t cp);

// Decodes UTF-8 into code page 437 bytes; characters with no byte become '?', and a byte that
// is not valid UTF-8 is taken as a code page 437 byte as it is.
std::string Utf8ToCp437(std::string_view utf8);

// Code page 437 bytes to UTF-8 (control bytes stay control bytes).
std::string Cp437ToUtf8Text(std::string_view cp437);

// Decodes one UTF-8 character at text[i]; advances i. Returns -1 for an invalid sequence
// (i advances by one byte) and -2 when the text ends inside a sequence (i unchanged).
int32_t DecodeUtf8(std::string_view text, size_t& i);

}  // namespace pc
