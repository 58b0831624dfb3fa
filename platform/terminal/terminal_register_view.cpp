/*
 * Draws the registers as rows of cells beside or below the PC's screen. PlaceRegisterView divides
 * the terminal, SetPlace keeps the result, and Render turns the record into rows, compares them
 * with the copy in shown_ and sends those that differ through DrawRow. While valid_ is false that
 * copy counts for nothing, and the next Render paints the surround and all the rows. Render must
 * come after the screen's own drawing, whose origin it is given.
 */
#include "platform/terminal/terminal_register_view.h"

#include <algorithm>
#include <optional>

namespace pc {
namespace {

// kNone would give the wide shape too, but Render returns before asking for it.
ViewShape ShapeOf(RegisterViewPlace place) {
  return place == RegisterViewPlace::kRight ? ViewShape::kTall : ViewShape::kWide;
}

// Cells count from 0 here and from 1 in the sequence: column 82 of row 0 is \E[1;83H.
void AppendPosition(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

RegisterViewLayout PlaceRegisterView(int columns, int rows) {
  // Right is tried first, so it wins where both fit. At 130 x 30 the screen gets 90 columns;
  // centred there it starts at column 5, and the view at 5 + 80 + 2 = 87.
  if (columns >= kScreenColumns + kRegisterViewGap + kRegisterViewColumns && rows >= kScreenRows) {
    return {RegisterViewPlace::kRight, columns - kRegisterViewGap - kRegisterViewColumns, rows};
  }
  if (columns >= kRegisterViewWideColumns && rows >= kScreenRows + kRegisterViewWideRows) {
    return {RegisterViewPlace::kBelow, columns, rows - kRegisterViewWideRows};
  }
  return {RegisterViewPlace::kNone, columns, rows};
}

TerminalRegisterView::TerminalRegisterView(TerminalCaps caps)
    : caps_(caps), charset_(caps.charset, caps.alternate) {}

// The size is the whole terminal's, not the screen's part: PaintSurround blanks up to its edges.
void TerminalRegisterView::SetPlace(RegisterViewPlace place, int columns, int rows) {
  place_ = place;
  columns_ = columns;
  rows_ = rows;
  valid_ = false;
}

// The colours every host gives the roles; on the monochrome adapter bright, underlined and
// inverse instead.
std::string TerminalRegisterView::Look(ViewRole role, bool mono) const {
  // Each sequence starts with 0, which clears the last role's attributes, so roles can follow one
  // another in any order.
  if (mono) {
    switch (role) {
      case ViewRole::kTitle:
      case ViewRole::kBits:
      case ViewRole::kCarry:
      case ViewRole::kFlagSet:
        return "\x1b[0;1m";
      case ViewRole::kDropped:
        return "\x1b[0;4m";
      case ViewRole::kWarning:
        return "\x1b[0;7m";
      default:
        return "\x1b[0m";
    }
  }
  const int pc = ViewRoleColor(role);
  // The PC's colour numbers have blue in bit 0 and red in bit 2; ANSI's the other way round.
  const int ansi = (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2);
  if (pc < 8) {
    return "\x1b[0;" + std::to_string(30 + ansi) + ";40m";
  }
  if (caps_.sixteenColors) {
    return "\x1b[0;" + std::to_string(90 + ansi) + ";40m";
  }
  return "\x1b[0;1;" + std::to_string(30 + ansi) + ";40m";
}

// Blanks over the view's part of the terminal, in the colour of the screen's surround.
void TerminalRegisterView::PaintSurround(std::string& out, int originColumn, int originRow,
                                         bool mono) const {
  out += mono ? "\x1b[0m" : "\x1b[0;37;40m";
  if (place_ == RegisterViewPlace::kRight) {
    const int left = std::max(originColumn + kScreenColumns, 0);
    for (int row = 0; row < rows_; ++row) {
      AppendPosition(out, left, row);
      // Held at 0, since a negative count cast to size_t would be enormous.
      out.append(static_cast<size_t>(std::max(columns_ - left, 0)), ' ');
    }
  } else {
    for (int row = std::max(originRow + kScreenRows, 0); row < rows_; ++row) {
      AppendPosition(out, 0, row);
      out.append(static_cast<size_t>(columns_), ' ');
    }
  }
}

void TerminalRegisterView::DrawRow(std::string& out, const Row& row, int column, int line,
                                   bool mono) {
  AppendPosition(out, column, line);
  bool alternate = false;
  // No role yet, so the first cell always sends its colours, whatever the row before left set.
  std::optional<ViewRole> role;
  for (const Cell& cell : row) {
    if (role != cell.role) {
      out += Look(cell.role, mono);
      role = cell.role;
    }
    const TerminalGlyph& glyph = charset_.Glyph(cell.ch);
    if (glyph.alternate != alternate) {
      out += glyph.alternate ? charset_.Alternate().enter : charset_.Alternate().exit;
      alternate = glyph.alternate;
    }
    out += glyph.text;
  }
  // Left in the normal set, as the next row starts by assuming it.
  if (alternate) {
    out += charset_.Alternate().exit;
  }
}

std::string TerminalRegisterView::Render(const RegisterRecord& record, int originColumn,
                                         int originRow, bool mono) {
  if (place_ == RegisterViewPlace::kNone) {
    return {};
  }
  // Equal counters stand for an equal record, so the rows are not even formatted.
  if (valid_ && record.changes == changes_ && originColumn == originColumn_ &&
      originRow == originRow_ && mono == mono_) {
    return {};
  }
  const ViewShape shape = ShapeOf(place_);
  const int width = ViewColumns(shape);
  const std::vector<ViewLine> lines = FormatRegisterView(record, shape);
  const bool full =
      !valid_ || originColumn != originColumn_ || originRow != originRow_ || mono != mono_;
  // DECSC: the cursor, its colours and the character set, given back by DECRC at the end.
  std::string out =
      "\x1b"
      "7";
  if (full) {
    PaintSurround(out, originColumn, originRow, mono);
    // Empty rows differ from any row of the view's width, so the loop below draws them all. shown_
    // is sized only here: a shape must keep its number of lines between full draws.
    shown_.assign(lines.size(), Row{});
  }
  const int column = place_ == RegisterViewPlace::kRight
                         ? originColumn + kScreenColumns + kRegisterViewGap
                         : originColumn;
  const int top = place_ == RegisterViewPlace::kRight ? originRow : originRow + kScreenRows;
  bool drawn = full;
  for (size_t k = 0; k < lines.size(); ++k) {
    Row row;
    row.reserve(static_cast<size_t>(width));
    for (const ViewSpan& span : lines[k]) {
      for (const char ch : span.text) {
        row.push_back({static_cast<uint8_t>(ch), span.role});
      }
    }
    // Pads with blank cells, which wipe what a longer line left there, and cuts a line that is too
    // wide.
    row.resize(static_cast<size_t>(width));
    if (row != shown_[k]) {
      DrawRow(out, row, column, top + static_cast<int>(k), mono);
      shown_[k] = std::move(row);
      drawn = true;
    }
  }
  out +=
      "\x1b"
      "8";
  // The counter can move without changing a visible cell; then the bare save and restore are not
  // sent.
  if (!drawn) {
    out.clear();
  }
  // Kept even when nothing was sent, so that the next call with this counter returns early.
  valid_ = true;
  changes_ = record.changes;
  originColumn_ = originColumn;
  originRow_ = originRow;
  mono_ = mono;
  return out;
}

}  // namespace pc
