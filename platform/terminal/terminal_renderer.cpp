#include "platform/terminal/terminal_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace pc {
namespace {

// The PC's colour numbers have blue in bit 0 and red in bit 2; ANSI's have them the other way.
int AnsiColor(int pc) {
  return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2);
}

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

// CUP, with the defaults left out: \E[H for the top-left cell, \E[rH for column 1.
void AppendCursorPosition(std::string& out, int column, int row) {
  out += "\x1b[";
  if (row != 0 || column != 0) {
    AppendNumber(out, row + 1);
  }
  if (column != 0) {
    out += ';';
    AppendNumber(out, column + 1);
  }
  out += 'H';
}

bool IsBlank(uint8_t c) {
  return c == 0x00 || c == ' ' || c == 0xFF;
}

// A cell the user sees as empty, the mouse pointer aside: a blank on black, the colour of the
// surround the renderer paints around the screen (any other background shows as a coloured
// strip); on the monochrome adapter a blank neither inverse (70h) nor underlined (01h), or
// anything in black on black.
bool ShowsNothing(uint8_t ch, uint8_t attr, bool mono) {
  if (!mono) {
    return IsBlank(ch) && (attr & 0x70) == 0;
  }
  const int fg = attr & 0x07;
  const int bg = (attr >> 4) & 0x07;
  return (attr & 0x77) == 0 || (IsBlank(ch) && !(fg == 0 && bg == 7) && !(fg == 1 && bg == 0));
}

bool RowShowsNothing(const ScreenSnapshot& screen, int row) {
  for (int i = row * kScreenColumns; i < (row + 1) * kScreenColumns; ++i) {
    if (!ShowsNothing(screen.page[2 * i], screen.page[2 * i + 1], screen.mono)) {
      return false;
    }
  }
  return true;
}

// The sixteen text-mode colours as the colour adapter shows them, for the cursor's colour.
constexpr uint32_t kPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// OSC 12: the cursor's colour, as X11's rgb:rr/gg/bb.
void AppendCursorColor(std::string& out, int pc) {
  const uint32_t rgb = kPalette[pc & 0x0F];
  char text[32];
  std::snprintf(text, sizeof text, "\x1b]12;rgb:%02x/%02x/%02x\x07", (rgb >> 16) & 0xFF,
                (rgb >> 8) & 0xFF, rgb & 0xFF);
  out += text;
}

}  // namespace

TerminalRenderer::TerminalRenderer(TerminalCaps caps)
    : caps_(caps), charset_(caps.charset, caps.alternate) {}

void TerminalRenderer::Invalidate() {
  valid_ = false;
  firstRow_ = 0;
  last_.reset();
  look_.reset();
  column_ = -1;
  row_ = -1;
  alternateOn_ = false;
  cursorOn_.reset();
  cursorStyle_ = -1;
  cursorColor_ = -1;
}

void TerminalRenderer::SetTerminalSize(int columns, int rows) {
  columns_ = std::max(columns, 0);
  rows_ = std::max(rows, 0);
  originColumn_ = std::max((columns_ - kScreenColumns) / 2, 0);
  originRow_ = std::max((rows_ - kScreenRows) / 2, 0);
  Invalidate();
}

int TerminalRenderer::RowsNeeded(const ScreenSnapshot& screen) {
  int top = 0;
  while (top < kScreenRows && RowShowsNothing(screen, top)) {
    ++top;
  }
  int bottom = kScreenRows;
  while (bottom > top && RowShowsNothing(screen, bottom - 1)) {
    --bottom;
  }
  return bottom - top;
}

bool TerminalRenderer::Fits(const ScreenSnapshot& screen) const {
  return columns_ >= kScreenColumns && rows_ >= 1 &&
         (rows_ >= kScreenRows || RowsNeeded(screen) <= rows_);
}

int TerminalRenderer::FirstRowShown(const ScreenSnapshot& screen) const {
  // As many of the rows left out as there are blank rows at the top, the rest at the bottom:
  // a row short, the first row when it is blank, else the last.
  const int leftOut = kScreenRows - ShownRows();
  int top = 0;
  while (top < leftOut && RowShowsNothing(screen, top)) {
    ++top;
  }
  return top;
}

int TerminalRenderer::ShownRows() const {
  return std::min(rows_, kScreenRows);
}

bool TerminalRenderer::RowShown(int row) const {
  return row >= firstRow_ && row < firstRow_ + ShownRows();
}

void TerminalRenderer::ShiftView(int first) {
  if (first == firstRow_) {
    return;
  }
  // The terminal's row t showed screen row t + firstRow_; screen row r is now drawn there when
  // r - first == t. The row that goes out of view keeps no record.
  Cells moved{};
  const int by = firstRow_ - first;
  for (int row = 0; row < kScreenRows; ++row) {
    const int from = row + by;
    if (from >= 0 && from < kScreenRows) {
      std::copy_n(&shown_[from * kScreenColumns], kScreenColumns, &moved[row * kScreenColumns]);
    }
  }
  shown_ = moved;
  firstRow_ = first;
  column_ = -1;  // the cursor's cell is counted from the view's first row
  row_ = -1;
  last_.reset();  // every row is compared with what the terminal shows
}

TerminalRenderer::Cell TerminalRenderer::CellAt(const ScreenSnapshot& screen, int index) const {
  Cell cell;
  cell.ch = screen.page[2 * index];
  const uint8_t attr = screen.page[2 * index + 1];
  // Attribute byte: bits 0-3 foreground, 4-6 background, 7 blink.
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  Look& look = cell.look;
  if (screen.mono) {
    // The monochrome adapter: black on black (00h, 08h, 80h, 88h) shows nothing, 70h is
    // inverse, 01h underlined, the intensity bit bright; everything else is normal text.
    if ((attr & 0x77) == 0) {
      cell.ch = ' ';
    } else {
      look.reverse = (fg & 7) == 0 && bg == 7;
      look.underline = (fg & 7) == 1 && bg == 0;
      look.bold = (attr & 0x08) != 0;
      look.blink = (attr & 0x80) != 0;
    }
  } else {
    if (fg < 8) {
      look.fg = static_cast<uint8_t>(30 + AnsiColor(fg));
    } else if (caps_.sixteenColors) {
      look.fg = static_cast<uint8_t>(90 + AnsiColor(fg & 7));
    } else {
      look.fg = static_cast<uint8_t>(30 + AnsiColor(fg & 7));
      look.bold = true;
    }
    look.bg = static_cast<uint8_t>(40 + AnsiColor(bg));
    look.blink = (attr & 0x80) != 0;
  }
  if (screen.pointerVisible && index == screen.pointerRow * kScreenColumns + screen.pointerColumn &&
      screen.pointerColumn >= 0 && screen.pointerColumn < kScreenColumns) {
    look.reverse = !look.reverse;  // the driver's pointer: the cell's colours swapped
  }
  return cell;
}

void TerminalRenderer::MoveTo(std::string& out, int column, int row) {
  if (column == column_ && row == row_) {
    return;
  }
  if (row == row_ && column_ >= 0 && column > column_) {
    out += "\x1b[";  // CUF: shorter than a full position
    if (column - column_ > 1) {
      AppendNumber(out, column - column_);
    }
    out += 'C';
  } else {
    AppendCursorPosition(out, originColumn_ + column, originRow_ - firstRow_ + row);
  }
  column_ = column;
  row_ = row;
}

void TerminalRenderer::SetLook(std::string& out, const Look& look) {
  if (look_ && *look_ == look) {
    return;
  }
  // Attributes are switched off through SGR 0, which every terminal knows (22, 24, 25 and 27
  // are not everywhere); colours and attributes switched on are set one by one.
  const bool reset = !look_ || (look_->bold && !look.bold) || (look_->blink && !look.blink) ||
                     (look_->underline && !look.underline) || (look_->reverse && !look.reverse) ||
                     (look_->fg != 0 && look.fg == 0) || (look_->bg != 0 && look.bg == 0);
  const Look from = reset ? Look{} : *look_;
  std::string params;
  auto add = [&params](int n) {
    if (!params.empty()) {
      params += ';';
    }
    AppendNumber(params, n);
  };
  if (reset) {
    add(0);
  }
  if (look.bold && !from.bold) {
    add(1);
  }
  if (look.underline && !from.underline) {
    add(4);
  }
  if (look.blink && !from.blink) {
    add(5);
  }
  if (look.reverse && !from.reverse) {
    add(7);
  }
  if (look.fg != from.fg) {
    add(look.fg);
  }
  if (look.bg != from.bg) {
    add(look.bg);
  }
  out += "\x1b[";
  out += params;
  out += 'm';
  look_ = look;
}

void TerminalRenderer::SetAlternate(std::string& out, bool on) {
  if (alternateOn_ != on) {
    out += on ? charset_.Alternate().enter : charset_.Alternate().exit;
    alternateOn_ = on;
  }
}

void TerminalRenderer::BeginFullRedraw(std::string& out, const Look& surround) {
  out += "\x1b[0m\x1b[2J";
  look_ = Look{};
  column_ = -1;
  row_ = -1;
  if (charset_.UsesAlternate()) {
    out += charset_.Alternate().enable;
  }
  if (surround != Look{}) {  // the erase left the terminal's own colours
    PaintSurround(out, surround);
  }
}

// Spaces around the screen: the terminal's erase fills with its own background, or with the
// current one only where it does background colour erase.
void TerminalRenderer::PaintSurround(std::string& out, const Look& look) {
  if (columns_ <= kScreenColumns && rows_ <= kScreenRows) {
    return;
  }
  SetLook(out, look);
  const int right = originColumn_ + kScreenColumns;
  for (int row = 0; row < rows_; ++row) {
    if (row < originRow_ || row >= originRow_ + kScreenRows) {
      AppendCursorPosition(out, 0, row);
      out.append(static_cast<size_t>(columns_), ' ');
      continue;
    }
    if (originColumn_ > 0) {
      AppendCursorPosition(out, 0, row);
      out.append(static_cast<size_t>(originColumn_), ' ');
    }
    if (columns_ > right) {
      AppendCursorPosition(out, right, row);
      out.append(static_cast<size_t>(columns_ - right), ' ');
    }
  }
  column_ = -1;
  row_ = -1;
}

void TerminalRenderer::DrawCells(std::string& out, const Cells& cells, const Rows& rows) {
  for (int i = 0; i < kScreenCells; ++i) {
    if (!rows[static_cast<size_t>(i / kScreenColumns)]) {
      i += kScreenColumns - 1;
      continue;
    }
    if (valid_ && cells[i] == shown_[i]) {
      continue;
    }
    const int row = i / kScreenColumns;
    const int column = i % kScreenColumns;
    // A cell where the terminal's cursor stands is written with the cursor left on: a typed
    // character echoes as itself. Anything else hides the cursor, so that it does not jump
    // about while the cells are drawn.
    if (cursorOn_ != false && (column != column_ || row != row_)) {
      out += "\x1b[?25l";
      cursorOn_ = false;
    }
    // A short gap of unchanged cells in the current colours: sending them again is shorter
    // than moving over them.
    if (row == row_ && column_ >= 0 && column > column_) {
      size_t gapBytes = 0;
      bool same = true;
      for (int k = row * kScreenColumns + column_; k < i && same; ++k) {
        const TerminalGlyph& glyph = charset_.Glyph(shown_[k].ch);
        same = shown_[k].look == *look_ && glyph.alternate == alternateOn_;
        gapBytes += glyph.text.size();
      }
      if (same && gapBytes <= 3) {
        for (int k = row * kScreenColumns + column_; k < i; ++k) {
          out += charset_.Glyph(shown_[k].ch).text;
        }
        column_ = column;
      }
    }
    MoveTo(out, column, row);
    SetLook(out, cells[i].look);
    const TerminalGlyph& glyph = charset_.Glyph(cells[i].ch);
    SetAlternate(out, glyph.alternate);
    out += glyph.text;
    shown_[i] = cells[i];
    ++column_;
    if (column_ == kScreenColumns) {
      column_ = -1;  // at the right margin the terminal's cursor may wait to wrap
      row_ = -1;
    }
  }
  valid_ = true;
}

void TerminalRenderer::PlaceCursor(std::string& out, const ScreenSnapshot& screen) {
  const bool cursorWanted = screen.cursorVisible && screen.cursorColumn >= 0 &&
                            screen.cursorColumn < kScreenColumns && screen.cursorRow >= 0 &&
                            screen.cursorRow < kScreenRows && RowShown(screen.cursorRow);
  if (!cursorWanted) {
    if (cursorOn_ != false) {
      out += "\x1b[?25l";
      cursorOn_ = false;
    }
    return;
  }
  MoveTo(out, screen.cursorColumn, screen.cursorRow);
  // The colours of the cell under the cursor, ahead of time: what is typed there next is
  // written in them, and then echoes as the character alone.
  const int index = screen.cursorRow * kScreenColumns + screen.cursorColumn;
  SetLook(out, CellAt(screen, index).look);
  if (caps_.cursorShape) {
    // A cursor in the cell's bottom lines (6-7 on colour, 12-13 on mono) is an underline,
    // a taller one a block; the PC's cursor blinks.
    const int start = screen.cursorStart & 0x1F;
    const int end = screen.cursorEnd & 0x1F;
    const int style = start >= end - 1 ? 3 : 1;
    if (style != cursorStyle_) {
      out += "\x1b[";
      AppendNumber(out, style);
      out += " q";
      cursorStyle_ = style;
    }
  }
  if (caps_.cursorColor && !screen.mono) {
    // The colour adapter draws the cursor in the foreground colour of its cell (here the
    // background's where the mouse pointer swaps them).
    const uint8_t attr = screen.page[2 * index + 1];
    const bool swapped = screen.pointerVisible && screen.pointerColumn == screen.cursorColumn &&
                         screen.pointerRow == screen.cursorRow;
    const int color = swapped ? (attr >> 4) & 0x07 : attr & 0x0F;
    if (color != cursorColor_) {
      AppendCursorColor(out, color);
      cursorColor_ = color;
    }
  }
  if (cursorOn_ != true) {
    out += "\x1b[?25h";
    cursorOn_ = true;
  }
}

std::string TerminalRenderer::Render(const ScreenSnapshot& screen) {
  // What a waiting program renders at every tick: a copy compared, nothing more.
  if (valid_ && last_ && *last_ == screen) {
    return {};
  }
  std::string out;
  if (!valid_) {
    Look black;
    if (!screen.mono) {
      black.fg = 37;
      black.bg = 40;
    }
    BeginFullRedraw(out, black);
  }
  ShiftView(FirstRowShown(screen));
  // Only rows whose page bytes changed, and the rows of the pointer before and now, can look
  // other than the terminal shows them: a typed character costs one row, not the screen.
  Rows rows;
  rows.fill(true);
  if (valid_ && last_ && last_->mono == screen.mono) {
    const size_t rowBytes = 2 * kScreenColumns;
    for (size_t row = 0; row < rows.size(); ++row) {
      rows[row] =
          std::memcmp(&screen.page[row * rowBytes], &last_->page[row * rowBytes], rowBytes) != 0;
    }
    for (const ScreenSnapshot* s : {static_cast<const ScreenSnapshot*>(&*last_), &screen}) {
      if (s->pointerVisible && s->pointerRow >= 0 && s->pointerRow < kScreenRows) {
        rows[static_cast<size_t>(s->pointerRow)] = true;
      }
    }
  }
  for (int row = 0; row < kScreenRows; ++row) {
    rows[static_cast<size_t>(row)] = rows[static_cast<size_t>(row)] && RowShown(row);
    if (rows[static_cast<size_t>(row)]) {
      for (int i = row * kScreenColumns; i < (row + 1) * kScreenColumns; ++i) {
        next_[i] = CellAt(screen, i);
      }
    }
  }
  DrawCells(out, next_, rows);
  PlaceCursor(out, screen);
  SetAlternate(out, false);
  last_ = screen;
  return out;
}

std::string TerminalRenderer::RenderFinal(const ScreenSnapshot& screen) {
  std::string out;
  if (!valid_) {
    BeginFullRedraw(out, Look{});
  } else {
    PaintSurround(out, Look{});
  }
  ShiftView(FirstRowShown(screen));
  ScreenSnapshot plain = screen;
  plain.pointerVisible = false;
  Cells cells;
  int lastRow = -1;
  for (int i = 0; i < kScreenCells; ++i) {
    Cell& cell = cells[i];
    cell = CellAt(plain, i);
    const uint8_t attr = screen.page[2 * i + 1];
    if (!screen.mono && (attr == 0x07 || (IsBlank(cell.ch) && (attr & 0x70) == 0))) {
      cell.look = Look{};
    }
    if ((!IsBlank(cell.ch) || cell.look != Look{}) && RowShown(i / kScreenColumns)) {
      lastRow = i / kScreenColumns;
    }
  }
  Rows rows;
  for (int row = 0; row < kScreenRows; ++row) {
    rows[static_cast<size_t>(row)] = RowShown(row);
  }
  DrawCells(out, cells, rows);
  SetAlternate(out, false);
  out += "\x1b[0m";
  // Below the last row that shows anything; a line feed (the output is not translated) scrolls
  // when that row is the terminal's last.
  AppendCursorPosition(out, 0, originRow_ + std::max(lastRow - firstRow_, 0));
  if (lastRow >= 0) {
    out += '\n';
  }
  look_ = Look{};
  column_ = -1;
  row_ = -1;
  last_.reset();
  return out;
}

namespace {

// Paragraphs wrapped at spaces to a width; a word longer than the width is cut.
std::vector<std::string> Wrap(const std::vector<std::string>& paragraphs, size_t width) {
  std::vector<std::string> lines;
  for (const std::string& paragraph : paragraphs) {
    std::string line;
    size_t start = 0;
    while (start < paragraph.size()) {
      const size_t end = std::min(paragraph.find(' ', start), paragraph.size());
      const std::string word = paragraph.substr(start, end - start);
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        lines.push_back(line.substr(0, width));
        line.clear();
      }
      line += line.empty() ? word : " " + word;
      start = end + 1;
    }
    lines.push_back(line.substr(0, width));
  }
  return lines;
}

}  // namespace

std::string TerminalRenderer::RenderTooSmall(int columns, int rows, int rowsNeeded) {
  Invalidate();
  const int neededRows = std::clamp(rowsNeeded, 1, kScreenRows);
  const std::string needed = std::to_string(kScreenColumns) + " x " + std::to_string(neededRows);
  const std::string now = std::to_string(columns) + " x " + std::to_string(rows);
  // The longest wording that fits, each line wrapped to the width there is (a terminal that
  // wraps by itself would scroll the first lines away). Plain ASCII: this is shown in every
  // character set.
  const std::vector<std::vector<std::string>> wordings = {
      {"La pantalla debe tener al menos", needed + " caracteres.", "Ahora tiene " + now + ".",
       "Pulse Ctrl-C o q para salir.",
       "(Con la pantalla a la vista, Ctrl-C tres veces seguidas sale.)"},
      {"La pantalla debe tener al menos", needed + " caracteres.", "Ahora tiene " + now + ".",
       "Pulse Ctrl-C o q para salir."},
      {"Se necesita " + needed + "; hay " + now + ".", "Ctrl-C o q: salir."},
      {"Se necesita " + needed + "; hay " + now + "."},
      {std::to_string(kScreenColumns) + "x" + std::to_string(neededRows) + ", hay " +
       std::to_string(columns) + "x" + std::to_string(rows)},
  };
  const size_t width = static_cast<size_t>(std::max(columns, 1));
  std::vector<std::string> lines;
  for (const auto& wording : wordings) {
    lines = Wrap(wording, width);
    if (static_cast<int>(lines.size()) <= rows) {
      break;
    }
  }
  std::string out = "\x1b[0m\x1b[2J\x1b[?25l";
  for (int k = 0; k < static_cast<int>(lines.size()) && k < rows; ++k) {
    AppendCursorPosition(out, 0, k);
    out += lines[k];
  }
  return out;
}

std::string ScreenText(const uint8_t* page, Charset charset, int columns) {
  std::vector<std::string> rows;
  for (int row = 0; row < kScreenRows; ++row) {
    const uint8_t* cells = page + 2 * kScreenColumns * row;
    int width = std::clamp(columns, 0, kScreenColumns);
    while (width > 0 && IsBlank(cells[2 * (width - 1)])) {
      --width;
    }
    std::string text;
    for (int column = 0; column < width; ++column) {
      text += PlainGlyph(cells[2 * column], charset);
    }
    rows.push_back(std::move(text));
  }
  while (!rows.empty() && rows.back().empty()) {
    rows.pop_back();
  }
  std::string out;
  for (const std::string& row : rows) {
    out += row;
    out += '\n';
  }
  return out;
}

}  // namespace pc
