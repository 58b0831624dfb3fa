#include "platform/terminal/terminal_renderer.h"

#include <string_view>
#include <vector>

#include "platform/pc/cp437.h"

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

}  // namespace

void TerminalRenderer::Invalidate() {
  valid_ = false;
  look_.reset();
  column_ = -1;
  row_ = -1;
  cursorOn_.reset();
  cursorStyle_ = -1;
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
    AppendCursorPosition(out, column, row);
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

std::string TerminalRenderer::Render(const ScreenSnapshot& screen) {
  std::string out;
  if (!valid_) {
    out += "\x1b[0m\x1b[2J";
    look_ = Look{};
    column_ = -1;
    row_ = -1;
  }

  std::array<Cell, kScreenCells> cells;
  for (int i = 0; i < kScreenCells; ++i) {
    cells[i] = CellAt(screen, i);
  }

  for (int i = 0; i < kScreenCells; ++i) {
    if (valid_ && cells[i] == shown_[i]) {
      continue;
    }
    if (cursorOn_ != false) {
      out += "\x1b[?25l";  // no cursor jumping about while the cells are drawn
      cursorOn_ = false;
    }
    const int row = i / kScreenColumns;
    const int column = i % kScreenColumns;
    // A short gap of unchanged cells in the current colours: sending them again is shorter
    // than moving over them.
    if (row == row_ && column_ >= 0 && column > column_) {
      size_t gapBytes = 0;
      bool sameLook = true;
      for (int k = row * kScreenColumns + column_; k < i && sameLook; ++k) {
        sameLook = shown_[k].look == *look_;
        gapBytes += Cp437ToUtf8(shown_[k].ch).size();
      }
      if (sameLook && gapBytes <= 3) {
        for (int k = row * kScreenColumns + column_; k < i; ++k) {
          out += Cp437ToUtf8(shown_[k].ch);
        }
        column_ = column;
      }
    }
    MoveTo(out, column, row);
    SetLook(out, cells[i].look);
    out += Cp437ToUtf8(cells[i].ch);
    shown_[i] = cells[i];
    ++column_;
    if (column_ == kScreenColumns) {
      column_ = -1;  // at the right margin the terminal's cursor may wait to wrap
      row_ = -1;
    }
  }
  valid_ = true;

  const bool cursorWanted = screen.cursorVisible && screen.cursorColumn >= 0 &&
                            screen.cursorColumn < kScreenColumns && screen.cursorRow >= 0 &&
                            screen.cursorRow < kScreenRows;
  if (cursorWanted) {
    MoveTo(out, screen.cursorColumn, screen.cursorRow);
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
    if (cursorOn_ != true) {
      out += "\x1b[?25h";
      cursorOn_ = true;
    }
  } else if (cursorOn_ != false) {
    out += "\x1b[?25l";
    cursorOn_ = false;
  }
  return out;
}

std::string TerminalRenderer::RenderTooSmall(int columns, int rows) {
  Invalidate();
  const std::vector<std::string> lines = {
      "La pantalla debe tener al menos",
      "80 x 25 caracteres.",
      "Ahora tiene " + std::to_string(columns) + " x " + std::to_string(rows) + ".",
  };
  std::string out = "\x1b[0m\x1b[2J\x1b[?25l";
  for (int k = 0; k < static_cast<int>(lines.size()) && k < rows; ++k) {
    AppendCursorPosition(out, 0, k);
    out += lines[k];
  }
  return out;
}

std::string ScreenText(const uint8_t* page) {
  std::vector<std::string> rows;
  for (int row = 0; row < kScreenRows; ++row) {
    const uint8_t* cells = page + 2 * kScreenColumns * row;
    int width = kScreenColumns;
    while (width > 0 && IsBlank(cells[2 * (width - 1)])) {
      --width;
    }
    std::string text;
    for (int column = 0; column < width; ++column) {
      text += Cp437ToUtf8(cells[2 * column]);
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
