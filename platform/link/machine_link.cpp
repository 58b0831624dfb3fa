#include "platform/link/machine_link.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/bios.h"
#include "platform/pc/mouse.h"

namespace pc {
namespace {

// The driver counts 8 units a cell in both directions.
void GiveMouse(const MouseReport& report) {
  // Cells outside the screen go to its edge: column 95 becomes 80, so x is 632.
  const int column = std::clamp(report.column, 1, kTextColumns);
  const int row = std::clamp(report.row, 1, kTextRows);
  PushMouse(8 * (column - 1), 8 * (row - 1), report.buttons);
}

}  // namespace

TextScreen ReadTextScreen() {
  TextScreen s;
  std::memcpy(s.page.data(), ActiveTextPage(), s.page.size());
  const Machine& m = M();
  s.mono = m.options.mono;
  s.cursorColumn = m.cursorColumn;
  s.cursorRow = m.cursorRow;
  s.cursorVisible = !CursorHidden();
  s.cursorStart = m.cursorStart;
  s.cursorEnd = m.cursorEnd;
  s.pointerVisible = MousePointerVisible();
  s.pointerColumn = m.mouse.x / 8;
  s.pointerRow = m.mouse.y / 8;
  return s;
}

bool MachineInput::GiveQueuedMouse() {
  if (mouseQueue_.empty()) {
    return false;
  }
  GiveMouse(mouseQueue_.front());
  mouseQueue_.pop_front();
  return true;
}

bool MachineInput::Deliver(bool& mouseGiven) {
  bool given = false;
  for (const Pending& p : pending_) {
    if (p.isKey) {
      PushKey(p.key);
      given = true;
    } else if (!mouseGiven && mouseQueue_.empty()) {
      GiveMouse(p.mouse);
      mouseGiven = true;
      given = true;
    } else if (!mouseQueue_.empty() && (mouseQueue_.back().buttons == p.mouse.buttons ||
                                        mouseQueue_.size() >= kMaxQueuedMouse)) {
      // Past the bound the last report kept takes the newest state, so that what the driver
      // ends with is still what the user holds.
      mouseQueue_.back() = p.mouse;
    } else {
      mouseQueue_.push_back(p.mouse);
    }
  }
  pending_.clear();
  return given;
}

}  // namespace pc
