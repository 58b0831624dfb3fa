// The registers view (platform/link/register_view.h) drawn on the terminal beside the PC's
// screen: right of it when the terminal has the columns, below it when it has the rows, else
// not at all. The screen's renderer is given the rest of the terminal and knows nothing of it.
//
// The view is drawn after the screen, between DECSC and DECRC, so that the terminal's cursor,
// colours and character set are where the screen's renderer left them. Only rows that changed
// are sent, and nothing at all while the machine's record has not moved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/link/register_view.h"
#include "platform/terminal/terminal_charset.h"
#include "platform/terminal/terminal_renderer.h"

namespace pc {

enum class RegisterViewPlace : uint8_t { kNone, kRight, kBelow };

// Cells between the screen and a view right of it.
inline constexpr int kRegisterViewGap = 2;

struct RegisterViewLayout {
  RegisterViewPlace place = RegisterViewPlace::kNone;
  // The part of the terminal left to the screen, from its top-left cell: the screen is centred
  // there, and the view follows it.
  int screenColumns = 0;
  int screenRows = 0;
};

// Right of the screen from 80 + 2 + 38 = 120 columns and 25 rows; else below it from 80
// columns and 25 + 12 = 37 rows; else nowhere, and the screen has the whole terminal.
RegisterViewLayout PlaceRegisterView(int columns, int rows);

class TerminalRegisterView {
 public:
  explicit TerminalRegisterView(TerminalCaps caps = {});

  // Where the view goes on a terminal of this size. The next Render draws it all.
  void SetPlace(RegisterViewPlace place, int columns, int rows);
  RegisterViewPlace Place() const { return place_; }

  // Forget what the terminal shows (the screen's renderer cleared it).
  void Invalidate() { valid_ = false; }

  // The bytes that bring the view up to the record, beside a screen whose top-left cell is at
  // (originColumn, originRow) from 0; nothing when there is no place or nothing moved.
  std::string Render(const RegisterRecord& record, int originColumn, int originRow, bool mono);

 private:
  struct Cell {
    uint8_t ch = ' ';
    ViewRole role = ViewRole::kText;
    bool operator==(const Cell&) const = default;
  };
  using Row = std::vector<Cell>;

  std::string Look(ViewRole role, bool mono) const;
  void PaintSurround(std::string& out, int originColumn, int originRow, bool mono) const;
  void DrawRow(std::string& out, const Row& row, int column, int line, bool mono);

  TerminalCaps caps_;
  TerminalCharset charset_;
  RegisterViewPlace place_ = RegisterViewPlace::kNone;
  int columns_ = 0;
  int rows_ = 0;
  bool valid_ = false;
  uint64_t changes_ = 0;  // the record's counter when it was drawn
  int originColumn_ = -1;
  int originRow_ = -1;
  bool mono_ = false;
  std::vector<Row> shown_;
};

}  // namespace pc
