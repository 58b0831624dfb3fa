#include "platform/terminal/terminal_renderer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/pc/cp437.h"
#include "platform/terminal/terminal_info.h"

namespace pc {
namespace {

// A terminal (80 x 25 unless told) that understands only what the renderer may send. It wraps
// like xterm (a character written in the last column leaves the cursor waiting there; the next
// one goes to the next row), so output that relies on the cursor past the margin shows up as
// text in the wrong place. It takes bytes in one character set and has the VT100's two graphic
// sets (ESC ( and ESC ) designate, SI and SO shift). Anything it does not understand fails the
// test.
class FakeTerminal {
 public:
  struct Sgr {
    int fg = 39, bg = 49;
    bool bold = false, underline = false, blink = false, reverse = false;
    bool operator==(const Sgr&) const = default;
  };
  struct Cell {
    char32_t ch = U' ';
    Sgr sgr;
    bool graphic = false;  // ch was written in the line-drawing set
    bool operator==(const Cell&) const = default;
  };

  explicit FakeTerminal(int columns = kScreenColumns, int rows = kScreenRows,
                        Charset charset = Charset::kUtf8)
      : columns_(columns),
        rows_(rows),
        charset_(charset),
        cells_(static_cast<size_t>(columns * rows)) {}

  void Apply(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B) {
        i = Sequence(bytes, i);
      } else if (b == 0x0E || b == 0x0F) {  // SO, SI
        shifted_ = b == 0x0E;
        ++i;
      } else if (b == '\n') {
        if (++row == rows_) {
          row = rows_ - 1;
          ++scrolled;
        }
        wrapPending_ = false;
        ++i;
      } else {
        ASSERT_GE(b, 0x20) << "raw control byte at " << i;
        ASSERT_NE(b, 0x7F) << "raw DEL at " << i;
        int32_t cp = b;
        if (charset_ == Charset::kUtf8) {
          cp = DecodeUtf8(bytes, i);
        } else {
          ++i;
          ASSERT_FALSE(charset_ == Charset::kAscii && b >= 0x80) << "8-bit byte at " << i - 1;
        }
        ASSERT_GE(cp, 0x20) << "invalid UTF-8 or a control character";
        ASSERT_FALSE(cp >= 0x80 && cp < 0xA0) << "a C1 control character";
        Print(static_cast<char32_t>(cp));
      }
    }
  }

  const Cell& At(int c, int r) const { return cells_[static_cast<size_t>(r * columns_ + c)]; }
  bool operator==(const FakeTerminal& o) const {
    return cells_ == o.cells_ && cursorOn == o.cursorOn &&
           (!cursorOn || (column == o.column && row == o.row));
  }
  std::u32string RowText(int r) const {
    std::u32string text;
    for (int c = 0; c < columns_; ++c) {
      text += At(c, r).ch;
    }
    return text.substr(0, text.find_last_not_of(U' ') + 1);
  }

  int column = 0, row = 0;
  bool cursorOn = true;
  int cursorStyle = 0;
  std::string cursorColor;  // the last OSC 12's colour; empty for the terminal's own
  int cursorColorsSet = 0;
  int scrolled = 0;  // line feeds on the last row
  const Sgr& CurrentSgr() const { return sgr_; }
  bool InLineDrawing() const { return (shifted_ ? g1_ : g0_) == '0'; }

 private:
  // OSC 12 (the cursor's colour), ended by BEL: the only string the renderer sends.
  size_t OperatingSystemCommand(const std::string& bytes, size_t i) {
    const size_t end = bytes.find('\a', i);
    EXPECT_NE(end, std::string::npos) << "OSC not ended by BEL";
    const std::string body = bytes.substr(i + 2, end - i - 2);
    EXPECT_TRUE(body.starts_with("12;rgb:")) << "unexpected OSC " << body;
    cursorColor = body.substr(7);
    ++cursorColorsSet;
    return end == std::string::npos ? bytes.size() : end + 1;
  }

  size_t Sequence(const std::string& bytes, size_t i) {
    EXPECT_LT(i + 1, bytes.size());
    if (bytes[i + 1] == ']') {
      return OperatingSystemCommand(bytes, i);
    }
    if (bytes[i + 1] == '(' || bytes[i + 1] == ')') {  // designate G0 or G1
      EXPECT_LT(i + 2, bytes.size());
      EXPECT_TRUE(bytes[i + 2] == '0' || bytes[i + 2] == 'B') << "unexpected set " << bytes[i + 2];
      (bytes[i + 1] == '(' ? g0_ : g1_) = bytes[i + 2];
      return i + 3;
    }
    EXPECT_EQ(bytes[i + 1], '[') << "only CSI, OSC and set designations are expected";
    size_t j = i + 2;
    std::string params;
    while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '?') || bytes[j] == ' ')) {
      params += bytes[j++];
    }
    EXPECT_LT(j, bytes.size()) << "sequence cut off";
    const char final = bytes[j];
    std::vector<int> n;
    bool priv = !params.empty() && params[0] == '?';
    {
      std::string p = priv ? params.substr(1) : params;
      if (!p.empty() && p.back() == ' ') {
        p.pop_back();
      }
      size_t start = 0;
      while (start <= p.size()) {
        const size_t end = std::min(p.find(';', start), p.size());
        n.push_back(end > start ? std::stoi(p.substr(start, end - start)) : -1);
        start = end + 1;
      }
    }
    auto arg = [&n](size_t k, int dflt) { return k < n.size() && n[k] >= 0 ? n[k] : dflt; };
    if (priv) {
      EXPECT_EQ(arg(0, 0), 25) << "unexpected private mode " << params;
      EXPECT_TRUE(final == 'h' || final == 'l');
      cursorOn = final == 'h';
    } else if (final == 'q') {
      EXPECT_EQ(params.back(), ' ');
      cursorStyle = arg(0, 0);
    } else if (final == 'H') {
      row = arg(0, 1) - 1;
      column = arg(1, 1) - 1;
      EXPECT_TRUE(row >= 0 && row < rows_ && column >= 0 && column < columns_);
      wrapPending_ = false;
    } else if (final == 'C') {
      column = std::min(column + arg(0, 1), columns_ - 1);
      wrapPending_ = false;
    } else if (final == 'J') {
      EXPECT_EQ(arg(0, 0), 2);
      for (Cell& c : cells_) {
        c = Cell{U' ', Sgr{39, sgr_.bg}};
      }
    } else if (final == 'm') {
      for (size_t k = 0; k < n.size(); ++k) {
        const int v = arg(k, 0);
        if (v == 0) {
          sgr_ = Sgr{};
        } else if (v == 1) {
          sgr_.bold = true;
        } else if (v == 4) {
          sgr_.underline = true;
        } else if (v == 5) {
          sgr_.blink = true;
        } else if (v == 7) {
          sgr_.reverse = true;
        } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
          sgr_.fg = v;
        } else if (v >= 40 && v <= 47) {
          sgr_.bg = v;
        } else {
          ADD_FAILURE() << "unexpected SGR " << v;
        }
      }
    } else {
      ADD_FAILURE() << "unexpected sequence ESC [ " << params << final;
    }
    return j + 1;
  }

  void Print(char32_t cp) {
    if (wrapPending_) {
      wrapPending_ = false;
      column = 0;
      if (++row == rows_) {
        ADD_FAILURE() << "the screen scrolled";
        row = rows_ - 1;
      }
    }
    const bool graphic = (shifted_ ? g1_ : g0_) == '0';
    cells_[static_cast<size_t>(row * columns_ + column)] = Cell{cp, sgr_, graphic};
    if (column == columns_ - 1) {
      wrapPending_ = true;
    } else {
      ++column;
    }
  }

  int columns_, rows_;
  Charset charset_;
  std::vector<Cell> cells_;
  Sgr sgr_;
  bool wrapPending_ = false;
  char g0_ = 'B', g1_ = 'B';
  bool shifted_ = false;
};

ScreenSnapshot Blank(uint8_t attr = 0x07) {
  ScreenSnapshot s;
  for (int i = 0; i < kScreenCells; ++i) {
    s.page[2 * i] = ' ';
    s.page[2 * i + 1] = attr;
  }
  return s;
}

void Put(ScreenSnapshot& s, int column, int row, std::string_view text, uint8_t attr) {
  for (char c : text) {
    const int i = row * kScreenColumns + column++;
    s.page[2 * i] = static_cast<uint8_t>(c);
    s.page[2 * i + 1] = attr;
  }
}

FakeTerminal::Sgr Colors(int fg, int bg, bool bold = false, bool blink = false) {
  FakeTerminal::Sgr sgr;
  sgr.fg = fg;
  sgr.bg = bg;
  sgr.bold = bold;
  sgr.blink = blink;
  return sgr;
}

// Line drawing as xterm's entry switches it (ESC ( 0) and as the VT100's (SO and SI, once G1
// is designated), with the pairs of screen's entry.
constexpr std::string_view kVt100Pairs =
    "++,,--..00``aaffgghhiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
const AlternateCharset kXtermLines{std::string(kVt100Pairs), "\x1b(0", "\x1b(B", ""};
const AlternateCharset kVt100Lines{std::string(kVt100Pairs), "\x0e", "\x0f", "\x1b(B\x1b)0"};

TEST(TerminalRenderer, EveryByteShowsAsItsGlyphAndNoneAsAControlCharacter) {
  ScreenSnapshot s = Blank();
  for (int c = 0; c < 256; ++c) {
    s.page[2 * c] = static_cast<uint8_t>(c);
    s.page[2 * c + 1] = static_cast<uint8_t>(c);  // every attribute too
  }
  TerminalRenderer renderer;
  const std::string out = renderer.Render(s);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<uint8_t>(out[i]);
    if (b == 0x1B && out[i + 1] == ']') {  // the cursor's colour, to its BEL
      i = out.find('\a', i);
      ASSERT_NE(i, std::string::npos);
      continue;
    }
    ASSERT_TRUE(b >= 0x20 || b == 0x1B) << "byte " << int{b} << " at " << i;
    if (b == 0x1B) {
      ASSERT_EQ(out[i + 1], '[');
    }
  }
  FakeTerminal term;
  term.Apply(out);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(term.At(c % 80, c / 80).ch, Cp437ToUnicode(static_cast<uint8_t>(c))) << c;
  }
}

TEST(TerminalRenderer, ColoursFromThePcPalette) {
  struct Case {
    uint8_t attr;
    bool sixteen;
    FakeTerminal::Sgr sgr;
  };
  const std::vector<Case> cases = {
      {0x07, true, Colors(37, 40)},               // light grey on black
      {0x01, true, Colors(34, 40)},               // blue: PC 1 is ANSI 4
      {0x04, true, Colors(31, 40)},               // red: PC 4 is ANSI 1
      {0x06, true, Colors(33, 40)},               // brown
      {0x03, true, Colors(36, 40)},               // cyan
      {0x1F, true, Colors(97, 44)},               // bright white on blue
      {0x4E, true, Colors(93, 41)},               // yellow on red
      {0x08, true, Colors(90, 40)},               // dark grey
      {0x70, true, Colors(30, 47)},               // black on light grey
      {0x9C, true, Colors(91, 44, false, true)},  // blinking light red on blue
      {0x1F, false, Colors(37, 44, true)},        // eight colours: bright is bold
      {0x08, false, Colors(30, 40, true)},
      {0x5A, false, Colors(32, 45, true)},
  };
  for (const Case& c : cases) {
    ScreenSnapshot s = Blank();
    Put(s, 10, 3, "X", c.attr);
    TerminalRenderer renderer(TerminalCaps{.sixteenColors = c.sixteen});
    FakeTerminal term;
    term.Apply(renderer.Render(s));
    EXPECT_EQ(term.At(10, 3).sgr, c.sgr) << "attribute " << int{c.attr} << " sixteen " << c.sixteen;
  }
}

TEST(TerminalRenderer, MonochromeAttributes) {
  struct Case {
    uint8_t attr;
    char32_t shown;
    bool bold, underline, blink, reverse;
  };
  const std::vector<Case> cases = {
      {0x07, U'M', false, false, false, false}, {0x0F, U'M', true, false, false, false},
      {0x70, U'M', false, false, false, true},  {0xF0, U'M', false, false, true, true},
      {0x01, U'M', false, true, false, false},  {0x09, U'M', true, true, false, false},
      {0x87, U'M', false, false, true, false},  {0x00, U' ', false, false, false, false},
      {0x08, U' ', false, false, false, false}, {0x80, U' ', false, false, false, false},
      {0x88, U' ', false, false, false, false}, {0x02, U'M', false, false, false, false},
  };
  for (const Case& c : cases) {
    ScreenSnapshot s = Blank();
    s.mono = true;
    Put(s, 0, 0, "M", c.attr);
    TerminalRenderer renderer;
    FakeTerminal term;
    term.Apply(renderer.Render(s));
    FakeTerminal::Sgr sgr;  // the terminal's own colours
    sgr.bold = c.bold;
    sgr.underline = c.underline;
    sgr.blink = c.blink;
    sgr.reverse = c.reverse;
    EXPECT_EQ(term.At(0, 0).ch, c.shown) << "attribute " << int{c.attr};
    EXPECT_EQ(term.At(0, 0).sgr, sgr) << "attribute " << int{c.attr};
  }
}

TEST(TerminalRenderer, SendsOnlyWhatChanged) {
  TerminalRenderer renderer;
  FakeTerminal term;
  ScreenSnapshot s = Blank(0x1F);
  s.cursorColumn = 5;
  s.cursorRow = 2;
  const std::string full = renderer.Render(s);
  term.Apply(full);
  // A full screen of one colour is its 2000 characters and little else.
  EXPECT_LT(full.size(), 2000u + 300u);

  EXPECT_EQ(renderer.Render(s), "") << "nothing changed, nothing sent";

  Put(s, 5, 2, "7", 0x1F);  // a digit typed at the cursor
  Put(s, 30, 20, "Fin", 0x4E);
  s.cursorColumn = 6;
  term.Apply(renderer.Render(s));

  renderer.Invalidate();
  FakeTerminal fresh;
  fresh.Apply(renderer.Render(s));
  EXPECT_TRUE(fresh == term) << "a redraw after Invalidate shows the same screen";
}

// A digit typed where the cursor stands, the cursor moving on: the character alone, on every
// kind of terminal.
TEST(TerminalRenderer, TypedDigitIsTheCharacterAlone) {
  struct Case {
    const char* what;
    TerminalCaps caps;
    int columns, rows;
    bool mono;
  };
  const AlternateCharset vt100{"qqxxllkk", "\x0e", "\x0f", "\x1b)0"};
  const std::vector<Case> cases = {
      {"UTF-8", {}, 80, 25, false},
      {"eight colours", {.sixteenColors = false}, 80, 25, false},
      {"monochrome", {}, 80, 25, true},
      {"ASCII with line drawing", {.charset = Charset::kAscii, .alternate = vt100}, 80, 25, false},
      {"centred", {}, 120, 40, false},
  };
  for (const Case& c : cases) {
    TerminalRenderer renderer(c.caps);
    renderer.SetTerminalSize(c.columns, c.rows);
    FakeTerminal term(c.columns, c.rows, c.caps.charset);
    ScreenSnapshot s = Blank(c.mono ? 0x07 : 0x70);
    Put(s, 0, 0, "\xc9\xcd\xbb", 0x1F);           // lines for the alternate set
    Put(s, 30, 9, "12                  ", 0x1F);  // a field with two digits in it
    s.mono = c.mono;
    s.cursorColumn = 32;
    s.cursorRow = 9;
    term.Apply(renderer.Render(s));
    Put(s, 32, 9, "3", 0x1F);
    s.cursorColumn = 33;
    const std::string typed = renderer.Render(s);
    EXPECT_EQ(typed, "3") << c.what;
    term.Apply(typed);
    const int left = renderer.OriginColumn();
    const int top = renderer.OriginRow();
    EXPECT_EQ(term.At(left + 32, top + 9).ch, U'3') << c.what;
    EXPECT_EQ(term.column, left + 33) << c.what;
    EXPECT_EQ(term.row, top + 9) << c.what;
    EXPECT_TRUE(term.cursorOn) << c.what;
    EXPECT_EQ(renderer.Render(s), "") << c.what << ": the same frame again";
  }
}

// Random screens changing a little each frame, each frame's output applied on top of the last:
// the terminal must always look as a full redraw of the frame makes it look.
TEST(TerminalRenderer, DifferencesAddUpToTheFullScreen) {
  struct Setup {
    const char* what;
    bool mono;
    int columns, rows;
    Charset charset;
    AlternateCharset alternate;
  };
  const std::vector<Setup> setups = {
      {"colour", false, 80, 25, Charset::kUtf8, {}},
      {"mono", true, 80, 25, Charset::kUtf8, {}},
      {"centred, Latin-1, SO/SI", false, 120, 40, Charset::kLatin1, kVt100Lines},
      {"centred, ASCII, ESC (", false, 83, 27, Charset::kAscii, kXtermLines},
  };
  for (const Setup& setup : setups) {
    std::mt19937 rng(setup.mono ? 7 : 11);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    TerminalRenderer renderer(TerminalCaps{
        .sixteenColors = pick(2) == 0, .charset = setup.charset, .alternate = setup.alternate});
    renderer.SetTerminalSize(setup.columns, setup.rows);
    FakeTerminal term(setup.columns, setup.rows, setup.charset);
    ScreenSnapshot s = Blank();
    s.mono = setup.mono;
    for (int frame = 0; frame < 150; ++frame) {
      const int changes = pick(4) == 0 ? 200 : pick(12);
      for (int k = 0; k < changes; ++k) {
        // Runs of cells, often in few attributes and characters, so that gaps get bridged.
        int i = pick(kScreenCells);
        for (int len = 1 + pick(6); len > 0 && i < kScreenCells; --len, i += 1 + pick(3)) {
          s.page[2 * i] = static_cast<uint8_t>(pick(3) == 0 ? pick(256) : "ab\xcd"[pick(3)]);
          s.page[2 * i + 1] =
              static_cast<uint8_t>(pick(3) == 0 ? pick(256) : 0x07 + 0x10 * pick(2));
        }
      }
      s.cursorVisible = pick(5) != 0;
      s.cursorColumn = pick(kScreenColumns);
      s.cursorRow = pick(kScreenRows);
      s.pointerVisible = pick(2) == 0;
      s.pointerColumn = pick(kScreenColumns);
      s.pointerRow = pick(kScreenRows);
      term.Apply(renderer.Render(s));
      ASSERT_FALSE(term.InLineDrawing()) << "line drawing left on, " << setup.what;

      FakeTerminal expected(setup.columns, setup.rows, setup.charset);
      TerminalRenderer again = renderer;
      again.Invalidate();
      expected.Apply(again.Render(s));
      ASSERT_TRUE(term == expected) << "frame " << frame << ", " << setup.what;
      if (!setup.mono && setup.charset == Charset::kUtf8) {
        for (int i = 0; i < kScreenCells; ++i) {
          ASSERT_EQ(term.At(i % 80, i / 80).ch, Cp437ToUnicode(s.page[2 * i])) << "cell " << i;
        }
      }
    }
  }
}

TEST(TerminalRenderer, MousePointerSwapsTheCellsColoursWithoutTouchingThePage) {
  TerminalRenderer renderer;
  FakeTerminal term;
  ScreenSnapshot s = Blank(0x1E);
  Put(s, 40, 12, "AB", 0x1E);
  s.pointerVisible = true;
  s.pointerColumn = 40;
  s.pointerRow = 12;
  const auto page = s.page;
  term.Apply(renderer.Render(s));
  EXPECT_EQ(s.page, page);
  EXPECT_EQ(term.At(40, 12).ch, U'A');
  EXPECT_TRUE(term.At(40, 12).sgr.reverse);
  EXPECT_EQ(term.At(40, 12).sgr.fg, 93);
  EXPECT_EQ(term.At(40, 12).sgr.bg, 44);
  EXPECT_FALSE(term.At(41, 12).sgr.reverse);

  s.pointerColumn = 41;
  term.Apply(renderer.Render(s));
  EXPECT_FALSE(term.At(40, 12).sgr.reverse) << "the cell it left is as the page has it";
  EXPECT_TRUE(term.At(41, 12).sgr.reverse);

  s.pointerVisible = false;
  term.Apply(renderer.Render(s));
  EXPECT_FALSE(term.At(41, 12).sgr.reverse);
}

TEST(TerminalRenderer, HardwareCursor) {
  struct Case {
    uint8_t start, end;
    int style;
  };
  // Blinking underline (3) for the bottom lines, blinking block (1) for a taller cursor.
  const std::vector<Case> cases = {{6, 7, 3}, {12, 13, 3}, {0, 7, 1}, {4, 7, 1}, {7, 7, 3}};
  for (const Case& c : cases) {
    TerminalRenderer renderer;
    FakeTerminal term;
    ScreenSnapshot s = Blank();
    s.cursorColumn = 79;
    s.cursorRow = 24;
    s.cursorStart = c.start;
    s.cursorEnd = c.end;
    term.Apply(renderer.Render(s));
    EXPECT_TRUE(term.cursorOn);
    EXPECT_EQ(term.cursorStyle, c.style) << int{c.start} << "-" << int{c.end};
    EXPECT_EQ(term.column, 79);
    EXPECT_EQ(term.row, 24);
  }

  TerminalRenderer renderer;
  FakeTerminal term;
  ScreenSnapshot s = Blank();
  term.Apply(renderer.Render(s));
  s.cursorVisible = false;
  term.Apply(renderer.Render(s));
  EXPECT_FALSE(term.cursorOn);
  s.cursorVisible = true;
  s.cursorStart = 0;
  const std::string shown = renderer.Render(s);
  term.Apply(shown);
  EXPECT_TRUE(term.cursorOn);
  EXPECT_EQ(term.cursorStyle, 1);
  EXPECT_EQ(renderer.Render(s), "");

  TerminalRenderer console(DescribeTerminal("linux", "", std::nullopt).caps);  // no DECSCUSR
  EXPECT_EQ(console.Render(s).find(" q"), std::string::npos);
}

TEST(TerminalRenderer, TooSmallMessageThenAFullRedraw) {
  TerminalRenderer renderer;
  ScreenSnapshot s = Blank();
  Put(s, 0, 0, "Hola", 0x07);
  renderer.Render(s);
  const std::string message = renderer.RenderTooSmall(60, 20, 25);
  EXPECT_NE(message.find("80 x 25"), std::string::npos);
  EXPECT_NE(message.find("60 x 20"), std::string::npos);
  FakeTerminal term;
  term.Apply(renderer.Render(s));
  EXPECT_EQ(term.At(0, 0).ch, U'H');
  EXPECT_EQ(term.At(3, 0).ch, U'a');
}

// Outside UTF-8: the letters in Latin-1 where the set has them, the lines through the
// terminal's line-drawing set, a plain ASCII character for the rest, and never a control.
TEST(TerminalRenderer, CharacterSetsOtherThanUtf8) {
  struct Setup {
    const char* what;
    Charset charset;
    AlternateCharset alternate;
  };
  const std::vector<Setup> setups = {
      {"Latin-1, ESC (", Charset::kLatin1, kXtermLines},
      {"Latin-1, SO/SI", Charset::kLatin1, kVt100Lines},
      {"Latin-1, no line drawing", Charset::kLatin1, {}},
      {"ASCII, SO/SI", Charset::kAscii, kVt100Lines},
      {"ASCII, no line drawing", Charset::kAscii, {}},
  };
  struct Glyph {
    uint8_t pc;
    char32_t latin1;  // 0: not in Latin-1
    char32_t line;    // the VT100 graphic; 0: none
    char32_t ascii;
  };
  const std::vector<Glyph> glyphs = {
      {0xA4, U'ñ', 0, 'n'}, {0xA5, U'Ñ', 0, 'N'}, {0xA0, U'á', 0, 'a'},   {0x82, U'é', 0, 'e'},
      {0xA1, U'í', 0, 'i'}, {0xA2, U'ó', 0, 'o'}, {0xA3, U'ú', 0, 'u'},   {0x81, U'ü', 0, 'u'},
      {0xA8, U'¿', 0, '?'}, {0xAD, U'¡', 0, '!'}, {0xF8, U'°', 'f', 'o'}, {0xCD, 0, 'q', '-'},
      {0xBA, 0, 'x', '|'},  {0xC9, 0, 'l', '+'},  {0xBB, 0, 'k', '+'},    {0xC8, 0, 'm', '+'},
      {0xBC, 0, 'j', '+'},  {0xB3, 0, 'x', '|'},  {0xC4, 0, 'q', '-'},    {0xC5, 0, 'n', '+'},
      {0xCC, 0, 't', '+'},  {0xB9, 0, 'u', '+'},  {0xDB, 0, '0', '#'},    {0xAB, 0, 0, '?'},
      {'A', U'A', 0, 'A'},  {0x00, U' ', 0, ' '},
  };
  for (const Setup& setup : setups) {
    ScreenSnapshot s = Blank();
    for (int c = 0; c < 256; ++c) {
      s.page[2 * c] = static_cast<uint8_t>(c);
      s.page[2 * c + 1] = static_cast<uint8_t>(0x07 + 0x10 * (c % 3));
    }
    TerminalRenderer renderer(TerminalCaps{.charset = setup.charset, .alternate = setup.alternate});
    FakeTerminal term(kScreenColumns, kScreenRows, setup.charset);  // fails on any control
    term.Apply(renderer.Render(s));
    EXPECT_FALSE(term.InLineDrawing()) << setup.what;
    const bool lines = !setup.alternate.enter.empty();
    for (const Glyph& g : glyphs) {
      const FakeTerminal::Cell& cell = term.At(g.pc % 80, g.pc / 80);
      if (setup.charset == Charset::kLatin1 && g.latin1 != 0) {
        EXPECT_EQ(cell.ch, g.latin1) << setup.what << " " << int{g.pc};
        EXPECT_FALSE(cell.graphic);
      } else if (lines && g.line != 0) {
        EXPECT_EQ(cell.ch, g.line) << setup.what << " " << int{g.pc};
        EXPECT_TRUE(cell.graphic) << setup.what << " " << int{g.pc};
      } else {
        EXPECT_EQ(cell.ch, g.ascii) << setup.what << " " << int{g.pc};
        EXPECT_FALSE(cell.graphic);
      }
    }
    // Every other cell: the character itself (only Latin-1 has any beyond ASCII) or a 7-bit
    // stand-in.
    for (int c = 0; c < 256; ++c) {
      const char32_t ch = term.At(c % 80, c / 80).ch;
      EXPECT_TRUE(ch < 0x7F || (setup.charset == Charset::kLatin1 &&
                                ch == Cp437ToUnicode(static_cast<uint8_t>(c))))
          << setup.what << " " << c;
    }
  }
}

// On a larger terminal the screen sits in the middle and the rest is black, the PC's border;
// a resize centres it again.
TEST(TerminalRenderer, CentredInALargerTerminal) {
  struct Case {
    int columns, rows, left, top;
  };
  const std::vector<Case> cases = {
      {120, 40, 20, 7}, {80, 25, 0, 0}, {81, 26, 0, 0}, {83, 30, 1, 2}, {200, 60, 60, 17},
  };
  ScreenSnapshot s = Blank(0x1F);
  Put(s, 0, 0, "Hola", 0x1F);
  Put(s, 79, 24, "Z", 0x4E);
  s.cursorColumn = 10;
  s.cursorRow = 5;
  TerminalRenderer renderer;  // one renderer, resized from case to case
  for (const Case& c : cases) {
    renderer.SetTerminalSize(c.columns, c.rows);
    EXPECT_EQ(renderer.OriginColumn(), c.left);
    EXPECT_EQ(renderer.OriginRow(), c.top);
    FakeTerminal term(c.columns, c.rows);
    term.Apply(renderer.Render(s));
    EXPECT_EQ(term.At(c.left, c.top).ch, U'H') << c.columns << "x" << c.rows;
    EXPECT_EQ(term.At(c.left + 79, c.top + 24).ch, U'Z') << c.columns << "x" << c.rows;
    EXPECT_EQ(term.column, c.left + 10);
    EXPECT_EQ(term.row, c.top + 5);
    int surround = 0;
    for (int row = 0; row < c.rows; ++row) {
      for (int column = 0; column < c.columns; ++column) {
        if (row >= c.top && row < c.top + kScreenRows && column >= c.left &&
            column < c.left + kScreenColumns) {
          continue;
        }
        ++surround;
        const FakeTerminal::Cell& cell = term.At(column, row);
        ASSERT_EQ(cell.ch, U' ') << column << "," << row;
        ASSERT_EQ(cell.sgr.bg, 40) << column << "," << row << " in " << c.columns << "x" << c.rows;
      }
    }
    EXPECT_EQ(surround, c.columns * c.rows - kScreenCells);

    Put(s, 40, 12, "x", 0x1F);  // a change, drawn at the same origin
    term.Apply(renderer.Render(s));
    EXPECT_EQ(term.At(c.left + 40, c.top + 12).ch, U'x');
    Put(s, 40, 12, " ", 0x1F);
  }
}

// A terminal a row short shows the screen without a row that shows nothing: the first when it
// is blank, else the last; with neither, the screen does not fit. Blank is what the user sees
// as nothing: a coloured blank is a strip of colour, and on the monochrome adapter black on
// black hides even text while inverse and underlined blanks show.
TEST(TerminalRenderer, ARowShortLeavesOutABlankRow) {
  struct Row {
    const char* text;
    uint8_t attr;
  };
  struct Case {
    const char* what;
    int columns, rows;
    bool mono;
    Row first, last;
    bool fits;
    int firstShown;  // the screen row on the terminal's top row
  };
  const Row blank{"", 0x07};
  const std::vector<Case> cases = {
      {"both blank: the first left out", 80, 24, false, blank, blank, true, 1},
      {"the last used", 80, 24, false, blank, {"Fin", 0x07}, true, 1},
      {"the first used", 80, 24, false, {"Titulo", 0x07}, blank, true, 0},
      {"both used", 80, 24, false, {"Titulo", 0x07}, {"Fin", 0x07}, false, 0},
      {"the first a blue strip", 80, 24, false, {" ", 0x17}, blank, true, 0},
      {"both blue strips", 80, 24, false, {" ", 0x10}, {" ", 0x10}, false, 0},
      {"blinking blanks show nothing", 80, 24, false, {"   ", 0x8F}, {"x", 0x07}, true, 1},
      {"wider, centred across", 120, 24, false, blank, {"Fin", 0x07}, true, 1},
      {"mono: black on black hides text", 80, 24, true, {"Oculto", 0x00}, {"x", 0x07}, true, 1},
      {"mono: an inverse blank shows", 80, 24, true, {" ", 0x70}, {"x", 0x07}, false, 0},
      {"mono: an underlined blank shows", 80, 24, true, {" ", 0x01}, blank, true, 0},
      {"two rows short, both blank", 80, 23, false, blank, blank, true, 1},
      {"three rows short", 80, 22, false, blank, blank, false, 0},
      {"a column short", 79, 24, false, blank, blank, false, 0},
      {"the full size keeps every row", 80, 25, false, {"Titulo", 0x07}, {"Fin", 0x07}, true, 0},
  };
  for (const Case& c : cases) {
    ScreenSnapshot s = Blank();
    s.mono = c.mono;
    Put(s, 0, 0, c.first.text, c.first.attr);
    for (int column = 0; column < kScreenColumns; ++column) {
      s.page[2 * column + 1] = c.first.attr;
      s.page[2 * (24 * kScreenColumns + column) + 1] = c.last.attr;
    }
    Put(s, 0, 24, c.last.text, c.last.attr);
    for (int row = 1; row < 24; ++row) {
      Put(s, 2, row, "fila " + std::to_string(row), 0x07);
    }
    s.cursorColumn = 9;
    s.cursorRow = 12;
    TerminalRenderer renderer;
    renderer.SetTerminalSize(c.columns, c.rows);
    ASSERT_EQ(renderer.Fits(s), c.fits) << c.what;
    if (!c.fits) {
      continue;
    }
    FakeTerminal term(c.columns, c.rows);  // fails on a row drawn past the bottom
    term.Apply(renderer.Render(s));
    const int left = (c.columns - kScreenColumns) / 2;
    EXPECT_EQ(renderer.OriginColumn(), left) << c.what;
    EXPECT_EQ(renderer.OriginRow(), -c.firstShown) << c.what;
    for (int row = 1; row < 24; ++row) {
      EXPECT_EQ(term.At(left + 2, row - c.firstShown).ch, U'f') << c.what << ", row " << row;
    }
    const int bottom = c.rows - 1;
    if (c.firstShown == 0) {
      EXPECT_EQ(term.At(left, 0).ch, c.first.text[0] == '\0' ? U' ' : char32_t(c.first.text[0]))
          << c.what;
    } else if (c.last.text[0] != '\0') {
      EXPECT_EQ(term.At(left, bottom).ch, char32_t(c.last.text[0])) << c.what;
    }
    EXPECT_EQ(term.column, left + 9) << c.what;
    EXPECT_EQ(term.row, 12 - c.firstShown) << c.what;
  }
}

// With fewer rows still, as many blank rows are left out as it takes, those at the top first:
// the menu's screen (text on rows 2 to 23) fits 80 x 22, the final report (rows 2 to 4) 80 x 3.
// The cursor, the pointer and a click's row follow the view.
TEST(TerminalRenderer, FewerRowsLeaveOutBlankRowsTopFirst) {
  struct Case {
    int rows;
    int firstUsed, lastUsed;  // the rows that show something, from 0
    bool fits;
    int firstShown;
  };
  const std::vector<Case> cases = {
      {23, 1, 22, true, 1}, {22, 1, 22, true, 1}, {21, 1, 22, false, 0},
      {22, 0, 21, true, 0}, {22, 3, 24, true, 3}, {22, 2, 23, true, 2},
      {3, 1, 3, true, 1},   {20, 8, 8, true, 5},  {22, 0, 24, false, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.rows) + " rows, text on rows " +
                             std::to_string(c.firstUsed) + " to " + std::to_string(c.lastUsed);
    ScreenSnapshot s = Blank();
    for (int row = c.firstUsed; row <= c.lastUsed; ++row) {
      Put(s, 2, row, "fila " + std::to_string(row), 0x07);
    }
    s.cursorColumn = 9;
    s.cursorRow = c.lastUsed;
    s.pointerVisible = true;
    s.pointerColumn = 4;
    s.pointerRow = c.firstUsed;
    EXPECT_EQ(TerminalRenderer::RowsNeeded(s), c.lastUsed - c.firstUsed + 1) << what;
    TerminalRenderer renderer;
    renderer.SetTerminalSize(80, c.rows);
    ASSERT_EQ(renderer.Fits(s), c.fits) << what;
    if (!c.fits) {
      continue;
    }
    FakeTerminal term(80, c.rows);  // fails on a row drawn past the bottom
    term.Apply(renderer.Render(s));
    EXPECT_EQ(renderer.OriginRow(), -c.firstShown) << what;
    for (int row = c.firstUsed; row <= c.lastUsed; ++row) {
      EXPECT_EQ(term.RowText(row - c.firstShown).substr(2, 5), U"fila ") << what << ", " << row;
    }
    EXPECT_EQ(term.row, c.lastUsed - c.firstShown) << what;
    EXPECT_TRUE(term.cursorOn) << what;
    EXPECT_TRUE(term.At(4, c.firstUsed - c.firstShown).sgr.reverse) << what << ": the pointer";
  }
}

// The view moves when the screen's first rows gain or lose their text; each frame's output on
// top of the last must show the frame as a full redraw does, the cursor and the pointer in
// their cells, and never a cursor on a row left out.
TEST(TerminalRenderer, AViewThatMovesRedrawsWhatItMoved) {
  for (const auto& [columns, rows] : {std::pair{80, 24}, std::pair{100, 24}, std::pair{80, 22}}) {
    const int leftOut = kScreenRows - rows;
    std::mt19937 rng(static_cast<unsigned>(columns + rows));
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    TerminalRenderer renderer;
    renderer.SetTerminalSize(columns, rows);
    FakeTerminal term(columns, rows);
    ScreenSnapshot s = Blank();
    int moves = 0;
    int lastOrigin = 0;
    for (int frame = 0; frame < 200; ++frame) {
      for (int k = pick(40); k > 0; --k) {
        const int i = leftOut * kScreenColumns + pick(kScreenCells - 2 * leftOut * kScreenColumns);
        s.page[2 * i] = static_cast<uint8_t>("ab \xcd"[pick(4)]);
        s.page[2 * i + 1] = static_cast<uint8_t>(pick(2) == 0 ? pick(256) : 0x07);
      }
      // The first or the last rows gain text or are cleared, those at the other edge always
      // blank when they do.
      const bool atTop = pick(2) == 0;
      const bool fill = pick(3) == 0;
      for (int k = 0; k < leftOut; ++k) {
        const int edge = atTop ? k : kScreenRows - 1 - k;
        const int other = kScreenRows - 1 - edge;
        for (int column = 0; column < kScreenColumns; ++column) {
          const int i = edge * kScreenColumns + column;
          s.page[2 * i] = fill && (column + k) % 7 == 0 ? 'T' : ' ';
          s.page[2 * i + 1] = fill ? 0x1E : 0x07;
          if (fill) {
            s.page[2 * (other * kScreenColumns + column)] = ' ';
            s.page[2 * (other * kScreenColumns + column) + 1] = 0x07;
          }
        }
      }
      s.cursorVisible = pick(4) != 0;
      s.cursorColumn = pick(kScreenColumns);
      s.cursorRow = pick(kScreenRows);
      s.pointerVisible = pick(2) == 0;
      s.pointerColumn = pick(kScreenColumns);
      s.pointerRow = pick(kScreenRows);
      ASSERT_TRUE(renderer.Fits(s));
      term.Apply(renderer.Render(s));
      moves += renderer.OriginRow() != lastOrigin ? 1 : 0;
      lastOrigin = renderer.OriginRow();

      FakeTerminal expected(columns, rows);
      TerminalRenderer again = renderer;
      again.Invalidate();
      expected.Apply(again.Render(s));
      ASSERT_TRUE(term == expected) << "frame " << frame << ", " << columns << " columns";
      const int left = renderer.OriginColumn();
      const int top = renderer.OriginRow();
      for (int row = -top; row < rows - top; ++row) {
        for (int column = 0; column < kScreenColumns; ++column) {
          const int i = row * kScreenColumns + column;
          ASSERT_EQ(term.At(left + column, top + row).ch, Cp437ToUnicode(s.page[2 * i]))
              << "frame " << frame << ", cell " << column << "," << row;
        }
      }
      const bool cursorShown = s.cursorRow >= -top && s.cursorRow < rows - top;
      EXPECT_EQ(term.cursorOn, s.cursorVisible && cursorShown) << "frame " << frame;
    }
    EXPECT_GT(moves, 20) << "the view hardly moved";
  }
}

// For a terminal without an alternate screen: the last screen stays, in the terminal's own
// colours where the program's are the start-up ones or black blanks, the pointer gone, the
// cursor at the start of the row under the last one that shows anything.
TEST(TerminalRenderer, FinalScreenInTheTerminalsOwnColours) {
  struct Case {
    const char* what;
    int columns, rows;
    bool drawnBefore;
    int lastRow;
    int cursorRow, scrolled;  // on the terminal
  };
  const std::vector<Case> cases = {
      {"after the screen was drawn", 80, 25, true, 8, 9, 0},
      {"from nothing", 80, 25, false, 8, 9, 0},
      {"centred", 100, 31, true, 8, 12, 0},
      {"bottom row used: a line feed scrolls", 80, 25, true, 24, 24, 1},
      {"bottom row used, centred", 100, 31, true, 24, 28, 0},
      {"a row short: the blank first row left out", 80, 24, true, 8, 8, 0},
      {"a row short, from nothing", 80, 24, false, 8, 8, 0},
      {"a row short, bottom row used: a line feed scrolls", 80, 24, true, 24, 23, 1},
  };
  for (const Case& c : cases) {
    ScreenSnapshot s = Blank(0x00);
    Put(s, 0, 3, "Fin", 0x07);
    Put(s, 10, 5, "Azul", 0x1F);
    Put(s, 2, c.lastRow, " ", 0x70);  // a grey blank still shows
    s.pointerVisible = true;
    s.pointerColumn = 10;
    s.pointerRow = 5;
    s.cursorColumn = 40;
    s.cursorRow = 20;
    TerminalRenderer renderer;
    renderer.SetTerminalSize(c.columns, c.rows);
    FakeTerminal term(c.columns, c.rows);
    if (c.drawnBefore) {
      term.Apply(renderer.Render(s));
    }
    term.Apply(renderer.RenderFinal(s));
    const int left = renderer.OriginColumn();
    const int top = renderer.OriginRow();
    const FakeTerminal::Sgr own;
    EXPECT_EQ(term.At(left, top + 3).ch, U'F') << c.what;
    EXPECT_EQ(term.At(left, top + 3).sgr, own) << c.what;
    EXPECT_EQ(term.At(left + 10, top + 5).ch, U'A') << c.what;
    EXPECT_EQ(term.At(left + 10, top + 5).sgr, Colors(97, 44)) << c.what << ": no pointer";
    EXPECT_EQ(term.At(left + 2, top + c.lastRow).sgr.bg, 47) << c.what;
    EXPECT_EQ(term.At(left + 40, top + 20).sgr, own) << c.what;
    EXPECT_EQ(term.At(0, 0).sgr, own) << c.what << ": the surround too";
    EXPECT_EQ(term.CurrentSgr(), own) << c.what;
    EXPECT_EQ(term.column, 0) << c.what;
    EXPECT_EQ(term.row, c.cursorRow) << c.what;
    EXPECT_EQ(term.scrolled, c.scrolled) << c.what;
  }
}

// The size needed, the size now and the way out, in the longest wording that fits without the
// terminal wrapping or scrolling.
TEST(TerminalRenderer, TooSmallMessageNamesBothSizes) {
  struct Case {
    int columns, rows, needed;
    std::u32string text;
  };
  const std::vector<Case> cases = {
      {60, 20, 25,
       U"La pantalla debe tener al menos 80 x 25 caracteres. Ahora tiene 60 x 20. Pulse Ctrl-C o "
       U"q para salir. (Con la pantalla a la vista, Ctrl-C tres veces seguidas sale.)"},
      {71, 22, 22,
       U"La pantalla debe tener al menos 80 x 22 caracteres. Ahora tiene 71 x 22. Pulse Ctrl-C o "
       U"q para salir. (Con la pantalla a la vista, Ctrl-C tres veces seguidas sale.)"},
      {80, 21, 22,
       U"La pantalla debe tener al menos 80 x 22 caracteres. Ahora tiene 80 x 21. Pulse Ctrl-C o "
       U"q para salir. (Con la pantalla a la vista, Ctrl-C tres veces seguidas sale.)"},
      {20, 9, 3,
       U"La pantalla debe tener al menos 80 x 3 caracteres. Ahora tiene 20 x 9. Pulse Ctrl-C o "
       U"q para salir."},
      {40, 3, 25, U"Se necesita 80 x 25; hay 40 x 3. Ctrl-C o q: salir."},
      {30, 2, 25, U"Se necesita 80 x 25; hay 30 x 2."},
      {16, 1, 22, U"80x22, hay 16x1"},
  };
  for (const Case& c : cases) {
    TerminalRenderer renderer;
    FakeTerminal term(c.columns, c.rows);
    term.Apply(renderer.RenderTooSmall(c.columns, c.rows, c.needed));
    std::u32string text;
    for (int row = 0; row < c.rows; ++row) {
      const std::u32string line = term.RowText(row);
      if (!line.empty()) {
        text += text.empty() ? line : U" " + line;
      }
    }
    EXPECT_TRUE(text == c.text) << c.columns << "x" << c.rows;
    EXPECT_FALSE(term.cursorOn);
  }
}

// The cursor in the colour of the text it stands on, as the colour adapter draws it; told to
// the terminal only when that colour changes.
TEST(TerminalRenderer, CursorColourFollowsItsCell) {
  struct Step {
    const char* what;
    int column, row;
    bool visible, pointer;
    const char* color;
    int sent;
  };
  const std::vector<Step> steps = {
      {"on white text", 5, 2, true, false, "ff/ff/ff", 1},
      {"to another white cell", 6, 2, true, false, "ff/ff/ff", 1},
      {"onto yellow", 1, 10, true, false, "ff/ff/55", 2},
      {"the pointer on it: the background's colour", 1, 10, true, true, "aa/00/00", 3},
      {"hidden", 1, 10, false, true, "aa/00/00", 3},
      {"shown again where it was", 1, 10, true, true, "aa/00/00", 3},
      {"back on white", 5, 2, true, false, "ff/ff/ff", 4},
  };
  ScreenSnapshot s = Blank(0x1F);
  Put(s, 0, 10, "abc", 0x4E);
  TerminalRenderer renderer;
  FakeTerminal term;
  for (const Step& step : steps) {
    s.cursorColumn = step.column;
    s.cursorRow = step.row;
    s.cursorVisible = step.visible;
    s.pointerVisible = step.pointer;
    s.pointerColumn = step.column;
    s.pointerRow = step.row;
    term.Apply(renderer.Render(s));
    EXPECT_EQ(term.cursorColor, step.color) << step.what;
    EXPECT_EQ(term.cursorColorsSet, step.sent) << step.what;
  }

  // Neither where the sequence would show as text nor on the monochrome adapter.
  TerminalRenderer console(DescribeTerminal("linux", "", std::nullopt).caps);
  EXPECT_EQ(console.Render(s).find("\x1b]"), std::string::npos);
  s.mono = true;
  TerminalRenderer mono;
  EXPECT_EQ(mono.Render(s).find("\x1b]"), std::string::npos);
}

TEST(ScreenText, RowsWithoutTrailingBlanks) {
  ScreenSnapshot s = Blank(0x1F);
  Put(s, 0, 0, "Tiempo: 00:01", 0x07);
  Put(s, 2, 2, "\x82xito \xcd", 0x07);  // é and a double box line
  s.page[2 * (3 * 80 + 5)] = 0x00;      // a blank row holding a 0 byte
  EXPECT_EQ(ScreenText(s.page.data()), "Tiempo: 00:01\n\n  \u00e9xito \u2550\n");
  EXPECT_EQ(ScreenText(Blank().page.data()), "");
  EXPECT_EQ(ScreenText(s.page.data(), Charset::kLatin1), "Tiempo: 00:01\n\n  \xe9xito -\n");
  EXPECT_EQ(ScreenText(s.page.data(), Charset::kAscii), "Tiempo: 00:01\n\n  exito -\n");
  // Cut to a narrow terminal's width in cells, not bytes.
  EXPECT_EQ(ScreenText(s.page.data(), Charset::kUtf8, 4), "Tiem\n\n  \u00e9x\n");
}

}  // namespace
}  // namespace pc
