// The real terminal as the machine's screen, keyboard, mouse and clock.
#pragma once

#include <string_view>

#include "platform/pc/machine.h"

namespace pc {

// Runs program on a machine shown in the controlling terminal and returns the process's exit
// status: the program's exit code, 128 + n after signal n from outside, 1 when standard input
// or output is not a terminal, 2 when the speaker's recording (options.speakerWav) or the
// screen's (options.record) cannot be opened (each after a one-line message, with the terminal
// untouched). The terminal is always put back, a recording that failed during the run is told
// after it, and
// the final screen is left on it once: its text rows printed on the normal screen after the
// alternate one, or, on a terminal without one, the program's last screen left where it is.
int RunInTerminal(const Options& options, void (*program)());

// Whether the program runs in a window of GNU screen, from TERM and whether STY and TMUX are
// set.
bool InsideGnuScreen(std::string_view term, bool stySet, bool tmuxSet);

}  // namespace pc
