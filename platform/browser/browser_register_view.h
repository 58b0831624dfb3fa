// The registers view ("Registros") on the page: the lines of platform/link/register_view.h as
// HTML for the page's view beside the screen, and a call told in a few words for its screen
// reader. Nothing here waits.
#pragma once

#include <string>

#include "platform/pc/debug_port.h"

namespace pc {

// "AX = −32768; OF = 1; SF = 1; se rechaza": AX read with its sign, DX after Mul AX (what the
// routine drops), each flag that is 1 (after Mul AX only CF and OF mean anything), and whether
// the program refuses the result.
std::string RegisterStepWords(const RegisterCall& call);

}  // namespace pc

// The page's call (web/page.js), at a frame, while the program waits: the view's lines as HTML,
// one <div> a line, in the tall shape (38 x 25, right of the screen) or, wide not 0, the wide
// one (80 x 12, below it). An empty text when the machine's record has not moved since the page
// was last given the lines in that shape. It only reads the machine.
extern "C" const char* calc_registers_view(int wide);
