#include "platform/pc/mouse.h"

#include "platform/pc/machine.h"

MouseRegisters MouseInterrupt(uint16_t function) {
  pc::Service();
  auto& mouse = pc::M().mouse;
  MouseRegisters r;
  r.ax = function;
  if (!mouse.present) {
    // No driver: the vector points at an IRET and the registers come back as they went in,
    // which function 3 reads as no buttons at (0,0).
    r.ax = function;
    return r;
  }
  switch (function) {
    case 0:  // reset: pointer hidden in the middle of the screen; present with three buttons
      mouse.showCount = -1;
      mouse.x = 320;  // the middle of the driver's 640 x 200 screen, on a cell's corner
      mouse.y = 96;
      r.ax = 0xFFFF;
      r.bx = 3;
      break;
    case 1:  // show: the counter never rises above 0 (visible)
      if (mouse.showCount < 0) {
        ++mouse.showCount;
      }
      break;
    case 2:  // hide
      --mouse.showCount;
      break;
    case 3:
      mouse.changesRead = mouse.changes;
      r.bx = static_cast<uint16_t>(mouse.buttons);
      r.cx = static_cast<uint16_t>(mouse.x);
      r.dx = static_cast<uint16_t>(mouse.y);
      break;
    default:
      break;
  }
  return r;
}

namespace pc {
bool MousePointerVisible() {
  return M().mouse.present && M().mouse.showCount >= 0;
}

bool TakeMouseNews() {
  auto& mouse = M().mouse;
  if (mouse.changesRead != mouse.readActedOn) {
    mouse.readActedOn = mouse.changesRead;
    return true;
  }
  if (mouse.changes != mouse.changesRead && mouse.changes != mouse.unreadActedOn) {
    mouse.unreadActedOn = mouse.changes;
    return true;
  }
  return false;
}
}  // namespace pc
