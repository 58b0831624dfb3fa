// The PC's 80 x 25 text screen drawn on a terminal with ANSI sequences.
//
// The renderer remembers what the terminal shows and sends only the cells that changed, with
// the least cursor movement and colour changes it can. On a terminal larger than the screen the
// screen is centred and the surround painted black, as the PC's border. On one with fewer rows
// (24, the size most terminals open at; 23 or 22 in tmux or a smaller window) the screen is
// shown without rows that show nothing at its top and its bottom, as many as it takes: the
// blank rows at the top first, then those at the bottom, decided again for every frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/link/machine_link.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/terminal_charset.h"

namespace pc {

inline constexpr int kScreenColumns = kTextColumns;
inline constexpr int kScreenRows = kTextRows;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;

// What the PC shows at one moment, as every host reads it.
using ScreenSnapshot = TextScreen;

// What the terminal understands beyond plain ANSI colour.
struct TerminalCaps {
  bool sixteenColors = true;  // 90-97 for bright text; without, bright is bold + 30-37
  bool cursorShape = true;    // DECSCUSR (CSI n SP q)
  // OSC 12 sets the cursor's colour, so that it shows in the colour of the text under it as on
  // the PC (many terminals draw it in their own foreground colour, unseen on black); whoever
  // ends the session puts the terminal's own colour back with OSC 112.
  bool cursorColor = true;
  Charset charset = Charset::kUtf8;
  AlternateCharset alternate{};  // line drawing where the charset has none
};

class TerminalRenderer {
 public:
  explicit TerminalRenderer(TerminalCaps caps = {});

  // The bytes that bring the terminal from what it showed after the last call to the snapshot.
  // Nothing when the snapshot is the one drawn last. The alternate character set is always off
  // again at the end.
  std::string Render(const ScreenSnapshot& screen);

  // The last screen as it is to stay on a terminal without an alternate screen: cells in the
  // start-up colours (light grey on black) and blank cells on black in the terminal's own
  // colours, the surround too, then the attributes off and the cursor at the start of the row
  // under the last row that shows anything. The mouse pointer is left out.
  std::string RenderFinal(const ScreenSnapshot& screen);

  // A short message in place of a screen that does not fit: the size needed (80 x rowsNeeded),
  // the size the terminal has and the keys that end the run, in the longest of four wordings
  // that fits in columns x rows (plain ASCII, so right in every character set). The cursor is
  // hidden; the next Render draws the whole screen again.
  std::string RenderTooSmall(int columns, int rows, int rowsNeeded);

  // The terminal's size; the screen is centred in it. The next Render draws it all.
  void SetTerminalSize(int columns, int rows);
  // Where the screen's top-left cell is on the terminal, from 0, as the last frame drawn put
  // it: row -n when that frame left out the screen's first n rows.
  int OriginColumn() const { return originColumn_; }
  int OriginRow() const { return originRow_ - firstRow_; }

  // The rows of the screen from the first that shows something to the last (a row shows
  // nothing when it holds blank characters on black; on the monochrome adapter, blanks neither
  // inverse nor underlined, and whatever its black on black hides; the mouse pointer aside).
  static int RowsNeeded(const ScreenSnapshot& screen);
  // Whether the terminal can show the screen: it has 80 columns and 25 rows or more, or as many
  // rows as the screen needs. Render and RenderFinal are for a screen that fits; else
  // RenderTooSmall.
  bool Fits(const ScreenSnapshot& screen) const;

  // Forget what the terminal shows (it was cleared or resized): the next Render draws it all.
  void Invalidate();

 private:
  // How one cell looks on the terminal.
  struct Look {
    uint8_t fg = 0;  // SGR colour code, 0 for the terminal's default (monochrome)
    uint8_t bg = 0;
    bool bold = false;
    bool blink = false;
    bool underline = false;
    bool reverse = false;
    bool operator==(const Look&) const = default;
  };
  struct Cell {
    uint8_t ch = 0;
    Look look;
    bool operator==(const Cell&) const = default;
  };
  using Cells = std::array<Cell, kScreenCells>;
  using Rows = std::array<bool, kScreenRows>;  // the rows to look at

  Cell CellAt(const ScreenSnapshot& screen, int index) const;
  // The first screen row the terminal shows for this snapshot: of the rows it has no room
  // for, those that are blank at the top.
  int FirstRowShown(const ScreenSnapshot& screen) const;
  int ShownRows() const;
  // Whether the terminal shows screen row row, from the view's first row on.
  bool RowShown(int row) const;
  // Moves the view to start at screen row first, keeping what the terminal shows: each cell's
  // record then holds what stands where that cell is drawn now.
  void ShiftView(int first);
  void BeginFullRedraw(std::string& out, const Look& surround);
  void DrawCells(std::string& out, const Cells& cells, const Rows& rows);
  void PaintSurround(std::string& out, const Look& look);
  void PlaceCursor(std::string& out, const ScreenSnapshot& screen);
  void MoveTo(std::string& out, int column, int row);
  void SetLook(std::string& out, const Look& look);
  void SetAlternate(std::string& out, bool on);

  TerminalCaps caps_;
  TerminalCharset charset_;
  int columns_ = kScreenColumns;  // the terminal's size
  int rows_ = kScreenRows;
  int originColumn_ = 0;
  int originRow_ = 0;
  int firstRow_ = 0;    // the screen row at originRow_: n when the first n rows are left out
  bool valid_ = false;  // shown_ and the terminal's state below are known
  Cells shown_{};
  Cells next_{};  // the cells of the snapshot being drawn, in the rows that may have changed
  std::optional<ScreenSnapshot> last_;  // the snapshot shown_ was drawn from
  std::optional<Look> look_;            // the SGR state of the terminal
  int column_ = -1;                     // the terminal's cursor, on the screen; -1 when unknown
  int row_ = -1;
  bool alternateOn_ = false;  // the alternate character set
  std::optional<bool> cursorOn_;
  int cursorStyle_ = -1;  // last DECSCUSR sent
  int cursorColor_ = -1;  // the PC colour last set by OSC 12; -1 for the terminal's own
};

// The text rows of a page in the charset, each ending in a newline, without trailing blanks and
// without the blank rows at the bottom, each cut to its first columns cells: what is left on a
// terminal after the program ends.
std::string ScreenText(const uint8_t* page, Charset charset = Charset::kUtf8,
                       int columns = kScreenColumns);

}  // namespace pc
