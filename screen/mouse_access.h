// The mouse driver, as the menu uses it.
#pragma once

#include <cstdint>

void MouseReset();  // reset, then show the pointer
void MouseShow();
void MouseHide();
// Position in the driver's units (8 per cell, from 0 at the screen's top-left) and the held
// buttons (bit 0 left, bit 1 right, bit 2 middle), each widened to 32 bits.
void MouseStatus(uint32_t& x, uint32_t& y, uint32_t& buttons);
