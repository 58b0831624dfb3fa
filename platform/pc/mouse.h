// The mouse driver (INT 33h), functions 0 to 3.
#pragma once

#include <cstdint>

struct MouseRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

// Calls the driver with the function number in AX; returns the registers it hands back.
// 0: reset (AX = FFFFh and BX = buttons when present), 1: show pointer, 2: hide pointer,
// 3: BX = buttons held, CX = X, DX = Y. Without a mouse nothing happens and 0s come back.
MouseRegisters MouseInterrupt(uint16_t function);

namespace pc {
bool MousePointerVisible();
}  // namespace pc
