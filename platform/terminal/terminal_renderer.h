// The PC's 80 x 25 text screen drawn on a terminal with ANSI sequences.
//
// The renderer remembers what the terminal shows and sends only the cells that changed, with
// the least cursor movement and colour changes it can.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace pc {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCells = kScreenColumns * kScreenRows;

// What the PC shows at one moment.
struct ScreenSnapshot {
  // The text page: character then attribute for each cell, row by row.
  std::array<uint8_t, 2 * kScreenCells> page{};
  bool mono = false;  // video mode 7: attributes read as the monochrome adapter reads them
  // Hardware cursor: cell from 0, and its scan lines.
  int cursorColumn = 0;
  int cursorRow = 0;
  bool cursorVisible = true;
  uint8_t cursorStart = 6;
  uint8_t cursorEnd = 7;
  // The mouse driver's text pointer, drawn over the page (not into it).
  bool pointerVisible = false;
  int pointerColumn = 0;
  int pointerRow = 0;
};

// What the terminal understands beyond plain ANSI colour.
struct TerminalCaps {
  bool sixteenColors = true;  // 90-97 for bright text; without, bright is bold + 30-37
  bool cursorShape = true;    // DECSCUSR (CSI n SP q)
};

class TerminalRenderer {
 public:
  explicit TerminalRenderer(TerminalCaps caps = {}) : caps_(caps) {}

  // The bytes that bring the terminal from what it showed after the last call to the snapshot.
  std::string Render(const ScreenSnapshot& screen);

  // A short message in place of the screen for a terminal smaller than 80 x 25, with its size.
  // The next Render draws the whole screen again.
  std::string RenderTooSmall(int columns, int rows);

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

  Cell CellAt(const ScreenSnapshot& screen, int index) const;
  void MoveTo(std::string& out, int column, int row);
  void SetLook(std::string& out, const Look& look);

  TerminalCaps caps_;
  bool valid_ = false;  // shown_ and the terminal's state below are known
  std::array<Cell, kScreenCells> shown_{};
  std::optional<Look> look_;  // the SGR state of the terminal
  int column_ = -1;           // the terminal's cursor; -1 when unknown
  int row_ = -1;
  std::optional<bool> cursorOn_;
  int cursorStyle_ = -1;  // last DECSCUSR sent
};

// The text rows of a page as UTF-8 lines, each ending in a newline, without trailing blanks
// and without the blank rows at the bottom: what is left on a terminal after the program ends.
std::string ScreenText(const uint8_t* page);

}  // namespace pc
