// The registers view ("Registros"): what the program's last register-level call did to the
// accumulator and the flags, as lines of text that every host draws beside the PC's screen.
//
// The lines are made here once, from the machine's record (Machine::registers, written through
// the debugging port, debug_port.h), so that the terminal and the page say the same words.
// Each line is a row of spans, each span with a role that a host gives its colour; the text is
// code page 437, as on the PC's screen, so that a host writes it as it writes the screen.
//
// Two shapes: tall, 38 columns by 25 rows, for the right of the screen (80 + 2 + 38 = 120
// columns); wide, 80 columns by 12 rows, for below it (25 + 12 = 37 rows). Both hold the same
// lines: the wide one puts the second half of the tall one beside the first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/arithmetic_unit.h"
#include "platform/pc/debug_port.h"

namespace pc {

enum class ViewRole : uint8_t {
  kText,         // plain words
  kTitle,        // "Registros"
  kStage,        // the operation and where it stands
  kInstruction,  // Mov AX,i / Add AX,j / Mov [BP-2],AX
  kBits,         // a word in binary
  kCarry,        // the row of carries or borrows
  kDropped,      // what the word has no room for: DX after Mul AX, the carry out of bit 15
  kFlagSet,      // a flag that is 1
  kFlagClear,    // a flag that is 0, or undefined
  kWarning,      // a call whose result the program refuses
};

// The colour a role is drawn in on black, as the PC's colour number (0-15): yellow for what
// matters now, white for the instructions and the words, light cyan for where the operation
// stands, light green for a flag that is 1, light red for what is dropped or refused, grey for
// the rest.
int ViewRoleColor(ViewRole role);

struct ViewSpan {
  ViewRole role = ViewRole::kText;
  std::string text;  // code page 437
  bool operator==(const ViewSpan&) const = default;
};

// A line from its left edge: spans in order, no line longer than the shape's width. A line
// shorter than the width is blank to its end.
using ViewLine = std::vector<ViewSpan>;

enum class ViewShape : uint8_t { kTall, kWide };

inline constexpr int kRegisterViewColumns = 38;  // tall
inline constexpr int kRegisterViewRows = 25;
inline constexpr int kRegisterViewWideColumns = 80;
inline constexpr int kRegisterViewWideRows = 12;

inline constexpr int ViewColumns(ViewShape shape) {
  return shape == ViewShape::kTall ? kRegisterViewColumns : kRegisterViewWideColumns;
}
inline constexpr int ViewRows(ViewShape shape) {
  return shape == ViewShape::kTall ? kRegisterViewRows : kRegisterViewWideRows;
}

// The view as cells: each a character (code page 437) and its role, as the lines hold them.
// For a host that writes cells, and the one place the lines are made; a row is blank from its
// length on.
struct ViewCell {
  char text = ' ';
  ViewRole role = ViewRole::kText;
};
struct ViewGrid {
  ViewCell cells[kRegisterViewRows][kRegisterViewWideColumns];
  int length[kRegisterViewRows] = {};
};

// ViewRows(shape) rows of at most ViewColumns(shape) cells; the rest of the grid is blank.
ViewGrid RegisterViewGrid(const RegisterRecord& record, ViewShape shape);

// Exactly ViewRows(shape) lines. A host draws them again when the record's changes counter is
// not the one it drew last.
std::vector<ViewLine> FormatRegisterView(const RegisterRecord& record, ViewShape shape);

// The lines as UTF-8 text, one a line, trailing blanks dropped: for tests and screen readers.
std::string RegisterViewText(const std::vector<ViewLine>& lines);

// The length of a line in cells.
int ViewLineWidth(const ViewLine& line);

// What a call's instruction (Add AX, Sub AX or Mul AX, after its caller) did to the
// accumulator and the flags: for a host that tells of the call in words of its own.
AccumulatorResult ExecuteRegisterCall(const RegisterCall& call);

}  // namespace pc
