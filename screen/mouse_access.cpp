#include "screen/mouse_access.h"

#include "platform/pc/mouse.h"

// The driver's show counter never rises above the visible state, so the menu may show the
// pointer on every poll and still hide it with a single call. Without a driver INT 33h points
// at an IRET and function 3 hands back the zeros it was given: no buttons.

void MouseReset() {
  MouseInterrupt(0);  // the presence and button count it reports are not needed
  MouseInterrupt(1);
}

void MouseShow() {
  MouseInterrupt(1);
}

void MouseHide() {
  MouseInterrupt(2);
}

void MouseStatus(uint32_t& x, uint32_t& y, uint32_t& buttons) {
  const MouseRegisters r = MouseInterrupt(3);
  x = r.cx;
  y = r.dx;
  buttons = r.bx;
}
