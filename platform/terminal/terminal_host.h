// The real terminal as the machine's screen, keyboard, mouse and clock.
#pragma once

#include "platform/pc/machine.h"

namespace pc {

// Runs program on a machine shown in the controlling terminal and returns the process's exit
// status: the program's exit code, 128 + n after signal n from outside, 1 when standard input
// or output is not a terminal (after a one-line message). The terminal is always put back, and
// the final screen's text rows are printed on the normal screen.
int RunInTerminal(const Options& options, void (*program)());

}  // namespace pc
