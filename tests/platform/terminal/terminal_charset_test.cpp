/*
 * Checks the two steps that fit output to the locale: a codeset name is mapped to a charset, and
 * each byte value is turned into a plain glyph that charset can print.
 */
#include "platform/terminal/terminal_charset.h"

#include <gtest/gtest.h>

#include <vector>

namespace pc {
namespace {

TEST(TerminalCharset, FromTheLocalesCodeset) {
  struct Case {
    const char* codeset;
    Charset charset;
  };
  // ISO-8859-5 is Cyrillic, so matching on the "ISO-8859-" prefix alone would fail here.
  const std::vector<Case> cases = {
      {"UTF-8", Charset::kUtf8},           {"utf8", Charset::kUtf8},
      {"ISO-8859-1", Charset::kLatin1},    {"ISO-8859-15", Charset::kLatin1},
      {"iso88591", Charset::kLatin1},      {"CP1252", Charset::kLatin1},
      {"ANSI_X3.4-1968", Charset::kAscii}, {"KOI8-R", Charset::kAscii},
      {"ISO-8859-5", Charset::kAscii},     {"", Charset::kAscii},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetFromCodeset(c.codeset), c.charset) << c.codeset;
  }
}

// What is left printed after the end: never a control, never a byte outside the set.
TEST(TerminalCharset, PlainGlyphsStayInTheSet) {
  for (const Charset charset : {Charset::kLatin1, Charset::kAscii}) {
    // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int c = 0; c < 256; ++c) {
      const std::string text = PlainGlyph(static_cast<uint8_t>(c), charset);
      ASSERT_EQ(text.size(), 1u) << c;
      const auto b = static_cast<uint8_t>(text[0]);
      // Leaves out DEL (0x7F) and the C1 controls 0x80-0x9F, which Latin-1 has below its printable
      // 0xA0.
      EXPECT_TRUE((b >= 0x20 && b < 0x7F) || (charset == Charset::kLatin1 && b >= 0xA0))
          << "byte " << c << " gives " << int{b};
    }
  }
}

}  // namespace
}  // namespace pc
