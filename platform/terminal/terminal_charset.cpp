#include "platform/terminal/terminal_charset.h"

#include <langinfo.h>

#include <clocale>
#include <string_view>

#include "platform/pc/cp437.h"

namespace pc {
namespace {

// A close plain character for every byte outside 20h-7Eh: letters without their accents, lines
// as + - |, blocks as #.
constexpr std::string_view kAsciiLow = " oo*****#o#oodd*><|!PS-|^v><L-^v";  // 00-1F
constexpr char kAsciiDel = '^';                                             // 7F, a house
constexpr std::string_view kAsciiHigh =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--?\?!<>"  // A0
    "###|++++++|+++++"   // B0
    "++++-++++++++-++"   // C0
    "+++++++++++#####"   // D0
    "aBGpSsutFOOd8fen"   // E0
    "=+><()/~o..vn2# ";  // F0

// The arms of each line-drawing character B3h-DAh: 1 up, 2 down, 4 left, 8 right. Double lines
// count as single ones, which is all the VT100's set has.
constexpr uint8_t kFirstLine = 0xB3;
constexpr uint8_t kLineArms[] = {
    3,  7,  7,  7,  6,  6,  7,  3,  6,  5,  5,  5,  6,               // B3-BF
    9,  13, 14, 11, 12, 15, 11, 11, 9,  10, 13, 14, 11, 12, 15, 13,  // C0-CF
    13, 14, 14, 9,  9,  10, 10, 15, 15, 5,  10,                      // D0-DA
};
static_assert(sizeof kLineArms == 0xDA - kFirstLine + 1);

// The VT100 graphic character for a shape of arms.
char LineGraphic(int arms) {
  switch (arms) {
    case 3:
      return 'x';
    case 5:
      return 'j';
    case 6:
      return 'k';
    case 7:
      return 'u';
    case 9:
      return 'm';
    case 10:
      return 'l';
    case 11:
      return 't';
    case 12:
      return 'q';
    case 13:
      return 'v';
    case 14:
      return 'w';
    default:
      return 'n';
  }
}

// The VT100 graphic characters that can stand for a byte, best first ("" for none).
std::string_view Graphics(uint8_t c) {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    for (int k = 0; k < static_cast<int>(sizeof kLineArms); ++k) {
      t[kFirstLine + k] = std::string(1, LineGraphic(kLineArms[k]));
    }
    t[0xB0] = "ha";  // light shade: the board of squares, or the checkerboard
    t[0xB1] = "a";
    t[0xB2] = "a";
    t[0xDB] = "0";  // full block
    t[0xF8] = "f";  // degree
    t[0xF1] = "g";  // plus-minus
    t[0xF3] = "y";
    t[0xF2] = "z";
    t[0xE3] = "{";                      // pi
    t[0x9C] = "}";                      // pound
    t[0x07] = t[0xF9] = t[0xFA] = "~";  // bullets
    t[0x04] = "`";                      // diamond
    t[0x18] = t[0x1E] = "-";            // up
    t[0x19] = t[0x1F] = ".";            // down
    t[0x1A] = t[0x10] = "+";            // right
    t[0x1B] = t[0x11] = ",";            // left
    return t;
  }();
  return table[c];
}

// Latin-1 has the letters; the few places where ISO 8859-15 differs (A4h, A6h, A8h, B4h, B8h,
// BCh-BEh) are left out so that the kin show the same. Windows-1252 agrees from A0h on.
int Latin1Byte(uint8_t c) {
  const char32_t u = Cp437ToUnicode(c);
  if (u < 0xA1 || u > 0xFF) {
    return -1;
  }
  switch (u) {
    case 0xA4:
    case 0xA6:
    case 0xA8:
    case 0xB4:
    case 0xB8:
    case 0xBC:
    case 0xBD:
    case 0xBE:
      return -1;
    default:
      return static_cast<int>(u);
  }
}

char AsciiFallback(uint8_t c) {
  if (c < 0x20) {
    return kAsciiLow[c];
  }
  if (c == 0x7F) {
    return kAsciiDel;
  }
  if (c >= 0x80) {
    return kAsciiHigh[c - 0x80];
  }
  return static_cast<char>(c);
}

// What the terminal takes for a VT100 graphic character once the alternate set is on, from the
// entry's pairs; 0 where it has none or names anything but a printable 7-bit character (the
// few entries for PC consoles that map to code page bytes would send bytes the locale lacks).
std::array<uint8_t, 128> PairMap(std::string_view pairs) {
  std::array<uint8_t, 128> map{};
  for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
    const auto from = static_cast<uint8_t>(pairs[k]);
    const auto to = static_cast<uint8_t>(pairs[k + 1]);
    const bool printable = to > 0x20 && to < 0x7F;
    if (from < 0x80 && printable) {
      map[from] = to;
    }
  }
  return map;
}

}  // namespace

Charset CharsetFromCodeset(std::string_view codeset) {
  // Compared without case, dashes and underscores: "UTF-8", "utf8", "ISO_8859-1", "iso88591".
  std::string name;
  for (const char c : codeset) {
    if (c != '-' && c != '_') {
      name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  if (name == "UTF8") {
    return Charset::kUtf8;
  }
  for (const std::string_view latin :
       {"ISO88591", "ISO885915", "CP1252", "WINDOWS1252", "LATIN1", "LATIN9"}) {
    if (name == latin) {
      return Charset::kLatin1;
    }
  }
  return Charset::kAscii;
}

Charset LocaleCharset() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return CharsetFromCodeset(codeset != nullptr ? codeset : "");
}

std::string PlainGlyph(uint8_t c, Charset charset) {
  if (charset == Charset::kUtf8) {
    return std::string(Cp437ToUtf8(c));
  }
  if (charset == Charset::kLatin1) {
    if (const int b = Latin1Byte(c); b >= 0) {
      return std::string(1, static_cast<char>(b));
    }
  }
  return std::string(1, AsciiFallback(c));
}

TerminalCharset::TerminalCharset(Charset charset, const AlternateCharset& alt) : alt_(alt) {
  const bool canSwitch = charset != Charset::kUtf8 && !alt.enter.empty() && !alt.exit.empty();
  const std::array<uint8_t, 128> map = PairMap(canSwitch ? alt.pairs : "");
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<uint8_t>(c);
    TerminalGlyph& glyph = glyphs_[c];
    glyph.text = PlainGlyph(b, charset);
    if (charset == Charset::kUtf8 || (charset == Charset::kLatin1 && Latin1Byte(b) >= 0)) {
      continue;
    }
    for (const char g : Graphics(b)) {
      if (const uint8_t to = map[static_cast<uint8_t>(g)]; to != 0) {
        glyph.text = std::string(1, static_cast<char>(to));
        glyph.alternate = true;
        usesAlternate_ = true;
        break;
      }
    }
  }
}

}  // namespace pc
