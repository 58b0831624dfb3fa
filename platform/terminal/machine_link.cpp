#include "platform/terminal/machine_link.h"

namespace pc {

ScreenSnapshot MachineScreen() {
  const TextScreen t = ReadTextScreen();
  ScreenSnapshot s;
  s.page = t.page;
  s.mono = t.mono;
  s.cursorColumn = t.cursorColumn;
  s.cursorRow = t.cursorRow;
  s.cursorVisible = t.cursorVisible;
  s.cursorStart = t.cursorStart;
  s.cursorEnd = t.cursorEnd;
  s.pointerVisible = t.pointerVisible;
  s.pointerColumn = t.pointerColumn;
  s.pointerRow = t.pointerRow;
  return s;
}

bool InputDelivery::Deliver(bool& mouseGiven) {
  for (const InputEvent& e : events_) {
    if (e.kind == InputEvent::Kind::kKey) {
      input_.AddKey(e.AsKey());
    } else {
      input_.AddMouse({e.column, e.row, e.buttons});
    }
  }
  events_.clear();
  return input_.Deliver(mouseGiven);
}

}  // namespace pc
