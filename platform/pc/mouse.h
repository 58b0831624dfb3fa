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

// Whether the key test is to return at once, without waiting for input, so that the program
// can act on a state of the driver it has not acted on yet: one that the last read with
// function 3 brought and that no key test has returned for since, or one not read at all that
// no key test has returned for. A program that polls (read the driver, test the keyboard, act
// on what it read) thus answers a press in the pass that reads it, and, once it has had one
// pass for every state, the key test sleeps until input again. Each state is reported once, so
// a loop that tests the keyboard alone does not spin.
bool TakeMouseNews();
}  // namespace pc
