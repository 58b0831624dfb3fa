#include "platform/terminal/machine_link.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/bios.h"
#include "platform/pc/machine.h"
#include "platform/pc/mouse.h"

namespace pc {
namespace {

void GiveMouse(const InputEvent& e) {
  const int column = std::clamp(e.column, 1, kScreenColumns);
  const int row = std::clamp(e.row, 1, kScreenRows);
  PushMouse(8 * (column - 1), 8 * (row - 1), e.buttons);
}

}  // namespace

ScreenSnapshot MachineScreen() {
  ScreenSnapshot s;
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

bool InputDelivery::GiveQueuedMouse() {
  if (mouseQueue_.empty()) {
    return false;
  }
  GiveMouse(mouseQueue_.front());
  mouseQueue_.pop_front();
  return true;
}

bool InputDelivery::Deliver(bool& mouseGiven) {
  bool given = false;
  for (const InputEvent& e : events_) {
    if (e.kind == InputEvent::Kind::kKey) {
      PushKey(e.AsKey());
      given = true;
    } else if (!mouseGiven && mouseQueue_.empty()) {
      GiveMouse(e);
      mouseGiven = true;
      given = true;
    } else if (!mouseQueue_.empty() && mouseQueue_.back().buttons == e.buttons) {
      mouseQueue_.back() = e;
    } else {
      mouseQueue_.push_back(e);
    }
  }
  events_.clear();
  return given;
}

}  // namespace pc
