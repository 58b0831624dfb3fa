// The real terminal as the machine's screen, keyboard, mouse and clock.
#pragma once

#include <string_view>

#include "platform/pc/machine.h"
#include "platform/terminal/charset.h"

namespace pc {

// Runs program on a machine shown in the controlling terminal and returns the process's exit
// status: the program's exit code, 128 + n after signal n from outside, 1 when standard input
// or output is not a terminal (after a one-line message). The terminal is always put back, and
// the final screen is left on it once: its text rows printed on the normal screen after the
// alternate one, or, on a terminal without one, the program's last screen left where it is.
int RunInTerminal(const Options& options, void (*program)());

// The character set for the locale's codeset (nl_langinfo(CODESET)): UTF-8; ISO 8859-1, 8859-15
// and Windows-1252 as Latin-1; anything else as ASCII.
Charset CharsetOfCodeset(std::string_view codeset);

// Whether the program runs in a window of GNU screen, from TERM and whether STY and TMUX are
// set.
bool InsideGnuScreen(std::string_view term, bool stySet, bool tmuxSet);

}  // namespace pc
